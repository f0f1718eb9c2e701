/*
 * Computes where each piece of an encrypted media file lies and builds the byte strings that go
 * into sealing it. The MediaHeader methods turn a range of video bytes into chunk numbers, and a
 * chunk number into its place in the file. The free functions build the prefix, which then opens
 * the associated data of the metadata and of each chunk. Writer and reader must get identical
 * bytes from them, or the seals do not open.
 */
#include "core/media/media_format.hpp"

#include <algorithm>

#include "core/media/media_constants.hpp"
#include "core/vault_labels.hpp"

namespace quorin::core {

void store_be32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i, value >>= 8) out[i] = static_cast<std::uint8_t>(value);
}

void store_be64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i, value >>= 8) out[i] = static_cast<std::uint8_t>(value);
}

std::uint32_t load_be32(const std::uint8_t* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | in[i];
  return value;
}

std::uint64_t load_be64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | in[i];
  return value;
}

std::uint64_t MediaHeader::chunk_count() const {
  if (plaintext_length == 0) return 1;
  // Rounds up: with 1,048,576-byte chunks, a video of 1,048,577 bytes has two. chunk_size must not
  // be zero.
  return (plaintext_length + chunk_size - 1) / chunk_size;
}

std::uint64_t MediaHeader::chunk_plain_size(std::uint64_t i) const {
  const std::uint64_t start = i * chunk_size;
  if (start >= plaintext_length) return 0;
  return std::min<std::uint64_t>(chunk_size, plaintext_length - start);
}

ChunkSpan MediaHeader::chunk_span(std::uint64_t i) const {
  // Each earlier chunk takes its full size plus a tag, so with 1 MiB chunks chunk 1 starts at
  // 1,076 + 1,048,592 = 1,049,668.
  return {kMediaHeaderSize + i * (static_cast<std::uint64_t>(chunk_size) + kGcmTagSize),
          chunk_plain_size(i) + kGcmTagSize};
}

std::optional<ChunkRun> MediaHeader::chunks_covering(std::uint64_t offset, std::uint64_t length) const {
  // Subtracting, once offset is known to be below the length, avoids the wrap that offset + length
  // could have.
  if (length == 0 || offset >= plaintext_length || length > plaintext_length - offset) return std::nullopt;
  return ChunkRun{offset / chunk_size, (offset + length - 1) / chunk_size};
}

MediaPrefix media_header_prefix(const MediaId& id, std::uint32_t chunk_size) {
  MediaPrefix prefix{};
  std::copy(kMediaMagic.begin(), kMediaMagic.end(), prefix.begin());
  prefix[4] = kMediaFormatVersion;
  std::copy(id.bytes().begin(), id.bytes().end(), prefix.begin() + 8);
  store_be32(prefix.data() + 24, chunk_size);
  return prefix;
}

std::array<std::uint8_t, 32> meta_aad(std::span<const std::uint8_t, 28> prefix) {
  std::array<std::uint8_t, 32> aad{};
  std::copy(prefix.begin(), prefix.end(), aad.begin());
  // The label has to fit the four bytes left after the prefix.
  std::copy(vault_labels::kMediaMeta.begin(), vault_labels::kMediaMeta.end(), aad.begin() + 28);
  return aad;
}

std::array<std::uint8_t, kGcmNonceSize> meta_nonce() {
  return {0xFF, 0xFF, 0xFF, 0xFF};
}

std::array<std::uint8_t, kGcmNonceSize> chunk_nonce(std::uint64_t i) {
  std::array<std::uint8_t, kGcmNonceSize> nonce{};
  store_be64(nonce.data() + 4, i);
  return nonce;
}

std::array<std::uint8_t, 37> chunk_aad(std::span<const std::uint8_t, 28> prefix, std::uint64_t i, bool last) {
  std::array<std::uint8_t, 37> aad{};
  std::copy(prefix.begin(), prefix.end(), aad.begin());
  store_be64(aad.data() + 28, i);
  aad[36] = last ? 1 : 0;
  return aad;
}

}  // namespace quorin::core
