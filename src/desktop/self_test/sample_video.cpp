#include "desktop/self_test/sample_video.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace quorin::desktop::self_test {
namespace sample_clip {
extern const std::uint8_t kBytes[];
extern const std::size_t kSize;
}  // namespace sample_clip

namespace {

// In a version-0 movie header box: size (4), "mvhd" (4), version and flags
// (4), creation and modification times (4 each), time scale (4), then the
// duration where the marker starts.
constexpr std::size_t kDurationAfterType = 4 + 4 + 4 + 4;
constexpr std::size_t kMarkerSize = 16;

std::span<const std::uint8_t> find_marker(std::span<const std::uint8_t> clip) {
  constexpr std::array<std::uint8_t, 4> kType = {'m', 'v', 'h', 'd'};
  auto type = std::search(clip.begin(), clip.end(), kType.begin(), kType.end());
  if (type == clip.end()) return {};
  const std::size_t at = static_cast<std::size_t>(type - clip.begin()) + kType.size();
  if (clip[at] != 0 || at + kDurationAfterType + kMarkerSize > clip.size()) return {};  // only version 0
  return clip.subspan(at + kDurationAfterType, kMarkerSize);
}

}  // namespace

std::span<const std::uint8_t> sample_video() {
  return {sample_clip::kBytes, sample_clip::kSize};
}

std::span<const std::uint8_t> sample_video_marker() {
  static const std::span<const std::uint8_t> marker = find_marker(sample_video());
  return marker;
}

}  // namespace quorin::desktop::self_test
