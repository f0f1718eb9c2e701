/*
 * Turns a stream of plaintext into a media file: header prefix, eight length bytes, sealed
 * metadata, then sealed chunks. start() hands out a writer only once the header is accepted, and
 * finish() must come last, since it seals the final chunk and fills in the length. Plaintext
 * gathers in pending_, emit() seals it in place, and put() passes the result through out_buffer_
 * so that bytes go out in the order they were produced.
 */
#include "core/media/media_writer.hpp"

#include <cstring>

#include "core/media/media_constants.hpp"
#include "core/posix_file.hpp"

namespace quorin::core {

MediaWriter::MediaWriter(int fd, Aes256Gcm cipher, const MediaPrefix& prefix, std::uint32_t chunk_size)
    : fd_(fd),
      cipher_(std::move(cipher)),
      prefix_(prefix),
      chunk_size_(chunk_size),
      pending_(SecretBytes::for_overwrite(chunk_size + kGcmTagSize)) {
  out_buffer_.reserve(kIngestWriteBufferSize);
}

CoreResult<MediaWriter> MediaWriter::start(int fd, const MediaKey& key, const MediaId& id, const MediaMeta& meta,
                                           std::uint32_t chunk_size) {
  if (chunk_size == 0 || chunk_size > kMaxMediaChunkSize)
    return std::unexpected(CoreError::other("The chunk size must be 1 byte to 16 MiB."));
  MediaWriter writer(fd, key.cipher(), media_header_prefix(id, chunk_size), chunk_size);
  auto padded = meta.padded();
  if (!padded) return std::unexpected(padded.error());
  std::array<std::uint8_t, kSealedMetaSize> sealed{};
  const auto nonce = meta_nonce();
  if (auto ok = gcm_encrypt(writer.cipher_, nonce, meta_aad(writer.prefix_), padded->span(),
                            std::span(sealed).first<kPaddedMetaSize>(), std::span(sealed).last<kGcmTagSize>());
      !ok) {
    return std::unexpected(ok.error());
  }
  padded = SecretBytes();  // the plaintext block is wiped now

  // Holds the place of the length, which is known only in finish().
  const std::array<std::uint8_t, 8> no_length{};
  for (std::span<const std::uint8_t> piece :
       {std::span<const std::uint8_t>(writer.prefix_), std::span<const std::uint8_t>(no_length),
        std::span<const std::uint8_t>(sealed)}) {
    if (auto ok = writer.put(piece); !ok) return std::unexpected(ok.error());
  }
  return writer;
}

CoreResult<void> MediaWriter::write(std::span<const std::uint8_t> bytes) {
  // taken_ never exceeds the limit, so the subtraction cannot wrap.
  if (bytes.size() > kMaxMediaPlaintext - taken_) return std::unexpected(CoreError::Kind::ObjectTooLarge);
  while (!bytes.empty()) {
    // With 1 MiB chunks, 2.5 MiB of input seals chunks 0 and 1 here and leaves 0.5 MiB for
    // finish(); exactly 1 MiB seals nothing here.
    if (pending_size_ == chunk_size_) {
      if (auto ok = emit(false); !ok) return ok;
    }
    const std::size_t n = std::min(bytes.size(), chunk_size_ - pending_size_);
    std::memcpy(pending_.data() + pending_size_, bytes.data(), n);
    pending_size_ += n;
    taken_ += n;
    bytes = bytes.subspan(n);
  }
  return {};
}

CoreResult<void> MediaWriter::emit(bool last) {
  // GCM must not use one nonce twice under the same key, so each chunk takes its nonce from its
  // own index.
  const auto nonce = chunk_nonce(next_chunk_);
  const auto aad = chunk_aad(prefix_, next_chunk_, last);
  const std::span<std::uint8_t> chunk = pending_.span().first(pending_size_);
  const std::span<std::uint8_t, kGcmTagSize> tag(pending_.data() + pending_size_, kGcmTagSize);
  if (auto ok = gcm_encrypt(cipher_, nonce, aad, chunk, chunk, tag); !ok) return ok;
  if (auto ok = put(pending_.span().first(pending_size_ + kGcmTagSize)); !ok) return ok;
  pending_size_ = 0;
  ++next_chunk_;
  return {};
}

CoreResult<void> MediaWriter::put(std::span<const std::uint8_t> bytes) {
  if (out_buffer_.size() + bytes.size() <= kIngestWriteBufferSize) {
    out_buffer_.insert(out_buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  // What is buffered was produced earlier, so it goes out before the new bytes, whether those are
  // then buffered or written directly.
  if (auto ok = flush(); !ok) return ok;
  if (bytes.size() < kIngestWriteBufferSize) {
    out_buffer_.assign(bytes.begin(), bytes.end());
    return {};
  }
  return write_all(fd_, bytes);
}

CoreResult<void> MediaWriter::flush() {
  if (out_buffer_.empty()) return {};
  auto ok = write_all(fd_, out_buffer_);
  out_buffer_.clear();
  return ok;
}

CoreResult<std::uint64_t> MediaWriter::finish() {
  if (auto ok = emit(true); !ok) return std::unexpected(ok.error());
  if (auto ok = flush(); !ok) return std::unexpected(ok.error());
  // The length is written only after the last chunk has gone out, and the sync follows so that it
  // covers both.
  std::array<std::uint8_t, 8> length{};
  store_be64(length.data(), taken_);
  if (auto ok = write_all_at(fd_, kMediaLengthOffset, length); !ok) return std::unexpected(ok.error());
  if (auto ok = sync_file(fd_); !ok) return std::unexpected(ok.error());
  return taken_;
}

}  // namespace quorin::core
