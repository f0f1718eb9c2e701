/*
 * Drives the camera scan with drawn frames and computed times, so no camera and no waiting is
 * involved. A QR code is painted into a BGRA frame and offered at an offset from a fixed start;
 * due() says which work that moment calls for, process() does it, and the callbacks store what
 * comes out in a Recorder. The tests hold the scan to separate paces for decoding and previews, a
 * single detection or error, and silence once stopped. The grey conversion is checked by itself at
 * the end.
 */
#include "platform/camera_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pairing/qr_code.hpp"

namespace quorin::platform {
namespace camera_scan_test {
namespace {

using namespace std::chrono_literals;
using Clock = CameraScan::Clock;

constexpr std::string_view kPairingText = "quorinnote-sync:v2:sync:eyJ2IjoyfQ";
constexpr std::string_view kWebAddress = "https://example.com/menu";

// A camera frame in BGRA whose rows carry `padding` extra bytes.
struct TestFrame {
  // `frame` is built over `bytes`, so the two have to stay together and `bytes` must not be
  // resized afterwards.
  std::vector<std::uint8_t> bytes;
  BgraFrame frame;
};

TestFrame frame_showing(std::string_view text, std::size_t padding = 0) {
  auto grey = core::pairing::render_qr(text, 4);
  EXPECT_TRUE(grey.has_value());
  TestFrame out;
  const std::size_t row = std::size_t{grey->width} * 4 + padding;
  // The 7s survive only in the padding, since the loop overwrites every pixel byte. A reader that
  // ignored the row length would take them for pixels and shift the rows that follow.
  out.bytes.assign(row * grey->height, 7);
  for (std::size_t y = 0; y < grey->height; ++y) {
    for (std::size_t x = 0; x < grey->width; ++x) {
      const std::uint8_t v = grey->pixels[y * grey->width + x];
      std::uint8_t* p = out.bytes.data() + y * row + x * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  out.frame = {grey->width, grey->height, row, out.bytes};
  return out;
}

// Counts what a scan reports.
struct Recorder {
  std::vector<std::string> detected;
  std::vector<CameraPreviewFrame> previews;
  std::vector<std::string> errors;
  int teardowns = 0;
  // Stays -1 until a text is detected, then holds the number of teardown requests seen by that
  // time.
  int teardowns_before_detection = -1;

  CameraCallbacks callbacks(bool with_preview = true) {
    CameraCallbacks c;
    if (with_preview) c.on_preview = [this](const CameraPreviewFrame& f) { previews.push_back(f); };
    c.on_detected = [this](const std::string& text) {
      teardowns_before_detection = teardowns;
      detected.push_back(text);
    };
    c.on_error = [this](const std::string& text) { errors.push_back(text); };
    return c;
  }
};

struct ScanFixture {
  // Members are initialised in this order, and the scan's constructor needs both the recorder,
  // which its callbacks point back to, and the start time.
  Recorder recorder;
  Clock::time_point start = Clock::now();
  CameraScan scan;

  explicit ScanFixture(bool with_preview = true) : scan(recorder.callbacks(with_preview), start) {
    scan.set_request_teardown([this] { ++recorder.teardowns; });
  }

  // Offers a frame at `at` after the start, as the capture would.
  CameraScan::Due offer(const BgraFrame& frame, std::chrono::milliseconds at) {
    const auto due = scan.due(start + at);
    if (due.any()) scan.process(frame, due);
    return due;
  }
};

TEST(CameraScan, DecodeAndPreviewRunAtTheirOwnPace) {
  struct Step {
    int at_ms;
    bool decode;
    bool preview;
  };
  // Each wait counts from the last frame that got that kind of work. Decoding needs 200 ms, so 399
  // is too early and 400 is due. After the preview at 80, 150 is too early (70 ms) and 170 is due
  // (90 ms).
  const Step kSteps[] = {{0, true, true},    {40, false, false}, {80, false, true},  {150, false, false},
                         {170, false, true}, {200, true, false}, {260, false, true}, {300, false, false},
                         {399, false, true}, {400, true, false}};
  ScanFixture fixture;
  const TestFrame web = frame_showing(kWebAddress);
  for (const Step& step : kSteps) {
    const auto due = fixture.offer(web.frame, std::chrono::milliseconds(step.at_ms));
    EXPECT_EQ(due.decode, step.decode) << step.at_ms;
    EXPECT_EQ(due.preview, step.preview) << step.at_ms;
  }
  EXPECT_EQ(fixture.recorder.previews.size(), 5u);
  for (const auto& preview : fixture.recorder.previews) {
    EXPECT_EQ(preview.width, web.frame.width);  // narrower than 480: kept
    EXPECT_FALSE(preview.jpeg.empty());
  }
  EXPECT_TRUE(fixture.recorder.detected.empty()) << "a web address does not end the scan";
  EXPECT_FALSE(fixture.scan.stopped());
}

TEST(CameraScan, WithoutPreviewCallbackOnlyDecodesEvery200Ms) {
  ScanFixture fixture(false);
  const TestFrame web = frame_showing(kWebAddress);
  int looked_at = 0;
  // Of fifty offers 20 ms apart, those at 0, 200, 400, 600 and 800 ms are due, which makes the 5.
  for (int ms = 0; ms < 1000; ms += 20) looked_at += fixture.offer(web.frame, std::chrono::milliseconds(ms)).any();
  EXPECT_EQ(looked_at, 5);
  EXPECT_TRUE(fixture.recorder.previews.empty());
}

TEST(CameraScan, FirstPairingPayloadIsDeliveredOnceAfterTheTeardownWasAsked) {
  ScanFixture fixture;
  const TestFrame web = frame_showing(kWebAddress);
  const TestFrame pairing = frame_showing(kPairingText, 12);  // padded rows read correctly
  fixture.offer(web.frame, 0ms);
  // Detection happens here. The next two offers come when decoding would be due again, so only the
  // stop prevents a second delivery.
  fixture.offer(pairing.frame, 250ms);
  fixture.offer(pairing.frame, 500ms);
  fixture.offer(pairing.frame, 800ms);
  ASSERT_EQ(fixture.recorder.detected.size(), 1u);
  EXPECT_EQ(fixture.recorder.detected[0], kPairingText);
  EXPECT_EQ(fixture.recorder.teardowns_before_detection, 1);
  EXPECT_EQ(fixture.recorder.teardowns, 1);
  EXPECT_TRUE(fixture.scan.stopped());
  EXPECT_FALSE(fixture.scan.due(fixture.start + 2s).any());
}

TEST(CameraScan, FramesOfBadGeometryAreSkippedButRestartTheWaits) {
  const TestFrame good = frame_showing(kPairingText);
  struct Case {
    std::string_view name;
    BgraFrame frame;
  };
  const Case kCases[] = {
      {"rows shorter than the width", {good.frame.width, good.frame.height, good.frame.width * 4 - 1, good.bytes}},
      {"no bytes", {good.frame.width, good.frame.height, good.frame.bytes_per_row, {}}},
      {"zero width", {0, good.frame.height, good.frame.bytes_per_row, good.bytes}},
      {"zero height", {good.frame.width, 0, good.frame.bytes_per_row, good.bytes}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScanFixture fixture;
    EXPECT_TRUE(fixture.offer(c.frame, 0ms).any());
    EXPECT_TRUE(fixture.recorder.previews.empty());
    EXPECT_TRUE(fixture.recorder.detected.empty());
    // The waits began at the skipped frame: a good frame 100 ms later is only previewed.
    const auto due = fixture.offer(good.frame, 100ms);
    EXPECT_FALSE(due.decode);
    EXPECT_TRUE(due.preview);
    fixture.offer(good.frame, 200ms);
    EXPECT_EQ(fixture.recorder.detected.size(), 1u);
  }
}

TEST(CameraScan, StoppedScanIsSilent) {
  ScanFixture fixture;
  EXPECT_TRUE(fixture.scan.stop());
  EXPECT_FALSE(fixture.scan.stop());
  const TestFrame pairing = frame_showing(kPairingText);
  // Goes past due() and hands the frame over directly, so process() itself has to drop it once the
  // scan is stopped.
  fixture.scan.process(pairing.frame, {true, true});
  fixture.scan.report_error("Camera unavailable: gone");
  EXPECT_TRUE(fixture.recorder.detected.empty());
  EXPECT_TRUE(fixture.recorder.previews.empty());
  EXPECT_TRUE(fixture.recorder.errors.empty());
  // Unlike a detection, stop() does not ask for a teardown.
  EXPECT_EQ(fixture.recorder.teardowns, 0);
}

TEST(CameraScan, AnErrorIsReportedOnce) {
  ScanFixture fixture;
  fixture.scan.report_error("Camera unavailable: busy");
  fixture.scan.report_error("Camera unavailable: still busy");
  EXPECT_EQ(fixture.recorder.errors, std::vector<std::string>{"Camera unavailable: busy"});
}

TEST(CameraLuma, WeightsRowsAndMissingBytes) {
  struct Case {
    std::array<std::uint8_t, 4> bgra;
    std::uint8_t grey;
  };
  // Bytes run blue, green, red, alpha, so full red is the third byte and gives 77. Alpha has no
  // weight: colours count with alpha 0, and alpha alone gives 0.
  const Case kCases[] = {{{255, 255, 255, 255}, 255},
                         {{0, 0, 255, 0}, 77},
                         {{0, 255, 0, 0}, 149},
                         {{255, 0, 0, 0}, 29},
                         {{0, 0, 0, 255}, 0}};
  for (const Case& c : kCases) {
    core::Bytes luma;
    bgra_to_luma({1, 1, 4, c.bgra}, luma);
    ASSERT_EQ(luma.size(), 1u);
    EXPECT_EQ(luma[0], c.grey);
  }
  // Two rows of two pixels with 3 bytes of padding each; the last pixel's red
  // byte lies beyond the buffer.
  const std::vector<std::uint8_t> bytes{255, 255, 255, 0, 0,   0,  0, 0, 9, 9, 9,  // row 0 + padding
                                        0,   0,   255, 0, 255, 255};               // row 1, cut
  core::Bytes luma;
  // A row takes 2 * 4 + 3 = 11 bytes, so the last pixel starts at index 15 and its red would be at
  // index 17, while the buffer ends at 16. The whole pixel becomes 0 although its blue and green
  // are 255.
  bgra_to_luma({2, 2, 11, bytes}, luma);
  EXPECT_EQ(luma, (core::Bytes{255, 0, 77, 0}));
}

}  // namespace
}  // namespace camera_scan_test
}  // namespace quorin::platform
