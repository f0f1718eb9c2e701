/*
 * Passes a page script's answer on to the running self-test and answers null either way.
 */
#include "desktop/self_test/self_test_commands.hpp"

#include "desktop/commands/desktop_state.hpp"

namespace quorin::desktop::commands {

shell::IpcAnswer self_test_reply(Call& call, Args& args) {
  if (!call.state->self_test) return null_answer();
  // std::get throws on a type mismatch, so args must hold exactly these types in this order.
  call.state->self_test->resolve_reply(std::get<std::uint64_t>(args[0]), std::get<bool>(args[1]),
                                       std::move(std::get<nlohmann::json>(args[2])),
                                       std::move(std::get<std::optional<std::string>>(args[3])));
  return null_answer();
}

}  // namespace quorin::desktop::commands
