// The sample video made at build time has the shape the video check relies
// on: MPEG-4 with its movie header first, H.264, 96 pixels wide, 2 seconds
// long, and a plaintext marker taken from its own movie header.
#include "desktop/self_test/sample_video.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorin::desktop::self_test {
namespace sample_video_test {
namespace {

std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

// Where `type` starts (its size field), or npos.
std::size_t box(std::span<const std::uint8_t> bytes, std::string_view type) {
  auto found = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
  return found == bytes.end() ? std::string::npos : static_cast<std::size_t>(found - bytes.begin()) - 4;
}

std::size_t count(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> needle) {
  std::size_t n = 0;
  for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), needle.begin(), needle.end())) != bytes.end();
       ++at) {
    ++n;
  }
  return n;
}

TEST(SampleVideoTest, IsAShortMp4WithItsHeaderFirstAndAMarkerFromThatHeader) {
  const auto clip = sample_video();
  ASSERT_GT(clip.size(), 1000u);
  EXPECT_LT(clip.size(), 65536u);

  // Top-level boxes: ftyp, then moov before mdat.
  std::vector<std::string> top;
  for (std::size_t at = 0; at + 8 <= clip.size();) {
    const std::uint32_t size = be32(clip, at);
    ASSERT_GE(size, 8u);
    top.emplace_back(reinterpret_cast<const char*>(&clip[at + 4]), 4);
    at += size;
  }
  ASSERT_GE(top.size(), 3u);
  EXPECT_EQ(top[0], "ftyp");
  auto moov = std::find(top.begin(), top.end(), "moov");
  auto mdat = std::find(top.begin(), top.end(), "mdat");
  ASSERT_NE(moov, top.end());
  ASSERT_NE(mdat, top.end());
  EXPECT_LT(moov, mdat);

  const std::size_t mvhd = box(clip, "mvhd");
  ASSERT_NE(mvhd, std::string::npos);
  ASSERT_EQ(clip[mvhd + 8], 0) << "version 0 movie header";
  EXPECT_EQ(be32(clip, mvhd + 20), 1000u) << "time scale";
  EXPECT_EQ(be32(clip, mvhd + 24), 2000u) << "duration: 2 seconds";
  // Track header: width as 16.16 fixed point, 8 bytes before its end.
  const std::size_t tkhd = box(clip, "tkhd");
  ASSERT_NE(tkhd, std::string::npos);
  EXPECT_EQ(be32(clip, tkhd + be32(clip, tkhd) - 8) >> 16, 96u);
  EXPECT_NE(box(clip, "avc1"), std::string::npos) << "H.264";

  const std::vector<std::uint8_t> expected_marker = {0x00, 0x00, 0x07, 0xd0, 0x00, 0x01, 0x00, 0x00,
                                                     0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const auto marker = sample_video_marker();
  EXPECT_EQ(std::vector<std::uint8_t>(marker.begin(), marker.end()), expected_marker);
  EXPECT_EQ(marker.data(), clip.data() + mvhd + 24) << "taken from the movie header as stored";
  EXPECT_EQ(count(clip, marker), 1u);
}

}  // namespace
}  // namespace sample_video_test
}  // namespace quorin::desktop::self_test
