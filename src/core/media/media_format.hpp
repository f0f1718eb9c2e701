// The byte layout of an encrypted media file: the decoded header with its
// chunk geometry, and the header prefix, nonces and associated data that bind
// each sealed piece to its video and its place. Numbers are big-endian.
// Pure computation; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/crypto.hpp"
#include "core/media/media_meta.hpp"
#include "core/media_id.hpp"

namespace quorin::core {

using MediaPrefix = std::array<std::uint8_t, 28>;

// Where a chunk lies in the file: its offset and its sealed length.
struct ChunkSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const ChunkSpan&, const ChunkSpan&) = default;
};

// The first and last chunk (inclusive) that hold some bytes of a range.
struct ChunkRun {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const ChunkRun&, const ChunkRun&) = default;
};

struct MediaHeader {
  MediaId id;
  std::uint32_t chunk_size = 0;
  std::uint64_t plaintext_length = 0;
  MediaMeta meta;

  // ceil(P / C), but at least 1: an empty video has one empty chunk.
  [[nodiscard]] std::uint64_t chunk_count() const;
  // The plaintext size of chunk i: C, or the remainder for the last chunk.
  [[nodiscard]] std::uint64_t chunk_plain_size(std::uint64_t i) const;
  // Chunk i's place in the file; i is not checked against the count.
  [[nodiscard]] ChunkSpan chunk_span(std::uint64_t i) const;
  // The chunks that hold the video bytes [offset, offset + length); none for
  // an empty range or one that passes the end of the video.
  [[nodiscard]] std::optional<ChunkRun> chunks_covering(std::uint64_t offset, std::uint64_t length) const;
};

// "QRMD", version, three zero bytes, the media id and the chunk size.
[[nodiscard]] MediaPrefix media_header_prefix(const MediaId& id, std::uint32_t chunk_size);
// The 32-byte associated data of the metadata block: the prefix, then the metadata label.
[[nodiscard]] std::array<std::uint8_t, 32> meta_aad(std::span<const std::uint8_t, 28> prefix);
// FF FF FF FF then eight zero bytes; no chunk nonce can equal it.
[[nodiscard]] std::array<std::uint8_t, kGcmNonceSize> meta_nonce();
// Four zero bytes, then i as unsigned 64-bit.
[[nodiscard]] std::array<std::uint8_t, kGcmNonceSize> chunk_nonce(std::uint64_t i);
// The prefix, i as unsigned 64-bit, then 1 for the last chunk or 0.
[[nodiscard]] std::array<std::uint8_t, 37> chunk_aad(std::span<const std::uint8_t, 28> prefix, std::uint64_t i,
                                                     bool last);

void store_be32(std::uint8_t* out, std::uint32_t value);
void store_be64(std::uint8_t* out, std::uint64_t value);
[[nodiscard]] std::uint32_t load_be32(const std::uint8_t* in);
[[nodiscard]] std::uint64_t load_be64(const std::uint8_t* in);

}  // namespace quorin::core
