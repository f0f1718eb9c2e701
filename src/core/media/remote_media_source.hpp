// RemoteMediaSource: a media object in the bucket as a MediaSource, one ranged
// read per read_at, so a video whose local copy was evicted can still be read
// through MediaReader. Lives for one read of a video; keeps no state between
// reads, and is used by one thread at a time.
#pragma once

#include "core/media/media_backend.hpp"
#include "core/media/media_source.hpp"

namespace quorin::core {

class RemoteMediaSource final : public MediaSource {
 public:
  RemoteMediaSource(MediaBackend& backend, const MediaId& id) : backend_(backend), id_(id) {}

  // ObjectTooLarge above 8 MiB + 1 KiB without a request; the backend's
  // failure as it is; SyncInvalidRevision when another length comes back.
  [[nodiscard]] CoreResult<Bytes> read_at(std::uint64_t offset, std::uint64_t length) override;

 private:
  MediaBackend& backend_;
  MediaId id_;
};

}  // namespace quorin::core
