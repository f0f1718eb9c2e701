#include "core/sync/in_memory_sync_backend.hpp"

#include <algorithm>

#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/sync/sync_constants.hpp"

namespace quorin::core::sync {
namespace {

std::string etag_of(std::span<const std::uint8_t> bytes) {
  const Sha256Digest digest = sha256(bytes);
  return "\"" + hex_lower(std::span<const std::uint8_t>(digest.data(), 16)) + "\"";
}

bool in_scope(LogicalNameKind kind, ListScope scope) {
  switch (scope) {
    case ListScope::WholeVault: return true;
    case ListScope::Checkpoint: return kind == LogicalNameKind::Checkpoint;
    case ListScope::Changes: return kind == LogicalNameKind::Change;
  }
  return false;
}

}  // namespace

std::string InMemorySyncBackend::folder_key(LogicalNameKind kind, const std::string& logical_name) {
  switch (kind) {
    case LogicalNameKind::Checkpoint: return "checkpoint.quorinvault";
    case LogicalNameKind::Change: return "changes/" + logical_name;
    case LogicalNameKind::Blob: return "blobs/" + logical_name;
    case LogicalNameKind::Media: return "media/" + logical_name;
  }
  return logical_name;
}

CoreResult<void> InMemorySyncBackend::check_online() const {
  if (offline_) return std::unexpected(CoreError::with_text(CoreError::Kind::Network, "The bucket is offline."));
  return {};
}

CoreResult<bool> InMemorySyncBackend::has_checkpoint() {
  std::lock_guard lock(mutex_);
  ++counters_.heads;
  if (auto online = check_online(); !online) return std::unexpected(online.error());
  return objects_.contains(std::string(kCheckpointName));
}

CoreResult<std::vector<RemoteSyncObject>> InMemorySyncBackend::list(ListScope scope) {
  std::lock_guard lock(mutex_);
  if (auto online = check_online(); !online) {
    ++counters_.list_pages;
    return std::unexpected(online.error());
  }
  // The store pages through every key under the scope's prefix, also keys of
  // no known kind, which the backend then drops.
  std::vector<std::pair<std::string, const std::string*>> keyed;
  std::size_t scanned = 0;
  for (const auto& [name, stored] : objects_) {
    auto kind = logical_name_kind(name);
    const bool under_prefix = scope == ListScope::WholeVault ||
                              (scope == ListScope::Changes && (kind == LogicalNameKind::Change || !kind)) ||
                              (scope == ListScope::Checkpoint && kind == LogicalNameKind::Checkpoint);
    if (under_prefix) ++scanned;
    if (kind && in_scope(*kind, scope)) keyed.emplace_back(folder_key(*kind, name), &name);
  }
  counters_.list_pages += std::max<std::size_t>(1, (scanned + kListPageSize - 1) / kListPageSize);
  std::sort(keyed.begin(), keyed.end());
  std::vector<RemoteSyncObject> listed;
  listed.reserve(keyed.size());
  for (const auto& [key, name] : keyed) {
    const Stored& stored = objects_.at(*name);
    listed.push_back({*name, static_cast<std::int64_t>(stored.bytes.size()), stored.etag});
  }
  return listed;
}

CoreResult<Bytes> InMemorySyncBackend::read(std::string_view logical_name, std::uint64_t max_size) {
  if (!logical_name_kind(logical_name)) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  std::lock_guard lock(mutex_);
  ++counters_.gets;
  if (auto online = check_online(); !online) return std::unexpected(online.error());
  auto found = objects_.find(std::string(logical_name));
  if (found == objects_.end()) return std::unexpected(CoreError::Kind::SyncUnavailable);
  if (found->second.bytes.size() > max_size) return std::unexpected(CoreError::Kind::ObjectTooLarge);
  counters_.bytes_down += found->second.bytes.size();
  return found->second.bytes;
}

CoreResult<WriteOnceOutcome> InMemorySyncBackend::write_once(std::string_view logical_name,
                                                             std::span<const std::uint8_t> bytes) {
  if (!logical_name_kind(logical_name)) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  std::lock_guard lock(mutex_);
  ++counters_.puts;
  counters_.bytes_up += bytes.size();
  if (auto online = check_online(); !online) return std::unexpected(online.error());
  auto [where, inserted] = objects_.try_emplace(std::string(logical_name));
  if (inserted) where->second = Stored{Bytes(bytes.begin(), bytes.end()), etag_of(bytes)};
  return WriteOnceOutcome{inserted, where->second.etag};
}

InMemorySyncBackend::Counters InMemorySyncBackend::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

void InMemorySyncBackend::reset_counters() {
  std::lock_guard lock(mutex_);
  counters_ = {};
}

void InMemorySyncBackend::set_offline(bool offline) {
  std::lock_guard lock(mutex_);
  offline_ = offline;
}

std::optional<Bytes> InMemorySyncBackend::object(const std::string& logical_name) const {
  std::lock_guard lock(mutex_);
  auto found = objects_.find(logical_name);
  if (found == objects_.end()) return std::nullopt;
  return found->second.bytes;
}

void InMemorySyncBackend::put_object(const std::string& logical_name, Bytes bytes) {
  std::lock_guard lock(mutex_);
  std::string etag = etag_of(bytes);
  objects_.insert_or_assign(logical_name, Stored{std::move(bytes), std::move(etag)});
}

void InMemorySyncBackend::remove_object(const std::string& logical_name) {
  std::lock_guard lock(mutex_);
  objects_.erase(logical_name);
}

std::map<std::string, Bytes> InMemorySyncBackend::objects() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, Bytes> copy;
  for (const auto& [name, stored] : objects_) copy.emplace(name, stored.bytes);
  return copy;
}

}  // namespace quorin::core::sync
