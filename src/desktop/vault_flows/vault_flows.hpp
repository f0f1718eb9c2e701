// VaultFlows: the flows that open a vault and set up its unlock: the launch
// draft's start data and the opening of the library, the first run (a new
// vault, the legacy notes encrypted, an imported vault, joining a synced
// vault by bucket settings or pairing code), unlocking the existing vault
// (PIN login with its back-off, biometrics, the recovery phrase), the
// post-setup wizard (main PIN, decoy PIN, biometric target) and the decoy
// vault's creation. They hand an opened vault back without installing it,
// except open_library, which installs it through the state owners' rules.
// The state is the controller's; the flows reach the rest of the controller
// only through the parts they are made with (VaultFlowParts in
// controller/vault_flow_control.hpp).
//
// Threads: every operation may be called from any thread or task; the state
// locks are held only for short checks and copies, never across a co_await.
// The pending PIN unlock and the pending recovery check each have a small
// mutex of their own, never held together with a state owner's lock.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/s3/s3_http.hpp"
#include "core/sync/sync_settings.hpp"
#include "desktop/controller/vault_flow_control.hpp"
#include "desktop/editor/editor_bridge_records.hpp"

namespace quorin::desktop {

class AppController;

class VaultFlows final : public VaultFlowControl {
 public:
  explicit VaultFlows(VaultFlowParts parts);
  VaultFlows(const VaultFlows&) = delete;
  VaultFlows& operator=(const VaultFlows&) = delete;

  // ---- the launch draft and opening the library (launch_library.cpp) ----
  // The editor page's start data: once every queued save is written, the
  // notes of the open vault as its file holds them now. With `bodies_later`
  // a notebook is listed without its bodies (listed_notebook.hpp), which wait
  // for the page in parts (AppController::take_note_bodies), and the editor
  // client sends that page's notes with the references it puts back.
  Task<BootstrapPayload> bootstrap_editor(bool bodies_later = false);
  // The command editor_open_library: opens a vault, merges the launch draft
  // into it, installs it and reloads the editor. True when a vault was opened.
  Task<std::expected<bool, std::string>> open_library(nlohmann::json payload);

  // ---- opening a vault without dialogs (self-test; vault_preparation.cpp) ----
  // Creates the main vault with a fixture notebook when there is none, else
  // opens it with the key of the local unlock store; nothing when that key is
  // missing or does not open it. Never writes the unlock configuration.
  [[nodiscard]] VaultFlowResult prepare_existing_or_new_vault();

  // ---- the interactive vault flow (first_run.cpp, unlock_existing.cpp) ----
  // First run (create, import, join) or unlocking the existing vault; hands
  // the opened vault back without installing it.
  Task<VaultFlowResult> prepare_vault_interactive();

  // ---- PIN login (pin_login.cpp) ----
  // The command dialog_login_pin: on success the opened vault waits in the
  // pending PIN unlock for the login dialog's "pin_verified".
  Task<std::expected<void, std::string>> login_with_pin(core::SecretString pin);
  // The command dialog_validate_pin_setup: refuses a decoy PIN that opens the main slot.
  Task<std::expected<void, std::string>> validate_decoy_pin_against_main(core::SecretString pin);
  // Takes the pending PIN unlock, leaving the slot empty.
  [[nodiscard]] std::optional<OpenedVault> take_pending_pin_unlock();

  // ---- the recovery phrase (recovery_unlock.cpp) ----
  Task<std::optional<RecoveredKey>> recover_with_phrase_interactive(
      core::NotebookVault vault, RecoveryDialogTexts texts, std::optional<core::VaultKey> expected_key) override;
  // The command dialog_validate_recovery: checks one typed attempt against
  // the recovery dialog that is open.
  [[nodiscard]] std::expected<void, std::string> validate_recovery_input(std::string_view input);

  // ---- the post-setup wizard and the decoy vault (post_setup_wizard.cpp, decoy_vault.cpp) ----
  // Main PIN, optional decoy PIN, biometric target. True when completed,
  // false when the main-PIN dialog was left without a PIN.
  Task<std::expected<bool, std::string>> run_post_setup_wizard(core::NotebookVault vault, core::VaultKey key,
                                                               bool legacy_upgrade);
  Task<std::expected<MainPinOutcome, std::string>> prompt_and_set_main_pin(core::UnlockConfig& config,
                                                                           core::VaultKey key,
                                                                           bool legacy_upgrade) override;
  Task<std::expected<core::VaultKey, std::string>> create_decoy_vault_for_main(core::UnlockConfig& config,
                                                                               core::Uuid main_vault_id,
                                                                               core::VaultKey main_key,
                                                                               core::SecretString decoy_pin) override;

  // ---- joining a synced vault (join_sync.cpp) ----
  // First run: fetches the vault a pairing code names from its bucket and
  // opens it with the code's key or, without one, the recovery phrase.
  Task<VaultFlowResult> join_via_pairing_qr_interactive();
  // Finds the vault in the bucket, reads its checkpoint and finishes the join.
  Task<VaultFlowResult> join_s3_sync_vault_interactive(core::sync::S3SyncConfig config,
                                                       core::SecretString typed_secret);
  // Asks for the synced vault's recovery phrase, then stores the secret, the
  // vault file and the sync settings, in that order. `seed` is the bucket's
  // checkpoint with digest `digest` in `epoch` (none: the vault folder's own);
  // the vault file holds it with a cursor seeded from it.
  Task<VaultFlowResult> complete_joined_vault_interactive(core::NotebookVault seed, std::string digest,
                                                          std::optional<std::string> epoch,
                                                          core::sync::S3SyncConfig config,
                                                          std::optional<core::sync::BucketStorageUsage> usage,
                                                          core::SecretString typed_secret);

  void forget_pending_unlocks() override;

 private:
  // The controller (and these flows) kept alive for a task.
  [[nodiscard]] std::shared_ptr<VaultFlows> self();
  // The HTTP transport of every bucket request.
  [[nodiscard]] std::shared_ptr<core::s3::S3HttpTransport> sync_transport();

  // The recovery dialog in progress: the vault its phrase must open and,
  // when only verifying, the key it must yield.
  struct PendingRecoveryCheck {
    core::NotebookVault vault;
    std::optional<core::VaultKey> expected_key;
  };
  // Scope guards that empty the pending PIN unlock and the recovery check on
  // every way out of the flow that owns them (its task aborted included).
  class ClearPinUnlockGuard {
   public:
    explicit ClearPinUnlockGuard(VaultFlows& flows) : flows_(flows) {}
    ClearPinUnlockGuard(const ClearPinUnlockGuard&) = delete;
    ClearPinUnlockGuard& operator=(const ClearPinUnlockGuard&) = delete;
    ~ClearPinUnlockGuard() { (void)flows_.take_pending_pin_unlock(); }

   private:
    VaultFlows& flows_;
  };
  class ClearRecoveryGuard {
   public:
    explicit ClearRecoveryGuard(VaultFlows& flows) : flows_(flows) {}
    ClearRecoveryGuard(const ClearRecoveryGuard&) = delete;
    ClearRecoveryGuard& operator=(const ClearRecoveryGuard&) = delete;
    ~ClearRecoveryGuard() { flows_.forget_pending_recovery(); }

   private:
    VaultFlows& flows_;
  };
  // Ends the recovery check in progress; its copy of the vault and key is
  // released (the key wiped) after the lock.
  void forget_pending_recovery();

  // Steps of the interactive flow.
  Task<VaultFlowResult> first_run_interactive();
  Task<VaultFlowResult> create_vault_interactive(bool has_legacy_notes);
  Task<VaultFlowResult> import_first_vault_interactive();
  // The "joinSyncChoice" and "configureS3" dialogs, then the join they chose.
  Task<VaultFlowResult> join_sync_interactive();
  Task<VaultFlowResult> complete_first_run(OpenedVault opened);
  Task<VaultFlowResult> unlock_existing_vault(core::NotebookVault vault);
  Task<VaultFlowResult> login_loop(core::NotebookVault vault);
  // One pass of the login dialog: the flow's outcome, or nothing to show it again.
  Task<std::optional<VaultFlowResult>> login_pass(const core::NotebookVault& vault);
  Task<std::optional<VaultFlowResult>> recovery_from_login(const core::NotebookVault& vault);
  Task<std::optional<VaultFlowResult>> biometric_unlock(core::VaultRole role, core::Uuid vault_id);
  Task<VaultFlowResult> upgrade_to_pin_unlock(core::NotebookVault vault);
  // One pass of the main-PIN dialog: the outcome, or nothing to ask again.
  Task<std::optional<std::expected<MainPinOutcome, std::string>>> main_pin_attempt(core::UnlockConfig& config,
                                                                                   const core::VaultKey& key,
                                                                                   bool legacy_upgrade);
  // One pass of the decoy dialog: true once it ended (decoy_key set when a
  // decoy was made), false to ask again.
  Task<bool> decoy_pin_attempt(core::UnlockConfig& config, const core::NotebookVault& vault, const core::VaultKey& key,
                               std::optional<core::VaultKey>& decoy_key);
  Task<std::expected<bool, std::string>> wizard_decoy_step(core::UnlockConfig& config, const core::NotebookVault& vault,
                                                           const core::VaultKey& key,
                                                           std::optional<core::VaultKey>& decoy_key);
  Task<std::expected<void, std::string>> wizard_biometric_step(core::UnlockConfig& config,
                                                               const core::NotebookVault& vault,
                                                               const core::VaultKey& key,
                                                               std::optional<core::VaultKey> decoy_key);
  // The last steps of every join: stores the secret, writes `seed` as the
  // vault file (removing the secret again when that fails) and records the
  // sync settings; the error text of the step that failed.
  Task<std::expected<void, std::string>> store_joined_vault(const core::NotebookVault& seed,
                                                            core::sync::S3SyncConfig config,
                                                            std::optional<core::sync::BucketStorageUsage> usage,
                                                            core::SecretString secret, VaultWriteTexts texts);
  // Steps of opening the library.
  Task<std::expected<bool, std::string>> open_library_steps(nlohmann::json payload);
  Task<std::expected<OpenedVault, std::string>> merge_launch_draft(OpenedVault opened, core::Note draft);
  void install_opened_library(OpenedVault opened, const std::optional<std::string>& selected_note_id);
  // Ends the opening begun with `opening` (the window's opening-library
  // claim); a vault left uninstalled goes, and the draft gets its focus back.
  void end_open_library(WindowState::FlagClaim& opening);

  // The controller's pieces (see VaultFlowParts); the lock order of the
  // state owners is the controller's (LockRank).
  WindowState& window_;
  VaultSession& session_;
  SyncDriverState& sync_;
  const HostDeps& deps_;
  const platform::AppPaths& paths_;
  const VaultStore& store_;
  Runtime& runtime_;
  UnlockSettings& unlock_settings_;
  vault_flows::PinBackoff& pin_backoff_;
  NoteBodyHandoff& note_bodies_;
  SyncControl& sync_control_;
  VaultFlowHost& host_;

  std::mutex pending_pin_mutex_;
  std::optional<OpenedVault> pending_pin_unlock_;  // guarded by pending_pin_mutex_

  std::mutex recovery_mutex_;
  std::optional<PendingRecoveryCheck> pending_recovery_;  // guarded by recovery_mutex_
};

// The controller's vault flows.
[[nodiscard]] VaultFlows& vault_flows_of(AppController& controller);

}  // namespace quorin::desktop
