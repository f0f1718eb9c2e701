#include "desktop/vault_flows/vault_flow_commands.hpp"

namespace quorin::desktop::commands {
namespace {

shell::IpcAnswer null_or_error(const std::expected<void, std::string>& outcome) {
  if (!outcome) return shell::IpcError{outcome.error()};
  return nlohmann::json(nullptr);
}

}  // namespace

shell::IpcAnswer bootstrap_editor(const DesktopState& state) {
  return shell::IpcJsonText{std::string(to_compact_json(state.controller->bootstrap_editor()).view())};
}

Task<shell::IpcAnswer> editor_open_library(std::shared_ptr<const DesktopState> state, nlohmann::json payload) {
  auto opening = state->controller->open_library(std::move(payload));
  std::expected<bool, std::string> opened = co_await std::move(opening);
  if (!opened) co_return shell::IpcError{std::move(opened.error())};
  co_return nlohmann::json(*opened);
}

Task<shell::IpcAnswer> dialog_login_pin(std::shared_ptr<const DesktopState> state, core::SecretString pin) {
  auto login = state->controller->login_with_pin(std::move(pin));
  std::expected<void, std::string> outcome = co_await std::move(login);
  co_return null_or_error(outcome);
}

Task<shell::IpcAnswer> dialog_validate_pin_setup(std::shared_ptr<const DesktopState> state, core::SecretString pin) {
  auto check = state->controller->validate_decoy_pin_against_main(std::move(pin));
  std::expected<void, std::string> outcome = co_await std::move(check);
  co_return null_or_error(outcome);
}

shell::IpcAnswer dialog_validate_recovery(const DesktopState& state, const core::SecretString& input) {
  return null_or_error(state.controller->validate_recovery_input(input.view()));
}

}  // namespace quorin::desktop::commands
