// The seam between the controller and the vault flows (desktop/vault_flows/),
// which sit above it, in the shape of the sync driver's (sync_control.hpp):
// VaultFlowControl is what the controller and the settings window ask of the
// flows, VaultFlowHost what the flows ask of the controller, and
// VaultFlowParts the pieces of the controller's state they work on. The
// flows are made by make_vault_flows, which the vault_flows folder defines;
// the controller holds them for its whole life.
//
// Threads: every operation may be called from any thread or task; none holds
// a state lock when it calls the other side.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/pin.hpp"
#include "core/secret.hpp"
#include "core/unlock_config.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"
#include "desktop/controller/host_deps.hpp"
#include "desktop/controller/pin_backoff.hpp"
#include "desktop/controller/sync_control.hpp"
#include "desktop/controller/unlock_settings.hpp"
#include "desktop/controller/vault_flow_types.hpp"
#include "desktop/editor/menu_state.hpp"
#include "desktop/editor/note_body_handoff.hpp"

namespace quorin::desktop {

// The flows' operations that other flows below or beside them call.
class VaultFlowControl {
 public:
  virtual ~VaultFlowControl() = default;

  // Asks for the recovery phrase of `vault` until the dialog closes; the key
  // and the trimmed phrase when it opened the vault (and, with
  // `expected_key`, matched it), else nothing.
  virtual Task<std::optional<RecoveredKey>> recover_with_phrase_interactive(
      core::NotebookVault vault, RecoveryDialogTexts texts, std::optional<core::VaultKey> expected_key) = 0;
  // Asks for a main PIN until one is stored in `config` (and saved) or the
  // dialog is left.
  virtual Task<std::expected<MainPinOutcome, std::string>> prompt_and_set_main_pin(core::UnlockConfig& config,
                                                                                   core::VaultKey key,
                                                                                   bool legacy_upgrade) = 0;
  // Creates the decoy vault file and puts its entry into `config` (not
  // saved); answers the decoy key.
  virtual Task<std::expected<core::VaultKey, std::string>> create_decoy_vault_for_main(
      core::UnlockConfig& config, core::Uuid main_vault_id, core::VaultKey main_key, core::SecretString decoy_pin) = 0;
  // Drops the pending PIN unlock and the pending recovery check (the vault locks).
  virtual void forget_pending_unlocks() = 0;
};

// What the flows need of the controller besides its state.
class VaultFlowHost {
 public:
  virtual ~VaultFlowHost() = default;

  // Keeps the controller (and with it the flows) alive for a task.
  [[nodiscard]] virtual std::shared_ptr<void> keep_alive() = 0;
  virtual Task<bool> wait_for_saves(bool kick) = 0;
  virtual Task<AsyncMutex::Guard> lock_vault_writer() = 0;
  // An error notice in the main window, until it is dismissed.
  virtual Task<void> show_notice(std::string title, std::string message) = 0;
  // The status line, kept for a reloaded editor.
  virtual void set_status_message(std::string text) = 0;
  [[nodiscard]] virtual MenuEnableState menu_enable_state() = 0;
  // Drops the save loop's kept notebook: another vault was installed.
  virtual void forget_saved_notebook() = 0;
  // Stops and forgets the media runtime's uploads, imports and recording.
  virtual void clear_media() = 0;
  // Drops the media runtime's bucket binding (a bucket secret changed).
  virtual void forget_media_bucket() = 0;
};

// The controller's pieces the flows work on; each outlives the flows.
struct VaultFlowParts {
  WindowState& window;
  VaultSession& session;
  SyncDriverState& sync;
  const HostDeps& deps;
  const platform::AppPaths& paths;
  const VaultStore& store;
  Runtime& runtime;
  UnlockSettings& unlock_settings;
  vault_flows::PinBackoff& pin_backoff;
  // The notes the page's last start left to fetch.
  NoteBodyHandoff& note_bodies;
  SyncControl& sync_control;
  VaultFlowHost& host;
};

// Defined by the vault flows (desktop/vault_flows/vault_flows.cpp).
[[nodiscard]] std::unique_ptr<VaultFlowControl> make_vault_flows(VaultFlowParts parts);

}  // namespace quorin::desktop
