// Mp4FragmentIndex: the random-access index ("mfra") that closes a fragmented
// MPEG-4 stream written front to back. A muxer that cannot seek back leaves
// the movie's duration unset; players then learn the length and where to seek
// from this index, so a streamed recording plays and seeks as a whole file.
//
// Fed every buffer of the stream in order; used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/bytes.hpp"

namespace quorin::platform {

class Mp4FragmentIndex {
 public:
  // `bytes` is the stream's next buffer. A buffer that is a whole "moof"
  // box records, for each of its track fragments, the track, the fragment's
  // decode time and the box's offset in the stream.
  void observe(std::span<const std::uint8_t> bytes);
  // The "mfra" box (a "tfra" per track, then "mfro"); empty when no fragment
  // was seen.
  [[nodiscard]] core::Bytes mfra() const;

 private:
  struct Entry {
    std::uint64_t time = 0;
    std::uint64_t moof_offset = 0;
  };
  std::uint64_t offset_ = 0;
  std::map<std::uint32_t, std::vector<Entry>> tracks_;
};

}  // namespace quorin::platform
