// The controller's save queue: queuing the editor's saves, the loop that
// writes them batch by batch under the vault-writer lock, and the callers that
// wait for the queue to drain. The pure work of one batch is in save_batch.cpp.
#include <algorithm>
#include <future>
#include <iterator>

#include "desktop/controller/controller.hpp"

namespace quorin::desktop {

void AppController::handle_save(nlohmann::json payload, bool incremental) {
  std::unique_lock lock(mutex_);
  if (!state_.vault || !state_.vault_key) return;  // nothing to save into; the editor keeps its copy
  if (!incremental) state_.pending_saves.clear();  // a full snapshot supersedes every earlier save
  state_.pending_saves.push_back(EditorSaveItem{std::move(payload), incremental, state_.vault->id, state_.role});
  if (state_.save_loop_running) return;
  state_.save_loop_running = true;
  lock.unlock();
  spawn_save_loop();
}

Task<bool> AppController::wait_for_saves(bool kick) {
  std::optional<OneShotReceiver<bool>> answer;
  bool spawn_loop = false;
  {
    std::unique_lock lock(mutex_);
    if (!state_.save_loop_running) {
      if (state_.pending_saves.empty()) co_return true;
      if (!kick) {
        lock.unlock();
        set_sync_message(std::string(kSaveFailed));
        co_return false;
      }
      state_.save_loop_running = true;
      spawn_loop = true;
    }
    auto [sender, receiver] = make_one_shot<bool>();
    state_.save_waiters.push_back(std::move(sender));
    answer.emplace(std::move(receiver));
  }
  if (spawn_loop) spawn_save_loop();
  auto result = co_await answer->receive();
  co_return result.value_or(false);
}

std::size_t AppController::save_waiter_count() {
  std::lock_guard lock(mutex_);
  return state_.save_waiters.size();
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
      std::unique_lock lock(controller->mutex_);
      auto waiters = controller->stop_save_loop(lock);
      controller->set_sync_message(std::string(kSaveFailed));
      answer_save_waiters(std::move(waiters), false);
    }
  }(std::move(self)));
}

void AppController::forget_saved_notebook() {
  std::lock_guard writing(save_writer_mutex_);
  save_writer_.forget();
}

AppController::SaveWaiters AppController::stop_save_loop(std::unique_lock<std::mutex>& lock) {
  state_.save_loop_running = false;
  SaveWaiters waiters = std::move(state_.save_waiters);
  state_.save_waiters.clear();
  lock.unlock();
  return waiters;
}

void AppController::answer_save_waiters(SaveWaiters waiters, bool drained) {
  for (auto& waiter : waiters) waiter.send(drained);
}

// One batch taken from the queue, with copies of everything its job needs.
struct AppController::SaveBatchInput {
  std::vector<EditorSaveItem> items;
  core::NotebookVault vault;
  core::VaultKey key;
  core::VaultRole role;
};

// What the blocking job hands back: its outcome, and the items for a retry.
struct AppController::SaveBatchJob {
  std::expected<SaveBatchResult, std::string> outcome;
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
    if (!input) co_return;
    // Named, not a temporary inside the co_await: g++ 12 destroys such
    // temporaries twice.
    auto work = [this, batch = std::move(*input)]() mutable {
      std::lock_guard writing(save_writer_mutex_);
      auto outcome = apply_save_batch(batch.items, batch.vault, batch.key, batch.role, store_, save_writer_);
      return SaveBatchJob{std::move(outcome), std::move(batch.items), batch.vault.id, batch.role};
    };
    auto job = co_await run_blocking(runtime_.blocking(), std::move(work));
    if (!job) {  // the job itself was lost; its items with it
      std::unique_lock lock(mutex_);
      auto waiters = stop_save_loop(lock);
      set_sync_message(std::string(kSaveFailed));
      answer_save_waiters(std::move(waiters), false);
      co_return;
    }
    if (!finish_save_batch(progress, std::move(*job))) co_return;
  }
}

std::optional<AppController::SaveBatchInput> AppController::take_save_batch(SaveLoopProgress& progress) {
  for (;;) {
    std::unique_lock lock(mutex_);
    if (state_.pending_saves.empty()) {
      auto waiters = stop_save_loop(lock);
      // The status line is set before the waiters hear the outcome.
      if (progress.dropped_any)
        set_sync_message(std::string(kSaveFailed));
      else if (progress.wrote)
        set_sync_message(std::string(kSavedLocally));
      if (progress.wrote && progress.last_role == core::VaultRole::Main) schedule_publish();
      answer_save_waiters(std::move(waiters), !progress.dropped_any);
      return std::nullopt;
    }
    if (!state_.vault || !state_.vault_key) {
      answer_save_waiters(stop_save_loop(lock), false);  // the items stay queued
      return std::nullopt;
    }
    SaveBatchInput input{std::move(state_.pending_saves), *state_.vault, *state_.vault_key, state_.role};
    state_.pending_saves.clear();
    lock.unlock();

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
  std::unique_lock lock(mutex_);
  if (job.outcome) {
    SaveBatchResult& done = *job.outcome;
    if (done.written && state_.vault && state_.vault->id == job.vault_id && state_.role == job.role) {
      state_.vault = std::move(done.vault);
    }
    progress.wrote = progress.wrote || done.written;
    progress.dropped_any = progress.dropped_any || done.dropped > 0;
    if (done.written) progress.last_role = job.role;
    return true;  // items queued meanwhile are written by this same run
  }
  // The batch failed: a full snapshot queued meanwhile supersedes it;
  // otherwise its items go back in front and the loop stops.
  if (!state_.pending_saves.empty() && !state_.pending_saves.front().incremental) return true;
  job.items.insert(job.items.end(), std::make_move_iterator(state_.pending_saves.begin()),
                   std::make_move_iterator(state_.pending_saves.end()));
  state_.pending_saves = std::move(job.items);
  auto waiters = stop_save_loop(lock);
  set_sync_message(std::string(kSaveFailed));
  answer_save_waiters(std::move(waiters), false);
  return false;
}

}  // namespace quorin::desktop
