/*
 * Turns the header and sealed chunks of a media file back into plaintext with AES-256-GCM. Opening
 * a reader checks the fixed fields, decrypts the metadata block and keeps three things for later:
 * the parsed header, the cipher and the raw prefix bytes. Chunk decryption takes its layout from
 * that header and authenticates the prefix again with each chunk, tying chunks to the header they
 * were opened under. Reading a range fetches the sealed bytes in one go, then decrypts chunk by
 * chunk.
 */
#include "core/media/media_reader.hpp"

#include <algorithm>

#include "core/media/media_constants.hpp"

namespace quorin::core {
namespace {

constexpr CoreError::Kind kDamaged = CoreError::Kind::SyncInvalidRevision;

// The size test covers the whole header, not only the magic, so the fixed offsets read after it
// stay in range.
bool has_magic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kMediaHeaderSize && std::equal(kMediaMagic.begin(), kMediaMagic.end(), bytes.begin());
}

// Indexes without a bounds check, so has_magic must have passed first.
bool has_known_version(std::span<const std::uint8_t> bytes) {
  return bytes[4] == kMediaFormatVersion && bytes[5] == 0 && bytes[6] == 0 && bytes[7] == 0;
}

}  // namespace

CoreResult<MediaReader> MediaReader::from_header_bytes(std::span<const std::uint8_t> bytes, const MediaKey& key,
                                                       const MediaId& expected) {
  if (!has_magic(bytes)) return std::unexpected(kDamaged);
  if (!has_known_version(bytes)) return std::unexpected(CoreError::Kind::UnsupportedVaultVersion);
  // Compared before the key is used, so a file with another id is reported as damaged, not as a
  // failed decryption.
  if (!std::equal(expected.bytes().begin(), expected.bytes().end(), bytes.begin() + 8)) {
    return std::unexpected(kDamaged);
  }
  const std::uint32_t chunk_size = load_be32(bytes.data() + 24);
  const std::uint64_t plaintext_length = load_be64(bytes.data() + kMediaLengthOffset);
  if (chunk_size == 0 || chunk_size > kMaxMediaChunkSize || plaintext_length > kMaxMediaPlaintext) {
    return std::unexpected(kDamaged);
  }

  // These raw bytes are authenticated with the metadata here and with the chunks later, so a
  // changed prefix byte makes decryption fail.
  MediaPrefix prefix{};
  std::copy_n(bytes.begin(), kMediaPrefixSize, prefix.begin());
  Aes256Gcm cipher = key.cipher();
  SecretBytes padded = SecretBytes::for_overwrite(kPaddedMetaSize);
  const auto sealed = bytes.subspan(kMediaMetaOffset, kSealedMetaSize);
  const auto nonce = meta_nonce();
  if (auto opened = gcm_decrypt(cipher, nonce, meta_aad(prefix), sealed.first(kPaddedMetaSize),
                                sealed.subspan<kPaddedMetaSize, kGcmTagSize>(), padded.span());
      !opened) {
    return std::unexpected(opened.error());
  }
  auto meta = MediaMeta::unpadded(padded.span());
  if (!meta) return std::unexpected(meta.error());
  return MediaReader(MediaHeader{expected, chunk_size, plaintext_length, std::move(*meta)}, std::move(cipher), prefix);
}

CoreResult<MediaReader> MediaReader::from_source(MediaSource& source, const MediaKey& key, const MediaId& expected) {
  auto bytes = source.read_at(0, kMediaHeaderSize);
  if (!bytes) return std::unexpected(bytes.error());
  return from_header_bytes(*bytes, key, expected);
}

CoreResult<SecretBytes> MediaReader::decrypt_chunk(std::uint64_t i, std::span<const std::uint8_t> sealed) const {
  const std::uint64_t count = header_.chunk_count();
  // The index is tested first because chunk_plain_size needs a real chunk. Once the length
  // matches, subtracting the tag size below cannot wrap.
  if (i >= count || sealed.size() != header_.chunk_plain_size(i) + kGcmTagSize) return std::unexpected(kDamaged);
  const std::size_t text_size = sealed.size() - kGcmTagSize;
  SecretBytes plain = SecretBytes::for_overwrite(text_size);
  const auto nonce = chunk_nonce(i);
  // The last flag is part of the authenticated data: with three chunks only index 2 is opened as
  // last, so a chunk sealed as a middle one fails there.
  const auto aad = chunk_aad(prefix_, i, i == count - 1);
  if (auto opened = gcm_decrypt(cipher_, nonce, aad, sealed.first(text_size),
                                sealed.subspan(text_size).first<kGcmTagSize>(), plain.span());
      !opened) {
    return std::unexpected(opened.error());
  }
  return plain;
}

CoreResult<std::vector<SecretBytes>> MediaReader::read_chunks(MediaSource& source, std::uint64_t first,
                                                              std::uint64_t last) const {
  // Keeping last below the chunk count also lets the inclusive loop below end without its counter
  // wrapping.
  if (last < first || last >= header_.chunk_count()) return std::unexpected(kDamaged);
  const ChunkSpan start = header_.chunk_span(first);
  const ChunkSpan end = header_.chunk_span(last);
  auto sealed = source.read_at(start.offset, end.offset + end.length - start.offset);
  if (!sealed) return std::unexpected(sealed.error());

  std::vector<SecretBytes> plain;
  plain.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::uint64_t i = first; i <= last; ++i) {
    // Chunk offsets count from the start of the file, while the buffer starts at the first chunk,
    // hence the subtraction.
    const ChunkSpan span = header_.chunk_span(i);
    auto chunk = decrypt_chunk(
        i, std::span<const std::uint8_t>(*sealed).subspan(static_cast<std::size_t>(span.offset - start.offset),
                                                          static_cast<std::size_t>(span.length)));
    // Returning drops, and so wipes, the plaintexts already made.
    if (!chunk) return std::unexpected(chunk.error());
    plain.push_back(std::move(*chunk));
  }
  return plain;
}

}  // namespace quorin::core
