/*
 * Runs the camera QR scanner on sources built for the test (a QR picture frozen into a stream, a
 * moving pattern, sources that cannot work) and checks what comes back through its callbacks. The
 * callbacks append to a mutex-guarded record in Reports. The test thread waits on a condition
 * variable until that record meets a condition, then examines copies of it. To show that a scan
 * has ended, a test notes a count, sleeps and compares the count again. The callbacks hold a plain
 * pointer to Reports, so Reports is declared before the handle and outlives it.
 */
#include "platform/linux/gst_camera_qr_scanner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/pairing/qr_code.hpp"
#include "support/temp_dir.hpp"

namespace quorin::platform {
namespace gst_camera_qr_scanner_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPairingText = "quorinnote-sync:v2:sync:eyJ2IjoyfQ";
// Compared in full in two places: for a source factory that returns null and for the default
// source on a computer without a camera. Both must lead to the same message.
constexpr std::string_view kNoCamera = "No camera detected on this computer. Choose a QR image or paste instead.";

// What one scan reported, from the capture's threads.
struct ScanState {
  // A list rather than a flag, so that a second delivery of the same code shows up as a second
  // entry.
  std::vector<std::string> detected;
  // Read from the steady clock while the mutex is held, so the entries never run backwards.
  std::vector<Clock::time_point> preview_times;
  std::vector<std::uint32_t> preview_widths;
  std::vector<std::string> errors;
};

class Reports {
 public:
  CameraCallbacks callbacks() {
    CameraCallbacks c;
    c.on_preview = [this](const CameraPreviewFrame& frame) {
      update([&](ScanState& s) {
        s.preview_times.push_back(Clock::now());
        s.preview_widths.push_back(frame.width);
      });
    };
    c.on_detected = [this](const std::string& text) {
      update([&](ScanState& s) { s.detected.push_back(text); });
      // Runs after update() has released the mutex: the detection is already recorded and the
      // waiting test already notified, and the hook may take other locks or destroy the handle
      // without blocking readers of the record.
      if (on_detected_hook) on_detected_hook();
    };
    c.on_error = [this](const std::string& text) { update([&](ScanState& s) { s.errors.push_back(text); }); };
    return c;
  }

  // Returns false when the limit passes and the condition still does not hold. The condition runs
  // with mutex_ held, so it must use only the state it is given; calling snapshot() or errors()
  // from it would deadlock.
  bool wait_for(const std::function<bool(const ScanState&)>& done, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(state_); });
  }

  ScanState snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::size_t detections() const { return snapshot().detected.size(); }
  std::size_t previews() const { return snapshot().preview_times.size(); }
  std::vector<std::string> errors() const { return snapshot().errors; }
  std::string first_error() const {
    auto e = errors();
    return e.empty() ? std::string() : e.front();
  }

  std::function<void()> on_detected_hook;  // set before the scan starts

 private:
  template <typename F>
  void update(F change) {
    {
      std::lock_guard lock(mutex_);
      change(state_);
    }
    // Notified after the lock is released, so the woken test thread can take the mutex at once.
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  ScanState state_;
};

// A still picture shown as a camera would show it.
std::string still_source(const std::filesystem::path& png) {
  // imagefreeze repeats the one decoded picture as a continuous stream. The same code is therefore
  // on offer in frame after frame, which is what gives a check for a single delivery its meaning.
  return "filesrc location=\"" + png.string() + "\" ! decodebin ! videoconvert ! imagefreeze";
}

std::filesystem::path write_qr_png(const quorin::testing::TempDir& dir, std::string_view text) {
  auto png = core::pairing::encode_qr_png(text, 6);
  EXPECT_TRUE(png.has_value());
  const auto path = dir / "code.png";
  // The stream is a temporary that closes at the end of this statement, so the file is complete on
  // disk before its path reaches a pipeline.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return path;
}

TEST(GstCameraQrScanner, StillPairingCodeIsDeliveredExactlyOnceAndTheScanStops) {
  quorin::testing::TempDir dir;
  GstCameraQrScanner scanner(pipeline_camera_source(still_source(write_qr_png(dir, kPairingText))));
  Reports reports;
  auto handle = scanner.start(reports.callbacks());
  ASSERT_TRUE(handle.has_value()) << handle.error().message();
  ASSERT_TRUE(reports.wait_for([](const ScanState& s) { return !s.detected.empty(); })) << reports.first_error();
  // The scan stopped itself: nothing more arrives, whatever the source still had.
  std::this_thread::sleep_for(600ms);
  // Comparing the whole list checks the text and the number of deliveries at once: a repeated
  // detection during the 600 ms would make it two entries long.
  EXPECT_EQ(reports.snapshot().detected, std::vector<std::string>{std::string(kPairingText)});
  // Counted only after the sleep above, so a preview that was still under way at the moment of
  // detection does not count as a late one.
  const std::size_t previews = reports.previews();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(reports.previews(), previews);
  EXPECT_TRUE(reports.errors().empty());
  (*handle)->stop();
  (*handle)->stop();
}

TEST(GstCameraQrScanner, PreviewsComeNoMoreOftenThanEvery80MsAndStopIsFinal) {
  // A moving test picture holds no QR code: the scan runs until stopped.
  GstCameraQrScanner scanner(pipeline_camera_source(
      "videotestsrc pattern=ball is-live=true ! capsfilter caps=video/x-raw,width=1280,height=720,framerate=60/1"));
  Reports reports;
  auto handle = scanner.start(reports.callbacks());
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(reports.wait_for([](const ScanState& s) { return s.preview_times.size() >= 16; }))
      << reports.first_error();
  (*handle)->stop();
  const std::size_t previews = reports.previews();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(reports.previews(), previews) << "no callback after stop() returned";
  // The pace itself (80 ms) is checked on a given clock in camera_scan_test.
  // Here only that the scanner keeps to it: a 60 fps source previewed frame
  // by frame would fill this span in 17 ms a frame. A preview is timed after
  // its encoding, which a loaded machine may delay; a single gap may shrink,
  // the span of all of them only by the delay of the first, which sixteen
  // previews leave 600 ms to absorb (eight left 280 ms).
  const auto times = reports.snapshot().preview_times;
  ASSERT_GE(times.size(), 16u);
  // Sixteen previews have 15 gaps. At the 80 ms pace they span about 1200 ms and the check asks
  // for 15 x 40 = 600 ms, while a preview for every frame would span only about 15 x 17 = 255 ms
  // and fail.
  EXPECT_GE(times.back() - times.front(), 40ms * static_cast<int>(times.size() - 1)) << times.size();
  // The source is 1280 pixels wide, so this also shows that previews are scaled down before they
  // are handed out.
  for (std::uint32_t width : reports.snapshot().preview_widths) EXPECT_EQ(width, 480u);
  EXPECT_EQ(reports.detections(), 0u);
  EXPECT_TRUE(reports.errors().empty());
}

TEST(GstCameraQrScanner, StopAndReleaseAreSafeFromEveryState) {
  quorin::testing::TempDir dir;
  const auto png = write_qr_png(dir, kPairingText);
  struct Case {
    std::string_view name;
    std::chrono::milliseconds run_for;
    bool release_in_detection;
  };
  const Case kCases[] = {
      {"stopped at once", 0ms, false},
      {"stopped while running", 50ms, false},
      {"released inside the detection callback", 0ms, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GstCameraQrScanner scanner(pipeline_camera_source(still_source(png)));
    Reports reports;
    std::unique_ptr<CameraQrHandle> handle;
    // The handle is touched by the test thread and, in the last case, by the capture thread inside
    // the hook. Both take this mutex before they do so.
    std::mutex handle_mutex;
    if (c.release_in_detection) {
      reports.on_detected_hook = [&] {
        std::lock_guard lock(handle_mutex);
        // Destroys the handle from within its own callback. A release that waited here for the
        // capture thread to end would be waiting for itself.
        handle.reset();  // on the capture thread
      };
    }
    auto started = scanner.start(reports.callbacks());
    ASSERT_TRUE(started.has_value());
    {
      std::lock_guard lock(handle_mutex);
      handle = std::move(*started);
    }
    if (c.release_in_detection) {
      ASSERT_TRUE(reports.wait_for([](const ScanState& s) { return !s.detected.empty(); }));
      // The wait above ends as soon as the detection is recorded, which is before the hook runs.
      // The pause gives the hook time to release the handle.
      std::this_thread::sleep_for(200ms);
      std::lock_guard lock(handle_mutex);
      EXPECT_EQ(handle, nullptr);
    } else {
      std::this_thread::sleep_for(c.run_for);
      std::lock_guard lock(handle_mutex);
      handle->stop();
      handle->stop();
      // May be 0 or 1, since the code can be found before stop() is reached. What matters is that
      // the number does not grow afterwards.
      const std::size_t detections = reports.detections();
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(reports.detections(), detections);
      handle.reset();
    }
    EXPECT_LE(reports.detections(), 1u);
    EXPECT_TRUE(reports.errors().empty());
  }
}

TEST(GstCameraQrScanner, NoCameraAndBrokenSourcesReportThroughOnError) {
  struct Case {
    std::string_view name;
    CameraSourceFactory source;
    // Only the beginning is compared, as the rest of the message depends on what went wrong. For
    // the missing camera the beginning is the whole text.
    std::string_view error_start;
  };
  const Case kCases[] = {
      {"no camera", [] { return static_cast<GstElement*>(nullptr); }, kNoCamera},
      {"missing file", pipeline_camera_source(still_source("/nonexistent/quorin-camera.png")), "Camera unavailable: "},
      {"not an image", pipeline_camera_source("filesrc location=/etc/hostname ! decodebin ! imagefreeze"),
       "Camera unavailable: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GstCameraQrScanner scanner(c.source);
    Reports reports;
    auto handle = scanner.start(reports.callbacks());
    // Starting succeeds even with a source that cannot work; the failure arrives later through
    // on_error, so callers have to handle both paths.
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(reports.wait_for([](const ScanState& s) { return !s.errors.empty(); }));
    EXPECT_TRUE(reports.errors().front().starts_with(c.error_start)) << reports.errors().front();
    (*handle)->stop();
    // Checked after stop(), so neither a follow-up failure in the pipeline nor the stop itself may
    // add a second report.
    EXPECT_EQ(reports.errors().size(), 1u);
    EXPECT_EQ(reports.detections(), 0u);
  }
}

TEST(GstCameraQrScanner, DefaultSourceOnAComputerWithoutCamera) {
  for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
    // Any entry in /dev whose name starts with "video" skips the test, since the scanner built
    // below uses its own default source and could open a real camera.
    if (entry.path().filename().string().starts_with("video")) GTEST_SKIP() << "this computer has " << entry.path();
  }
  GstCameraQrScanner scanner;
  Reports reports;
  auto handle = scanner.start(reports.callbacks());
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(reports.wait_for([](const ScanState& s) { return !s.errors.empty(); }));
  EXPECT_EQ(reports.errors().front(), kNoCamera);
}

}  // namespace
}  // namespace gst_camera_qr_scanner_test
}  // namespace quorin::platform
