/*
 * Answers the editor page's commands by passing each one to the controller, the reply registry or
 * the shell that the call carries. JSON arguments are moved out of args, so they are spent once a
 * handler has run. A null answer to a save says only that it was handed over.
 */
#include "desktop/editor/editor_commands.hpp"

#include "desktop/ipc/desktop_state.hpp"

namespace quorin::desktop::commands {

shell::IpcAnswer editor_ready(Call& call, Args&) {
  const DesktopState& state = *call.state;
  // Has to come before the controller is dereferenced: a self-test run gets an error answer and
  // touches no controller.
  if (state.self_test) return shell::IpcError{std::string(kNotBuiltYet)};
  AppController& controller = *state.controller;
  controller.sync_menus_and_progress();
  // A reloaded page starts with an empty status line; give it the last one back.
  const auto& editor = controller.deps().editor;
  if (auto status = controller.current_status_message(); status && editor) editor->set_status(*status);
  return null_answer();
}

shell::IpcAnswer editor_save(Call& call, Args& args) {
  call.state->controller->handle_save(std::move(std::get<nlohmann::json>(args[0])), false);
  return null_answer();
}

shell::IpcAnswer editor_save_note(Call& call, Args& args) {
  call.state->controller->handle_save(std::move(std::get<nlohmann::json>(args[0])), true);
  return null_answer();
}

shell::IpcAnswer editor_rpc_reply(Call& call, Args& args) {
  call.state->editor_rpc->resolve(std::get<std::uint64_t>(args[0]), std::move(std::get<nlohmann::json>(args[1])));
  return null_answer();
}

shell::IpcAnswer editor_open_link(Call& call, Args& args) {
  const std::string& url = std::get<std::string>(args[0]);
  if (auto checked = call.state->controller->open_external_link(url); !checked) {
    return shell::IpcError{std::move(checked.error())};
  }
  // Reached only once the controller has accepted the address; a refusal returns its own error
  // text and opens nothing.
  if (auto opened = call.shell.open_url(url); !opened) {
    return shell::IpcError{"Could not open link: " + opened.error()};
  }
  return null_answer();
}

}  // namespace quorin::desktop::commands
