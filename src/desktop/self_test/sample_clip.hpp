// The self-test's sample video: a short MPEG-4 file (two seconds of 96-pixel
// wide H.264, movie header before media data) made at build time from
// GStreamer's test source. The video notes check imports it as a file and the
// scripted recorder delivers it as its recording, so both see the same bytes.
// Constant; read it from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace quorin::desktop::self_test {

[[nodiscard]] std::span<const std::uint8_t> sample_clip();

}  // namespace quorin::desktop::self_test
