#include "core/sync/bucket_storage_usage.hpp"

#include <array>

#include "core/json_struct.hpp"

namespace quorin::core::sync {

void read_bucket_storage_usage_from(JsonSource& source, BucketStorageUsage& usage) {
  static constexpr std::array<StructField, 9> kFields{{
      {"checkpointBytes", true},
      {"changesBytes", true},
      {"changeCount", true},
      {"blobsBytes", true},
      {"blobCount", true},
      {"passkeysBytes", false},
      {"totalBytes", true},
      {"softQuotaBytes", false},
      {"measuredAt", true},
  }};
  read_struct(source, "BucketStorageUsage", kFields, [&](std::size_t field) {
    switch (field) {
      case 0: usage.checkpoint_bytes = expect_i64(source); break;
      case 1: usage.changes_bytes = expect_i64(source); break;
      case 2: usage.change_count = expect_i64(source); break;
      case 3: usage.blobs_bytes = expect_i64(source); break;
      case 4: usage.blob_count = expect_i64(source); break;
      case 5: usage.passkeys_bytes = take_null(source) ? 0 : expect_i64(source); break;
      case 6: usage.total_bytes = expect_i64(source); break;
      case 7:
        if (take_null(source)) {
          usage.soft_quota_bytes.reset();
        } else {
          usage.soft_quota_bytes = expect_i64(source);
        }
        break;
      case 8: usage.measured_at = expect_i64(source); break;
    }
  });
}

void write_bucket_storage_usage(const BucketStorageUsage& usage, JsonWriter& writer) {
  writer.begin_object();
  writer.key("checkpointBytes");
  writer.int64(usage.checkpoint_bytes);
  writer.key("changesBytes");
  writer.int64(usage.changes_bytes);
  writer.key("changeCount");
  writer.int64(usage.change_count);
  writer.key("blobsBytes");
  writer.int64(usage.blobs_bytes);
  writer.key("blobCount");
  writer.int64(usage.blob_count);
  writer.key("passkeysBytes");
  writer.int64(usage.passkeys_bytes);
  writer.key("totalBytes");
  writer.int64(usage.total_bytes);
  if (usage.soft_quota_bytes) {
    writer.key("softQuotaBytes");
    writer.int64(*usage.soft_quota_bytes);
  }
  writer.key("measuredAt");
  writer.int64(usage.measured_at);
  writer.end_object();
}

}  // namespace quorin::core::sync
