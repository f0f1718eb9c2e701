/*
 * Both handlers hand the page's answer to its waiting flow and return null; std::get throws if an
 * argument holds another type.
 */
#include "desktop/dialogs/dialog_commands.hpp"

#include "desktop/ipc/desktop_state.hpp"

namespace quorin::desktop::commands {

shell::IpcAnswer dialog_reply(Call& call, Args& args) {
  call.state->dialog_rpc->resolve(std::get<std::uint64_t>(args[0]), std::move(std::get<DialogResponse>(args[1])));
  return null_answer();
}

shell::IpcAnswer sensitive_finish(Call& call, Args& args) {
  call.state->sensitive->resolve(std::get<bool>(args[0]));
  return null_answer();
}

}  // namespace quorin::desktop::commands
