/*
 * Answers page commands by passing each on to the controller, the shell, the dialog host or the
 * sensitive session; the first step that fails ends the command with its error text.
 */
#include "desktop/ipc/commands.hpp"

namespace quorin::desktop::commands {

std::expected<void, std::string> editor_ready(const DesktopState& state) {
  if (state.self_test) return std::unexpected(std::string(kNotBuiltYet));
  AppController& controller = *state.controller;
  controller.sync_menus_and_progress();
  // A reloaded page starts with an empty status line; give it the last one back.
  const auto& editor = controller.deps().editor;
  // With no kept message or no editor client nothing is sent, and the command still succeeds.
  if (auto status = controller.current_status_message(); status && editor) editor->set_status(*status);
  return {};
}

std::expected<void, std::string> editor_open_link(shell::Shell& shell, const DesktopState& state,
                                                  std::string_view url) {
  // Has to come before open_url, so that a link the controller refuses never reaches the shell.
  if (auto checked = state.controller->open_external_link(url); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto opened = shell.open_url(std::string(url)); !opened) {
    return std::unexpected("Could not open link: " + opened.error());
  }
  return {};
}

void settings_close(const DesktopState& state) {
  state.dialog_host->close_settings_window();
}

void sensitive_finish(const DesktopState& state, bool verified) {
  state.sensitive->resolve(verified);
}

}  // namespace quorin::desktop::commands
