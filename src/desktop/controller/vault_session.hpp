// VaultSession: the open vault, its key and role, whether the main window
// still composes the launch draft, and the unlock configuration last loaded
// or saved. The one owner of those fields; they change together (a vault is
// installed or forgotten with its key and role in one hold of the lock).
//
// Threads: any; every field is read and written under the session's lock
// (LockRank::VaultSession: after the window state's, before the sync
// driver's and the save queue's). The key is copied out, never referred to
// after the lock is released.
#pragma once

#include <optional>
#include <utility>

#include "core/state.hpp"
#include "core/unlock_config.hpp"
#include "core/vault.hpp"
#include "desktop/controller/owned_state.hpp"

namespace quorin::desktop {

// A copy of an unlocked vault with its key and role, taken in one hold of the
// session's lock, for a flow that works on the vault after releasing it.
struct UnlockedVaultCopy {
  core::NotebookVault vault;
  core::VaultKey key;
  core::VaultRole role;
};

class VaultSession;

// Every change goes through one of the operations below, each keeping the
// vault, its key and role consistent; the fields themselves are private.
class VaultSessionFields {
 public:
  // ---- reading ----

  // The main window shows the launch draft: no vault was opened yet, or the
  // vault was locked.
  [[nodiscard]] bool composing_at_launch() const { return composing_at_launch_; }
  [[nodiscard]] core::VaultRole role() const { return role_; }
  [[nodiscard]] const std::optional<core::NotebookVault>& vault() const { return vault_; }
  [[nodiscard]] const std::optional<core::VaultKey>& vault_key() const { return vault_key_; }
  // The unlock configuration most recently loaded or saved.
  [[nodiscard]] const std::optional<core::UnlockConfig>& unlock_config() const { return unlock_config_; }

  // A vault and its key are open.
  [[nodiscard]] bool unlocked() const { return vault_.has_value() && vault_key_.has_value(); }
  // The main window works in an unlocked vault, not in the launch draft.
  [[nodiscard]] bool shows_open_vault() const { return !composing_at_launch_ && unlocked(); }
  // A copy of the unlocked vault, its key and role; nothing while locked.
  [[nodiscard]] std::optional<UnlockedVaultCopy> unlocked_vault() const {
    if (!unlocked()) return std::nullopt;
    return UnlockedVaultCopy{*vault_, *vault_key_, role_};
  }
  // A copy of the vault the main window works in, its key and role; nothing
  // at the launch draft or while locked.
  [[nodiscard]] std::optional<UnlockedVaultCopy> open_vault() const {
    if (composing_at_launch_) return std::nullopt;
    return unlocked_vault();
  }

  // ---- changes ----

  // Installs `opened` with its key in `role`, leaving the launch draft.
  void install(core::VaultRole opened_role, core::NotebookVault opened, core::VaultKey key) {
    composing_at_launch_ = false;
    role_ = opened_role;
    vault_ = std::move(opened);
    vault_key_ = std::move(key);  // the replaced key wipes itself
  }
  // `incoming` with its own key in place of the open vault, in the same role:
  // an imported or restored vault replacing the one the window works in.
  void install_replacement(core::NotebookVault incoming, core::VaultKey key) {
    vault_ = std::move(incoming);
    vault_key_ = std::move(key);  // the replaced key wipes itself
  }
  // `written` in place of the open vault: the same vault (id, key, role)
  // with a newer notebook or document.
  void replace_vault(core::NotebookVault written) { vault_ = std::move(written); }
  // Still in the launch draft: a vault and key that were never installed go.
  void forget_uninstalled_vault() {
    vault_.reset();
    vault_key_.reset();
  }
  // Back to the launch draft with no vault and no key. The key is handed
  // back, so the caller releases (and wipes) it after releasing the lock.
  [[nodiscard]] std::optional<core::VaultKey> forget() {
    composing_at_launch_ = true;
    role_ = core::VaultRole::Main;
    vault_.reset();
    return std::exchange(vault_key_, std::nullopt);
  }
  // `config` was loaded or saved.
  void keep_unlock_config(core::UnlockConfig config) { unlock_config_ = std::move(config); }

 private:
  friend class VaultSession;

  bool composing_at_launch_ = false;
  core::VaultRole role_ = core::VaultRole::Main;
  std::optional<core::NotebookVault> vault_;
  std::optional<core::VaultKey> vault_key_;
  std::optional<core::UnlockConfig> unlock_config_;
};

class VaultSession : public OwnedState<VaultSessionFields, LockRank::VaultSession> {
 public:
  explicit VaultSession(bool composing_at_launch) { lock()->composing_at_launch_ = composing_at_launch; }

  [[nodiscard]] core::VaultRole role() { return lock()->role(); }
  [[nodiscard]] std::optional<core::NotebookVault> vault() { return lock()->vault(); }
  [[nodiscard]] std::optional<core::VaultKey> key() { return lock()->vault_key(); }
  [[nodiscard]] bool composing_at_launch() { return lock()->composing_at_launch(); }
  [[nodiscard]] std::optional<core::UnlockConfig> unlock_config() { return lock()->unlock_config(); }
  void set_unlock_config(core::UnlockConfig config) { lock()->keep_unlock_config(std::move(config)); }
};

}  // namespace quorin::desktop
