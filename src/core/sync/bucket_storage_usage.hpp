// BucketStorageUsage: the last measured storage of one vault's folder in the
// bucket, as it is kept inside the sync settings file, with its JSON reader
// and compact writer, its counting of listed and uploaded objects and the
// decimal byte counts the settings window shows.
//
// A plain value; copy it freely and use it from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace quorin::core::sync {

struct RemoteSyncObject;

struct BucketStorageUsage {
  std::int64_t checkpoint_bytes = 0;
  std::int64_t changes_bytes = 0;
  std::int64_t change_count = 0;
  std::int64_t blobs_bytes = 0;  // attachment blobs and media objects
  std::int64_t blob_count = 0;
  std::int64_t passkeys_bytes = 0;
  std::int64_t total_bytes = 0;
  std::optional<std::int64_t> soft_quota_bytes;  // the soft limit in force when measured
  std::int64_t measured_at = 0;                  // milliseconds since the Unix epoch

  friend bool operator==(const BucketStorageUsage&, const BucketStorageUsage&) = default;

  // A usage measured now from a listing (names and sizes only; a negative
  // size counts as 0).
  [[nodiscard]] static BucketStorageUsage from_objects(std::span<const RemoteSyncObject> objects,
                                                       std::optional<std::int64_t> soft_limit);
  // Counts one object by its logical name; a name of no counted kind changes nothing.
  void add_object(std::string_view name, std::int64_t size);
  // Counts one newly uploaded object and stamps the time.
  void record_upload(std::string_view name, std::int64_t size);
  // A byte count in decimal units: "Zero KB", "n bytes", KB, MB, GB or TB.
  [[nodiscard]] static std::string format_bytes(std::int64_t count);
};

// Object form (any member order, unknown members skipped) or array form (all
// nine values in declared order). "passkeysBytes" absent or null reads as 0;
// "softQuotaBytes" absent or null reads as none.
void read_bucket_storage_usage_from(JsonSource& source, BucketStorageUsage& usage);
// Every member in declared order; "softQuotaBytes" only when present.
void write_bucket_storage_usage(const BucketStorageUsage& usage, JsonWriter& writer);

}  // namespace quorin::core::sync
