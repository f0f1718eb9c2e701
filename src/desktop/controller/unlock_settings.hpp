// UnlockSettings: the unlock configuration file (the PIN slots, the decoy
// vault's entry, the biometric target) as every flow loads and saves it, the
// keys kept for biometric unlock, the PIN derivation and the lock that lets
// one change of the configuration run at a time. The vault flows, the
// settings window's commands and the vault replacement all go through it; a
// load or save also records the configuration with the vault session.
//
// Threads: any. load and save take the session's lock for the one short
// record; the unlock-settings lock is asynchronous and may be held across a
// co_await (never while holding a state owner's lock).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/pin.hpp"
#include "core/unlock_config.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"
#include "desktop/controller/host_deps.hpp"
#include "desktop/controller/vault_session.hpp"
#include "desktop/controller/vault_store.hpp"
#include "desktop/runtime/async_mutex.hpp"
#include "platform/app_paths.hpp"

namespace quorin::desktop {

class UnlockSettings {
 public:
  // Every part outlives this object (the controller owns them all).
  UnlockSettings(const HostDeps& deps, const platform::AppPaths& paths, const VaultStore& store, VaultSession& session)
      : deps_(deps), paths_(paths), store_(store), session_(session) {}
  UnlockSettings(const UnlockSettings&) = delete;
  UnlockSettings& operator=(const UnlockSettings&) = delete;

  // The unlock configuration of `vault_id`; the default one when the file is
  // missing, unreadable or belongs to another vault. Never fails.
  [[nodiscard]] core::UnlockConfig load_unlock_config(const core::Uuid& vault_id);
  [[nodiscard]] std::expected<void, std::string> save_unlock_config(const core::UnlockConfig& config);
  // Deletes the biometric keys of the configuration's vaults (and `extra`); ignores failures.
  void clear_all_biometric_keys(const core::UnlockConfig& config, std::optional<core::Uuid> extra_vault_id);
  // Points biometric unlock at `target` in `config` (not saved: the caller
  // saves it, also after a failure, which leaves the target "none").
  [[nodiscard]] std::expected<void, std::string> apply_biometric_target_sync(core::UnlockConfig& config,
                                                                             const core::VaultKey& main_key,
                                                                             const core::VaultKey* decoy_key,
                                                                             core::BiometricTarget target,
                                                                             bool allow_password_fallback);
  // The derivation every PIN slot is made and opened with.
  [[nodiscard]] const core::PinKeyDeriver& pin_key_deriver() const;
  // Whether the decoy vault file exists.
  [[nodiscard]] bool decoy_vault_file_exists() const;

  // The unlock-settings lock: commands that load, change and save the
  // configuration (PINs, the decoy vault, biometrics) hold it for the whole
  // change, so they never run at once.
  Task<AsyncMutex::Guard> lock() { return writer_.lock(); }

 private:
  const HostDeps& deps_;
  const platform::AppPaths& paths_;
  const VaultStore& store_;
  VaultSession& session_;
  AsyncMutex writer_;
};

}  // namespace quorin::desktop
