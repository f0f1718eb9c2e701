// What one sync run hands back to the controller: the states it saw, what it
// uploaded and its status text. Plain values, safe to copy between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/shared_bytes.hpp"
#include "core/state.hpp"
#include "core/sync/sync_settings.hpp"

namespace quorin::desktop {

// A vault payload known to need no sync work of its own: an idle run (one
// that published nothing and found nothing new in the bucket) read it, and
// this is the cursor sealed in it. While the open vault holds this very
// payload (the same buffer, not equal bytes), the next run needs neither its
// notes nor their digests; any write of the vault seals a new payload, so no
// edit can hide behind it. Holding the payload keeps its buffer from being
// lent to another payload. Immutable once made; shared between threads.
struct SyncedPayload {
  core::SharedBytes payload;
  core::sync::SyncCursor cursor;
};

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
  // The budgets ended the receive before every change was applied (the
  // final state holds a part), or a publish-only run found that the
  // notebook must first move to the bucket's checkpoint: another run, a
  // pulling one, goes on at once.
  bool more_to_receive = false;
  // The run moved the notebook to another checkpoint than its cursor's (a
  // fresh one another device published, or one made again in a bucket that
  // had lost its own): the bucket may lack media this device holds.
  bool moved_checkpoint = false;
  // Pulling run: the notebook has not received every change the bucket
  // holds (its cursor is marked incomplete); edits of known notes wait.
  bool incomplete = false;
  // Pulling run: the logical names of changes that cannot be read.
  std::vector<std::string> damaged;
  // The message reports a failure (styled as one where it shows).
  bool failed = false;
  // What the run tells of the main window's lasting sync notice: nothing
  // (publish-only runs, failures that say nothing about the notebook), take
  // it down (the notebook is complete), or show `notice`.
  enum class NoticeChange : std::uint8_t { Keep, Clear, Show };
  NoticeChange notice_change = NoticeChange::Keep;
  std::string notice;
  // Set when the run published nothing and (pulling) received nothing: the
  // vault needs no change, and its payload, as the run read it, is this.
  std::shared_ptr<const SyncedPayload> idle;

  // No states, no cursor, nothing uploaded, and the unavailable-storage text.
  [[nodiscard]] static SyncRunResult default_unavailable();
};

}  // namespace quorin::desktop
