// SyncRequest: what one sync cycle is asked to do, named field by field; the
// one rerun recorded while a cycle runs is a SyncRequest too. A plain value.
#pragma once

namespace quorin::desktop {

struct SyncRequest {
  // Receive other devices' changes too; otherwise the cycle only publishes.
  bool pull = false;
  // The vault was just opened or replaced: the pull shows on the status line
  // and is merged around whatever the user starts editing meanwhile. No sync
  // ever holds the editor: a slow server would hold it as long.
  bool opening = false;
  // An automatic pull merged around the open edit instead of replacing it.
  bool background = false;

  friend bool operator==(const SyncRequest&, const SyncRequest&) = default;
};

}  // namespace quorin::desktop
