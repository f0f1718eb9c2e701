// The controller's save queue: queuing the editor's saves, the loop that
// writes them batch by batch under the vault-writer lock, and the callers that
// wait for the queue to drain. The pure work of one batch is in save_batch.cpp.
#include <algorithm>
#include <future>
#include <iterator>

#include "core/large_buffer.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/runtime/with_timeout.hpp"

namespace quorin::desktop {

void AppController::handle_save(nlohmann::json payload, bool incremental) {
  bool start_loop = false;
  {
    // The item is tagged with the vault open in the same hold that queues it.
    auto session = session_.lock();
    if (!session->unlocked()) return;  // nothing to save into; the editor keeps its copy
    auto saves = saves_.lock();
    start_loop = saves->push(EditorSaveItem{std::move(payload), incremental, session->vault()->id, session->role()});
  }
  if (start_loop) spawn_save_loop();
}

Task<bool> AppController::wait_for_saves(bool kick) {
  std::optional<OneShotReceiver<bool>> answer;
  bool spawn_loop = false;
  bool failed_pass = false;
  bool refused_for_size = false;
  {
    auto saves = saves_.lock();
    if (!saves->loop_running()) {
      if (!saves->has_pending()) co_return true;
      failed_pass = !kick;
      refused_for_size = saves->refused_for_size();
      if (kick) {
        saves->restart_loop();
        spawn_loop = true;
      }
    }
    if (!failed_pass) answer.emplace(saves->add_waiter());
  }
  if (failed_pass) {
    set_sync_message(std::string(refused_for_size ? kSaveTooLarge : kSaveFailed));
    co_return false;
  }
  if (spawn_loop) spawn_save_loop();
  auto result = co_await answer->receive();
  co_return result.value_or(false);
}

std::size_t AppController::save_waiter_count() {
  return saves_.waiter_count();
}

std::expected<void, std::string> AppController::drain_saves_before_exit(std::chrono::steady_clock::duration limit) {
  using Outcome = std::optional<bool>;  // nothing: the limit passed first
  auto answer = std::make_shared<std::promise<Outcome>>();
  auto outcome = answer->get_future();
  spawn_detached(runtime_.tasks(),
                 [](std::shared_ptr<AppController> self, std::chrono::steady_clock::duration wait_limit,
                    std::shared_ptr<std::promise<Outcome>> reply) -> Task<void> {
                   auto waiting = with_timeout(self->wait_for_saves(true), wait_limit);
                   const Outcome drained = co_await std::move(waiting);
                   reply->set_value(drained);
                 }(shared_from_this(), limit, answer));
  // The task answers by the limit; the margin covers a task pool too busy to run it.
  if (outcome.wait_for(limit + std::chrono::seconds(1)) != std::future_status::ready) {
    return std::unexpected("the save queue did not drain in time; the saves still queued are lost.");
  }
  const Outcome drained = outcome.get();
  if (!drained) return std::unexpected("the save queue did not drain in time; the saves still queued are lost.");
  if (!*drained) return std::unexpected("a queued save could not be written to the vault file.");
  return {};
}

void AppController::spawn_save_loop() {
  auto self = shared_from_this();
  spawn_detached(runtime_.tasks(), [](std::shared_ptr<AppController> controller) -> Task<void> {
    try {
      co_await controller->run_save_loop();
    } catch (...) {
      // The loop died (it was aborted or ran out of memory): no later save may
      // wait for a loop that is gone.
      auto waiters = controller->saves_.lock()->stop_loop();
      controller->set_sync_message(std::string(kSaveFailed));
      SaveQueue::answer(std::move(waiters), false);
    }
  }(std::move(self)));
}

void AppController::forget_saved_notebook() {
  std::lock_guard writing(save_writer_mutex_);
  save_writer_.forget();
}

// One batch taken from the queue, with copies of everything its job needs.
struct AppController::SaveBatchInput {
  std::vector<EditorSaveItem> items;
  core::NotebookVault vault;
  core::VaultKey key;
  core::VaultRole role;
  std::unordered_set<std::string> removed_ids;
};

// What the blocking job hands back: its outcome, and the items for a retry.
struct AppController::SaveBatchJob {
  VaultWriteResult<SaveBatchResult> outcome;
  std::vector<EditorSaveItem> items;
  core::Uuid vault_id;
  core::VaultRole role;
};

// The loop keeps its bookkeeping in plain functions and only suspends in the
// coroutine itself: g++ 12 mishandles locals that a jump skips inside
// coroutine bodies, so the coroutine has no jumps over declarations.
Task<void> AppController::run_save_loop() {
  SaveLoopProgress progress;
  for (;;) {
    // Copy, change, persist and install under the vault-writer lock, so a
    // flow replacing the vault meanwhile can neither overwrite this batch
    // nor be overwritten by it.
    AsyncMutex::Guard writer = co_await vault_writer_.lock();
    std::optional<SaveBatchInput> input = take_save_batch(progress);
    if (input) {
      // Named, not a temporary inside the co_await: g++ 12 destroys such
      // temporaries twice.
      auto work = [this, batch = std::move(*input)]() mutable {
        std::lock_guard writing(save_writer_mutex_);
        auto outcome =
            apply_save_batch(batch.items, batch.vault, batch.key, batch.role, store_, save_writer_, batch.removed_ids);
        return SaveBatchJob{std::move(outcome), std::move(batch.items), batch.vault.id, batch.role};
      };
      progress.buffers_to_release = true;
      auto job = co_await run_blocking(runtime_.blocking(), std::move(work));
      if (!job) {  // the job itself was lost; its items with it
        auto waiters = saves_.lock()->stop_loop();
        set_sync_message(std::string(kSaveFailed));
        SaveQueue::answer(std::move(waiters), false);
        co_return;
      }
      if (!finish_save_batch(progress, std::move(*job))) co_return;
    } else if (progress.buffers_to_release) {
      // The queue is empty: the memory kept for the next save's speed goes
      // back before the loop looks once more (and answers its waiters).
      progress.buffers_to_release = false;
      auto release = [this] { release_save_buffers(); };
      auto released = co_await run_blocking(runtime_.blocking(), std::move(release));
      (void)released;  // a failure only leaves the memory where it was
    } else {
      co_return;
    }
  }
}

void AppController::release_save_buffers() {
  {
    // Only buffers that come back cheaply: a smaller one would cost the next
    // save a page fault for every 4 KiB, more than the save itself.
    std::lock_guard writing(save_writer_mutex_);
    save_writer_.release_buffers(core::kHugePageBuffersFrom);
  }
  // Released large buffers are kept mapped for reuse until handed back. The
  // heap is not trimmed: the saves' small allocations re-use it.
  core::release_kept_large_buffers();
}

std::optional<AppController::SaveBatchInput> AppController::take_save_batch(SaveLoopProgress& progress) {
  for (;;) {
    std::optional<SaveBatchInput> taken;
    SaveQueueFields::Waiters waiters;
    bool drained = false;
    bool locked = false;
    {
      auto session = session_.lock();
      auto saves = saves_.lock();
      drained = !saves->has_pending();
      // A drained queue with the writer's buffers still held keeps the loop
      // running: it releases them, then looks again.
      if (drained && progress.buffers_to_release) return std::nullopt;
      locked = !drained && !session->unlocked();  // the items stay queued
      if (drained || locked) {
        waiters = saves->stop_loop();
      } else {
        taken.emplace(SaveBatchInput{saves->take_pending(), *session->vault(), *session->vault_key(), session->role(),
                                     saves->removed_ids()});
      }
    }
    if (locked) {
      SaveQueue::answer(std::move(waiters), false);
      return std::nullopt;
    }
    if (drained) {
      // The status line is set before the waiters hear the outcome.
      if (progress.dropped_any)
        set_sync_message(std::string(kSaveFailed));
      else if (progress.wrote && progress.size_over_limit)
        set_sync_message(vault_over_limit_text(*progress.size_over_limit));
      else if (progress.wrote && progress.nearly_full)
        // Said after every save while it holds, in place of "Saved locally".
        set_sync_message(core::vault_nearly_full_text(*progress.nearly_full));
      else if (progress.wrote)
        set_sync_message(std::string(kSavedLocally));
      if (progress.wrote && progress.last_role == core::VaultRole::Main) schedule_publish();
      SaveQueue::answer(std::move(waiters), !progress.dropped_any);
      return std::nullopt;
    }
    SaveBatchInput input = std::move(*taken);

    // Saves queued for a vault that is no longer open are not applied to this one.
    auto foreign = std::stable_partition(input.items.begin(), input.items.end(), [&](const EditorSaveItem& item) {
      return item.vault_id == input.vault.id && item.role == input.role;
    });
    if (foreign != input.items.end()) {
      progress.dropped_any = true;
      input.items.erase(foreign, input.items.end());
    }
    if (input.items.empty()) continue;
    return input;
  }
}

bool AppController::finish_save_batch(SaveLoopProgress& progress, SaveBatchJob job) {
  if (job.outcome) {
    SaveBatchResult& done = *job.outcome;
    if (done.written)
      (void)install_if_current(VaultChange{job.vault_id, job.role, std::nullopt}, std::move(done.vault));
    progress.wrote = progress.wrote || done.written;
    progress.dropped_any = progress.dropped_any || done.dropped > 0;
    if (done.written) {
      progress.last_role = job.role;
      progress.size_over_limit = done.size_over_limit;
      progress.nearly_full = std::move(done.nearly_full);
    }
    saves_.lock()->batch_written(std::move(done.removed_ids));
    return true;  // items queued meanwhile are written by this same run
  }
  // The batch failed: a full snapshot queued meanwhile supersedes it;
  // otherwise its items go back in front and the loop stops.
  const bool too_large = job.outcome.error().too_large();
  SaveQueueFields::Waiters waiters;
  {
    auto saves = saves_.lock();
    if (saves->snapshot_queued()) return true;
    waiters = saves->requeue_failed(std::move(job.items), too_large);
  }
  // Too large: the user learns what to remove; the edits stay queued (and
  // open in the editor) until a save that makes room takes them along.
  set_sync_message(std::string(too_large ? kSaveTooLarge : kSaveFailed));
  SaveQueue::answer(std::move(waiters), false);
  return false;
}

}  // namespace quorin::desktop
