// The handlers behind the synchronous commands that the IPC router answers on
// the main thread, and the refusals every command handler shares. Each handler
// takes the shared state (and, where it needs them, the application's shell and
// the values the router decoded) and answers nothing or an error text that the
// page shows unchanged.
//
// Threads: call them on the main thread, one at a time; none of them waits for
// the user, the page or a blocking job.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/ipc/desktop_state.hpp"
#include "desktop/shell/shell.hpp"

namespace quorin::desktop::commands {

// A settings or sensitive-material command called from another window.
inline constexpr std::string_view kUnauthorizedWindow = "Unauthorized window.";
// A settings command that the decoy vault must not reach.
inline constexpr std::string_view kUnavailable = "Unavailable.";
// A command whose functionality this build does not have yet.
inline constexpr std::string_view kNotBuiltYet = "This feature is not available in this build yet.";

// The main page's editor is mounted: the menu mode and the sync flags are
// pushed to it, and the kept status line is shown again. The self-test's
// editor-ready hook is not part of this build, so a self-test run answers
// kNotBuiltYet and pushes nothing.
[[nodiscard]] std::expected<void, std::string> editor_ready(const DesktopState& state);

// Checks the link with the controller ("Invalid URL.", "Blocked unsupported URL
// scheme.") and hands it to the system's default handler ("Could not open link:
// " and the shell's error when that fails).
[[nodiscard]] std::expected<void, std::string> editor_open_link(shell::Shell& shell, const DesktopState& state,
                                                                std::string_view url);

// Closes the settings window through the dialog host.
void settings_close(const DesktopState& state);

// Ends the sensitive-material session, telling its flow whether the user verified.
void sensitive_finish(const DesktopState& state, bool verified);

}  // namespace quorin::desktop::commands
