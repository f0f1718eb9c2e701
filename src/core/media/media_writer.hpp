// MediaWriter: writes one encrypted media file into a fresh file, chunk by
// chunk, as the video's bytes arrive. A full chunk is sealed only once more
// bytes arrive, so it is known not to be the last; finish() seals the last one
// and stores the plaintext length. Belongs to the one thread that ingests.
#pragma once

#include <cstdint>
#include <span>

#include "core/bytes.hpp"
#include "core/crypto.hpp"
#include "core/media/media_constants.hpp"
#include "core/media/media_format.hpp"
#include "core/media/media_key.hpp"
#include "core/secret.hpp"

namespace quorin::core {

class MediaWriter {
 public:
  // Writes the header prefix, a zero plaintext length and the sealed metadata
  // to `fd`, an empty file open for writing. The writer does not own `fd`.
  // The store always writes 1 MiB chunks; readers take 1 byte to 16 MiB.
  [[nodiscard]] static CoreResult<MediaWriter> start(int fd, const MediaKey& key, const MediaId& id,
                                                     const MediaMeta& meta, std::uint32_t chunk_size = kMediaChunkSize);

  MediaWriter(MediaWriter&&) noexcept = default;
  MediaWriter& operator=(MediaWriter&&) noexcept = default;

  // Takes more of the video; ObjectTooLarge past 2 GiB in all (nothing of
  // `bytes` is taken then), Crypto when sealing fails, Io when writing does.
  [[nodiscard]] CoreResult<void> write(std::span<const std::uint8_t> bytes);
  // Seals what is pending as the last chunk (an empty video gets one empty
  // chunk), writes the plaintext length at its place and flushes the file to
  // stable storage. Returns the plaintext length.
  [[nodiscard]] CoreResult<std::uint64_t> finish();

  [[nodiscard]] std::uint64_t taken() const { return taken_; }

 private:
  MediaWriter(int fd, Aes256Gcm cipher, const MediaPrefix& prefix, std::uint32_t chunk_size);

  // Seals the pending plaintext as the next chunk and sends it to the output.
  [[nodiscard]] CoreResult<void> emit(bool last);
  [[nodiscard]] CoreResult<void> put(std::span<const std::uint8_t> bytes);
  [[nodiscard]] CoreResult<void> flush();

  int fd_;
  Aes256Gcm cipher_;
  MediaPrefix prefix_;
  std::size_t chunk_size_;
  // The chunk being filled, with room for its tag: sealed in place.
  SecretBytes pending_;
  std::size_t pending_size_ = 0;
  std::uint64_t next_chunk_ = 0;
  std::uint64_t taken_ = 0;
  // Small pieces (the header) gather here; whole chunks go straight through.
  Bytes out_buffer_;
};

}  // namespace quorin::core
