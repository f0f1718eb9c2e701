// SaveQueue: the editor's saves waiting to be written, the callers waiting
// for the queue to drain, and whether the save loop runs. At most one loop
// runs; a save queued while it runs is written by that same loop; every
// waiter is answered when the loop stops.
//
// Threads: any; every field is read and written under the queue's lock
// (LockRank::SaveQueue: the innermost of the controller's state locks).
// Waiters are answered after the lock is released.
#pragma once

#include <string_view>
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

struct SaveQueueFields {
  using Waiters = std::vector<OneShotSender<bool>>;

  std::vector<EditorSaveItem> pending_saves;
  Waiters save_waiters;
  bool save_loop_running = false;
  // The saves left queued were refused by the vault's size limit (not by a
  // failing disk): the user must make room before they can be written.
  bool refused_for_size = false;

  // Queues one save: a full snapshot supersedes every earlier save. True
  // when no loop runs yet: the caller starts one (the flag is set already).
  [[nodiscard]] bool push(EditorSaveItem item) {
    if (!item.incremental) pending_saves.clear();
    pending_saves.push_back(std::move(item));
    return !std::exchange(save_loop_running, true);
  }
  // The loop ends: clears its flag and takes every waiter, to be answered
  // once the lock is released.
  [[nodiscard]] Waiters stop_loop() {
    save_loop_running = false;
    return std::exchange(save_waiters, {});
  }
};

class SaveQueue : public OwnedState<SaveQueueFields, LockRank::SaveQueue> {
 public:
  [[nodiscard]] std::size_t waiter_count() { return lock()->save_waiters.size(); }
  // Saves wait with no loop to write them: the last pass failed (see wait_for_saves).
  [[nodiscard]] bool left_by_failed_pass() {
    auto fields = lock();
    return !fields->save_loop_running && !fields->pending_saves.empty();
  }

  static void answer(SaveQueueFields::Waiters waiters, bool drained) {
    for (auto& waiter : waiters) waiter.send(drained);
  }
};

}  // namespace quorin::desktop
