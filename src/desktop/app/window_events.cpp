#include "desktop/app/window_events.hpp"

#include <cstdio>
#include <vector>

#include "core/text.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/dialogs/webview_dialog_host.hpp"
#include "desktop/media/media_runtime.hpp"
#include "desktop/media/video_mime.hpp"
#include "desktop/pages/window_labels.hpp"

namespace quorin::desktop {
namespace {

using shell::EventResponse;

constexpr std::string_view kBoxTitle = "QuorinNote";

// Everything an approved close needs, held by the close task and the boxes.
struct CloseContext {
  shell::Shell* shell;
  std::shared_ptr<DesktopState> state;
  std::shared_ptr<std::atomic<bool>> close_approved;
};

// The close is approved: every step of the shut-down, then the main window
// goes without raising another close request. Its going away ends the event
// loop once no other window is left (the shut-down closed them).
void approve_close(const CloseContext& close) {
  run_exit_steps(*close.state);
  close.close_approved->store(true);
  close.shell->destroy(std::string(kMainWindowLabel));
}

void spawn_keep_editing(const std::shared_ptr<AppController>& controller) {
  spawn_detached(controller->runtime().tasks(), [](std::shared_ptr<AppController> self) -> Task<void> {
    self->cancel_closing();
    co_return;
  }(controller));
}

// Shows `box`; the confirming button approves the close, the other answer
// runs `otherwise`.
void confirm_close(const CloseContext& close, shell::MessageBox box, bool keep_editing_otherwise) {
  close.shell->show_message(std::move(box), [close, keep_editing_otherwise](shell::MessageAnswer answer) {
    if (answer == shell::MessageAnswer::first_button) {
      approve_close(close);
    } else if (keep_editing_otherwise) {
      spawn_keep_editing(close.state->controller);
    }
    // Cancelling the draft box changes nothing: closing was never set for it.
  });
}

Task<void> run_close_task(CloseContext close) {
  auto preparing = close.state->controller->prepare_close();
  const CloseDecision decision = co_await std::move(preparing);
  switch (decision) {
    case CloseDecision::CloseNow: approve_close(close); break;
    case CloseDecision::AskDiscardDraft: confirm_close(close, discard_draft_box(), false); break;
    case CloseDecision::AskCloseWithoutSaving: confirm_close(close, close_without_saving_box(), true); break;
    case CloseDecision::Ignore: break;
  }
}

EventResponse main_close_requested(const CloseContext& close) {
  if (close.close_approved->load(std::memory_order_acquire)) return EventResponse::proceed;
  spawn_detached(close.state->controller->runtime().tasks(), run_close_task(close));
  return EventResponse::prevent_close;
}

void main_focus_changed(const std::shared_ptr<AppController>& controller, bool focused) {
  spawn_detached(controller->runtime().tasks(), [](std::shared_ptr<AppController> self, bool now) -> Task<void> {
    self->set_window_focused(now);
    co_return;
  }(controller, focused));
}

// Dropped videos are staged for the page, which imports them where they
// fell; other files are left to the attachment handling.
void main_files_dropped(const DesktopState& state, const shell::FilesDropped& drop) {
  std::vector<std::filesystem::path> videos;
  nlohmann::json names = nlohmann::json::array();
  for (const auto& path : drop.paths) {
    if (!media_flows::video_mime_for(path)) continue;
    videos.push_back(path);
    if (path.has_filename()) names.push_back(core::to_utf8_lossy(path.filename().string()));
  }
  if (videos.empty()) return;
  const std::uint64_t token = media_runtime(*state.controller).state().stage_paths(std::move(videos));
  if (const auto& editor = state.controller->deps().editor) {
    editor->emit_media_event(
        {{"kind", "dropped"}, {"token", token}, {"names", std::move(names)}, {"x", drop.x}, {"y", drop.y}});
  }
}

}  // namespace

shell::MessageBox discard_draft_box() {
  return {std::string(kBoxTitle), "Discard this draft note and quit?", shell::MessageKind::warning, "Discard & Close",
          "Cancel"};
}

shell::MessageBox close_without_saving_box() {
  return {std::string(kBoxTitle),
          "Your latest note edits could not be saved to the encrypted vault. Close anyway and lose unsaved changes?",
          shell::MessageKind::error, "Close Anyway", "Keep Editing"};
}

void run_exit_steps(DesktopState& state) {
  state.dialog_rpc->cancel_all();
  state.sensitive->resolve(false);
  // Saves queued right before the exit still reach the vault file before the
  // runtime stops. A task thread never blocks on the queue: an approved close
  // has already drained it, and the exit handler drains it again.
  if (!state.controller->runtime().on_task_thread()) {
    if (auto drained = state.controller->drain_saves_before_exit(kExitSaveLimit); !drained) {
      std::fprintf(stderr, "Could not save every note before exiting: %s\n", drained.error().c_str());
    }
  }
  state.controller->shutdown();
}

shell::WindowEventHandler make_window_event_handler(shell::Shell& shell, std::shared_ptr<DesktopState> desktop,
                                                    std::shared_ptr<std::atomic<bool>> close_approved) {
  return [close = CloseContext{&shell, std::move(desktop), std::move(close_approved)}](
             const shell::WindowEvent& event) -> EventResponse {
    DesktopState& state = *close.state;
    if (event.label == kMainWindowLabel) {
      if (std::holds_alternative<shell::CloseRequested>(event.detail)) return main_close_requested(close);
      if (std::holds_alternative<shell::Destroyed>(event.detail)) {
        // Also when the window went without a close request: the other
        // windows, open dialogs and the sensitive session end with it.
        run_exit_steps(state);
      } else if (const auto* focus = std::get_if<shell::FocusChanged>(&event.detail)) {
        main_focus_changed(state.controller, focus->focused);
      } else if (const auto* drop = std::get_if<shell::FilesDropped>(&event.detail)) {
        main_files_dropped(state, *drop);
      }
    } else if (event.label == kSettingsWindowLabel) {
      if (std::holds_alternative<shell::Destroyed>(event.detail) && close.shell->has_window(kMainWindowLabel)) {
        close.shell->focus(std::string(kMainWindowLabel));
      }
    } else if (event.label == kSensitiveWindowLabel) {
      // Closing the window ends its session unverified; losing focus or the
      // window follows the session's own rule.
      if (std::holds_alternative<shell::CloseRequested>(event.detail)) {
        state.sensitive->resolve(false);
      } else {
        handle_sensitive_window_event(*state.sensitive, event);
      }
    }
    return EventResponse::proceed;
  };
}

}  // namespace quorin::desktop
