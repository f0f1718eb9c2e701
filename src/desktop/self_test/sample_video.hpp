// The self-test's sample video: a small H.264 clip in MPEG-4 (96 x 64 pixels,
// 2 seconds, its movie header before its media data), made at build time
// from GStreamer's test sources and stored in the program. The video notes
// check imports it as a file, and the scripted recorder delivers the same
// bytes as its recording.
//
// Constant data; safe from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace quorin::desktop::self_test {

// The whole file.
[[nodiscard]] std::span<const std::uint8_t> sample_video();

// 16 bytes of the clip's movie header as stored: its duration (2,000 at a
// time scale of 1,000), its playback rate (1.0), its volume (1.0) and the six
// bytes that follow. Finding them in a stored media file means the video
// was stored unencrypted.
[[nodiscard]] std::span<const std::uint8_t> sample_video_marker();

}  // namespace quorin::desktop::self_test
