// The top-level boxes of an MPEG-4 file (MP4, M4V and QuickTime MOV share the
// ISO base media layout): each box's type, place and size, read from the box
// headers alone, and whether they make a whole movie. A video cut short (a
// copy that stopped early, a download that broke off) has a last box that
// runs past the end of the file, or no movie box (the index, "moov") at all,
// and cannot play anywhere.
//
// A player that cannot seek in what it is sent reads such a file front to
// back and must hold every frame until it reaches an index written at the
// end (as most cameras write it). The front-index view serves the same file
// with its movie box moved in front of the media data and every chunk offset
// in it moved by the box's size, as an encoder's "fast start" writes it; the
// stored file is not changed.
//
// Stateless; safe from any thread. The reader given is called from the
// caller's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"

namespace quorin::core {

struct Mp4Box {
  std::array<char, 4> type{};
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // the whole box, its header included
};

// Reads `length` bytes at `offset` (fewer only at the end of the file).
using Mp4ReadAt = std::function<CoreResult<Bytes>(std::uint64_t offset, std::size_t length)>;

// At most this many top-level boxes are read: a fragmented movie of a few
// hours has some thousands; more is taken for a damaged file.
inline constexpr std::size_t kMaxMp4TopLevelBoxes = 1'000'000;

// The top-level boxes of a file of `file_size` bytes in order. Other with a
// text when a box header is malformed (a size smaller than its header),
// when a box runs past the end of the file, or when there are too many.
[[nodiscard]] CoreResult<std::vector<Mp4Box>> read_mp4_boxes(const Mp4ReadAt& read, std::uint64_t file_size);

// Whether the boxes hold a movie box: without one the file has no index of
// its samples and does not play.
[[nodiscard]] bool has_movie_box(const std::vector<Mp4Box>& boxes);

// The largest movie box the front-index view holds in memory; a longer index
// (hours of video) is served where it stands.
inline constexpr std::uint64_t kMaxFrontIndexBytes = 32u << 20;

// A file whose movie box follows its media data, as served with the box in
// front: the file's bytes before `media_start`, `movie`, the bytes from
// `media_start` to `movie_offset`, then those after the original movie box.
// The view is as long as the file.
struct Mp4FrontIndex {
  std::uint64_t media_start = 0;   // where the first media data box starts
  std::uint64_t movie_offset = 0;  // where the movie box stands in the file
  SecretBytes movie;               // the movie box, its chunk offsets moved
};

// The front-index view of a file of `file_size` bytes; none when its movie
// box already stands before its media data, or when the layout is one this
// does not rewrite (a fragmented movie, a chunk offset that would not fit its
// 32-bit table, a movie box above kMaxFrontIndexBytes, a malformed box).
[[nodiscard]] CoreResult<std::optional<Mp4FrontIndex>> read_front_index(const Mp4ReadAt& read, std::uint64_t file_size);

// One run of the view's bytes: from the moved movie box, or from the file.
struct Mp4ViewPiece {
  bool from_movie = false;
  std::uint64_t offset = 0;  // in the movie box or in the file
  std::uint64_t length = 0;
};

// Where the view's bytes [start, start + length) come from, in order.
[[nodiscard]] std::vector<Mp4ViewPiece> front_index_pieces(const Mp4FrontIndex& index, std::uint64_t start,
                                                           std::uint64_t length);

}  // namespace quorin::core
