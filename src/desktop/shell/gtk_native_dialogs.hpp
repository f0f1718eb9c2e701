// Native file pickers and message boxes on GTK 3, and the small pure steps
// around them (the filter's patterns, turning dropped or picked URIs into
// local paths).
//
// The show_* functions must be called on the GTK main thread; they return at
// once and, when the user has answered, run the callback on a short-lived
// thread of its own, so a callback may block (write a file, wait for a task)
// without stalling the windows. The pure functions may be called anywhere.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "desktop/shell/shell.hpp"

namespace quorin::desktop::shell {

// GTK 3 matches patterns case-sensitively; each extension becomes a pattern
// that matches it in any letter case ("mp4" -> "*.[mM][pP]4").
[[nodiscard]] std::vector<std::string> filter_patterns(const FileFilter& filter);

// The local file paths among `uris` ("file:///tmp/a%20b.mp4" -> "/tmp/a b.mp4"),
// in order; other schemes and files on other hosts are skipped.
[[nodiscard]] std::vector<std::filesystem::path> local_paths_of(std::span<const std::string> uris);

// One picker is shown at a time: while one is open, a second is not shown but
// answered as cancelled, and the open one is brought to the front.
void show_open_picker(FileFilter filter, PickedFileCallback done);
void show_save_picker(FileFilter filter, std::string suggested_name, PickedFileCallback done);
void show_message_box(MessageBox box, MessageCallback done);

// Before any window exists (GTK need not be set up yet): shows `message` in a
// box of its own with a Close button and returns once it is closed. Returns at
// once when no display can be opened.
void show_notice_before_start(const std::string& title, const std::string& message);

}  // namespace quorin::desktop::shell
