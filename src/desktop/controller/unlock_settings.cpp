// The unlock configuration as every flow loads and saves it, the removal of
// biometric unlock keys and the application of a new biometric target.
#include "desktop/controller/unlock_settings.hpp"

#include "desktop/controller/unlock_errors.hpp"
#include "platform/atomic_file.hpp"
#include "platform/whole_file.hpp"

namespace quorin::desktop {
namespace {

// Only the main vault's id is filled in; load_unlock_config compares that id, so a saved default
// is matched to its vault on the next load.
core::UnlockConfig default_unlock_config(const core::Uuid& vault_id) {
  core::UnlockConfig config;
  config.main.vault_id = vault_id;
  return config;
}

}  // namespace

const core::PinKeyDeriver& UnlockSettings::pin_key_deriver() const {
  // A deriver supplied by the host wins; PBKDF2 is used only when none is set.
  return deps_.pin_key_deriver ? deps_.pin_key_deriver : core::pbkdf2_pin_key_deriver();
}

bool UnlockSettings::decoy_vault_file_exists() const {
  // Only metadata is consulted, so a damaged decoy file still counts as existing.
  return platform::file_metadata_readable(paths_.decoy_vault_path());
}

core::UnlockConfig UnlockSettings::load_unlock_config(const core::Uuid& vault_id) {
  // Starting from the default lets a failed read, a failed parse and a foreign vault id all fall
  // through to the same result.
  core::UnlockConfig config = default_unlock_config(vault_id);
  if (auto bytes = platform::read_whole_file(paths_.unlock_config_path())) {
    // A configuration of another vault is ignored; the next save replaces it.
    if (auto parsed = core::UnlockConfig::from_json_bytes(bytes->span()); parsed && parsed->main.vault_id == vault_id) {
      config = std::move(*parsed);
    }
  }
  // Recorded on the default path too, so the session holds the same configuration the caller gets.
  session_.set_unlock_config(config);
  return config;
}

std::expected<void, std::string> UnlockSettings::save_unlock_config(const core::UnlockConfig& config) {
  auto bytes = config.to_json_bytes();
  if (!bytes) return std::unexpected("Could not encode unlock settings: " + bytes.error().message());
  if (auto written = store_.write_file(paths_.unlock_config_path(), bytes->span(), true); !written) {
    return std::unexpected("Could not save unlock settings: " + written.error().message());
  }
  // Reached only after the write succeeded: a failed encode or write leaves the session's earlier
  // record in place.
  session_.set_unlock_config(config);
  return {};
}

void UnlockSettings::clear_all_biometric_keys(const core::UnlockConfig& config,
                                              std::optional<core::Uuid> extra_vault_id) {
  auto& store = deps_.local_unlock_store;
  if (!store) return;
  // A key that is already gone, or a store that refuses, changes nothing here.
  (void)store->delete_unlock_key(config.main.vault_id);
  // The extra id covers a vault the configuration does not name; when it equals the main id, that
  // key was already handled above.
  if (extra_vault_id && *extra_vault_id != config.main.vault_id) (void)store->delete_unlock_key(*extra_vault_id);
  if (config.decoy) (void)store->delete_unlock_key(config.decoy->vault_id);
}

std::expected<void, std::string> UnlockSettings::apply_biometric_target_sync(core::UnlockConfig& config,
                                                                             const core::VaultKey& main_key,
                                                                             const core::VaultKey* decoy_key,
                                                                             core::BiometricTarget target,
                                                                             bool allow_password_fallback) {
  // Old keys go before the new one is stored, so moving the target from main to decoy also
  // requests deletion of the main vault's key. This happens even if a later step fails.
  clear_all_biometric_keys(config, std::nullopt);
  config.mac_allow_password_fallback = allow_password_fallback;
  // Set before the first return, so every early exit leaves "none". For example, target Decoy with
  // a null `decoy_key` returns an error with the keys cleared, the fallback flag updated and the
  // target at None.
  config.biometric_target = core::BiometricTarget::None;
  if (target == core::BiometricTarget::None) return {};

  // Key and vault id start as the main vault's and must change together, since the store files the
  // key under that id.
  const core::VaultKey* key = &main_key;
  core::Uuid vault_id = config.main.vault_id;
  if (target == core::BiometricTarget::Decoy) {
    if (!config.decoy) return std::unexpected("Enable the decoy vault before targeting biometrics at it.");
    if (decoy_key == nullptr) return std::unexpected("Decoy key is unavailable.");
    key = decoy_key;
    vault_id = config.decoy->vault_id;
  }
  // Clearing tolerates a missing store, but a target other than None needs one, so here its
  // absence is an error.
  if (!deps_.local_unlock_store) {
    return std::unexpected(vault_flows::format_local_unlock_error(platform::PlatformError::Kind::NotFound));
  }
  if (auto stored = deps_.local_unlock_store->configure_unlock_key(vault_id, *key, allow_password_fallback); !stored) {
    return std::unexpected(vault_flows::format_local_unlock_error(stored.error()));
  }
  // The target is named only once the store has accepted the key.
  config.biometric_target = target;
  return {};
}

}  // namespace quorin::desktop
