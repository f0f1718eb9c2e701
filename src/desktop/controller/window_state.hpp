// WindowState: what the main window is doing: closing, focused, the status
// line it shows, the note to select after opening, and the flows in progress
// that the menus and other flows must respect (opening the library,
// replacing the vault, showing sensitive material).
//
// Threads: any; every field is read and written under the window state's
// lock (LockRank::Window: the outermost of the controller's state locks).
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "desktop/controller/owned_state.hpp"

namespace quorin::desktop {

struct WindowFields {
  std::optional<std::string> status_message;
  std::optional<std::string> selected_note_id;
  bool opening_library = false;
  bool closing = false;
  bool window_focused = false;
  bool replace_in_progress = false;
  bool sensitive_display_in_progress = false;
  // Set while an Evernote import runs: a stop request cancels it (Esc in the
  // page, the close of the main window, the shut-down).
  std::optional<std::stop_source> evernote_import;
};

class WindowState : public OwnedState<WindowFields, LockRank::Window> {
 public:
  [[nodiscard]] bool closing() { return lock()->closing; }
  [[nodiscard]] std::optional<std::string> status_message() { return lock()->status_message; }
  void set_status_message(std::string text) { lock()->status_message = std::move(text); }
};

}  // namespace quorin::desktop
