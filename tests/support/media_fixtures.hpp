// Shared pieces of the media tests: a fixed vault, deterministic video bytes,
// writing a media file with MediaWriter, and reading any byte range of a
// video back through MediaReader. For one test thread at a time.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "core/media/media_format.hpp"
#include "core/media/media_key.hpp"
#include "core/media/media_reader.hpp"
#include "core/media/media_writer.hpp"
#include "core/posix_file.hpp"
#include "core/uuid.hpp"

namespace quorin::core::testing {

inline constexpr std::array<std::uint8_t, 32> kTestVaultKey = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

inline Uuid test_vault_id() {
  return *Uuid::parse("3f2a6c1e-8b4d-4e7a-9c10-5d6e7f809a1b");
}

inline MediaId test_media_id(std::uint8_t seed) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return MediaId(bytes);
}

inline MediaKey test_media_key(const MediaId& id) {
  return MediaKey::derive_raw(kTestVaultKey, test_vault_id(), id);
}

// Bytes that differ at every position of a chunk and between seeds, so a
// chunk served from the wrong place cannot read back as the right bytes.
inline Bytes video_bytes(std::size_t size, std::uint32_t seed = 1) {
  Bytes out(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : out) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return out;
}

// Gives `video` the top-level boxes of a whole MP4 with its index in front
// (ftyp, an empty moov, then one mdat to the end), as the importer checks a
// video's structure; every byte after the first 32 stays as it was.
inline void shape_as_mp4(Bytes& video) {
  const auto box = [&](std::size_t at, std::uint32_t size, const char* type) {
    for (int i = 0; i < 4; ++i) video[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    std::memcpy(video.data() + at + 4, type, 4);
  };
  box(0, 16, "ftyp");
  std::memcpy(video.data() + 8, "isom\0\0\0\0", 8);
  box(16, 8, "moov");
  box(24, static_cast<std::uint32_t>(video.size() - 24), "mdat");
}

// Writes `video` as a media file at `path`; fails the test when writing does.
inline void write_media_file(const std::filesystem::path& path, const MediaId& id, std::span<const std::uint8_t> video,
                             const MediaMeta& meta = {"video/mp4", "clip.mp4"},
                             std::uint32_t chunk_size = kMediaChunkSize) {
  auto file = create_private_file(path);
  ASSERT_TRUE(file) << file.error().debug();
  auto writer = MediaWriter::start(file->get(), test_media_key(id), id, meta, chunk_size);
  ASSERT_TRUE(writer) << writer.error().debug();
  ASSERT_TRUE(writer->write(video));
  auto length = writer->finish();
  ASSERT_TRUE(length);
  ASSERT_EQ(*length, video.size());
}

// Bytes [offset, offset + length) of the video, decrypting only the chunks
// that hold them; `decrypted` counts those chunks.
inline CoreResult<Bytes> read_video_range(const MediaReader& reader, MediaSource& source, std::uint64_t offset,
                                          std::uint64_t length, std::uint64_t* decrypted = nullptr) {
  auto run = reader.header().chunks_covering(offset, length);
  if (!run) {
    if (length > 0) ADD_FAILURE() << "range " << offset << "+" << length << " is not inside the video";
    return Bytes{};
  }
  auto chunks = reader.read_chunks(source, run->first, run->last);
  if (!chunks) return std::unexpected(chunks.error());
  if (decrypted) *decrypted = chunks->size();
  Bytes out;
  out.reserve(static_cast<std::size_t>(length));
  std::uint64_t chunk_start = run->first * reader.header().chunk_size;
  for (const SecretBytes& chunk : *chunks) {
    const std::uint64_t from = std::max(offset, chunk_start);
    const std::uint64_t to = std::min(offset + length, chunk_start + chunk.size());
    out.insert(out.end(), chunk.data() + (from - chunk_start), chunk.data() + (to - chunk_start));
    chunk_start += chunk.size();
  }
  return out;
}

}  // namespace quorin::core::testing
