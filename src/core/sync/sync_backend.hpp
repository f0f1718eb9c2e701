// SyncBackend: the remote store as the sync engine sees it, and the records
// that pass through it.
//
// Six blocking operations: whether a checkpoint exists, a listing of one part
// of the vault's folder, a size-limited read, a create-only write and the
// folder's usage. Names are logical names (see sync_constants.hpp); the
// backend maps them to its own keys. Implementations are shared by reference
// counting and used by one thread at a time per sync run.
//
// Epochs: the vault folder's own checkpoint, changes and blobs are the first
// epoch. A fresh checkpoint (published when the bucket lost or damaged part
// of a history) starts an epoch of its own, named by the checkpoint's digest,
// with its own checkpoint, changes and blobs, so nothing of the old history
// is read again; the vault's list of epochs (entries named ".quorinepoch")
// and its media stay in the vault folder. use_epoch picks the epoch that the
// checkpoint, change and blob names address from then on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/sync/bucket_storage_usage.hpp"

namespace quorin::core::sync {

// The part of the vault folder a listing covers.
enum class ListScope : std::uint8_t {
  WholeVault = 0,  // every object in the vault folder
  Checkpoint = 1,  // the checkpoint object alone
  Changes = 2,     // the change objects
  Epochs = 3,      // the vault's list of fresh checkpoints
};

struct RemoteSyncObject {
  std::string name;                 // logical name
  std::int64_t size = 0;            // as the store reported it; 0 when unreadable
  std::optional<std::string> etag;  // as the store reported it, quotes included

  friend bool operator==(const RemoteSyncObject&, const RemoteSyncObject&) = default;
};

struct WriteOnceOutcome {
  bool created = false;             // this call created the object
  std::optional<std::string> etag;  // of the new object or of the one already there

  friend bool operator==(const WriteOnceOutcome&, const WriteOnceOutcome&) = default;
};

// The kinds of logical name a vault folder holds.
enum class LogicalNameKind : std::uint8_t { Checkpoint, Change, Blob, Media, Epoch };

// The kind of a logical name, or none for a name of no known kind:
// "Checkpoint.quorinvault" exactly; 64 lower-case hex digits + ".quorinchange",
// ".quorinblob" or ".quorinepoch"; 32 lower-case hex digits + ".quorinmedia".
[[nodiscard]] std::optional<LogicalNameKind> logical_name_kind(std::string_view name);

// Whether `name` is 64 lower-case hexadecimal digits, ".", then `suffix`.
[[nodiscard]] bool is_sync_object_name(std::string_view name, std::string_view suffix);
// Whether `text` is exactly `length` characters of 0-9 and a-f.
[[nodiscard]] bool is_lower_hex(std::string_view text, std::size_t length);

class SyncBackend {
 public:
  virtual ~SyncBackend() = default;

  // True for a backend that talks to a remote store; nothing branches on it.
  [[nodiscard]] virtual bool is_remote() const = 0;
  // An absent checkpoint is false, not an error.
  [[nodiscard]] virtual CoreResult<bool> has_checkpoint() = 0;
  // The objects of `scope` in the store's listing order, names of no known
  // kind left out.
  [[nodiscard]] virtual CoreResult<std::vector<RemoteSyncObject>> list(ListScope scope) = 0;
  // The object's bytes. SyncInvalidRevision for a name of no known kind,
  // SyncUnavailable for an absent object, ObjectTooLarge above `max_size`.
  [[nodiscard]] virtual CoreResult<Bytes> read(std::string_view logical_name, std::uint64_t max_size) = 0;
  // Creates the object unless one of that name exists; an existing object is
  // never replaced (created false). SyncInvalidRevision for a name of no
  // known kind.
  [[nodiscard]] virtual CoreResult<WriteOnceOutcome> write_once(std::string_view logical_name,
                                                                std::span<const std::uint8_t> bytes) = 0;
  // The usage measured from a WholeVault listing; a listing error is returned.
  [[nodiscard]] virtual CoreResult<BucketStorageUsage> compute_usage(std::optional<std::int64_t> soft_limit);
  // The epoch that checkpoint, change and blob names address from now on:
  // none for the vault folder's own, else a fresh checkpoint's digest.
  virtual void use_epoch(std::optional<std::string> epoch) = 0;
};

}  // namespace quorin::core::sync
