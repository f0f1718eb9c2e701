// A media file written once and committed: every video already stored, here
// or in a bucket, must keep opening, so the key-derivation and metadata
// labels and the byte layout may never change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/media/media_reader.hpp"
#include "core/media/media_writer.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace quorin::core {
namespace media_golden_test {
namespace {

// The folder comes from a macro set by the build, so the test does not depend on the directory it
// runs in.
const std::filesystem::path kGoldenPath = std::filesystem::path(QUORIN_TEST_DATA_DIR) / "golden-media.quorinmedia";

// This key, the ids, the chunk size, the length and the metadata are what the committed file was
// written from. Changing one of them makes the tests fail until that file is written again.
constexpr std::array<std::uint8_t, 32> kVaultKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                                    0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                                    0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
constexpr std::string_view kVaultId = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr std::string_view kMediaId = "00112233445566778899aabbccddeeff";
constexpr std::uint32_t kChunkSize = 1024;
constexpr std::size_t kVideoLength = 3000;  // chunks of 1024, 1024 and 952 bytes
const MediaMeta kMeta{"video/mp4", "Golden clip.mp4"};

Bytes golden_video() {
  Bytes video(kVideoLength);
  // The sum is cut to its low byte. At i = 300 it is 39,300 + 42 = 39,342, stored as 174. The
  // bytes must stay the same for good, as the committed file holds them encrypted.
  for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
  return video;
}

MediaKey golden_key() {
  return MediaKey::derive_raw(kVaultKey, *Uuid::parse(kVaultId), *MediaId::parse(kMediaId));
}

// Used both to make the committed file and to repeat it. The file is complete only after finish(),
// which therefore has to follow the last write.
void write_golden(const std::filesystem::path& path) {
  auto file = create_private_file(path);
  ASSERT_TRUE(file);
  auto writer = MediaWriter::start(file->get(), golden_key(), *MediaId::parse(kMediaId), kMeta, kChunkSize);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write(golden_video()));
  ASSERT_TRUE(writer->finish());
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(GoldenMediaTest, OpensAndReadsByRange) {
  // With the variable set, the committed file is written anew before it is read, so the checks
  // below then apply to the new file.
  if (std::getenv("QUORIN_WRITE_GOLDEN")) write_golden(kGoldenPath);
  auto file = MediaFile::open(kGoldenPath);
  ASSERT_TRUE(file) << file.error().debug();
  auto reader = MediaReader::from_source(*file, golden_key(), *MediaId::parse(kMediaId));
  ASSERT_TRUE(reader) << reader.error().debug();
  EXPECT_EQ(reader->header().chunk_size, kChunkSize);
  EXPECT_EQ(reader->header().plaintext_length, kVideoLength);
  EXPECT_EQ(reader->header().meta, kMeta);

  const Bytes video = golden_video();
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t chunks;
  };
  // The last column counts the chunks decrypted for a range. Bytes 500 to 2,499 touch all three
  // chunks, while 1,024 bytes from 1,024 are exactly chunk 1 and must not open a neighbour.
  const Case kCases[] = {{0, 3000, 3}, {0, 1, 1}, {1023, 2, 2}, {1024, 1024, 1}, {2999, 1, 1}, {500, 2000, 3}};
  for (const auto& c : kCases) {
    std::uint64_t decrypted = 0;
    auto got = testing::read_video_range(*reader, *file, c.offset, c.length, &decrypted);
    ASSERT_TRUE(got) << c.offset << ": " << got.error().debug();
    EXPECT_EQ(*got, Bytes(video.begin() + static_cast<std::ptrdiff_t>(c.offset),
                          video.begin() + static_cast<std::ptrdiff_t>(c.offset + c.length)))
        << c.offset;
    EXPECT_EQ(decrypted, c.chunks) << c.offset;
  }
}

// The writer's output depends only on the key, the id, the metadata and the
// video, so writing the golden inputs again gives the committed bytes.
TEST(GoldenMediaTest, WriterReproducesTheCommittedBytes) {
  quorin::testing::TempDir dir;
  write_golden(dir / "again");
  const std::string golden = contents(kGoldenPath);
  // That is 1,076 + 3,000 + 48 = 4,124 bytes.
  ASSERT_EQ(golden.size(), kMediaHeaderSize + kVideoLength + 3 * 16);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two binary files.
  EXPECT_TRUE(contents(dir / "again") == golden);
}

}  // namespace
}  // namespace media_golden_test
}  // namespace quorin::core
