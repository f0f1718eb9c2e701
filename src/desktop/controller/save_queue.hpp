// SaveQueue: the editor's saves waiting to be written, the callers waiting
// for the queue to drain, and whether the save loop runs. At most one loop
// runs; a save queued while it runs is written by that same loop; every
// waiter is answered when the loop stops.
//
// Threads: any; every field is read and written under the queue's lock
// (LockRank::SaveQueue: the innermost of the controller's state locks).
// Waiters are answered after the lock is released.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "desktop/controller/owned_state.hpp"
#include "desktop/controller/save_batch.hpp"
#include "desktop/runtime/one_shot.hpp"

namespace quorin::desktop {

// Status-line texts of the save loop.
inline constexpr std::string_view kSavedLocally = "Saved locally";
inline constexpr std::string_view kSaveFailed = "Could not save notes. Your edits are still open.";
inline constexpr std::string_view kSaveTooLarge =
    "Could not save notes: the vault would be larger than 128 MB, the most it can hold. Delete notes or history "
    "versions you no longer need, above all those with large attachments or images. Your edits are still open.";

// Every change goes through one of the operations below, each one rule of the
// queue; the fields themselves are private.
class SaveQueueFields {
 public:
  using Waiters = std::vector<OneShotSender<bool>>;

  [[nodiscard]] bool has_pending() const { return !pending_saves_.empty(); }
  [[nodiscard]] bool loop_running() const { return save_loop_running_; }
  // No save waits and no loop runs.
  [[nodiscard]] bool idle() const { return pending_saves_.empty() && !save_loop_running_; }
  // The saves left queued were refused by the vault's size limit.
  [[nodiscard]] bool refused_for_size() const { return refused_for_size_; }
  [[nodiscard]] std::size_t waiter_count() const { return save_waiters_.size(); }
  // A full snapshot is first in the queue: it supersedes every save before it.
  [[nodiscard]] bool snapshot_queued() const { return !pending_saves_.empty() && !pending_saves_.front().incremental; }

  // Queues one save: a full snapshot supersedes every earlier save. True
  // when no loop runs yet: the caller starts one (the flag is set already).
  [[nodiscard]] bool push(EditorSaveItem item) {
    if (!item.incremental) pending_saves_.clear();
    pending_saves_.push_back(std::move(item));
    return !std::exchange(save_loop_running_, true);
  }
  // Saves that a failed pass left queued get a loop again; the caller starts it.
  void restart_loop() { save_loop_running_ = true; }
  // A receiver told whether the queue drained once the loop stops.
  [[nodiscard]] OneShotReceiver<bool> add_waiter() {
    auto [sender, receiver] = make_one_shot<bool>();
    save_waiters_.push_back(std::move(sender));
    return std::move(receiver);
  }
  // The loop takes every queued save for one batch.
  [[nodiscard]] std::vector<EditorSaveItem> take_pending() { return std::exchange(pending_saves_, {}); }
  // A batch was written: a size refusal of earlier saves no longer holds,
  // and `removed_ids` are the notes whole-notebook saves have removed.
  void batch_written(std::unordered_set<std::string> removed_ids) {
    refused_for_size_ = false;
    removed_ids_ = std::move(removed_ids);
  }
  // The notes whole-notebook saves have removed (note ids are unique, so the
  // ids of every vault opened in this run share one set).
  [[nodiscard]] const std::unordered_set<std::string>& removed_ids() const { return removed_ids_; }
  // A batch failed: its items go back in front of those queued meanwhile,
  // `too_large` tells whether the size limit refused them, and the loop
  // stops (see stop_loop). The caller checks snapshot_queued() first: a
  // snapshot queued meanwhile supersedes the failed items instead.
  [[nodiscard]] Waiters requeue_failed(std::vector<EditorSaveItem> items, bool too_large) {
    items.insert(items.end(), std::make_move_iterator(pending_saves_.begin()),
                 std::make_move_iterator(pending_saves_.end()));
    pending_saves_ = std::move(items);
    refused_for_size_ = too_large;
    return stop_loop();
  }
  // The loop ends: clears its flag and takes every waiter, to be answered
  // once the lock is released.
  [[nodiscard]] Waiters stop_loop() {
    save_loop_running_ = false;
    return std::exchange(save_waiters_, {});
  }

 private:
  std::vector<EditorSaveItem> pending_saves_;
  Waiters save_waiters_;
  bool save_loop_running_ = false;
  // The saves left queued were refused by the vault's size limit (not by a
  // failing disk): the user must make room before they can be written.
  bool refused_for_size_ = false;
  // Notes removed by whole-notebook saves: a late single-note save marked as
  // added never brings one back.
  std::unordered_set<std::string> removed_ids_;
};

class SaveQueue : public OwnedState<SaveQueueFields, LockRank::SaveQueue> {
 public:
  [[nodiscard]] std::size_t waiter_count() { return lock()->waiter_count(); }
  // Saves wait with no loop to write them: the last pass failed (see wait_for_saves).
  [[nodiscard]] bool left_by_failed_pass() {
    auto fields = lock();
    return !fields->loop_running() && fields->has_pending();
  }

  static void answer(SaveQueueFields::Waiters waiters, bool drained) {
    for (auto& waiter : waiters) waiter.send(drained);
  }
};

}  // namespace quorin::desktop
