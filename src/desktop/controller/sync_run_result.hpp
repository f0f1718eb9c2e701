// What one sync run hands back to the controller: the states it saw, what it
// uploaded and its status text. Plain values, safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "core/sync/sync_settings.hpp"

namespace quorin::desktop {

// One object a run created in the bucket: its logical name and byte length.
struct UploadedObject {
  std::string name;
  std::int64_t size = 0;

  friend bool operator==(const UploadedObject&, const UploadedObject&) = default;
};

struct SyncRunResult {
  // Publish-only run: the cursor after publishing, only when it differs from
  // the vault's (or the vault had none).
  std::optional<core::sync::SyncCursor> cursor;
  // Pulling run: the vault's state before any remote operation, after
  // publishing, and after receiving.
  std::optional<core::NotebookState> state_before;
  std::optional<core::NotebookState> state_after_publish;
  std::optional<core::NotebookState> final_state;
  // Every object this run created, in creation order (also after a failure).
  std::vector<UploadedObject> uploaded;
  std::string message;
  // Pulling run: change ids applied by the receive that publishing had not.
  std::set<std::string> newly_applied;
  // Pulling run: the budgets ended the receive before every change was
  // applied; the final state holds a part and another run goes on.
  bool more_to_receive = false;

  // No states, no cursor, nothing uploaded, and the unavailable-storage text.
  [[nodiscard]] static SyncRunResult default_unavailable();
};

}  // namespace quorin::desktop
