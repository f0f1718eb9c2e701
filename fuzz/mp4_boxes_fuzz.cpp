// The top-level box walk and the front-index view of an MPEG-4 file on
// arbitrary bytes: no read outside the file, and a view, when one is made,
// is as long as the file, covers it piece after piece, and starts with the
// moved movie box right where the media data stood.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/media/mp4_boxes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorin::core;
  const Mp4ReadAt read = [data, size](std::uint64_t offset, std::size_t length) -> CoreResult<Bytes> {
    if (offset > size || length > size - offset) std::abort();  // a read past the end of the file
    return Bytes(data + offset, data + offset + length);
  };
  auto boxes = read_mp4_boxes(read, size);
  if (boxes) {
    std::uint64_t covered = 0;
    for (const Mp4Box& box : *boxes) {
      if (box.offset != covered || box.size == 0) std::abort();
      covered += box.size;
    }
    if (covered != size) std::abort();
  }
  auto index = read_front_index(read, size);
  if (!index || !*index) return 0;
  const Mp4FrontIndex& view = **index;
  if (view.media_start > view.movie_offset || view.movie_offset + view.movie.size() > size) std::abort();
  std::uint64_t length = 0;
  for (const Mp4ViewPiece& piece : front_index_pieces(view, 0, size)) {
    const std::uint64_t limit = piece.from_movie ? view.movie.size() : size;
    if (piece.offset > limit || piece.length > limit - piece.offset) std::abort();
    length += piece.length;
  }
  if (length != size) std::abort();
  const auto at_media = front_index_pieces(view, view.media_start, 4);
  if (at_media.empty() || !at_media.front().from_movie || at_media.front().offset != 0) std::abort();
  return 0;
}
