/*
 * Tests the encrypted media file format at the level of bytes: the header and its checks, the
 * split of a video into separately sealed chunks, the padded metadata block and the derivation of
 * a media key. Several cases write a small video with write_media_file, take the file back as raw
 * bytes, change some of them and look at which error MediaReader gives. The geometry cases build a
 * MediaHeader directly and need no file. The expected numbers rest on one layout: a header of
 * 1,076 bytes, then chunks that each take their plaintext length plus 16 bytes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "core/media/media_constants.hpp"
#include "core/media/media_reader.hpp"
#include "core/text.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace quorin::core {
namespace media_format_test {
namespace {

using quorin::testing::TempDir;
using testing::read_video_range;
using testing::test_media_id;
using testing::test_media_key;
using testing::video_bytes;
using testing::write_media_file;
using Kind = CoreError::Kind;

// The chunk size a file gets when write_media_file is called without one. The round-trip sizes and
// ranges are written relative to it, so they keep hitting the chunk boundaries if it changes.
constexpr std::uint64_t kC = kMediaChunkSize;

// Takes a stored file whole, so that a test can alter a copy of its bytes and store the result
// with put_bytes.
Bytes file_bytes(const std::filesystem::path& path) {
  auto file = MediaFile::open(path);
  EXPECT_TRUE(file);
  auto length = file->length();
  return *file->read_at(0, *length);
}

// Returns void because the ASSERT macros need that. Tests call it again for a path that already
// exists, with contents of another length, so the file has to be replaced and not merely
// overwritten from the start.
void put_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto file = create_private_file(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(write_all(file->get(), bytes));
}

// Reads the whole video at `path` and every range in `ranges`.
void expect_reads_back(const std::filesystem::path& path, const MediaId& id, const Bytes& video,
                       const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  // The key is derived from the same id that is passed as the expected one. Opening checks the
  // header first, and the chunks are decrypted only by the reads that follow.
  auto file = MediaFile::open(path);
  ASSERT_TRUE(file);
  auto reader = MediaReader::from_source(*file, test_media_key(id), id);
  ASSERT_TRUE(reader) << reader.error().debug();
  ASSERT_EQ(reader->header().plaintext_length, video.size());
  // The last index is the count less one. An empty video still has one chunk, so the subtraction
  // does not wrap and the run is chunk 0 to chunk 0.
  auto all = reader->read_chunks(*file, 0, reader->header().chunk_count() - 1);
  ASSERT_TRUE(all);
  Bytes joined;
  for (const auto& chunk : *all) joined.insert(joined.end(), chunk.data(), chunk.data() + chunk.size());
  EXPECT_EQ(joined, video);
  for (const auto& [offset, length] : ranges) {
    auto got = read_video_range(*reader, *file, offset, length);
    ASSERT_TRUE(got) << offset << "+" << length << ": " << got.error().debug();
    EXPECT_TRUE(std::equal(got->begin(), got->end(), video.begin() + static_cast<std::ptrdiff_t>(offset)) &&
                got->size() == length)
        << offset << "+" << length;
  }
}

TEST(MediaFormatTest, RoundTripsAtChunkBoundarySizes) {
  struct Case {
    std::uint64_t size;
    std::uint64_t chunks;
  };
  // The count is the size divided by the chunk size, rounded up, but at least 1. Three chunks and
  // 5 bytes therefore give 4, while a size of exactly one chunk does not open a second, empty one.
  const Case kCases[] = {{0, 1}, {1, 1}, {kC, 1}, {kC + 1, 2}, {3 * kC + 5, 4}};
  TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    // The remainder keeps the seed within one byte. With chunks of 1 MiB the five sizes give 0, 1,
    // 149, 150 and 201, so each case has its own id and its own file in the shared folder.
    const MediaId id = test_media_id(static_cast<std::uint8_t>(c.size % 251));
    const Bytes video = video_bytes(c.size, static_cast<std::uint32_t>(c.size));
    const auto path = dir / id.file_name();
    write_media_file(path, id, video, {"video/quicktime", "Holiday.mov"});
    // Each chunk adds 16 bytes to its plaintext. An empty video still costs the header and 16
    // bytes, and the four-chunk case costs 64 bytes beyond header and video.
    EXPECT_EQ(std::filesystem::file_size(path), kMediaHeaderSize + c.size + 16 * c.chunks);

    auto file = MediaFile::open(path);
    auto reader = MediaReader::from_source(*file, test_media_key(id), id);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->header().chunk_count(), c.chunks);
    EXPECT_EQ(reader->header().chunk_size, kC);
    EXPECT_EQ(reader->header().meta, (MediaMeta{"video/quicktime", "Holiday.mov"}));

    using Range = std::pair<std::uint64_t, std::uint64_t>;
    std::vector<Range> ranges;
    // One element at a time: g++ 12 misreads a ranged insert here as out of bounds.
    const auto add = [&ranges](std::initializer_list<Range> more) {
      for (const Range& range : more) ranges.push_back(range);
    };
    // The last range runs from the middle exactly to the end, for odd sizes too: a size of 1 gives
    // offset 0 and length 1. The empty video gets no ranges, as an empty range has no chunks to
    // cover it.
    if (c.size > 0) add({{0, 1}, {c.size - 1, 1}, {0, c.size}, {c.size / 2, (c.size + 1) / 2}});
    // These lie around the first chunk boundary: two bytes across it, the first byte after it, and
    // a range that starts 7 bytes before it and ends with the video.
    if (c.size > kC) add({{kC - 1, 2}, {kC, 1}, {kC - 7, c.size - kC + 7}});
    // Reached only by the four-chunk size. Half a chunk in, one chunk's length touches chunks 0
    // and 1, and two chunks and 3 bytes touch chunks 0 to 2 with chunk 1 taken whole.
    if (c.size > 2 * kC) add({{kC / 2, kC}, {kC / 2, 2 * kC + 3}});
    expect_reads_back(path, id, video, ranges);
  }
}

TEST(MediaFormatTest, ChunkGeometry) {
  struct Case {
    std::uint64_t length;
    std::uint32_t chunk_size;
    std::uint64_t count;
    std::uint64_t probe;
    ChunkSpan span;
  };
  // Chunk i starts at 1,076 + i * (chunk size + 16). For 10 bytes in chunks of 3, chunk 3 starts
  // at 1,076 + 3 * 19 = 1,133 and holds 1 byte, stored as 17. The 2 GiB row ends at 2,147,517,492,
  // which no longer fits a signed 32-bit number.
  const Case kCases[] = {
      {0, 1'048'576, 1, 0, {1076, 16}},
      {1, 1'048'576, 1, 0, {1076, 17}},
      {1'048'576, 1'048'576, 1, 0, {1076, 1'048'592}},
      {1'048'577, 1'048'576, 2, 1, {1076 + 1'048'592, 17}},
      {2'147'483'648, 1'048'576, 2048, 2047, {1076 + 2047ull * 1'048'592, 1'048'592}},
      {10, 3, 4, 3, {1076 + 3 * 19, 17}},
      {9, 3, 3, 2, {1076 + 2 * 19, 19}},
  };
  for (const auto& c : kCases) {
    const MediaHeader header{test_media_id(1), c.chunk_size, c.length, {}};
    EXPECT_EQ(header.chunk_count(), c.count) << c.length;
    EXPECT_EQ(header.chunk_span(c.probe), c.span) << c.length;
    // Ties the two calculations together: the end of the last span must be the size of the whole
    // file, so a mistake in the count or in one span shows up even where the probed chunk is
    // right.
    const ChunkSpan last = header.chunk_span(c.count - 1);
    EXPECT_EQ(last.offset + last.length, kMediaHeaderSize + c.length + 16 * c.count) << c.length;
  }
}

TEST(MediaFormatTest, ChunksCoveringARange) {
  // Ten chunks of 100 bytes, so the expected chunk numbers are simply the byte offsets divided by
  // 100.
  const MediaHeader header{test_media_id(1), 100, 1000, {}};
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
    std::optional<ChunkRun> run;
  };
  // A run names its first and last chunk, both included: 500 bytes from 250 end at byte 749, hence
  // chunks 2 to 7. An empty range has no run even at a valid offset. In the last row offset plus
  // length wraps round to 4, so a plain comparison of the sum with the video's length would let it
  // through.
  const Case kCases[] = {
      {0, 1, ChunkRun{0, 0}},    {0, 100, ChunkRun{0, 0}}, {99, 2, ChunkRun{0, 1}},       {100, 100, ChunkRun{1, 1}},
      {0, 1000, ChunkRun{0, 9}}, {999, 1, ChunkRun{9, 9}}, {250, 500, ChunkRun{2, 7}},    {0, 0, std::nullopt},
      {1000, 1, std::nullopt},   {999, 2, std::nullopt},   {5, UINT64_MAX, std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(header.chunks_covering(c.offset, c.length), c.run) << c.offset;
}

// The reader's checks of the header come in a fixed order: each case breaks
// a later check as well, to show that the earlier one answers.
TEST(MediaReaderTest, HeaderChecksInOrder) {
  TempDir dir;
  const MediaId id = test_media_id(9);
  const MediaId other = test_media_id(10);
  write_media_file(dir / "m", id, video_bytes(300), {"video/mp4", "a.mp4"}, 64);
  const Bytes good = file_bytes(dir / "m");

  struct Case {
    const char* what;
    std::function<void(Bytes&)> mutate;
    bool wrong_key;
    std::optional<Kind> error;
  };
  // Each returns a mutator that holds its offset and value by copy, since the table calls it long
  // after these arguments are gone. The chunk size is stored at byte 24 and the length at byte 28,
  // both big-endian.
  const auto set_be32 = [](std::size_t at, std::uint32_t v) { return [=](Bytes& b) { store_be32(&b[at], v); }; };
  const auto set_be64 = [](std::size_t at, std::uint64_t v) { return [=](Bytes& b) { store_be64(&b[at], v); }; };
  // The order shown is header size, magic, version and reserved byte, id, chunk size and length,
  // and last the key. Another valid chunk size breaks the metadata's authentication, but a changed
  // length does not: the header with exactly 2 GiB still opens, and it is the chunks that later
  // fail to match.
  const Case kCases[] = {
      {"intact", [](Bytes&) {}, false, std::nullopt},
      {"one byte short", [](Bytes& b) { b.resize(1075); }, false, Kind::SyncInvalidRevision},
      {"magic and version", [](Bytes& b) { b[0] = 'X', b[4] = 2; }, false, Kind::SyncInvalidRevision},
      {"version and id", [&](Bytes& b) { b[4] = 2, b[8] ^= 1; }, false, Kind::UnsupportedVaultVersion},
      {"reserved byte", [](Bytes& b) { b[6] = 1; }, false, Kind::UnsupportedVaultVersion},
      {"id, wrong key", [](Bytes& b) { b[20] ^= 0x40; }, true, Kind::SyncInvalidRevision},
      {"chunk size 0, wrong key", set_be32(24, 0), true, Kind::SyncInvalidRevision},
      {"chunk size above 16 MiB", set_be32(24, 16'777'217), false, Kind::SyncInvalidRevision},
      {"length above 2 GiB", set_be64(28, 2'147'483'649), false, Kind::SyncInvalidRevision},
      {"length of exactly 2 GiB", set_be64(28, 2'147'483'648), false, std::nullopt},
      {"another valid chunk size", set_be32(24, 128), false, Kind::Crypto},
      {"metadata byte", [](Bytes& b) { b[500] ^= 1; }, false, Kind::Crypto},
      {"metadata tag", [](Bytes& b) { b[1075] ^= 0x80; }, false, Kind::Crypto},
      {"wrong key", [](Bytes&) {}, true, Kind::Crypto},
  };
  for (const auto& c : kCases) {
    // The header alone is enough for these checks, so the chunks are left off. A fresh copy for
    // each case keeps the changes from adding up.
    Bytes header(good.begin(), good.begin() + kMediaHeaderSize);
    c.mutate(header);
    const MediaKey key = test_media_key(c.wrong_key ? other : id);
    auto reader = MediaReader::from_header_bytes(header, key, id);
    if (!c.error) {
      // The message is evaluated only when the check fails, so error() is not called on a result
      // that holds a reader.
      EXPECT_TRUE(reader) << c.what << ": " << reader.error().debug();
      continue;
    }
    ASSERT_FALSE(reader) << c.what;
    EXPECT_EQ(reader.error().kind(), *c.error) << c.what << ": " << reader.error().debug();
  }
  // A header for another video is refused even with that video's own key.
  auto mismatch = MediaReader::from_header_bytes(good, test_media_key(id), other);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind(), Kind::SyncInvalidRevision);
}

// Whatever was done to the stored chunks, reading the video either fails
// with the expected error or is not attempted; it never yields other bytes.
TEST(MediaReaderTest, DamagedChunksNeverReadAsOtherBytes) {
  TempDir dir;
  constexpr std::uint32_t kChunk = 64;
  constexpr std::uint64_t kLength = 5 * kChunk + 10;  // six chunks, the last of 10 bytes
  // With 64-byte chunks a stored chunk takes 80 bytes. The video of 330 bytes ends in a stored
  // chunk of 26 bytes, and the file has 1,076 + 5 * 80 + 26 = 1,502 bytes.
  constexpr std::uint64_t kSealed = kChunk + 16;
  const MediaId id = test_media_id(3);
  const MediaId other_id = test_media_id(4);
  write_media_file(dir / "a", id, video_bytes(kLength, 3), {"video/mp4", "a"}, kChunk);
  write_media_file(dir / "b", other_id, video_bytes(kLength, 4), {"video/mp4", "b"}, kChunk);
  const Bytes good = file_bytes(dir / "a");
  const Bytes other = file_bytes(dir / "b");
  const auto chunk_at = [&](std::uint64_t i) { return kMediaHeaderSize + i * kSealed; };

  struct Case {
    const char* what;
    std::function<void(Bytes&)> mutate;
    Kind error;
  };
  // Io means the header's geometry asks for bytes the file does not have; Crypto means the bytes
  // are there but do not open. One byte more makes the last chunk 27 bytes where 26 are stored. A
  // length of 320 describes five whole chunks that are all present and unmoved, yet reading fails,
  // so the sealing covers more than a chunk's own bytes and place.
  const Case kCases[] = {
      {"chunks 1 and 2 swapped",
       [&](Bytes& b) { std::swap_ranges(b.begin() + chunk_at(1), b.begin() + chunk_at(2), b.begin() + chunk_at(2)); },
       Kind::Crypto},
      {"chunk 3 of another video",
       [&](Bytes& b) { std::copy_n(other.begin() + chunk_at(3), kSealed, b.begin() + chunk_at(3)); }, Kind::Crypto},
      {"last chunk dropped", [&](Bytes& b) { b.resize(chunk_at(5)); }, Kind::Io},
      {"length lowered to drop the last chunk", [](Bytes& b) { store_be64(&b[28], 5 * kChunk); }, Kind::Crypto},
      {"length lowered by one byte", [](Bytes& b) { store_be64(&b[28], kLength - 1); }, Kind::Crypto},
      {"length raised by one byte", [](Bytes& b) { store_be64(&b[28], kLength + 1); }, Kind::Io},
      {"length raised by a chunk", [](Bytes& b) { store_be64(&b[28], kLength + kChunk); }, Kind::Io},
      {"ciphertext byte of chunk 2", [&](Bytes& b) { b[chunk_at(2) + 5] ^= 1; }, Kind::Crypto},
      {"tag byte of the last chunk", [&](Bytes& b) { b.back() ^= 1; }, Kind::Crypto},
  };
  for (const auto& c : kCases) {
    Bytes damaged = good;
    c.mutate(damaged);
    put_bytes(dir / "damaged", damaged);
    auto file = MediaFile::open(dir / "damaged");
    auto reader = MediaReader::from_source(*file, test_media_key(id), id);
    ASSERT_TRUE(reader) << c.what;  // the header itself is intact
    const MediaHeader& header = reader->header();
    // The run follows the altered header and not the original count, so a lowered length asks for
    // chunks 0 to 4 and one raised by a chunk asks for 0 to 6.
    auto chunks = reader->read_chunks(*file, 0, header.chunk_count() - 1);
    ASSERT_FALSE(chunks) << c.what;
    EXPECT_EQ(chunks.error().kind(), c.error) << c.what << ": " << chunks.error().debug();
  }
}

TEST(MediaReaderTest, RefusesChunkIndexesAndLengthsOutsideTheGeometry) {
  TempDir dir;
  const MediaId id = test_media_id(5);
  write_media_file(dir / "m", id, video_bytes(100), {"video/mp4", "m"}, 40);  // chunks of 40, 40, 20
  auto file = MediaFile::open(dir / "m");
  auto reader = MediaReader::from_source(*file, test_media_key(id), id);
  ASSERT_TRUE(reader);
  const Bytes bytes = file_bytes(dir / "m");
  // Stored chunks lie 40 + 16 = 56 bytes apart. The length is given separately, so a test can
  // offer a chunk cut short or at a wrong index.
  const auto sealed = [&](std::uint64_t i, std::uint64_t length) {
    return std::span<const std::uint8_t>(bytes).subspan(kMediaHeaderSize + i * 56, length);
  };
  // The last chunk holds 20 bytes and is stored as 36. The refusals after it come from the
  // geometry alone: index 3 is past the last chunk, and 55 or 35 bytes is one less than the chunk
  // must have.
  EXPECT_TRUE(reader->decrypt_chunk(2, sealed(2, 36)));
  EXPECT_EQ(reader->decrypt_chunk(3, sealed(2, 36)).error().kind(), Kind::SyncInvalidRevision);
  EXPECT_EQ(reader->decrypt_chunk(1, sealed(1, 55)).error().kind(), Kind::SyncInvalidRevision);
  EXPECT_EQ(reader->decrypt_chunk(2, sealed(2, 35)).error().kind(), Kind::SyncInvalidRevision);
  // A whole chunk offered as another position does not open there.
  EXPECT_EQ(reader->decrypt_chunk(1, sealed(0, 56)).error().kind(), Kind::Crypto);
  // A run that ends before it starts is refused, as is one that ends at chunk 3 of a video whose
  // last chunk is 2.
  EXPECT_EQ(reader->read_chunks(*file, 2, 1).error().kind(), Kind::SyncInvalidRevision);
  EXPECT_EQ(reader->read_chunks(*file, 0, 3).error().kind(), Kind::SyncInvalidRevision);
}

// One-byte chunks and a length raised to 2 GiB describe a run of 36 GiB; the
// local source refuses it from the file's size before room is made for it.
TEST(MediaReaderTest, AHostileGeometryIsRefusedBeforeReading) {
  TempDir dir;
  const MediaId id = test_media_id(6);
  write_media_file(dir / "m", id, video_bytes(10), {"video/mp4", "m"}, 1);
  Bytes bytes = file_bytes(dir / "m");
  store_be64(&bytes[28], kMaxMediaPlaintext);
  put_bytes(dir / "m", bytes);
  auto file = MediaFile::open(dir / "m");
  auto reader = MediaReader::from_source(*file, test_media_key(id), id);
  // The header still opens, because the length is not covered by the metadata's authentication.
  // The limits on sizes accept it too, as 2 GiB is the largest length allowed.
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->header().chunk_count(), kMaxMediaPlaintext);
  auto chunks = reader->read_chunks(*file, 0, kMaxMediaPlaintext - 1);
  ASSERT_FALSE(chunks);
  EXPECT_EQ(chunks.error().kind(), Kind::Io);
  // Chunks 0 to 8 keep their size and place under the raised length. Chunk 9, the last one
  // written, is left out of the run, since it is no longer the last by this header.
  EXPECT_TRUE(reader->read_chunks(*file, 0, 8));  // the chunks that are there still open
}

TEST(MediaFileTest, RangesPastTheEndFailWithoutAllocating) {
  TempDir dir;
  const Bytes content = video_bytes(100);
  put_bytes(dir / "f", content);
  auto file = MediaFile::open(dir / "f");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file->read_at(90, 10), Bytes(content.begin() + 90, content.end()));
  EXPECT_EQ(file->read_at(0, 0)->size(), 0u);
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
  };
  // The file has 100 bytes. An empty range at 101 fails although one at 0 succeeds, so the offset
  // is checked by itself. In the last two rows offset plus length wraps to 0, and the 1 TiB
  // request has to be refused by the file's size before a buffer is made.
  const Case kCases[] = {{91, 10}, {101, 0}, {0, std::uint64_t{1} << 40}, {UINT64_MAX, 1}, {1, UINT64_MAX}};
  for (const auto& c : kCases) {
    auto got = file->read_at(c.offset, c.length);
    ASSERT_FALSE(got) << c.offset;
    EXPECT_EQ(got.error().kind(), Kind::Io);
  }
  Bytes room(10);
  EXPECT_EQ(file->read_into(95, room).error().kind(), Kind::Io);
  ASSERT_TRUE(file->read_into(90, room));
  EXPECT_EQ(room, Bytes(content.begin() + 90, content.end()));
  EXPECT_EQ(MediaFile::open(dir / "missing").error().kind(), Kind::Io);
}

TEST(MediaMetaTest, PaddedBlockHoldsCompactJson) {
  const MediaMeta meta{"video/mp4", "a\"b\\c/d\x01\b\t\n\f\r\x1f\xc3\xa9"};
  auto block = meta.padded();
  ASSERT_TRUE(block);
  ASSERT_EQ(block->size(), kPaddedMetaSize);
  const std::string json = R"({"mime":"video/mp4","name":"a\"b\\c/d\u0001\b\t\n\f\r\u001f)"
                           "\xc3\xa9\"}";
  // The block starts with the JSON's length as two big-endian bytes. The JSON follows at byte 2,
  // and zeros fill the rest up to the fixed size.
  EXPECT_EQ((*block)[0] << 8 | (*block)[1], static_cast<int>(json.size()));
  EXPECT_EQ(std::string(block->view().substr(2, json.size())), json);
  EXPECT_TRUE(std::all_of(block->data() + 2 + json.size(), block->data() + kPaddedMetaSize,
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(*MediaMeta::unpadded(block->span()), meta);
}

TEST(MediaMetaTest, LongTextsAreShortenedToFit) {
  struct Case {
    const char* what;
    MediaMeta meta;
    std::size_t mime_kept;
    std::size_t name_kept;
  };
  std::string euro;
  for (int i = 0; i < 700; ++i) euro += "\xe2\x82\xac";  // 2,100 bytes of 3-byte characters
  // The block has 1,024 bytes, 2 of them for the length, so the JSON may take 1,022. The 2,100
  // bytes of 3-byte characters lose 9 at each step: 124 steps leave 984. For the escaped name 166
  // * 6 = 996 is over 992, and one step of 8 characters brings it to 158 * 6 = 948.
  const Case kCases[] = {
      // {"mime":"video/mp4","name":""} is 30 bytes, leaving 992 for the name;
      // 2,000 less 8 bytes at a time reaches exactly 992.
      {"2,000 ASCII bytes", {"video/mp4", std::string(2000, 'n')}, 9, 992},
      // Each step takes 8 bytes and one more to reach a character boundary.
      {"3-byte characters", {"video/mp4", euro}, 9, 984},
      {"150-byte MIME type", {std::string(150, 'm'), "x"}, 100, 1},
      {"name that fits", {"video/mp4", std::string(992, 'n')}, 9, 992},
      // Escapes count: 166 control bytes take 6 bytes each (996), 158 fit.
      {"escaped name", {"video/mp4", std::string(166, '\x01')}, 9, 158},
  };
  for (const auto& c : kCases) {
    auto block = c.meta.padded();
    ASSERT_TRUE(block) << c.what;
    auto back = MediaMeta::unpadded(block->span());
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(back->mime, c.meta.mime.substr(0, c.mime_kept)) << c.what;
    EXPECT_EQ(back->name, c.meta.name.substr(0, c.name_kept)) << c.what;
    EXPECT_TRUE(is_valid_utf8(back->name)) << c.what;
  }
}

// A Linux file name need not be UTF-8; its video must still open.
TEST(MediaMetaTest, TextsThatAreNotUtf8StillReadBack) {
  // The two bytes at the end of the stem are not valid UTF-8. Each comes back as one replacement
  // character of three bytes, and the text around them is unchanged.
  const MediaMeta meta{"video/mp4", "clip-\xff\xfe.mp4"};
  auto back = MediaMeta::unpadded(meta.padded()->span());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "clip-\xef\xbf\xbd\xef\xbf\xbd.mp4");
}

TEST(MediaMetaTest, MalformedBlocksAreRefused) {
  // Builds a block by hand, without the checks of padded(). A negative length stands for the
  // JSON's real size; another value goes into the prefix as it is, which lets a case claim more or
  // less than is there.
  const auto block = [](std::string_view json, std::size_t size = kPaddedMetaSize, int length = -1) {
    Bytes out(size, 0);
    const auto n = static_cast<std::size_t>(length < 0 ? static_cast<int>(json.size()) : length);
    out[0] = static_cast<std::uint8_t>(n >> 8);
    out[1] = static_cast<std::uint8_t>(n);
    std::copy(json.begin(), json.end(), out.begin() + 2);
    return out;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<MediaMeta> meta;
  };
  Bytes after = block(R"({"mime":"a","name":"b"})");
  after[100] = 'x';  // past the JSON: not examined
  // A prefix of 1,023 is one more than fits after the two length bytes, and a prefix of 10 ends
  // inside the JSON. Whitespace around the object is accepted, but other text within the stated
  // length is not.
  const Case kCases[] = {
      {"plain", block(R"({"mime":"a","name":"b"})"), MediaMeta{"a", "b"}},
      {"unknown key and whitespace", block(" {\"x\":[1,{}],\"name\":\"b\",\"mime\":\"a\"}\r\n\t "),
       MediaMeta{"a", "b"}},
      {"bytes after the JSON", after, MediaMeta{"a", "b"}},
      {"1,023 bytes", block(R"({"mime":"a","name":"b"})", 1023), std::nullopt},
      {"1,025 bytes", block(R"({"mime":"a","name":"b"})", 1025), std::nullopt},
      {"length 1,023", block(R"({"mime":"a","name":"b"})", kPaddedMetaSize, 1023), std::nullopt},
      {"name missing", block(R"({"mime":"a"})"), std::nullopt},
      {"key twice", block(R"({"mime":"a","name":"b","mime":"c"})"), std::nullopt},
      {"not an object", block(R"(["a","b"])"), std::nullopt},
      {"number for a text", block(R"({"mime":1,"name":"b"})"), std::nullopt},
      {"text after the object", block(R"({"mime":"a","name":"b"}x)"), std::nullopt},
      {"length cuts the JSON", block(R"({"mime":"a","name":"b"})", kPaddedMetaSize, 10), std::nullopt},
  };
  for (const auto& c : kCases) {
    auto meta = MediaMeta::unpadded(c.bytes);
    if (c.meta) {
      EXPECT_EQ(meta, *c.meta) << c.what;
    } else {
      ASSERT_FALSE(meta) << c.what;
      EXPECT_EQ(meta.error().kind(), Kind::SyncInvalidRevision) << c.what;
    }
  }
}

TEST(MediaKeyTest, DependsOnVaultKeyVaultIdAndMediaId) {
  const MediaId id = test_media_id(1);
  const Uuid vault = testing::test_vault_id();
  auto other_key = testing::kTestVaultKey;
  // One bit of the vault key differs. Each comparison below changes a single input and keeps the
  // others, so a derivation that left one of them out would give the base key again.
  other_key[31] ^= 1;
  const auto bytes_of = [](const MediaKey& key) { return Bytes(key.bytes().begin(), key.bytes().end()); };
  const Bytes base = bytes_of(test_media_key(id));
  EXPECT_NE(bytes_of(MediaKey::derive_raw(other_key, vault, id)), base);
  EXPECT_NE(
      bytes_of(MediaKey::derive_raw(testing::kTestVaultKey, *Uuid::parse("00000000-0000-4000-8000-000000000000"), id)),
      base);
  EXPECT_NE(bytes_of(MediaKey::derive_raw(testing::kTestVaultKey, vault, test_media_id(2))), base);
  auto vault_key = VaultKey::from_bytes(testing::kTestVaultKey);
  // The VaultKey form must agree with the raw form used by the tests.
  EXPECT_EQ(bytes_of(MediaKey::derive(*vault_key, vault, id)), base);
}

}  // namespace
}  // namespace media_format_test
}  // namespace quorin::core
