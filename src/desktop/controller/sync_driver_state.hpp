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

// Every change goes through one of the operations below, each one rule of the
// driver; the fields themselves are private.
class SyncDriverFields {
 public:
  using IdleWaiters = std::vector<OneShotSender<bool>>;

  // ---- reading ----
  [[nodiscard]] const std::optional<core::sync::VaultSyncSettings>& vault_sync_settings() const {
    return vault_sync_settings_;
  }
  // Settings of `vault_id`'s own are in use.
  [[nodiscard]] bool settings_for(const core::Uuid& vault_id) const {
    return vault_sync_settings_ && vault_sync_settings_->vault_id == vault_id;
  }
  [[nodiscard]] const std::optional<std::string>& receive_error() const { return receive_error_; }
  [[nodiscard]] const std::optional<std::string>& sync_status() const { return sync_status_; }
  [[nodiscard]] bool sync_status_is_error() const { return sync_status_is_error_; }
  [[nodiscard]] const std::optional<std::pair<core::Uuid, std::string>>& disconnected_relay() const {
    return disconnected_relay_;
  }
  [[nodiscard]] const std::optional<std::string>& sync_notice() const { return sync_notice_; }
  [[nodiscard]] std::chrono::steady_clock::time_point last_sync_activity() const { return last_sync_activity_; }
  [[nodiscard]] std::chrono::steady_clock::duration poll_interval() const { return poll_interval_; }
  [[nodiscard]] std::uint64_t sync_generation() const { return sync_generation_; }
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& sync_cancel() const { return sync_cancel_; }
  [[nodiscard]] const std::optional<SyncRequest>& sync_rerun() const { return sync_rerun_; }
  [[nodiscard]] bool initial_syncing() const { return initial_syncing_; }
  [[nodiscard]] bool is_shut_down() const { return shut_down_; }
  [[nodiscard]] bool sync_in_flight() const { return sync_in_flight_; }
  [[nodiscard]] bool sync_blocks_editing() const { return sync_blocks_editing_; }
  [[nodiscard]] bool sync_background() const { return sync_background_; }
  [[nodiscard]] const std::shared_ptr<const SyncedPayload>& synced() const { return synced_; }

  // ---- generations and runs ----

  // A cycle's result is no longer applied once this is called; what an idle
  // run found goes too (it belongs to the vault of that generation).
  void next_generation() {
    ++sync_generation_;
    synced_.reset();
  }
  // Raises the cancel flag of every sync run started so far and gives the
  // runs started from now on a fresh one.
  void cancel_sync_runs() {
    sync_cancel_->store(true);
    sync_cancel_ = std::make_shared<std::atomic<bool>>(false);
  }
  // No result of a cycle started so far is applied, no run started so far
  // goes on past its next request, no rerun follows: the pending publish
  // debounce is handed back to be aborted outside the lock.
  [[nodiscard]] std::optional<TaskHandle<void>> abandon_cycles() {
    auto publish = take_publish_task();
    sync_rerun_.reset();
    next_generation();
    cancel_sync_runs();
    return publish;
  }
  // The vault session ends: its settings and its cycles go with it. Hands
  // back the publish debounce, as abandon_cycles.
  [[nodiscard]] std::optional<TaskHandle<void>> end_session() {
    auto publish = abandon_cycles();
    initial_syncing_ = false;
    vault_sync_settings_.reset();
    return publish;
  }
  // The controller shuts down: no publish debounce, polling loop or usage
  // measurement starts after this (one started then would hold the
  // controller for ever, or outlive the runtime).
  void mark_shut_down() { shut_down_ = true; }

  // ---- the cycle in flight and its rerun ----

  // Marks a cycle as running unless one runs already (then false, and
  // nothing changes). Leaves the cycle's editing and background flags alone.
  [[nodiscard]] bool claim_cycle() { return !std::exchange(sync_in_flight_, true); }
  // A sync cycle starts unless one runs already (then false, nothing
  // changes: the caller records a rerun). `background`: the cycle is a
  // background pull, which the page does not show as syncing.
  [[nodiscard]] bool begin_cycle(bool background) {
    if (!claim_cycle()) return false;
    sync_blocks_editing_ = false;
    sync_background_ = background;
    return true;
  }
  // The page answered a foreground pull's request to stop editing: editing
  // stays blocked while the pull runs; refused, saved edits still reach the
  // bucket through a publish after this cycle.
  void foreground_pull_answered(bool accepted) {
    if (!accepted && !sync_rerun_) sync_rerun_ = SyncRequest{};
    if (accepted) sync_blocks_editing_ = true;
  }
  // The one request that runs after the cycle in flight (already merged
  // with the one recorded before).
  void record_rerun(SyncRequest merged) { sync_rerun_ = merged; }
  void drop_rerun() { sync_rerun_.reset(); }
  // The cycle in flight ends: hands back the rerun to start.
  [[nodiscard]] std::optional<SyncRequest> end_cycle() {
    sync_in_flight_ = false;
    sync_blocks_editing_ = false;
    sync_background_ = false;
    return std::exchange(sync_rerun_, std::nullopt);
  }
  // Those waiting for an idle driver, once no cycle runs; none while one does.
  [[nodiscard]] IdleWaiters take_idle_waiters() {
    if (sync_in_flight_) return {};
    return std::exchange(sync_idle_waiters_, {});
  }
  // A receiver told when the driver is next idle; none when it is idle now.
  [[nodiscard]] std::optional<OneShotReceiver<bool>> wait_for_idle() {
    if (!sync_in_flight_) return std::nullopt;
    auto [sender, receiver] = make_one_shot<bool>();
    sync_idle_waiters_.push_back(std::move(sender));
    return std::optional<OneShotReceiver<bool>>(std::move(receiver));
  }

  // ---- the settings in use ----

  // Settings read from the primary file at start-up.
  void load_settings(core::sync::VaultSyncSettings settings) { vault_sync_settings_ = std::move(settings); }
  // Settings of an older file, taken only while none are in use (true then).
  [[nodiscard]] bool load_settings_if_none(const core::sync::VaultSyncSettings& settings) {
    if (vault_sync_settings_) return false;
    vault_sync_settings_ = settings;
    return true;
  }
  // New settings (or none) are in use; a cycle started under the old ones
  // records nothing.
  void replace_settings(std::optional<core::sync::VaultSyncSettings> settings) {
    vault_sync_settings_ = std::move(settings);
    next_generation();
  }
  // The settings in use, changed within the same vault and bucket (usage,
  // relay): cycles in flight stay current.
  void update_settings(core::sync::VaultSyncSettings settings) { vault_sync_settings_ = std::move(settings); }
  // A vault was installed in `role` with the settings found for it: the
  // decoy vault never syncs, so settings handed to it are discarded.
  void install_settings(core::VaultRole role, std::optional<core::sync::VaultSyncSettings> settings) {
    vault_sync_settings_ = role == core::VaultRole::Main ? std::move(settings) : std::nullopt;
  }
  // Sync is disconnected: the settings go, with the publish debounce (handed
  // back to be aborted) and the rerun; their relay setting is remembered for
  // a reconnection of their vault in this run.
  [[nodiscard]] std::optional<TaskHandle<void>> disconnect() {
    auto publish = take_publish_task();
    sync_rerun_.reset();
    if (vault_sync_settings_) {
      if (const auto& relay = vault_sync_settings_->config.notify_url) {
        disconnected_relay_ = std::make_pair(vault_sync_settings_->vault_id, *relay);
      }
    }
    vault_sync_settings_.reset();
    next_generation();
    return publish;
  }

  // ---- the vault's first pull and the idle run's payload ----

  // A vault was opened in `role`: the decoy vault never keeps sync settings;
  // the main vault waits for its first pull when the settings are its own.
  void vault_opened(core::VaultRole role, const core::Uuid& vault_id) {
    if (role == core::VaultRole::Decoy) {
      vault_sync_settings_.reset();
      initial_syncing_ = false;
    } else {
      initial_syncing_ = settings_for(vault_id);
    }
  }
  // The open vault was replaced: the new one waits for its first pull when
  // it keeps the sync settings.
  void vault_replaced(bool keeps_sync) { initial_syncing_ = keeps_sync; }
  // The page restarts from a vault that a pull filled: it shows the first
  // pull as running again.
  void restart_initial_sync() { initial_syncing_ = true; }
  // What an idle run found, kept for the next run of the same payload.
  void keep_synced(std::shared_ptr<const SyncedPayload> synced) { synced_ = std::move(synced); }
  // The vault's payload changed: what an idle run found no longer holds it.
  void forget_synced() { synced_.reset(); }

  // ---- the background re-measurement of the bucket usage ----

  // A measurement is wanted: true when the caller is to start the measuring
  // task, which none runs yet. Refused after shutdown (false, nothing
  // recorded): a task started then could outlive the runtime.
  [[nodiscard]] bool want_usage_measurement() {
    if (shut_down_) return false;
    usage_measure_wanted_ = true;
    return !std::exchange(usage_measuring_, true);
  }
  // The measuring task takes the wanted measurement: the cancel flag it
  // runs under; none ends the task (nothing wanted, or shut down), and the
  // next want_usage_measurement starts another.
  [[nodiscard]] std::optional<std::shared_ptr<std::atomic<bool>>> take_usage_measurement() {
    if (shut_down_ || !std::exchange(usage_measure_wanted_, false)) {
      usage_measuring_ = false;
      return std::nullopt;
    }
    return sync_cancel_;
  }

  // ---- status, notice, receive failures ----

  void set_status(std::optional<std::string> text, bool is_error) {
    sync_status_ = std::move(text);
    sync_status_is_error_ = is_error;
  }
  // The notice changes; false when it is the one shown already.
  [[nodiscard]] bool change_notice(const std::optional<std::string>& notice) {
    if (sync_notice_ == notice) return false;
    sync_notice_ = notice;
    return true;
  }
  void receive_failed(std::string text) { receive_error_ = std::move(text); }
  // A pull succeeded: true when a receive failure was recorded until now.
  [[nodiscard]] bool receive_succeeded() { return std::exchange(receive_error_, std::nullopt).has_value(); }

  // ---- the publish debounce and the polling loop ----

  // Hands back the publish debounce (to be aborted outside the lock).
  [[nodiscard]] std::optional<TaskHandle<void>> take_publish_task() {
    return std::exchange(publish_task_, std::nullopt);
  }
  // Keeps `debounce` as the one publish debounce and hands back the one it
  // replaces; after shutdown, hands back `debounce` itself, kept by nobody.
  [[nodiscard]] std::optional<TaskHandle<void>> keep_publish_debounce(TaskHandle<void> debounce) {
    if (shut_down_) return std::optional<TaskHandle<void>>(std::move(debounce));
    return std::exchange(publish_task_, std::move(debounce));
  }
  void note_activity(std::chrono::steady_clock::time_point now) { last_sync_activity_ = now; }
  // Polling stops: hands back its loop; a start in progress is outdated.
  [[nodiscard]] std::optional<TaskHandle<void>> stop_polling() {
    auto poll = std::exchange(poll_task_, std::nullopt);
    poll_interval_ = {};
    ++poll_epoch_;
    return poll;
  }
  // Polling starts every `interval`; the epoch of this start.
  [[nodiscard]] std::uint64_t start_polling(std::chrono::steady_clock::duration interval) {
    poll_interval_ = interval;
    return ++poll_epoch_;
  }
  // Keeps the loop of the start `epoch` while that start is the latest;
  // hands back the loop to end (the replaced one, or `poll` itself).
  [[nodiscard]] std::optional<TaskHandle<void>> keep_poll_loop(std::uint64_t epoch, TaskHandle<void> poll) {
    if (poll_epoch_ != epoch) return std::optional<TaskHandle<void>>(std::move(poll));
    return std::exchange(poll_task_, std::move(poll));
  }

 private:
  std::optional<core::sync::VaultSyncSettings> vault_sync_settings_;
  std::optional<TaskHandle<void>> publish_task_;
  std::optional<TaskHandle<void>> poll_task_;
  // The failure text of the latest pulling run while no pull has succeeded
  // since: a publish that succeeds meanwhile must not claim all is well.
  std::optional<std::string> receive_error_;
  // The sync status: the latest step or outcome of sync, and whether it is a
  // failure. The settings window shows this, never another flow's text.
  std::optional<std::string> sync_status_;
  bool sync_status_is_error_ = false;
  // The relay setting of the settings a disconnect removed, with their
  // vault: a reconnection of that vault in this run takes it over, since the
  // bucket settings typed again carry none.
  std::optional<std::pair<core::Uuid, std::string>> disconnected_relay_;
  // The main window's lasting notice about the notebook's sync (not fully
  // received, a history the bucket lost); none while all is well.
  std::optional<std::string> sync_notice_;
  std::chrono::steady_clock::time_point last_sync_activity_;
  std::chrono::steady_clock::duration poll_interval_{};  // zero while no polling loop runs
  // Moves on with every start and stop of polling; a start whose loop is not
  // the latest one ends that loop instead of storing it.
  std::uint64_t poll_epoch_ = 0;
  // Moves on whenever the settings, the open vault or the session change: a
  // cycle's result is applied only while the generation it started with holds.
  std::uint64_t sync_generation_ = 0;
  // Shared by every sync run started since the last cancel_sync_runs; raised
  // (and replaced) to end those runs at their next request.
  std::shared_ptr<std::atomic<bool>> sync_cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<SyncRequest> sync_rerun_;
  // Told when a cycle ends with none running after it (wait_until_sync_idle).
  IdleWaiters sync_idle_waiters_;
  // The vault just opened waits for its first pull.
  bool initial_syncing_ = false;
  // Set by the controller's shutdown (mark_shut_down).
  bool shut_down_ = false;
  bool sync_in_flight_ = false;
  bool sync_blocks_editing_ = false;
  bool sync_background_ = false;
  // A usage measurement is wanted, and the task that measures runs.
  bool usage_measure_wanted_ = false;
  bool usage_measuring_ = false;
  // What the latest idle run of the open vault found; the next run is given
  // it and uses it only while the vault still holds that very payload.
  std::shared_ptr<const SyncedPayload> synced_;
};

// Sync counts as configured for the open vault only in the main role, with
// settings of its own id.
[[nodiscard]] inline bool sync_configured(const VaultSessionFields& session, const SyncDriverFields& sync) {
  return session.role() == core::VaultRole::Main && session.vault() && sync.settings_for(session.vault()->id);
}

class SyncDriverState : public OwnedState<SyncDriverFields, LockRank::SyncDriver> {
 public:
  [[nodiscard]] std::optional<core::sync::VaultSyncSettings> settings() { return lock()->vault_sync_settings(); }
  [[nodiscard]] std::uint64_t generation() { return lock()->sync_generation(); }
  [[nodiscard]] bool is_current(std::uint64_t generation) { return lock()->sync_generation() == generation; }
  [[nodiscard]] bool in_flight() { return lock()->sync_in_flight(); }
  [[nodiscard]] std::shared_ptr<std::atomic<bool>> cancel_flag() { return lock()->sync_cancel(); }
};

}  // namespace quorin::desktop
