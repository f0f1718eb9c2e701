// SettingsFlows: the settings window's state and its flows on the open
// vault: the section it opens on, the PIN, decoy and biometric changes (each
// under the unlock-settings lock) and the two recovery-key actions (checking
// a saved phrase, showing the key after the device owner's authentication).
// The state is the controller's; the flows reach the rest of the controller
// only through the parts they are made with (SettingsParts in
// controller/settings_control.hpp).
//
// Threads: every operation may be called from any thread or task; the state
// locks are held only for short checks and copies, never across a co_await.
// The section has a small mutex of its own, never held together with a state
// owner's lock.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/controller/settings_control.hpp"

namespace quorin::desktop {

class AppController;

class SettingsFlows final : public SettingsControl {
 public:
  explicit SettingsFlows(SettingsParts parts);
  SettingsFlows(const SettingsFlows&) = delete;
  SettingsFlows& operator=(const SettingsFlows&) = delete;

  // ---- the window (settings_window.cpp) ----
  [[nodiscard]] std::expected<SettingsStateDto, std::string> settings_state() override;
  void open_settings_window(std::string_view section) override;
  void reset_settings_section() override;
  // The section the window opens on next.
  [[nodiscard]] std::string settings_section();

  // ---- PINs, the decoy vault and biometrics (pin_settings.cpp) ----
  Task<std::expected<void, std::string>> settings_change_pin(core::SecretString current_pin,
                                                             core::SecretString new_pin);
  Task<std::expected<SettingsStateDto, std::string>> settings_change_decoy_pin(core::SecretString new_decoy_pin);
  Task<std::expected<SettingsStateDto, std::string>> settings_enable_decoy(core::SecretString decoy_pin);
  Task<std::expected<SettingsStateDto, std::string>> settings_set_biometric(core::BiometricTarget target,
                                                                            bool allow_password_fallback);
  // Removes the decoy vault: its biometric key, its file and its entry in the
  // unlock configuration, in that order; "Decoy vault deleted" on the status line.
  Task<std::expected<SettingsStateDto, std::string>> settings_delete_decoy();
  // The vault size card of the open main vault: { title, breakdown,
  // fraction, warning } (core/vault_usage.hpp), measured on the blocking pool.
  Task<std::expected<nlohmann::json, std::string>> settings_vault_usage();

  // ---- the recovery key of the open vault (recovery_key.cpp) ----
  // After the device owner has authenticated, shows the stored phrase (or
  // legacy code) and the fingerprint in the sensitive-material window; the
  // sensitive display flag is set from the start to the end, whatever the
  // outcome. Ends at once while another display runs, at the launch draft,
  // while closing, in the decoy role or without an unlocked vault.
  Task<void> reveal_recovery_key_interactive();
  // Asks for the saved recovery phrase (or legacy code) and confirms in a
  // notice that it opens the open main vault; a vault without a recovery
  // backup gets one from the phrase, written to its file. Shows nothing when
  // the dialog is left or the phrase is wrong; ends at once at the launch
  // draft, while closing, in the decoy role or without an unlocked vault.
  Task<void> verify_saved_recovery_key_interactive();

 private:
  // The controller (and these flows) kept alive for a task.
  [[nodiscard]] std::shared_ptr<SettingsFlows> self();

  // The reveal flow's authentication and display, while the sensitive display flag is held.
  Task<void> reveal_recovery_material(core::NotebookVault vault, core::VaultKey key);
  // Gives the open main vault `vault_id` a recovery backup made from
  // `phrase`, written to its file; true once written.
  Task<bool> attach_recovery_backup(core::Uuid vault_id, core::SecretString phrase, core::VaultKey key);

  // The open vault, its key and role, copied for a flow that changes the
  // unlock settings: "Vault is locked." without an unlocked vault; with
  // `busy_refusal`, that text first in the decoy role, the launch draft or
  // while closing.
  [[nodiscard]] std::expected<UnlockedVaultCopy, std::string> copy_unlocked_vault(
      std::optional<std::string_view> busy_refusal);

  // The controller's pieces (see SettingsParts); the lock order of the state
  // owners is the controller's (LockRank).
  WindowState& window_;
  VaultSession& session_;
  SyncDriverState& sync_;
  const HostDeps& deps_;
  const platform::AppPaths& paths_;
  const VaultStore& store_;
  Runtime& runtime_;
  UnlockSettings& unlock_settings_;
  vault_flows::PinBackoff& pin_backoff_;
  VaultFlowControl& vault_flows_;
  SyncControl& sync_control_;
  SettingsHost& host_;

  std::mutex section_mutex_;
  std::string section_{kSecuritySection};  // guarded by section_mutex_
};

// The controller's settings flows.
[[nodiscard]] SettingsFlows& settings_flows_of(AppController& controller);

}  // namespace quorin::desktop
