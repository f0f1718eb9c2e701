/*
 * Serves vault sync requests from one mutex-guarded map. Its keys are logical names, with
 * "epochs/<epoch>/" in front for checkpoints, changes and blobs stored while an epoch is in use:
 * stored_key builds such a key for a request, and split_key takes it apart again for a listing. A
 * request that fails because the store is offline is still counted. The direct accessors at the
 * end take map keys as given and ignore the epoch in use, the offline switch and the counters.
 */
#include "core/sync/in_memory_sync_backend.hpp"

#include <algorithm>

#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/sync/sync_constants.hpp"

namespace quorin::core::sync {
namespace {

// The tag depends on the bytes alone, so equal content has equal tags under any key. It takes the
// first 16 digest bytes, as hex between double quotes.
std::string etag_of(std::span<const std::uint8_t> bytes) {
  const Sha256Digest digest = sha256(bytes);
  return "\"" + hex_lower(std::span<const std::uint8_t>(digest.data(), 16)) + "\"";
}

constexpr std::string_view kEpochKeyPrefix = "epochs/";

// Media and epoch names fall outside this set, so they keep one key whatever epoch is in use.
bool epoch_scoped(LogicalNameKind kind) {
  return kind == LogicalNameKind::Checkpoint || kind == LogicalNameKind::Change || kind == LogicalNameKind::Blob;
}

bool in_scope(LogicalNameKind kind, ListScope scope) {
  switch (scope) {
    case ListScope::WholeVault: return true;
    case ListScope::Checkpoint: return kind == LogicalNameKind::Checkpoint;
    case ListScope::Changes: return kind == LogicalNameKind::Change;
    case ListScope::Epochs: return kind == LogicalNameKind::Epoch;
  }
  // The switch has no default, so a scope added without a case ends here and lists nothing.
  return false;
}

}  // namespace

// These keys serve to order a listing; the map is not keyed by them. A checkpoint sorts under a
// fixed name, after "blobs/" and "changes/" and before "checkpoints/".
std::string InMemorySyncBackend::folder_key(LogicalNameKind kind, const std::string& logical_name) {
  switch (kind) {
    case LogicalNameKind::Checkpoint: return "checkpoint.quorinvault";
    case LogicalNameKind::Change: return "changes/" + logical_name;
    case LogicalNameKind::Blob: return "blobs/" + logical_name;
    case LogicalNameKind::Media: return "media/" + logical_name;
    case LogicalNameKind::Epoch: return "checkpoints/" + logical_name;
  }
  return logical_name;
}

std::string InMemorySyncBackend::stored_key(std::string_view logical_name, LogicalNameKind kind) const {
  if (!epoch_ || !epoch_scoped(kind)) return std::string(logical_name);
  return std::string(kEpochKeyPrefix) + *epoch_ + "/" + std::string(logical_name);
}

std::pair<std::optional<std::string>, std::string> InMemorySyncBackend::split_key(const std::string& key) {
  if (!key.starts_with(kEpochKeyPrefix)) return {std::nullopt, key};
  // The search starts behind the prefix, past its own slash. "epochs/ab/x" gives epoch "ab" and
  // name "x"; "epochs/ab" has no second slash and stays a plain name without an epoch.
  const std::size_t slash = key.find('/', kEpochKeyPrefix.size());
  if (slash == std::string::npos) return {std::nullopt, key};
  return {key.substr(kEpochKeyPrefix.size(), slash - kEpochKeyPrefix.size()), key.substr(slash + 1)};
}

void InMemorySyncBackend::use_epoch(std::optional<std::string> epoch) {
  std::lock_guard lock(mutex_);
  // No object moves: data of the former epoch stays in the map and is reachable again once that
  // epoch is set back.
  epoch_ = std::move(epoch);
}

// Reads offline_ without locking, so the caller must hold mutex_. Locking here as well would fail,
// since std::mutex is not recursive.
CoreResult<void> InMemorySyncBackend::check_online() const {
  if (offline_) return std::unexpected(CoreError::with_text(CoreError::Kind::Network, "The bucket is offline."));
  return {};
}

CoreResult<bool> InMemorySyncBackend::has_checkpoint() {
  std::lock_guard lock(mutex_);
  ++counters_.heads;
  if (auto online = check_online(); !online) return std::unexpected(online.error());
  return objects_.contains(stored_key(kCheckpointName, LogicalNameKind::Checkpoint));
}

CoreResult<std::vector<RemoteSyncObject>> InMemorySyncBackend::list(ListScope scope) {
  std::lock_guard lock(mutex_);
  if (auto online = check_online(); !online) {
    ++counters_.list_pages;
    return std::unexpected(online.error());
  }
  // The store pages through every key under the scope's prefix, also keys of
  // no known kind, which the backend then drops. The usage sees every epoch.
  std::vector<std::pair<std::string, std::pair<std::string, const Stored*>>> keyed;
  std::size_t scanned = 0;
  for (const auto& [key, stored] : objects_) {
    const auto [epoch, name] = split_key(key);
    auto kind = logical_name_kind(name);
    // For a checkpoint, change or blob the two optionals are compared, so with no epoch in use
    // only unprefixed keys match. Other names belong here when they carry no prefix.
    const bool this_epoch = !kind || !epoch_scoped(*kind) ? !epoch : epoch == epoch_;
    const bool under_prefix =
        scope == ListScope::WholeVault ||
        (this_epoch && scope == ListScope::Changes && (kind == LogicalNameKind::Change || !kind)) ||
        (this_epoch && scope == ListScope::Checkpoint && kind == LogicalNameKind::Checkpoint) ||
        (scope == ListScope::Epochs && kind == LogicalNameKind::Epoch);
    // Counted before the filters below, because a key that is dropped from the result still takes
    // up room on a page.
    if (under_prefix) ++scanned;
    if (!kind || !in_scope(*kind, scope)) continue;
    // A whole-vault listing skips this filter, so one logical name can appear once for each epoch
    // that holds it.
    if (scope != ListScope::WholeVault && epoch_scoped(*kind) && !this_epoch) continue;
    std::string order = folder_key(*kind, name);
    if (epoch) order = std::string(kEpochKeyPrefix) + *epoch + "/" + order;
    // The pointer into objects_ stays valid because the lock is held until the result has been
    // copied.
    keyed.emplace_back(std::move(order), std::make_pair(name, &stored));
  }
  // Rounds up to whole pages, with at least one: 0 keys cost 1 request, 1000 cost 1 and 1001 cost
  // 2.
  counters_.list_pages += std::max<std::size_t>(1, (scanned + kListPageSize - 1) / kListPageSize);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RemoteSyncObject> listed;
  listed.reserve(keyed.size());
  for (const auto& [order, entry] : keyed) {
    listed.push_back({entry.first, static_cast<std::int64_t>(entry.second->bytes.size()), entry.second->etag});
  }
  return listed;
}

CoreResult<Bytes> InMemorySyncBackend::read(std::string_view logical_name, std::uint64_t max_size) {
  const auto kind = logical_name_kind(logical_name);
  // A name of no known kind is refused before anything is counted.
  if (!kind) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  std::lock_guard lock(mutex_);
  ++counters_.gets;
  if (auto online = check_online(); !online) return std::unexpected(online.error());
  auto found = objects_.find(stored_key(logical_name, *kind));
  if (found == objects_.end()) return std::unexpected(CoreError::Kind::SyncUnavailable);
  // A body of exactly max_size passes. A missing or oversized object counts as a GET but adds
  // nothing to bytes_down.
  if (found->second.bytes.size() > max_size) return std::unexpected(CoreError::Kind::ObjectTooLarge);
  counters_.bytes_down += found->second.bytes.size();
  return found->second.bytes;
}

CoreResult<WriteOnceOutcome> InMemorySyncBackend::write_once(std::string_view logical_name,
                                                             std::span<const std::uint8_t> bytes) {
  const auto kind = logical_name_kind(logical_name);
  if (!kind) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  std::lock_guard lock(mutex_);
  ++counters_.puts;
  counters_.bytes_up += bytes.size();
  if (auto online = check_online(); !online) return std::unexpected(online.error());
  // An existing object is left as it is; the outcome then carries false and the tag of the stored
  // bytes, not of those offered.
  auto [where, inserted] = objects_.try_emplace(stored_key(logical_name, *kind));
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
  // The tag must be computed before the bytes are moved into the map.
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
