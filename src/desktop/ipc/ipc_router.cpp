/*
 * Routes a page's invocation by name to its table entry and sends the outcome back through the
 * invocation's reply. handle() looks the command up, copies the registered state under the lock,
 * then takes one of two paths: answer_command on the calling thread, or answer_in_task spawned on
 * the runtime. Both pass through admit() first, so decoding and the window, role and handler
 * checks run in the same order on either path.
 */
#include "desktop/ipc/ipc_router.hpp"

#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/controller/controller.hpp"
#include "desktop/ipc/command_table.hpp"
#include "desktop/pages/window_labels.hpp"
#include "desktop/runtime/task_runtime.hpp"
#include "desktop/shell/ipc_request.hpp"

namespace quorin::desktop {
namespace {

using commands::Args;
using commands::Command;
using shell::IpcAnswer;
using shell::IpcError;

// ---- dispatch ---------------------------------------------------------------

// The window check first, then the decoy refusal; nothing when the command may run.
std::optional<std::string_view> refusal(const Command& command, const commands::Call& call) {
  if (command.window == commands::Window::Settings && call.window_label != kSettingsWindowLabel) {
    return commands::kUnauthorizedWindow;
  }
  if (command.window == commands::Window::Sensitive && call.window_label != kSensitiveWindowLabel) {
    return commands::kUnauthorizedWindow;
  }
  if (command.decoy == commands::Decoy::Refused && call.state->controller->active_role() == core::VaultRole::Decoy) {
    return commands::kUnavailable;
  }
  return std::nullopt;
}

// The decoded arguments, or the answer that refuses the call.
std::expected<commands::Args, IpcError> admit(const Command& command, commands::Call& call, nlohmann::json& payload) {
  // Decoding comes first, so a call with bad arguments from the wrong window gets the decoding
  // error, not the window refusal.
  auto args = commands::decode_arguments(command.name, command.args, payload);
  if (!args) return std::unexpected(IpcError{std::move(args.error())});
  if (auto refused = refusal(command, call)) return std::unexpected(IpcError{std::string(*refused)});
  if (!command.handler.built()) return std::unexpected(IpcError{std::string(commands::kNotBuiltYet)});
  return std::move(*args);
}

IpcAnswer answer_command(const Command& command, commands::Call& call, nlohmann::json& payload) {
  auto args = admit(command, call, payload);
  if (!args) return std::move(args.error());
  return command.handler.inline_handler(call, *args);
}

// The task owns the whole invocation: its arguments, its caller and its reply.
Task<void> answer_in_task(const Command& command, commands::Call call, nlohmann::json payload, shell::Reply reply) {
  // `call`, `payload` and `reply` are taken by value and live in the coroutine frame after
  // handle() has returned; `command` stays a reference, so the table entry must outlive the task.
  auto args = admit(command, call, payload);
  if (!args) {
    reply.answer(std::move(args.error()));
    co_return;
  }
  // A command that does not run on Main may still have just an inline handler; it is then called
  // here, inside the task.
  if (command.handler.task_handler == nullptr) {
    reply.answer(command.handler.inline_handler(call, *args));
    co_return;
  }
  auto running = command.handler.task_handler(std::move(call), std::move(*args));
  IpcAnswer answer = co_await std::move(running);
  reply.answer(std::move(answer));
}

}  // namespace

void IpcRouter::register_state(std::shared_ptr<const DesktopState> state) {
  std::lock_guard lock(state_mutex_);
  state_ = std::move(state);
}

bool IpcRouter::handle(shell::Invocation& invocation) {
  const Command* command = commands::find_command(invocation.command);
  if (command == nullptr) return false;

  std::shared_ptr<const DesktopState> state;
  {
    // The lock covers the pointer copy alone; held longer, it would make register_state wait for a
    // whole handler.
    std::lock_guard lock(state_mutex_);
    state = state_;
  }
  if (!state || !state->controller) {
    // True although the call failed: the reply has been used here, and false would make the shell
    // reject the call a second time.
    invocation.reply.reject(state_not_registered_error(invocation.command));
    return true;
  }

  commands::Call call{shell_, state, std::move(invocation.window_label), state->controller->runtime()};
  if (command->runs == commands::Runs::Main) {
    invocation.reply.answer(answer_command(*command, call, invocation.args));
    return true;
  }
  // Arguments, label and reply have been moved out of the invocation by now, so the caller must
  // not read them after this returns.
  spawn_detached(state->controller->runtime().tasks(),
                 answer_in_task(*command, std::move(call), std::move(invocation.args), std::move(invocation.reply)));
  return true;
}

std::string state_not_registered_error(std::string_view command) {
  return "The application is not ready for command " + std::string(command) + " yet.";
}

}  // namespace quorin::desktop
