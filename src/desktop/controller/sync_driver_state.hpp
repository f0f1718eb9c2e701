// SyncDriverState: what the sync driver keeps between cycles: the settings in
// use, the generation that results must still match, the flags of the cycle
// in flight and the one merged rerun, the waiters for an idle driver, the
// publish debounce and the polling loop, the last receive failure.
//
// Threads: any; every field is read and written under the driver state's
// lock (LockRank::SyncDriver: after the window state's and the vault
// session's, before the save queue's). "Sync is configured" reads the vault
// session too: take the session's guard first, then this one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/sync_settings.hpp"
#include "desktop/controller/owned_state.hpp"
#include "desktop/controller/sync_request.hpp"
#include "desktop/controller/sync_run_result.hpp"
#include "desktop/controller/vault_session.hpp"
#include "desktop/runtime/one_shot.hpp"
#include "desktop/runtime/task_runtime.hpp"

namespace quorin::desktop {

struct SyncDriverFields {
  std::optional<core::sync::VaultSyncSettings> vault_sync_settings;
  std::optional<TaskHandle<void>> publish_task;
  std::optional<TaskHandle<void>> poll_task;
  // The failure text of the latest pulling run while no pull has succeeded
  // since: a publish that succeeds meanwhile must not claim all is well.
  std::optional<std::string> receive_error;
  // The sync status: the latest step or outcome of sync, and whether it is a
  // failure. The settings window shows this, never another flow's text.
  std::optional<std::string> sync_status;
  bool sync_status_is_error = false;
  // The relay setting of the settings a disconnect removed, with their
  // vault: a reconnection of that vault in this run takes it over, since the
  // bucket settings typed again carry none.
  std::optional<std::pair<core::Uuid, std::string>> disconnected_relay;
  // The main window's lasting notice about the notebook's sync (not fully
  // received, a history the bucket lost); none while all is well.
  std::optional<std::string> sync_notice;
  std::chrono::steady_clock::time_point last_sync_activity;
  std::chrono::steady_clock::duration poll_interval{};  // zero while no polling loop runs
  // Moves on with every start and stop of polling; a start whose loop is not
  // the latest one ends that loop instead of storing it.
  std::uint64_t poll_epoch = 0;
  // Moves on whenever the settings, the open vault or the session change: a
  // cycle's result is applied only while the generation it started with holds.
  std::uint64_t sync_generation = 0;
  // Shared by every sync run started since the last cancel_sync_runs; raised
  // (and replaced) to end those runs at their next request.
  std::shared_ptr<std::atomic<bool>> sync_cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<SyncRequest> sync_rerun;
  // Told when a cycle ends with none running after it (wait_until_sync_idle).
  std::vector<OneShotSender<bool>> sync_idle_waiters;
  // The vault just opened waits for its first pull.
  bool initial_syncing = false;
  // Set by the controller's shutdown: no publish debounce or polling loop
  // starts after it (one started then would hold the controller for ever).
  bool shut_down = false;
  bool sync_in_flight = false;
  bool sync_blocks_editing = false;
  bool sync_background = false;
  // What the latest idle run of the open vault found; the next run is given
  // it and uses it only while the vault still holds that very payload.
  std::shared_ptr<const SyncedPayload> synced;

  // A cycle's result is no longer applied once this is called; what an idle
  // run found goes too (it belongs to the vault of that generation).
  void next_generation() {
    ++sync_generation;
    synced.reset();
  }

  // Raises the cancel flag of every sync run started so far and gives the
  // runs started from now on a fresh one.
  void cancel_sync_runs() {
    sync_cancel->store(true);
    sync_cancel = std::make_shared<std::atomic<bool>>(false);
  }
  // A vault was opened in `role`: the decoy vault never keeps sync settings;
  // the main vault waits for its first pull when the settings are its own.
  void vault_opened(core::VaultRole role, const core::Uuid& vault_id) {
    if (role == core::VaultRole::Decoy) {
      vault_sync_settings.reset();
      initial_syncing = false;
    } else {
      initial_syncing = settings_for(vault_id);
    }
  }
  // Settings of `vault_id`'s own are in use.
  [[nodiscard]] bool settings_for(const core::Uuid& vault_id) const {
    return vault_sync_settings && vault_sync_settings->vault_id == vault_id;
  }
};

// Sync counts as configured for the open vault only in the main role, with
// settings of its own id.
[[nodiscard]] inline bool sync_configured(const VaultSessionFields& session, const SyncDriverFields& sync) {
  return session.role == core::VaultRole::Main && session.vault && sync.settings_for(session.vault->id);
}

class SyncDriverState : public OwnedState<SyncDriverFields, LockRank::SyncDriver> {
 public:
  [[nodiscard]] std::optional<core::sync::VaultSyncSettings> settings() { return lock()->vault_sync_settings; }
  [[nodiscard]] std::uint64_t generation() { return lock()->sync_generation; }
  [[nodiscard]] bool is_current(std::uint64_t generation) { return lock()->sync_generation == generation; }
  [[nodiscard]] bool in_flight() { return lock()->sync_in_flight; }
  [[nodiscard]] std::shared_ptr<std::atomic<bool>> cancel_flag() { return lock()->sync_cancel; }
};

}  // namespace quorin::desktop
