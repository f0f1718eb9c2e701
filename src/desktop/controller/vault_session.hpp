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

#include "core/state.hpp"
#include "core/unlock_config.hpp"
#include "core/vault.hpp"
#include "desktop/controller/owned_state.hpp"

namespace quorin::desktop {

struct VaultSessionFields {
  // The main window shows the launch draft: no vault was opened yet, or the
  // vault was locked.
  bool composing_at_launch = false;
  core::VaultRole role = core::VaultRole::Main;
  std::optional<core::NotebookVault> vault;
  std::optional<core::VaultKey> vault_key;
  // The unlock configuration most recently loaded or saved.
  std::optional<core::UnlockConfig> unlock_config;

  // A vault and its key are open.
  [[nodiscard]] bool unlocked() const { return vault.has_value() && vault_key.has_value(); }
  // Installs `opened` with its key in `role`, leaving the launch draft.
  void install(core::VaultRole opened_role, core::NotebookVault opened, core::VaultKey key) {
    composing_at_launch = false;
    role = opened_role;
    vault = std::move(opened);
    vault_key = std::move(key);  // the replaced key wipes itself
  }
  // `written` in place of the open vault: the same vault (id, key, role)
  // with a newer notebook or document.
  void replace_vault(core::NotebookVault written) { vault = std::move(written); }
  // Still in the launch draft: a vault and key that were never installed go.
  void forget_uninstalled_vault() {
    vault.reset();
    vault_key.reset();
  }
  // Back to the launch draft with no vault and no key.
  void forget() {
    composing_at_launch = true;
    role = core::VaultRole::Main;
    vault.reset();
    vault_key.reset();
  }
};

class VaultSession : public OwnedState<VaultSessionFields, LockRank::VaultSession> {
 public:
  explicit VaultSession(bool composing_at_launch) { lock()->composing_at_launch = composing_at_launch; }

  [[nodiscard]] core::VaultRole role() { return lock()->role; }
  [[nodiscard]] std::optional<core::NotebookVault> vault() { return lock()->vault; }
  [[nodiscard]] std::optional<core::VaultKey> key() { return lock()->vault_key; }
  [[nodiscard]] bool composing_at_launch() { return lock()->composing_at_launch; }
  [[nodiscard]] std::optional<core::UnlockConfig> unlock_config() { return lock()->unlock_config; }
  void set_unlock_config(core::UnlockConfig config) { lock()->unlock_config = std::move(config); }
};

}  // namespace quorin::desktop
