// InMemorySyncBackend: a bucket held in memory behind the SyncBackend
// interface, for tests, benchmarks and runs without a network.
//
// It keeps the rules every backend keeps (create-only writes, size-limited
// reads, names of no known kind refused, the S3 listing order of the vault
// folder's keys) and counts the requests an S3 store would receive: one HEAD
// per has_checkpoint, one GET per read, one PUT per write_once and one list
// request per page of 1,000 keys. Tests may also reach past the interface to
// plant, alter or remove objects: by logical name for the vault folder's own
// epoch, media and list of epochs, by "epochs/<digest>/" and the logical name
// for an epoch's checkpoint, changes and blobs. Every method is safe from any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/sync_backend.hpp"

namespace quorin::core::sync {

class InMemorySyncBackend final : public SyncBackend {
 public:
  // Keys an S3 listing returns per page.
  static constexpr std::size_t kListPageSize = 1000;

  // What the store has been asked and has sent or received.
  struct Counters {
    std::uint64_t heads = 0;
    std::uint64_t list_pages = 0;
    std::uint64_t gets = 0;
    std::uint64_t puts = 0;
    std::uint64_t bytes_down = 0;  // bodies of successful reads
    std::uint64_t bytes_up = 0;    // bodies of every write request

    [[nodiscard]] std::uint64_t requests() const { return heads + list_pages + gets + puts; }
    friend bool operator==(const Counters&, const Counters&) = default;
  };

  [[nodiscard]] bool is_remote() const override { return false; }
  [[nodiscard]] CoreResult<bool> has_checkpoint() override;
  [[nodiscard]] CoreResult<std::vector<RemoteSyncObject>> list(ListScope scope) override;
  [[nodiscard]] CoreResult<Bytes> read(std::string_view logical_name, std::uint64_t max_size) override;
  [[nodiscard]] CoreResult<WriteOnceOutcome> write_once(std::string_view logical_name,
                                                        std::span<const std::uint8_t> bytes) override;
  void use_epoch(std::optional<std::string> epoch) override;

  [[nodiscard]] Counters counters() const;
  void reset_counters();

  // While offline every request fails with a Network error.
  void set_offline(bool offline);

  // Past the interface: the stored bytes of a name, planting or replacing an
  // object of any name (also one of no known kind, which listings then skip),
  // and removing one.
  [[nodiscard]] std::optional<Bytes> object(const std::string& logical_name) const;
  void put_object(const std::string& logical_name, Bytes bytes);
  void remove_object(const std::string& logical_name);
  // Every stored object: logical name to bytes.
  [[nodiscard]] std::map<std::string, Bytes> objects() const;

 private:
  struct Stored {
    Bytes bytes;
    std::string etag;
  };

  // The key an S3 store would hold the object under, relative to the vault folder.
  [[nodiscard]] static std::string folder_key(LogicalNameKind kind, const std::string& logical_name);
  // Where a logical name is kept: in the epoch in use for a checkpoint,
  // change or blob, else as it is. Needs mutex_.
  [[nodiscard]] std::string stored_key(std::string_view logical_name, LogicalNameKind kind) const;
  // A stored key's epoch (none: the vault folder's own) and logical name.
  [[nodiscard]] static std::pair<std::optional<std::string>, std::string> split_key(const std::string& key);
  [[nodiscard]] CoreResult<void> check_online() const;

  mutable std::mutex mutex_;
  std::map<std::string, Stored> objects_;  // GUARDED_BY(mutex_): keyed by logical name
  Counters counters_;                      // GUARDED_BY(mutex_)
  bool offline_ = false;                   // GUARDED_BY(mutex_)
  std::optional<std::string> epoch_;       // GUARDED_BY(mutex_)
};

}  // namespace quorin::core::sync
