#include "desktop/settings/settings_commands.hpp"

namespace quorin::desktop::commands {
namespace {

shell::IpcAnswer state_or_error(const std::expected<SettingsStateDto, std::string>& state) {
  if (!state) return shell::IpcError{state.error()};
  return shell::IpcJsonText{std::string(to_compact_json(*state).view())};
}

}  // namespace

shell::IpcAnswer settings_get_state(const DesktopState& state) {
  return state_or_error(state.controller->settings_state());
}

Task<shell::IpcAnswer> settings_change_pin(std::shared_ptr<const DesktopState> state, core::SecretString current_pin,
                                           core::SecretString new_pin) {
  auto changing = state->controller->settings_change_pin(std::move(current_pin), std::move(new_pin));
  std::expected<void, std::string> changed = co_await std::move(changing);
  if (!changed) co_return shell::IpcError{std::move(changed.error())};
  co_return nlohmann::json(nullptr);
}

Task<shell::IpcAnswer> settings_enable_decoy(std::shared_ptr<const DesktopState> state, core::SecretString decoy_pin) {
  auto enabling = state->controller->settings_enable_decoy(std::move(decoy_pin));
  std::expected<SettingsStateDto, std::string> enabled = co_await std::move(enabling);
  co_return state_or_error(enabled);
}

Task<shell::IpcAnswer> settings_change_decoy_pin(std::shared_ptr<const DesktopState> state,
                                                 core::SecretString new_decoy_pin) {
  auto changing = state->controller->settings_change_decoy_pin(std::move(new_decoy_pin));
  std::expected<SettingsStateDto, std::string> changed = co_await std::move(changing);
  co_return state_or_error(changed);
}

Task<shell::IpcAnswer> settings_set_biometric(std::shared_ptr<const DesktopState> state, core::BiometricTarget target,
                                              bool allow_password_fallback) {
  auto setting = state->controller->settings_set_biometric(target, allow_password_fallback);
  std::expected<SettingsStateDto, std::string> set = co_await std::move(setting);
  co_return state_or_error(set);
}

}  // namespace quorin::desktop::commands
