// The top-level box walk of MPEG-4 files and the front-index view, on small
// files built box by box: every cut of a whole file is found, and in the
// view every chunk offset names the same bytes as in the file.
#include "core/media/mp4_boxes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorin::core {
namespace mp4_boxes_test {
namespace {

// Big-endian, as MPEG-4 stores its numbers: the loop fills from the last byte back, so be(512, 4)
// gives 00 00 02 00. Bits of the value that do not fit in `width` bytes are dropped.
std::string be(std::uint64_t value, std::size_t width) {
  std::string out(width, '\0');
  for (std::size_t i = width; i-- > 0; value >>= 8) out[i] = static_cast<char>(value & 0xff);
  return out;
}

// The size field counts the 8 header bytes as well as the payload, so an empty box is 8 bytes long
// and says 8.
std::string box(std::string_view type, const std::string& payload) {
  return be(8 + payload.size(), 4) + std::string(type) + payload;
}

// A chunk offset table of `width` bytes an entry (stco 4, co64 8).
std::string offsets_box(const std::vector<std::uint64_t>& offsets, std::size_t width) {
  std::string payload = be(0, 4) + be(offsets.size(), 4);
  for (auto offset : offsets) payload += be(offset, width);
  return box(width == 4 ? "stco" : "co64", payload);
}

std::string track(const std::vector<std::uint64_t>& offsets, std::size_t width) {
  return box("trak",
             box("mdia", box("minf", box("stbl", box("stsd", std::string(8, '\0')) + offsets_box(offsets, width)))));
}

// The reader keeps a reference to `file`, so the string has to outlive it. A read running past the
// end returns fewer bytes instead of an error.
Mp4ReadAt reader_of(const std::string& file) {
  return [&file](std::uint64_t offset, std::size_t length) -> CoreResult<Bytes> {
    const std::string piece = file.substr(static_cast<std::size_t>(offset), length);
    return Bytes(piece.begin(), piece.end());
  };
}

// The chunk offsets of every table in a movie box, in order.
std::vector<std::uint64_t> chunk_offsets(std::string_view movie) {
  std::vector<std::uint64_t> found;
  // All stco tables are read before any co64 table, wherever they stand, so the result lines up
  // with IndexLast::offsets only because the 32-bit track comes first there. The search goes over
  // raw bytes: the four letters must not turn up elsewhere in the movie box.
  for (std::string_view type : {"stco", "co64"}) {
    const std::size_t width = type == "stco" ? 4 : 8;
    for (auto at = movie.find(type); at != std::string_view::npos; at = movie.find(type, at + 1)) {
      const auto number = [&](std::size_t from, std::size_t bytes) {
        std::uint64_t value = 0;
        for (std::size_t b = 0; b < bytes; ++b) value = (value << 8) | static_cast<unsigned char>(movie[from + b]);
        return value;
      };
      // `at` points to the type, so 4 bytes of type and 4 of version and flags put the count at +
      // 8 and the first entry at + 12.
      const std::uint64_t count = number(at + 8, 4);
      for (std::uint64_t i = 0; i < count; ++i) found.push_back(number(at + 12 + i * width, width));
    }
  }
  return found;
}

struct IndexLast {
  std::string file;
  std::vector<std::uint64_t> offsets;  // every chunk's offset in `file`
};

// ftyp, free, mdat of numbered chunks, moov with a 32-bit and a 64-bit table.
IndexLast index_last_file() {
  std::string head = box("ftyp", "isom" + be(512, 4) + "isommp41") + box("free", "");
  std::string media;
  std::vector<std::uint64_t> offsets;
  // The head is 24 + 8 = 32 bytes and the mdat header 8, so chunk 0 lies at 40. It is 7 + 100 =
  // 107 bytes long, which puts chunk 1 at 147.
  const std::size_t media_payload = head.size() + 8;
  for (int chunk = 0; chunk < 6; ++chunk) {
    offsets.push_back(media_payload + media.size());
    media += "chunk-" + std::to_string(chunk) + std::string(100 + chunk * 37, static_cast<char>('a' + chunk));
  }
  const std::string mdat = box("mdat", media);
  const std::vector<std::uint64_t> first(offsets.begin(), offsets.begin() + 3);
  const std::vector<std::uint64_t> second(offsets.begin() + 3, offsets.end());
  const std::string moov = box("moov", box("mvhd", std::string(100, '\0')) + track(first, 4) + track(second, 8));
  return {head + mdat + moov, offsets};
}

// A piece's offset counts from the start of index.movie when from_movie is set, and from the start
// of the stored file otherwise.
std::string view_of(const Mp4FrontIndex& index, const std::string& file, std::uint64_t start, std::uint64_t length) {
  std::string out;
  for (const auto& piece : front_index_pieces(index, start, length)) {
    if (piece.from_movie) {
      out.append(reinterpret_cast<const char*>(index.movie.data()) + piece.offset, piece.length);
    } else {
      out += file.substr(static_cast<std::size_t>(piece.offset), static_cast<std::size_t>(piece.length));
    }
  }
  return out;
}

TEST(Mp4Boxes, AWholeFileListsItsBoxesAndEveryCutIsFound) {
  const IndexLast made = index_last_file();
  const std::string& file = made.file;
  auto boxes = read_mp4_boxes(reader_of(file), file.size());
  ASSERT_TRUE(boxes) << boxes.error().message();
  std::string types;
  for (const auto& b : *boxes) types += std::string(b.type.data(), 4) + " ";
  EXPECT_EQ(types, "ftyp free mdat moov ");
  EXPECT_TRUE(has_movie_box(*boxes));

  // Cut anywhere: a box runs past the end, a header is cut short, or the index is missing.
  for (std::size_t length = 1; length < file.size(); ++length) {
    const std::string cut = file.substr(0, length);
    auto found = read_mp4_boxes(reader_of(cut), cut.size());
    EXPECT_TRUE(!found || !has_movie_box(*found)) << "cut at " << length;
  }

  struct Case {
    std::string_view name;
    std::string bytes;
    bool whole;
  };
  // A size field of 1 means that the real size follows the type in 8 bytes, which makes a 16-byte
  // header: 16 + 4 covers "mmmm", while 8 would end inside the header.
  const Case kCases[] = {
      {"a last box running to the end (size 0)", box("ftyp", "isom") + be(0, 4) + "moov" + std::string(20, 'm'), true},
      {"a 64-bit size", box("ftyp", "isom") + be(1, 4) + "moov" + be(16 + 4, 8) + "mmmm", true},
      {"a size smaller than its header", box("ftyp", "isom") + be(4, 4) + "moov", false},
      {"a 64-bit size smaller than its header", box("ftyp", "isom") + be(1, 4) + "moov" + be(8, 8), false},
      {"no movie box", box("ftyp", "isom") + box("mdat", "xx"), false},
  };
  for (const Case& c : kCases) {
    auto found = read_mp4_boxes(reader_of(c.bytes), c.bytes.size());
    EXPECT_EQ(found && has_movie_box(*found), c.whole) << c.name;
  }
}

TEST(Mp4Boxes, TheFrontIndexViewMovesTheIndexAndKeepsEveryChunksBytes) {
  const IndexLast made = index_last_file();
  const std::string& file = made.file;
  auto index = read_front_index(reader_of(file), file.size());
  ASSERT_TRUE(index) << index.error().message();
  // The outer result carries a read error; the inner one is empty when the file is to be used as
  // stored.
  ASSERT_TRUE(*index);
  const std::string view = view_of(**index, file, 0, file.size());
  ASSERT_EQ(view.size(), file.size());

  auto boxes = read_mp4_boxes(reader_of(view), view.size());
  ASSERT_TRUE(boxes);
  std::string types;
  for (const auto& b : *boxes) types += std::string(b.type.data(), 4) + " ";
  EXPECT_EQ(types, "ftyp free moov mdat ");
  // Every chunk offset of the view names the bytes the file's offset names.
  const std::string movie =
      view.substr(static_cast<std::size_t>((*boxes)[2].offset), static_cast<std::size_t>((*boxes)[2].size));
  const auto moved = chunk_offsets(movie);
  ASSERT_EQ(moved.size(), made.offsets.size());
  // The 280 bytes of moov now stand before the media, so chunk 0 moves from 40 to 320. The literal
  // text is compared too, so two offsets that are wrong in the same way do not pass.
  for (std::size_t i = 0; i < moved.size(); ++i) {
    EXPECT_EQ(view.substr(moved[i], 8), file.substr(made.offsets[i], 8)) << "chunk " << i;
    EXPECT_EQ(view.substr(moved[i], 8), "chunk-" + std::to_string(i) + std::string(1, static_cast<char>('a' + i)));
  }
  // Any range of the view is the same bytes as that range of the whole view.
  for (std::uint64_t start : {0ul, 30ul, 41ul, 300ul, file.size() - 7}) {
    for (std::uint64_t length : {1ul, 13ul, 500ul}) {
      const std::uint64_t clipped = std::min<std::uint64_t>(length, file.size() - start);
      EXPECT_EQ(view_of(**index, file, start, clipped), view.substr(start, clipped)) << start << "+" << length;
    }
  }
}

TEST(Mp4Boxes, LayoutsTheViewLeavesAsStored) {
  const IndexLast made = index_last_file();
  const auto boxes = *read_mp4_boxes(reader_of(made.file), made.file.size());
  const std::string head = made.file.substr(0, boxes[2].offset);
  const std::string mdat = made.file.substr(boxes[2].offset, boxes[2].size);
  const std::string moov = made.file.substr(boxes[3].offset, boxes[3].size);
  struct Case {
    std::string_view name;
    std::string bytes;
  };
  const Case kCases[] = {
      {"the index already in front", head + moov + mdat},
      {"a fragmented movie", head + mdat + box("moov", box("mvex", std::string(8, '\0')))},
      {"a table claiming more entries than it holds",
       head + mdat +
           box("moov", box("trak", box("mdia", box("minf", box("stbl", box("stco", be(0, 4) + be(1000, 4)))))))},
  };
  // None of these layouts is an error: the read succeeds with an empty index. The last table
  // promises 1000 entries and holds none, so its count must be checked against the box size.
  for (const Case& c : kCases) {
    auto index = read_front_index(reader_of(c.bytes), c.bytes.size());
    ASSERT_TRUE(index) << c.name;
    EXPECT_FALSE(*index) << c.name;
  }
}

}  // namespace
}  // namespace mp4_boxes_test
}  // namespace quorin::core
