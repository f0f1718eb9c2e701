// How the settings window's state is filled; opening the window on a
// section; the flows' construction and their link to the controller.
#include <algorithm>

#include "core/sync/note_sync.hpp"
#include "core/vault_usage.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/settings_state.hpp"
#include "desktop/controller/unlock_errors.hpp"
#include "desktop/settings/settings_flows.hpp"
#include "desktop/sync/sync_driver.hpp"

namespace quorin::desktop {

// The members bound here are references: the pieces behind them must outlive the flows. The
// section and its mutex are the object's own state.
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

// The result is handed out as the interface, but its concrete type must stay SettingsFlows,
// because settings_flows_of casts back to it without a run-time check.
std::unique_ptr<SettingsControl> make_settings_flows(SettingsParts parts) {
  return std::make_unique<SettingsFlows>(std::move(parts));
}

SettingsFlows& settings_flows_of(AppController& controller) {
  // The controller's only settings flows are made by make_settings_flows above.
  return static_cast<SettingsFlows&>(controller.settings_control());
}

// Uses the aliasing constructor of shared_ptr: the pointer leads to these flows while the
// reference count is that of the object keep_alive returns. Releasing it never deletes the flows
// on their own.
std::shared_ptr<SettingsFlows> SettingsFlows::self() {
  // Shares the controller's ownership: the flows live exactly as long.
  return std::shared_ptr<SettingsFlows>(host_.keep_alive(), this);
}

// Returns a copy made under the lock, so the caller's text cannot change when another thread sets
// the section.
std::string SettingsFlows::settings_section() {
  std::lock_guard lock(section_mutex_);
  return section_;
}

void SettingsFlows::reset_settings_section() {
  std::lock_guard lock(section_mutex_);
  section_ = std::string(kSecuritySection);
}

// Works in two steps: it copies what it needs from the three state owners under their locks, then
// fills the reply from the copies with those locks released, since loading the configuration and
// asking the keychain may be slow.
std::expected<SettingsStateDto, std::string> SettingsFlows::settings_state() {
  std::optional<UnlockedVaultCopy> open;
  std::optional<core::sync::VaultSyncSettings> sync_settings;
  std::optional<std::string> status;
  bool status_is_error = false;
  {
    // The locks are taken in the order window, session, sync. open_settings_window also takes
    // window before session; reversing the order in one place could deadlock.
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    // While closing, the copy is not made, so the caller gets the same answer as for a locked
    // vault.
    if (!window->closing()) open = session->open_vault();
    if (!open) return std::unexpected(std::string(vault_flows::kVaultLockedText));
    sync_settings = sync->vault_sync_settings();
    // The sync status, not the status line: a PIN change says nothing here.
    status = sync->sync_status();
    status_is_error = sync->sync_status_is_error();
  }
  // Nothing about the decoy vault, its keys or a main vault is told while the decoy is open.
  if (open->role == core::VaultRole::Decoy) return SettingsStateDto{SettingsStateDto::Decoy{false}};
  // These refer into the local copy, so they stay valid to the end of the function even if the
  // vault is locked meanwhile.
  const core::NotebookVault& vault = open->vault;
  const core::VaultKey& key = open->key;

  const core::UnlockConfig config = unlock_settings_.load_unlock_config(vault.id);
  SettingsStateDto::Main main;
  main.is_macos = false;
  main.vault_id_short = vault_id_short(vault.id);
  main.fingerprint = vault.fingerprint(key);
  main.has_sealed_recovery = vault.sealed_recovery.has_value();
  // Needs both the configuration entry and the file. If a deletion stops after the file is gone
  // but before the entry is, the decoy already shows as off. A true value also guarantees that
  // config.decoy may be dereferenced further down.
  const bool decoy_file = config.decoy && unlock_settings_.decoy_vault_file_exists();
  main.decoy_enabled = decoy_file;
  auto& store = deps_.local_unlock_store;
  // False without a store, which also keeps the key lookups below from dereferencing a null one.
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
  // Sync settings that belong to another vault count as none: the bucket, usage and instant-sync
  // fields then keep their defaults.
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
  // Takes the section's mutex, which is allowed here because the state locks ended with the block
  // above.
  main.initial_tab = settings_section();
  return SettingsStateDto{std::move(main)};
}

// Copies the open vault under the session lock, then decrypts and measures it on the blocking
// pool, so the awaiting thread is not held up.
Task<std::expected<nlohmann::json, std::string>> SettingsFlows::settings_vault_usage() {
  std::optional<UnlockedVaultCopy> open;
  {
    auto session = session_.lock();
    open = session->open_vault();
  }
  // The decoy gets the same text as no vault at all, so the answer does not tell the two apart.
  if (!open || open->role != core::VaultRole::Main) co_return std::unexpected(std::string("No vault is open."));
  // The vault and key move into the closure, so locking the vault during the measurement does not
  // take them away from the worker.
  auto measure = [vault = std::move(open->vault), key = std::move(open->key),
                  &store = store_]() -> std::expected<nlohmann::json, std::string> {
    auto plain = vault.open_once(key);
    if (!plain) return std::unexpected("Could not open vault: " + plain.error().message());
    auto state = core::sync::NoteSync::state(plain->span(), vault.id);
    if (!state) return std::unexpected("Could not decode vault state: " + state.error().message());
    // The size of the vault's canonical JSON is what is compared with the limit, not that of the
    // decrypted notes.
    const std::uint64_t size = vault.canonical_json_size();
    const std::uint64_t limit = store.limit_for(size);
    const core::VaultUsage usage = core::measure_vault_usage(*state, size, limit);
    std::string warning;
    // Tested first so that the stronger warning wins when both would apply. A size equal to the
    // limit is not over it.
    if (size > limit) {
      warning = vault_over_limit_text(size);
    } else if (usage.nearly_full()) {
      warning = core::vault_nearly_full_text(usage);
    }
    // The fraction is capped for the bar: 1.2 is sent as 1.0, and the excess shows in the texts
    // instead. The warning is an empty string when there is nothing to warn of.
    return nlohmann::json{{"title", core::vault_usage_title(usage)},
                          {"breakdown", core::vault_usage_breakdown(usage)},
                          {"fraction", std::min(1.0, usage.fraction())},
                          {"warning", warning}};
  };
  auto measuring = run_blocking(runtime_.blocking(), std::move(measure));
  auto measured = co_await std::move(measuring);
  if (!measured) co_return std::unexpected(std::move(measured.error()));
  co_return std::move(*measured);
}

// Refuses while closing or when no open vault is shown. The state locks are released before the
// section's mutex is taken, and that one before the dialogs are called, so no lock is held during
// the call.
void SettingsFlows::open_settings_window(std::string_view section) {
  {
    auto window = window_.lock();
    auto session = session_.lock();
    if (window->closing() || !session->shows_open_vault()) return;
  }
  {
    std::lock_guard lock(section_mutex_);
    // Any name other than the sync section falls back to security, so an unknown section never
    // gets stored. It is set before the window opens, because settings_state reads it for the
    // initial tab.
    section_ = std::string(section == kSyncSection ? kSyncSection : kSecuritySection);
  }
  if (deps_.dialogs) deps_.dialogs->open_settings_window();
}

}  // namespace quorin::desktop
