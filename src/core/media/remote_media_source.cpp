#include "core/media/remote_media_source.hpp"

#include "core/media/media_constants.hpp"

namespace quorin::core {

CoreResult<void> RemoteMediaSource::check_range(std::uint64_t, std::uint64_t length) const {
  if (length > kMaxRemoteReadSize) return std::unexpected(CoreError::Kind::ObjectTooLarge);
  return {};
}

CoreResult<Bytes> RemoteMediaSource::read_at(std::uint64_t offset, std::uint64_t length) {
  if (auto allowed = check_range(offset, length); !allowed) return std::unexpected(allowed.error());
  auto bytes = backend_.media_read_range(id_, offset, length);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != length) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  return bytes;
}

}  // namespace quorin::core
