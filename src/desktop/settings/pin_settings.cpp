// The settings window's PIN, decoy and biometric commands. Each loads the
// unlock configuration, changes it and saves it under the unlock-settings
// lock, so two of them never interleave and the configuration and the decoy
// vault file always name the same vault.
#include "core/decoy_wrap.hpp"
#include "core/vault_file.hpp"
#include "desktop/controller/unlock_errors.hpp"
#include "desktop/settings/settings_flows.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kDecoyManagementUnavailable = "Decoy management is unavailable.";
constexpr std::string_view kCurrentPinIncorrect = "Current PIN is incorrect.";

// What the blocking half of a PIN change found.
struct PinChange {
  std::expected<core::UnlockConfig, std::string> config = std::unexpected(std::string());
  // The new PIN was tried against the main slot (the decoy role only).
  bool tested_main_slot = false;
};

// In the decoy role the same screen changes the decoy PIN, with texts that
// name neither a main vault nor a decoy.
PinChange change_decoy_role_pin(core::UnlockConfig config, const core::NotebookVault& open_vault,
                                const core::VaultKey& key, std::string_view current_pin, std::string_view new_pin,
                                const core::PinKeyDeriver& derive) {
  PinChange change;
  if (!config.decoy || config.decoy->vault_id != open_vault.id) {
    change.config = std::unexpected("Could not update PIN.");
    return change;
  }
  if (!core::unwrap_key_with_pin(core::VaultRole::Decoy, config.decoy->vault_id, config.decoy->pin_slot, current_pin,
                                 derive)) {
    change.config = std::unexpected(std::string(kCurrentPinIncorrect));
    return change;
  }
  change.tested_main_slot = true;
  if (config.pin_matches_role(core::VaultRole::Main, new_pin, derive)) {
    change.config = std::unexpected("Please choose a different PIN.");
    return change;
  }
  auto slot = core::wrap_key_with_pin(core::VaultRole::Decoy, config.decoy->vault_id, key, new_pin, derive);
  if (!slot) {
    change.config = std::unexpected(vault_flows::map_pin_error(slot.error()));
    return change;
  }
  config.decoy->pin_slot = std::move(*slot);
  change.config = std::move(config);
  return change;
}

PinChange change_main_role_pin(core::UnlockConfig config, const core::VaultKey& key, std::string_view current_pin,
                               std::string_view new_pin, const core::PinKeyDeriver& derive) {
  PinChange change;
  if (!config.main.pin_slot) {
    change.config = std::unexpected("Main PIN is not configured.");
    return change;
  }
  if (!core::unwrap_key_with_pin(core::VaultRole::Main, config.main.vault_id, *config.main.pin_slot, current_pin,
                                 derive)) {
    change.config = std::unexpected(std::string(kCurrentPinIncorrect));
    return change;
  }
  if (config.pin_matches_role(core::VaultRole::Decoy, new_pin, derive)) {
    change.config = std::unexpected("Main PIN must be different from your decoy PIN.");
    return change;
  }
  auto slot = core::wrap_key_with_pin(core::VaultRole::Main, config.main.vault_id, key, new_pin, derive);
  if (!slot) {
    change.config = std::unexpected(vault_flows::map_pin_error(slot.error()));
    return change;
  }
  config.main.pin_slot = std::move(*slot);
  change.config = std::move(config);
  return change;
}

// The decoy entry's new slot for `new_pin`, unwrapping the decoy key with the main key.
std::expected<core::PinSlot, std::string> new_decoy_slot(const core::UnlockConfig& config,
                                                         const core::VaultKey& main_key, std::string_view new_pin,
                                                         const core::PinKeyDeriver& derive) {
  if (!config.decoy) return std::unexpected("Decoy vault is not enabled.");
  if (config.pin_matches_role(core::VaultRole::Main, new_pin, derive)) {
    return std::unexpected("Decoy PIN must be different from your main PIN.");
  }
  auto decoy_key = core::admin_unwrap_decoy_key(config.main.vault_id, main_key, config.decoy->vault_id,
                                                config.decoy->admin_wrapped_key);
  if (!decoy_key) return std::unexpected("Could not unwrap decoy vault key.");
  auto slot = core::wrap_key_with_pin(core::VaultRole::Decoy, config.decoy->vault_id, *decoy_key, new_pin, derive);
  if (!slot) return std::unexpected(vault_flows::map_pin_error(slot.error()));
  return std::move(*slot);
}

}  // namespace

std::expected<UnlockedVaultCopy, std::string> SettingsFlows::copy_unlocked_vault(
    std::optional<std::string_view> busy_refusal) {
  auto window = window_.lock();
  auto session = session_.lock();
  const bool busy = session->composing_at_launch() || window->closing();
  if (busy_refusal && (busy || session->role() == core::VaultRole::Decoy))
    return std::unexpected(std::string(*busy_refusal));
  std::optional<UnlockedVaultCopy> open;
  if (!window->closing()) open = session->open_vault();
  if (!open) return std::unexpected(std::string(vault_flows::kVaultLockedText));
  return std::move(*open);
}

Task<std::expected<void, std::string>> SettingsFlows::settings_change_pin(core::SecretString current_pin,
                                                                          core::SecretString new_pin) {
  auto locking = unlock_settings_.lock();
  AsyncMutex::Guard settings_writer = co_await std::move(locking);

  // 1.
  auto unlocked = copy_unlocked_vault(std::nullopt);
  if (!unlocked) co_return std::unexpected(std::move(unlocked.error()));
  const bool decoy_role = unlocked->role == core::VaultRole::Decoy;
  // In the decoy role a PIN change tries the new PIN against the main slot,
  // which makes it a way to guess the main PIN: it obeys the login's back-off.
  if (decoy_role) {
    if (auto seconds = pin_backoff_.remaining_lockout_seconds()) {
      co_return std::unexpected(vault_flows::lockout_text(*seconds));
    }
  }

  // 2. and 3.
  core::Uuid main_vault_id = unlocked->vault.id;
  if (decoy_role) {
    auto main_vault = store_.read(core::VaultRole::Main);
    if (!main_vault) co_return std::unexpected("Could not read vault configuration: " + main_vault.error().message());
    main_vault_id = main_vault->id;
  }
  core::UnlockConfig config = unlock_settings_.load_unlock_config(main_vault_id);

  // 4. and 5.
  auto validated = core::validate_pin(new_pin.view());
  if (!validated) co_return std::unexpected(vault_flows::map_pin_error(validated.error()));
  auto self = this->self();
  auto work = [self, config = std::move(config), vault = std::move(unlocked->vault), key = std::move(unlocked->key),
               decoy_role, current = std::move(current_pin), next = std::move(*validated)]() {
    const core::PinKeyDeriver& derive = self->unlock_settings_.pin_key_deriver();
    return decoy_role ? change_decoy_role_pin(config, vault, key, current.view(), next.view(), derive)
                      : change_main_role_pin(config, key, current.view(), next.view(), derive);
  };
  auto pending = run_blocking(runtime_.blocking(), std::move(work));
  auto change = co_await std::move(pending);
  if (!change) co_return std::unexpected(std::move(change.error()));
  // Every attempt that reached the main slot counts, whatever it found; only
  // an unlock clears the count.
  if (change->tested_main_slot) pin_backoff_.record_failure();
  if (!change->config) co_return std::unexpected(std::move(change->config.error()));

  // 6. and 7.
  if (auto saved = unlock_settings_.save_unlock_config(*change->config); !saved)
    co_return std::unexpected(std::move(saved.error()));
  host_.set_status_message("PIN updated");
  co_return std::expected<void, std::string>();
}

Task<std::expected<SettingsStateDto, std::string>> SettingsFlows::settings_change_decoy_pin(
    core::SecretString new_decoy_pin) {
  auto locking = unlock_settings_.lock();
  AsyncMutex::Guard settings_writer = co_await std::move(locking);

  auto unlocked = copy_unlocked_vault(kDecoyManagementUnavailable);
  if (!unlocked) co_return std::unexpected(std::move(unlocked.error()));
  core::UnlockConfig config = unlock_settings_.load_unlock_config(unlocked->vault.id);
  auto validated = core::validate_pin(new_decoy_pin.view());
  if (!validated) co_return std::unexpected(vault_flows::map_pin_error(validated.error()));

  auto self = this->self();
  auto work = [self, config, key = std::move(unlocked->key), pin = std::move(*validated)]() {
    return new_decoy_slot(config, key, pin.view(), self->unlock_settings_.pin_key_deriver());
  };
  auto pending = run_blocking(runtime_.blocking(), std::move(work));
  auto slot = co_await std::move(pending);
  if (!slot) co_return std::unexpected(std::move(slot.error()));
  if (!*slot) co_return std::unexpected(std::move(slot->error()));
  config.decoy->pin_slot = std::move(**slot);
  if (auto saved = unlock_settings_.save_unlock_config(config); !saved)
    co_return std::unexpected(std::move(saved.error()));
  host_.set_status_message("Decoy PIN updated");
  co_return settings_state();
}

Task<std::expected<SettingsStateDto, std::string>> SettingsFlows::settings_enable_decoy(core::SecretString decoy_pin) {
  auto locking = unlock_settings_.lock();
  AsyncMutex::Guard settings_writer = co_await std::move(locking);

  // 3.
  auto unlocked = copy_unlocked_vault(kDecoyManagementUnavailable);
  if (!unlocked) co_return std::unexpected(std::move(unlocked.error()));
  // 4. and 5. A decoy entry whose file is gone does not block: the new decoy replaces it.
  core::UnlockConfig config = unlock_settings_.load_unlock_config(unlocked->vault.id);
  if (config.decoy && unlock_settings_.decoy_vault_file_exists())
    co_return std::unexpected("Decoy vault is already enabled.");

  // 6.
  auto creating =
      vault_flows_.create_decoy_vault_for_main(config, unlocked->vault.id, unlocked->key, std::move(decoy_pin));
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(std::move(created.error()));

  // 7. A configuration that cannot be saved does not name the new decoy vault,
  // so its file goes too: the two always describe the same vault.
  if (auto saved = unlock_settings_.save_unlock_config(config); !saved) {
    std::error_code ignored;
    std::filesystem::remove(paths_.decoy_vault_path(), ignored);
    co_return std::unexpected(std::move(saved.error()));
  }
  // 8.
  host_.set_status_message("Decoy vault enabled");
  co_return settings_state();
}

Task<std::expected<SettingsStateDto, std::string>> SettingsFlows::settings_set_biometric(core::BiometricTarget target,
                                                                                         bool allow_password_fallback) {
  auto locking = unlock_settings_.lock();
  AsyncMutex::Guard settings_writer = co_await std::move(locking);

  // 1.
  auto unlocked = copy_unlocked_vault("Biometric settings are unavailable.");
  if (!unlocked) co_return std::unexpected(std::move(unlocked.error()));
  // 2.
  const bool available = deps_.local_unlock_store && deps_.local_unlock_store->is_biometric_available();
  if (target != core::BiometricTarget::None && !available) {
    co_return std::unexpected("Biometric unlock is unavailable on this device.");
  }
  // 3. and 4.
  core::UnlockConfig config = unlock_settings_.load_unlock_config(unlocked->vault.id);
  std::optional<core::VaultKey> decoy_key;
  if (target == core::BiometricTarget::Decoy) {
    if (!config.decoy) co_return std::unexpected("Enable the decoy vault before targeting biometrics at it.");
    auto unwrapped = core::admin_unwrap_decoy_key(unlocked->vault.id, unlocked->key, config.decoy->vault_id,
                                                  config.decoy->admin_wrapped_key);
    if (!unwrapped) co_return std::unexpected("Could not unwrap decoy vault key.");
    decoy_key = std::move(*unwrapped);
  }
  // 5. to 7. Saved whatever the keychain did; the save's error comes first.
  auto applied = unlock_settings_.apply_biometric_target_sync(config, unlocked->key, decoy_key ? &*decoy_key : nullptr,
                                                              target, allow_password_fallback);
  if (auto saved = unlock_settings_.save_unlock_config(config); !saved)
    co_return std::unexpected(std::move(saved.error()));
  if (!applied) co_return std::unexpected(std::move(applied.error()));
  co_return settings_state();
}

Task<std::expected<SettingsStateDto, std::string>> SettingsFlows::settings_delete_decoy() {
  // Under the unlock-settings lock, so a deletion never interleaves with
  // enabling a decoy or changing its PIN.
  auto locking = unlock_settings_.lock();
  AsyncMutex::Guard settings_writer = co_await std::move(locking);

  // 2. and 3.
  auto unlocked = copy_unlocked_vault(kDecoyManagementUnavailable);
  if (!unlocked) co_return std::unexpected(std::move(unlocked.error()));
  core::UnlockConfig config = unlock_settings_.load_unlock_config(unlocked->vault.id);
  // 4. to 6.
  if (config.decoy && deps_.local_unlock_store)
    (void)deps_.local_unlock_store->delete_unlock_key(config.decoy->vault_id);
  if (config.biometric_target == core::BiometricTarget::Decoy) config.biometric_target = core::BiometricTarget::None;
  config.decoy.reset();
  // 7. A file that cannot be removed keeps its entry in the configuration
  // file, so its PIN still opens it.
  if (unlock_settings_.decoy_vault_file_exists()) {
    std::error_code error;
    std::filesystem::remove(paths_.decoy_vault_path(), error);
    if (error) co_return std::unexpected("Could not delete decoy vault file: " + error.message());
  }
  // 8. and 9.
  if (auto saved = unlock_settings_.save_unlock_config(config); !saved)
    co_return std::unexpected(std::move(saved.error()));
  host_.set_status_message("Decoy vault deleted");
  co_return settings_state();
}

}  // namespace quorin::desktop
