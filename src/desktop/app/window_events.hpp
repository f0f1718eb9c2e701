// The window-event handler of the program's three windows, and the main
// window's close around the controller's close flow: the interception, the
// two native confirmations and the steps of an approved close.
//
// The handler runs on the main thread and never waits (but for the exit's
// bounded wait for the save queue when the main window goes): the close flow, focus
// changes and "Keep Editing" run as tasks of the controller's runtime; the
// confirmations answer on their own threads. `close_approved` goes from false
// to true once, when a close of the main window is approved.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "desktop/commands/desktop_state.hpp"
#include "desktop/shell/shell.hpp"

namespace quorin::desktop {

// The close confirmations.
[[nodiscard]] shell::MessageBox discard_draft_box();
[[nodiscard]] shell::MessageBox close_without_saving_box();

// How long the exit waits for queued saves to reach the vault file.
inline constexpr std::chrono::seconds kExitSaveLimit{10};

// Answers every open dialog request as cancelled, ends the sensitive session
// unverified, waits (off the task threads, at most kExitSaveLimit) for the
// save queue to drain, writing a failure to standard error, and shuts the
// controller down; repeating them is harmless. The exit handler runs them,
// and so does every approved close.
void run_exit_steps(DesktopState& state);

// The handler for Shell::set_window_event_handler.
[[nodiscard]] shell::WindowEventHandler make_window_event_handler(shell::Shell& shell,
                                                                  std::shared_ptr<DesktopState> state,
                                                                  std::shared_ptr<std::atomic<bool>> close_approved);

}  // namespace quorin::desktop
