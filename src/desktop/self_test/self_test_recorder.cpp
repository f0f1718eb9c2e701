/*
 * Plays a video recorder from fixed data: opening starts a detached thread that sends one
 * generated preview frame, and stopping sends either the sample clip or a cancellation. The
 * preview thread does not look at the handle's flags, so its frame can still arrive after a stop.
 */
#include "desktop/self_test/self_test_recorder.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "desktop/self_test/sample_video.hpp"
#include "platform/preview_image.hpp"

namespace quorin::desktop::self_test {
namespace {

// The same width limit as the camera's own previews.
constexpr std::uint32_t kPreviewMaxWidth = 640;
constexpr std::chrono::milliseconds kPreviewDelay{100};

void deliver_preview(const std::function<void(const platform::CameraPreviewFrame&)>& on_preview) {
  std::this_thread::sleep_for(kPreviewDelay);
  // Rows have no padding: 16 * 4 = 64 bytes each, 576 for all 9.
  const std::size_t bytes_per_row = std::size_t{kPreviewWidth} * 4;
  const std::vector<std::uint8_t> pixels(bytes_per_row * kPreviewHeight, kPreviewByte);
  auto frame = platform::bgra_preview_jpeg(kPreviewWidth, kPreviewHeight, bytes_per_row, pixels, kPreviewMaxWidth);
  if (frame && on_preview) on_preview(*frame);
}

}  // namespace

void SelfTestRecorderHandle::stop(bool save) {
  // Only the first call gets past the exchange, so the destructor's stop(false) cannot report a
  // saved recording as canceled.
  if (stopped_.exchange(true)) return;
  if (save && recording_.load()) {
    const std::span<const std::uint8_t> clip = sample_video();
    // The last segment takes what is left: 3,200 bytes would go out as 1,500, 1,500 and 200.
    for (std::size_t start = 0; start < clip.size(); start += kRecorderSegmentSize) {
      const auto segment = clip.subspan(start, std::min(kRecorderSegmentSize, clip.size() - start));
      if (callbacks_.on_segment) callbacks_.on_segment(core::Bytes(segment.begin(), segment.end()));
    }
    if (callbacks_.on_finished) callbacks_.on_finished({});
    return;
  }
  if (callbacks_.on_finished) callbacks_.on_finished(std::unexpected(std::string("Recording canceled.")));
}

platform::PlatformResult<std::unique_ptr<platform::RecorderHandle>> SelfTestRecorder::open(
    platform::RecorderCallbacks callbacks) {
  // The preview thread keeps its own reference to the callback, so it may
  // outlive the handle.
  std::thread(deliver_preview, callbacks.on_preview).detach();
  return std::make_unique<SelfTestRecorderHandle>(std::move(callbacks));
}

}  // namespace quorin::desktop::self_test
