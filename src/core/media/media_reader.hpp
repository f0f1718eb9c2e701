// MediaReader: opens a media file's header with the video's key and decrypts
// chunks one by one, so any byte range is served by decrypting only the chunks
// that cover it. Immutable once built: several threads may read through one
// reader at once (each with its own MediaSource).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/crypto.hpp"
#include "core/media/media_format.hpp"
#include "core/media/media_key.hpp"
#include "core/media/media_source.hpp"
#include "core/secret.hpp"

namespace quorin::core {

class MediaReader {
 public:
  // Checks, in order: at least 1,076 bytes and the magic (SyncInvalidRevision);
  // version 1 and zero reserved bytes (UnsupportedVaultVersion); the expected
  // media id, then a chunk size of 1 to 16 MiB and a length of at most 2 GiB
  // (SyncInvalidRevision); the metadata block's authenticity (Crypto); the
  // padded metadata (SyncInvalidRevision). Bytes past 1,076 are ignored.
  [[nodiscard]] static CoreResult<MediaReader> from_header_bytes(std::span<const std::uint8_t> bytes,
                                                                 const MediaKey& key, const MediaId& expected);
  // Reads the 1,076 header bytes from `source`, then from_header_bytes.
  [[nodiscard]] static CoreResult<MediaReader> from_source(MediaSource& source, const MediaKey& key,
                                                           const MediaId& expected);

  [[nodiscard]] const MediaHeader& header() const { return header_; }

  // SyncInvalidRevision for an index past the last chunk or a sealed length
  // that is not the chunk's; Crypto when the chunk does not open as chunk i
  // (moved, from another video, damaged, or a last-chunk flag that differs).
  [[nodiscard]] CoreResult<SecretBytes> decrypt_chunk(std::uint64_t i, std::span<const std::uint8_t> sealed) const;

  // The plaintexts of chunks first to last inclusive, read from `source` in
  // one read. SyncInvalidRevision when last < first or last is past the end;
  // a failure of the source as it is; the first chunk failure otherwise.
  [[nodiscard]] CoreResult<std::vector<SecretBytes>> read_chunks(MediaSource& source, std::uint64_t first,
                                                                 std::uint64_t last) const;

 private:
  MediaReader(MediaHeader header, Aes256Gcm cipher, const MediaPrefix& prefix)
      : header_(std::move(header)), cipher_(std::move(cipher)), prefix_(prefix) {}

  MediaHeader header_;
  Aes256Gcm cipher_;
  MediaPrefix prefix_;
};

}  // namespace quorin::core
