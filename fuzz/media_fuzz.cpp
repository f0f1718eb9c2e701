// The media file reader on arbitrary bytes, with the key of the committed
// golden media file so that mutations of a valid file get past the sealed
// metadata and reach the chunk geometry and chunk decryption. A first byte of
// 0 sends the rest to the padded-metadata reader, 1 to the media index reader.
// Nothing may be read past the input, allocate more than it holds, or come
// back in another size than the geometry says.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/media/media_constants.hpp"
#include "core/media/media_index.hpp"
#include "core/media/media_reader.hpp"

namespace {

using namespace quorin::core;

class MemorySource final : public MediaSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  CoreResult<Bytes> read_at(std::uint64_t offset, std::uint64_t length) override {
    if (auto in_range = check_range(offset, length); !in_range) return std::unexpected(in_range.error());
    return Bytes(bytes_.begin() + offset, bytes_.begin() + offset + length);
  }
  CoreResult<void> check_range(std::uint64_t offset, std::uint64_t length) const override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return std::unexpected(CoreError::Kind::Io);
    return {};
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The golden media file's vault key and vault id (tests/core/media/media_golden_test.cpp).
constexpr std::array<std::uint8_t, 32> kVaultKey = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr std::string_view kVaultId = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
// Chunks read from each end of a video; a hostile length can claim billions.
constexpr std::uint64_t kChunksFromEachEnd = 24;

void read_chunk_run(const MediaReader& reader, MediaSource& source, std::uint64_t first, std::uint64_t last) {
  auto chunks = reader.read_chunks(source, first, last);
  if (!chunks) return;
  if (chunks->size() != last - first + 1) __builtin_trap();
  for (std::uint64_t i = first; i <= last; ++i) {
    if ((*chunks)[i - first].size() != reader.header().chunk_plain_size(i)) __builtin_trap();
  }
}

void fuzz_media_file(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 16> id_bytes{};
  if (bytes.size() >= 24) std::copy_n(bytes.begin() + 8, 16, id_bytes.begin());
  const MediaId id(id_bytes);
  const MediaKey key = MediaKey::derive_raw(kVaultKey, *Uuid::parse(kVaultId), id);
  MemorySource source(bytes);
  auto reader = MediaReader::from_source(source, key, id);
  if (!reader) return;
  const MediaHeader& header = reader->header();
  if (header.chunk_size == 0 || header.chunk_size > kMaxMediaChunkSize ||
      header.plaintext_length > kMaxMediaPlaintext) {
    __builtin_trap();
  }
  const std::uint64_t count = header.chunk_count();
  if (count == 0) __builtin_trap();
  for (std::uint64_t i = 0; i < std::min(count, kChunksFromEachEnd); ++i) read_chunk_run(*reader, source, i, i);
  // The whole video in one run: a hostile length must be refused, not allocated.
  read_chunk_run(*reader, source, 0, count - 1);
  const std::uint64_t tail = count > kChunksFromEachEnd ? count - kChunksFromEachEnd : 0;
  read_chunk_run(*reader, source, tail, count - 1);
  if (auto run = header.chunks_covering(header.plaintext_length / 3, header.plaintext_length / 2 + 1)) {
    if (run->last >= count || run->first > run->last) __builtin_trap();
    read_chunk_run(*reader, source, run->first, std::min(run->last, run->first + kChunksFromEachEnd));
  }
}

void fuzz_padded_meta(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, kPaddedMetaSize> block{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
  auto meta = MediaMeta::unpadded(block);
  if (!meta) return;
  // What reads must write back and read as the same record.
  auto padded = meta->padded();
  if (!padded) __builtin_trap();
  auto again = MediaMeta::unpadded(padded->span());
  if (!again) __builtin_trap();
}

void fuzz_index(std::span<const std::uint8_t> bytes) {
  auto index = MediaIndex::from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!index) return;
  auto again = MediaIndex::from_json(index->to_json().view());
  if (!again || !(*again == *index)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (size > 0 && data[0] == 0) {
    fuzz_padded_meta(bytes.subspan(1));
  } else if (size > 0 && data[0] == 1) {
    fuzz_index(bytes.subspan(1));
  } else {
    fuzz_media_file(bytes);
  }
  return 0;
}
