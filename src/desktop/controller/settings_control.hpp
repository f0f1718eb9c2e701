// The seam between the controller and the settings window's flows
// (desktop/settings/), which sit above it, in the shape of the sync driver's
// (sync_control.hpp): SettingsControl is what the controller, the menu and
// the sync commands ask of the settings flows, SettingsHost what the flows
// ask of the controller, and SettingsParts the pieces of the controller's
// state they work on. The flows are made by make_settings_flows, which the
// settings folder defines; the controller holds them for its whole life.
//
// Threads: every operation may be called from any thread or task; none holds
// a state lock when it calls the other side.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/controller/host_deps.hpp"
#include "desktop/controller/notebook_transaction.hpp"
#include "desktop/controller/pin_backoff.hpp"
#include "desktop/controller/settings_state.hpp"
#include "desktop/controller/sync_control.hpp"
#include "desktop/controller/unlock_settings.hpp"
#include "desktop/controller/vault_flow_control.hpp"

namespace quorin::desktop {

// The settings flows' operations that the controller and the folders below
// the settings folder call.
class SettingsControl {
 public:
  virtual ~SettingsControl() = default;

  // The settings window's state, or "Vault is locked.".
  [[nodiscard]] virtual std::expected<SettingsStateDto, std::string> settings_state() = 0;
  // Opens the settings window on `section` (kSyncSection, else the security
  // section); nothing at the launch draft, while closing or without an
  // unlocked vault.
  virtual void open_settings_window(std::string_view section) = 0;
  // The section the window opens on goes back to the security section (the vault locks).
  virtual void reset_settings_section() = 0;
};

// What the settings flows need of the controller besides its state.
class SettingsHost {
 public:
  virtual ~SettingsHost() = default;

  // Keeps the controller (and with it the flows) alive for a task.
  [[nodiscard]] virtual std::shared_ptr<void> keep_alive() = 0;
  // Waits for the save queue and takes the vault-writer lock with nothing
  // left to save; an empty guard when a save failed.
  virtual Task<AsyncMutex::Guard> drain_saves_and_lock_writer() = 0;
  [[nodiscard]] virtual std::optional<VaultTransaction> vault_transaction_under(AsyncMutex::Guard writer,
                                                                                VaultChange change) = 0;
  // A notice in the main window (an error notice unless told), until it is dismissed.
  virtual Task<void> show_notice(std::string title, std::string message, bool is_error) = 0;
  // The status line, kept for a reloaded editor.
  virtual void set_status_message(std::string text) = 0;
};

// The controller's pieces the settings flows work on; each outlives them.
struct SettingsParts {
  WindowState& window;
  VaultSession& session;
  SyncDriverState& sync;
  const HostDeps& deps;
  const platform::AppPaths& paths;
  const VaultStore& store;
  Runtime& runtime;
  UnlockSettings& unlock_settings;
  vault_flows::PinBackoff& pin_backoff;
  VaultFlowControl& vault_flows;
  SyncControl& sync_control;
  SettingsHost& host;
};

// Defined by the settings flows (desktop/settings/settings_flows.cpp).
[[nodiscard]] std::unique_ptr<SettingsControl> make_settings_flows(SettingsParts parts);

}  // namespace quorin::desktop
