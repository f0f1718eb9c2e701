// SelfTestRecorder: the video recorder of the self-test, scripted so a run
// needs no camera or microphone. Each open() delivers one small grey preview
// frame about 100 ms later from a thread of its own; a handle stopped with
// save after start_recording delivers the sample clip in four segments
// (1,500 bytes each but the last) and then success; any other stop reports
// "Recording canceled.". A handle stops at most once.
//
// Threads: the recorder has no state. A handle's stop delivers its callbacks
// on the calling thread before it returns; its flags are atomics, so two
// threads stopping it together still deliver once.
#pragma once

#include <atomic>
#include <memory>

#include "platform/video_recorder.hpp"

namespace quorin::desktop::self_test {

// Size of each segment the recorder delivers (the last one is shorter).
inline constexpr std::size_t kRecorderSegmentSize = 1500;
// The preview frame: 16 x 9 BGRA pixels, every byte 40.
inline constexpr std::uint32_t kPreviewWidth = 16;
inline constexpr std::uint32_t kPreviewHeight = 9;
inline constexpr std::uint8_t kPreviewByte = 40;

class SelfTestRecorderHandle final : public platform::RecorderHandle {
 public:
  explicit SelfTestRecorderHandle(platform::RecorderCallbacks callbacks) : callbacks_(std::move(callbacks)) {}
  ~SelfTestRecorderHandle() override { stop(false); }
  void start_recording() override { recording_.store(true); }
  void stop(bool save) override;

 private:
  platform::RecorderCallbacks callbacks_;
  std::atomic<bool> recording_{false};
  std::atomic<bool> stopped_{false};
};

class SelfTestRecorder final : public platform::VideoRecorder {
 public:
  bool is_supported() override { return true; }
  platform::PlatformResult<std::unique_ptr<platform::RecorderHandle>> open(
      platform::RecorderCallbacks callbacks) override;
};

}  // namespace quorin::desktop::self_test
