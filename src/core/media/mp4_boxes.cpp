/*
 * Walks the size-and-type headers of a movie file and works out how to serve it with its index in
 * front. read_mp4_boxes() lists the top-level boxes; read_front_index() picks the movie box from
 * that list, loads it and has move_chunk_offsets() rewrite its offsets in memory.
 * front_index_pieces() then maps a range of the rearranged view back to the movie box and the
 * file. Nothing is kept between calls, and the file is reached only through the caller's read
 * function.
 */
#include "core/media/mp4_boxes.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorin::core {
namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kLargeHeaderBytes = 16;

// The caller must first make sure that at + count lies within `bytes`; nothing is checked here.
std::uint64_t big_endian(const Bytes& bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[at + i];
  return value;
}

CoreError damaged(std::string_view why) {
  return CoreError::other("The video file is damaged or incomplete: " + std::string(why) + ".");
}

bool type_is(const std::uint8_t* box, std::string_view type) {
  return std::equal(type.begin(), type.end(), box + 4);
}

void store_big_endian(std::uint8_t* out, std::uint64_t value, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(value & 0xff);
    value >>= 8;
  }
}

std::uint64_t load_big_endian(const std::uint8_t* in, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | in[i];
  return value;
}

// Moves the chunk offsets of every sample table inside [begin, end) of the
// movie box: an offset into [media_start, movie_offset) moves by `shift`.
// False for a malformed box, a fragmented movie, or an offset that does not
// fit its table.
bool move_chunk_offsets(std::uint8_t* bytes, std::size_t begin, std::size_t end, std::uint64_t media_start,
                        std::uint64_t movie_offset, std::uint64_t shift) {
  std::size_t at = begin;
  while (at < end) {
    if (end - at < kHeaderBytes) return false;
    std::uint64_t size = load_big_endian(bytes + at, 4);
    std::size_t header = kHeaderBytes;
    // A 32-bit size of 1 means that the real size stands in the 8 bytes after the type; 0 means
    // that the box runs to the end of what encloses it.
    if (size == 1) {
      if (end - at < kLargeHeaderBytes) return false;
      size = load_big_endian(bytes + at + 8, 8);
      header = kLargeHeaderBytes;
    } else if (size == 0) {
      size = end - at;
    }
    // The lower bound keeps the loop moving forward, and the upper one keeps nested reads and
    // writes inside the enclosing box.
    if (size < header || size > end - at) return false;
    const std::uint8_t* box = bytes + at;
    const std::size_t inside = at + header;
    const std::size_t box_end = at + static_cast<std::size_t>(size);
    if (type_is(box, "mvex")) return false;  // fragments carry offsets of their own
    // These containers lead down to the offset tables; boxes of other types are stepped over.
    if (type_is(box, "trak") || type_is(box, "mdia") || type_is(box, "minf") || type_is(box, "stbl")) {
      if (!move_chunk_offsets(bytes, inside, box_end, media_start, movie_offset, shift)) return false;
    } else if (type_is(box, "stco") || type_is(box, "co64")) {
      const std::size_t width = type_is(box, "stco") ? 4 : 8;
      // A table opens with 4 bytes of version and flags and a 4-byte entry count. Dividing the
      // space left avoids an overflow in count * width: with 24 bytes inside an stco, (24 - 8) / 4
      // allows 4 entries.
      if (box_end - inside < 8) return false;
      const std::uint64_t count = load_big_endian(bytes + inside + 4, 4);
      if (count > (box_end - inside - 8) / width) return false;
      for (std::uint64_t i = 0; i < count; ++i) {
        std::uint8_t* entry = bytes + inside + 8 + i * width;
        std::uint64_t offset = load_big_endian(entry, width);
        // With media_start 32, movie_offset 1000 and shift 200, offset 40 becomes 240, while 1300
        // stays, because data behind the movie box keeps its place.
        if (offset >= media_start && offset < movie_offset) offset += shift;
        // Earlier entries are already rewritten by now, so after false the buffer must not be
        // used.
        if (width == 4 && offset > 0xffffffffULL) return false;
        store_big_endian(entry, offset, width);
      }
    }
    at = box_end;
  }
  return true;
}

}  // namespace

CoreResult<std::vector<Mp4Box>> read_mp4_boxes(const Mp4ReadAt& read, std::uint64_t file_size) {
  std::vector<Mp4Box> boxes;
  std::uint64_t offset = 0;
  while (offset < file_size) {
    if (boxes.size() == kMaxMp4TopLevelBoxes) return std::unexpected(damaged("too many boxes"));
    if (file_size - offset < kHeaderBytes) return std::unexpected(damaged("a box header is cut short"));
    // Sixteen bytes cover both header forms in one read; near the end of the file fewer are asked
    // for.
    auto header =
        read(offset, static_cast<std::size_t>(std::min<std::uint64_t>(kLargeHeaderBytes, file_size - offset)));
    if (!header) return std::unexpected(header.error());
    if (header->size() < kHeaderBytes) return std::unexpected(damaged("a box header is cut short"));
    Mp4Box box;
    std::copy_n(header->begin() + 4, 4, box.type.begin());
    box.offset = offset;
    const std::uint64_t stated = big_endian(*header, 0, 4);
    std::uint64_t header_size = kHeaderBytes;
    if (stated == 1) {
      if (header->size() < kLargeHeaderBytes) return std::unexpected(damaged("a box header is cut short"));
      box.size = big_endian(*header, 8, 8);
      header_size = kLargeHeaderBytes;
    } else if (stated == 0) {
      box.size = file_size - offset;  // the last box, running to the end of the file
    } else {
      box.size = stated;
    }
    if (box.size < header_size) return std::unexpected(damaged("a box is smaller than its header"));
    // Compared with the bytes left, since offset + box.size could wrap for a 64-bit size.
    if (box.size > file_size - offset) return std::unexpected(damaged("its last box runs past the end of the file"));
    offset += box.size;
    boxes.push_back(box);
  }
  return boxes;
}

CoreResult<std::optional<Mp4FrontIndex>> read_front_index(const Mp4ReadAt& read, std::uint64_t file_size) {
  auto boxes = read_mp4_boxes(read, file_size);
  if (!boxes) return std::unexpected(boxes.error());
  const auto is = [](const Mp4Box& box, std::string_view type) { return std::string_view(box.type.data(), 4) == type; };
  const auto movie = std::ranges::find_if(*boxes, [&](const Mp4Box& box) { return is(box, "moov"); });
  const auto media = std::ranges::find_if(*boxes, [&](const Mp4Box& box) { return is(box, "mdat"); });
  if (movie == boxes->end() || media == boxes->end() || media->offset > movie->offset) return std::nullopt;
  // The count takes in both types, so it is 1 only for a single movie box without fragments.
  if (std::ranges::count_if(*boxes, [&](const Mp4Box& box) { return is(box, "moov") || is(box, "moof"); }) != 1) {
    return std::nullopt;
  }
  if (movie->size > kMaxFrontIndexBytes) return std::nullopt;
  auto bytes = read(movie->offset, static_cast<std::size_t>(movie->size));
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != movie->size) return std::unexpected(damaged("its index is cut short"));
  Mp4FrontIndex index{media->offset, movie->offset, SecretBytes(std::span<const std::uint8_t>(*bytes))};
  const std::size_t header = load_big_endian(bytes->data(), 4) == 1 ? kLargeHeaderBytes : kHeaderBytes;
  // The box goes in ahead of the media, which therefore moves by the box's full size; the walk
  // starts behind the box's own header.
  if (!move_chunk_offsets(index.movie.data(), header, index.movie.size(), media->offset, movie->offset, movie->size)) {
    return std::nullopt;
  }
  return index;
}

std::vector<Mp4ViewPiece> front_index_pieces(const Mp4FrontIndex& index, std::uint64_t start, std::uint64_t length) {
  const std::uint64_t moved = index.movie.size();
  // The view's runs in order: [view start, length, from the movie box, source offset].
  struct Run {
    std::uint64_t view;
    std::uint64_t length;
    bool from_movie;
    std::uint64_t source;
  };
  // With media_start 32, movie_offset 1000 and a movie box of 200 bytes, the runs start at view
  // offsets 0, 32, 232 and 1200. A request for 100 bytes at 200 gives 32 bytes from movie offset
  // 168, then 68 from file offset 32. The last run is open-ended because the file size is not
  // known here, so the caller must keep the range within the file.
  const Run runs[] = {
      {0, index.media_start, false, 0},
      {index.media_start, moved, true, 0},
      {index.media_start + moved, index.movie_offset - index.media_start, false, index.media_start},
      {index.movie_offset + moved, UINT64_MAX - (index.movie_offset + moved), false, index.movie_offset + moved},
  };
  std::vector<Mp4ViewPiece> pieces;
  const std::uint64_t stop = start + length;
  for (const Run& run : runs) {
    const std::uint64_t from = std::max(start, run.view);
    const std::uint64_t to = std::min(stop, run.view + run.length);
    if (from >= to) continue;
    pieces.push_back({run.from_movie, run.source + (from - run.view), to - from});
  }
  return pieces;
}

bool has_movie_box(const std::vector<Mp4Box>& boxes) {
  return std::ranges::any_of(boxes, [](const Mp4Box& box) { return std::string_view(box.type.data(), 4) == "moov"; });
}

}  // namespace quorin::core
