/*
 * Turns each read within the size limit into a single ranged backend request, and passes on only
 * an answer of exactly the requested length.
 */
#include "core/media/remote_media_source.hpp"

#include "core/media/media_constants.hpp"

namespace quorin::core {

CoreResult<Bytes> RemoteMediaSource::read_at(std::uint64_t offset, std::uint64_t length) {
  if (length > kMaxRemoteReadSize) return std::unexpected(CoreError::Kind::ObjectTooLarge);
  auto bytes = backend_.media_read_range(id_, offset, length);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != length) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  return bytes;
}

}  // namespace quorin::core
