// MediaMeta: a video's MIME type and display name, stored encrypted in the
// media file's header as a fixed 1,024-byte block (a 16-bit big-endian length,
// compact JSON {"mime":…,"name":…}, zeros). A plain value; safe to copy
// between threads.
#pragma once

#include <span>
#include <string>

#include "core/error.hpp"
#include "core/secret.hpp"

namespace quorin::core {

struct MediaMeta {
  std::string mime;
  std::string name;

  // The padded block. The record is not changed: on a copy, texts that are not
  // UTF-8 get U+FFFD for each bad sequence (so the block always reads back),
  // the MIME type is cut to 100 bytes, and the name loses 8 bytes at a time
  // (cut at a character boundary) until the JSON fits in 1,022 bytes.
  [[nodiscard]] CoreResult<SecretBytes> padded() const;

  // SyncInvalidRevision when `block` is not 1,024 bytes, its length exceeds
  // 1,022 or the JSON is not a MediaMeta (both keys required, unknown keys
  // ignored, no key twice, only whitespace after the object). Bytes after
  // the JSON are not examined.
  [[nodiscard]] static CoreResult<MediaMeta> unpadded(std::span<const std::uint8_t> block);

  friend bool operator==(const MediaMeta&, const MediaMeta&) = default;
};

}  // namespace quorin::core
