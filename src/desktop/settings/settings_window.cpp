// How the settings window's state is filled; opening the window on a
// section; the flows' construction and their link to the controller.
#include "desktop/controller/controller.hpp"
#include "desktop/controller/settings_state.hpp"
#include "desktop/controller/unlock_errors.hpp"
#include "desktop/settings/settings_flows.hpp"
#include "desktop/sync/sync_driver.hpp"

namespace quorin::desktop {

SettingsFlows::SettingsFlows(SettingsParts parts)
    : window_(parts.window),
      session_(parts.session),
      sync_(parts.sync),
      deps_(parts.deps),
      paths_(parts.paths),
      store_(parts.store),
      runtime_(parts.runtime),
      unlock_settings_(parts.unlock_settings),
      pin_backoff_(parts.pin_backoff),
      vault_flows_(parts.vault_flows),
      sync_control_(parts.sync_control),
      host_(parts.host) {}

std::unique_ptr<SettingsControl> make_settings_flows(SettingsParts parts) {
  return std::make_unique<SettingsFlows>(std::move(parts));
}

SettingsFlows& settings_flows_of(AppController& controller) {
  // The controller's only settings flows are made by make_settings_flows above.
  return static_cast<SettingsFlows&>(controller.settings_control());
}

std::shared_ptr<SettingsFlows> SettingsFlows::self() {
  // Shares the controller's ownership: the flows live exactly as long.
  return std::shared_ptr<SettingsFlows>(host_.keep_alive(), this);
}

std::string SettingsFlows::settings_section() {
  std::lock_guard lock(section_mutex_);
  return section_;
}

void SettingsFlows::reset_settings_section() {
  std::lock_guard lock(section_mutex_);
  section_ = std::string(kSecuritySection);
}

std::expected<SettingsStateDto, std::string> SettingsFlows::settings_state() {
  std::optional<UnlockedVaultCopy> open;
  std::optional<core::sync::VaultSyncSettings> sync_settings;
  std::optional<std::string> status;
  bool status_is_error = false;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    if (!window->closing()) open = session->open_vault();
    if (!open) return std::unexpected(std::string(vault_flows::kVaultLockedText));
    sync_settings = sync->vault_sync_settings();
    // The sync status, not the status line: a PIN change says nothing here.
    status = sync->sync_status();
    status_is_error = sync->sync_status_is_error();
  }
  // Nothing about the decoy vault, its keys or a main vault is told while the decoy is open.
  if (open->role == core::VaultRole::Decoy) return SettingsStateDto{SettingsStateDto::Decoy{false}};
  const core::NotebookVault& vault = open->vault;
  const core::VaultKey& key = open->key;

  const core::UnlockConfig config = unlock_settings_.load_unlock_config(vault.id);
  SettingsStateDto::Main main;
  main.is_macos = false;
  main.vault_id_short = vault_id_short(vault.id);
  main.fingerprint = vault.fingerprint(key);
  main.has_sealed_recovery = vault.sealed_recovery.has_value();
  const bool decoy_file = config.decoy && unlock_settings_.decoy_vault_file_exists();
  main.decoy_enabled = decoy_file;
  auto& store = deps_.local_unlock_store;
  main.biometric_available = store && store->is_biometric_available();
  // A stored target counts only while its key is still in the keychain.
  if (main.biometric_available && config.biometric_target == core::BiometricTarget::Main &&
      store->has_unlock_key(config.main.vault_id)) {
    main.biometric_target = core::BiometricTarget::Main;
  } else if (main.biometric_available && config.biometric_target == core::BiometricTarget::Decoy && decoy_file &&
             store->has_unlock_key(config.decoy->vault_id)) {
    main.biometric_target = core::BiometricTarget::Decoy;
  }
  main.mac_allow_password_fallback = config.mac_allow_password_fallback;
  main.is_s3 = sync_settings && sync_settings->vault_id == vault.id;
  if (main.is_s3) {
    main.bucket = sync_settings->config.normalized_bucket();
    main.prefix = sync_settings->config.normalized_prefix();
    main.endpoint = sync_settings->config.normalized_endpoint();
    main.usage = UsageViewDto::from_bucket_usage(sync_settings->usage);
    main.instant_sync = sync_driver(sync_control_).build_instant_sync_view(sync_settings->config);
  }
  main.sync_status_message = std::move(status);
  main.sync_status_is_error = status_is_error;
  main.initial_tab = settings_section();
  return SettingsStateDto{std::move(main)};
}

void SettingsFlows::open_settings_window(std::string_view section) {
  {
    auto window = window_.lock();
    auto session = session_.lock();
    if (window->closing() || !session->shows_open_vault()) return;
  }
  {
    std::lock_guard lock(section_mutex_);
    section_ = std::string(section == kSyncSection ? kSyncSection : kSecuritySection);
  }
  if (deps_.dialogs) deps_.dialogs->open_settings_window();
}

}  // namespace quorin::desktop
