// SyncRequest: what one sync cycle is asked to do, named field by field; the
// one rerun recorded while a cycle runs is a SyncRequest too. A plain value.
#pragma once

namespace quorin::desktop {

struct SyncRequest {
  // Receive other devices' changes too; otherwise the cycle only publishes.
  bool pull = false;
  // The vault was just opened or replaced: the page waits for the pull
  // instead of being asked to stop editing.
  bool block_editing = false;
  // An automatic pull merged around the open edit instead of replacing it.
  bool background = false;

  friend bool operator==(const SyncRequest&, const SyncRequest&) = default;
};

}  // namespace quorin::desktop
