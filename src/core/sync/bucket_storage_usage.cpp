/*
 * Sorts object sizes into per-kind byte and object counters by the ending of each logical name. A
 * full listing starts from zeroed counters and a finished upload adds to an existing record, but
 * both go through add_object, so they classify names alike. The reader and writer carry the same
 * nine members; the stored total is taken as it stands and not summed again from the parts.
 */
#include "core/sync/bucket_storage_usage.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

#include "core/crypto.hpp"
#include "core/json_struct.hpp"
#include "core/sync/sync_backend.hpp"
#include "core/sync/sync_constants.hpp"

namespace quorin::core::sync {

BucketStorageUsage BucketStorageUsage::from_objects(std::span<const RemoteSyncObject> objects,
                                                    std::optional<std::int64_t> soft_limit) {
  BucketStorageUsage usage;
  usage.measured_at = current_time_millis();
  usage.soft_quota_bytes = soft_limit;
  for (const auto& object : objects) usage.add_object(object.name, object.size);
  return usage;
}

namespace {

// Counters stop at the largest value rather than wrapping round to a
// negative total (which would show as "Zero KB"); a hostile listing can
// report sizes near the limit.
void add_saturating(std::int64_t& counter, std::int64_t amount) {
  // On overflow the builtin has already stored the wrapped sum in counter, so the clamp must
  // overwrite it: INT64_MAX - 10 plus 20 ends at INT64_MAX. The sign of amount tells which end was
  // passed.
  if (__builtin_add_overflow(counter, amount, &counter)) counter = amount < 0 ? INT64_MIN : INT64_MAX;
}

}  // namespace

void BucketStorageUsage::add_object(std::string_view name, std::int64_t size) {
  if (size < 0) size = 0;
  auto has_suffix = [&](std::string_view suffix) {
    // The strict size test comes first because it keeps the index of the dot from going below
    // zero. A name that is just the suffix, with no dot before it, does not match.
    return name.size() > suffix.size() && name.ends_with(suffix) && name[name.size() - suffix.size() - 1] == '.';
  };
  if (name == kCheckpointName) {
    add_saturating(checkpoint_bytes, size);
  } else if (has_suffix(kChangeSuffix)) {
    add_saturating(changes_bytes, size);
    add_saturating(change_count, 1);
  } else if (has_suffix(kBlobSuffix) || has_suffix(kMediaSuffix)) {
    add_saturating(blobs_bytes, size);
    add_saturating(blob_count, 1);
  } else if (has_suffix(kPasskeySuffix) || has_suffix(kRevokedPasskeySuffix)) {
    add_saturating(passkeys_bytes, size);
  } else {
    // Leaving before the last line keeps uncounted names out of total_bytes too, so a total begun
    // at zero is the sum of the four byte counters until one saturates.
    return;
  }
  add_saturating(total_bytes, size);
}

void BucketStorageUsage::record_upload(std::string_view name, std::int64_t size) {
  // Names are not remembered, so a second call for the same object counts it twice.
  add_object(name, size);
  measured_at = current_time_millis();
}

std::string BucketStorageUsage::format_bytes(std::int64_t count) {
  if (count <= 0) return "Zero KB";
  if (count < 1000) return std::to_string(count) + " bytes";
  struct Band {
    std::int64_t below;
    double unit;
    const char* format;  // printf rounds an exact tie to the even digit
  };
  // Limits must ascend, since the first one above count wins. For example, 2,500 falls in the
  // first band, divides to 2.5 and prints "2 KB", while 1,500,000 prints "1.5 MB".
  static constexpr std::array<Band, 4> kBands{{
      {1'000'000, 1e3, "%.0f KB"},
      {1'000'000'000, 1e6, "%.1f MB"},
      {1'000'000'000'000, 1e9, "%.2f GB"},
      {INT64_MAX, 1e12, "%.2f TB"},
  }};
  // Starting from the last band covers INT64_MAX, which is below no limit in the table.
  const Band* band = &kBands.back();
  for (const auto& candidate : kBands) {
    if (count < candidate.below) {
      band = &candidate;
      break;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, band->format, static_cast<double>(count) / band->unit);
  return text;
}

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
  // field is the position in kFields, so the cases and the table must be reordered together.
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
  // With no limit the member is left out, and the reader turns that back into an empty optional.
  if (usage.soft_quota_bytes) {
    writer.key("softQuotaBytes");
    writer.int64(*usage.soft_quota_bytes);
  }
  writer.key("measuredAt");
  writer.int64(usage.measured_at);
  writer.end_object();
}

}  // namespace quorin::core::sync
