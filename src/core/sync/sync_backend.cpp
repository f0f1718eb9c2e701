/*
 * Tells the kinds of stored objects apart by name alone, either one fixed name or an exact run of
 * lower-case hex digits, a dot and a suffix, and derives storage usage from a whole-vault listing.
 */
#include "core/sync/sync_backend.hpp"

#include "core/sync/sync_constants.hpp"

namespace quorin::core::sync {

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {

bool is_hex_name_with_suffix(std::string_view name, std::size_t digits, std::string_view suffix) {
  // The exact length is checked first, so the index and substr below stay in range. With 4 digits
  // and suffix "abc", only 8 characters pass, as in "00ff.abc"; the suffix is given without its
  // dot.
  if (name.size() != digits + 1 + suffix.size()) return false;
  return name[digits] == '.' && name.substr(digits + 1) == suffix && is_lower_hex(name.substr(0, digits), digits);
}

}  // namespace

bool is_sync_object_name(std::string_view name, std::string_view suffix) {
  return is_hex_name_with_suffix(name, kObjectNameLength, suffix);
}

std::optional<LogicalNameKind> logical_name_kind(std::string_view name) {
  if (name == kCheckpointName) return LogicalNameKind::Checkpoint;
  if (is_sync_object_name(name, kChangeSuffix)) return LogicalNameKind::Change;
  if (is_sync_object_name(name, kBlobSuffix)) return LogicalNameKind::Blob;
  if (is_sync_object_name(name, kEpochSuffix)) return LogicalNameKind::Epoch;
  if (is_hex_name_with_suffix(name, kMediaIdLength, kMediaSuffix)) return LogicalNameKind::Media;
  return std::nullopt;
}

CoreResult<BucketStorageUsage> SyncBackend::compute_usage(std::optional<std::int64_t> soft_limit) {
  auto objects = list(ListScope::WholeVault);
  // A failed listing passes its error on, so no usage is computed from it.
  if (!objects) return std::unexpected(objects.error());
  return BucketStorageUsage::from_objects(*objects, soft_limit);
}

}  // namespace quorin::core::sync
