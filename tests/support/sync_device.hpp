// A device of the sync tests: its own notebook, object cache and engine
// binding over a shared backend, and one sync run in the desktop's calling
// order. Used from one test thread.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/sync/note_sync.hpp"
#include "support/temp_dir.hpp"

namespace quorin::testing {

class SyncDevice {
 public:
  SyncDevice(std::shared_ptr<core::sync::SyncBackend> backend, const core::NotebookVault& vault,
             const core::VaultKey& key, core::NotebookState notebook)
      : vault_(vault), engine_(std::move(backend), vault.id, key, cache_.path()), notebook_(std::move(notebook)) {}

  // One sync run: bind, baseline, publish, receive. The notebook is replaced
  // only when the whole run succeeds.
  [[nodiscard]] core::CoreResult<void> sync() {
    auto bound = engine_.bind(notebook_, vault_);
    if (!bound) return std::unexpected(bound.error());
    moved_ = bound->adopted;
    auto base = engine_.baseline(std::move(bound->state));
    if (!base) return std::unexpected(base.error());
    const std::optional<core::sync::SyncCursor> cursor_before = base->sync;
    auto published = engine_.publish(std::move(*base));
    if (!published) return std::unexpected(published.error());
    const bool unchanged = cursor_before && published->sync && cursor_before->notes == published->sync->notes;
    auto received = engine_.receive(std::move(*published), unchanged);
    if (!received) return std::unexpected(received.error());
    notebook_ = std::move(received->state);
    complete_ = received->complete;
    damaged_ = std::move(received->damaged);
    return {};
  }
  // Publishes this device's notebook as a fresh checkpoint.
  [[nodiscard]] core::CoreResult<void> publish_fresh_checkpoint() {
    auto fresh = engine_.publish_fresh_checkpoint(notebook_, vault_);
    if (!fresh) return std::unexpected(fresh.error());
    notebook_ = std::move(*fresh);
    return {};
  }

  // Whether the last successful run received every listed change.
  [[nodiscard]] bool complete() const { return complete_; }
  // Whether the last successful run moved to another checkpoint.
  [[nodiscard]] bool moved() const { return moved_; }
  // The changes the last successful run could not read.
  [[nodiscard]] const std::vector<std::string>& damaged() const { return damaged_; }
  // Budgets smaller than the defaults, to reach them with small notebooks.
  void set_budgets(const core::sync::SyncBudgets& budgets) { engine_.set_budgets(budgets); }

  core::NotebookState& notebook() { return notebook_; }
  const core::sync::NoteSync& engine() const { return engine_; }
  const std::filesystem::path& cache_dir() const { return cache_.path(); }

  // The notes and sort order as the vault would store them.
  [[nodiscard]] std::string notes_json() const {
    core::NotebookState plain{notebook_.notes, notebook_.sort, std::nullopt};
    return std::string(core::to_compact_json(plain).view());
  }
  // The notes ordered by id: each device keeps its own order of the notes
  // it had, so devices that converged agree on this form byte for byte.
  [[nodiscard]] std::string notes_by_id_json() const {
    core::NotebookState plain{notebook_.notes, notebook_.sort, std::nullopt};
    std::sort(plain.notes.begin(), plain.notes.end(),
              [](const core::Note& a, const core::Note& b) { return a.id < b.id; });
    return std::string(core::to_compact_json(plain).view());
  }

 private:
  quorin::testing::TempDir cache_;
  core::NotebookVault vault_;
  core::sync::NoteSync engine_;
  core::NotebookState notebook_;
  bool complete_ = true;
  bool moved_ = false;
  std::vector<std::string> damaged_;
};

}  // namespace quorin::testing
