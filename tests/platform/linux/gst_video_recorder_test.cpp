/*
 * Drives the video recorder with generated picture and sound streams and checks the order of what
 * it reports: previews once it is open, segments after start_recording, and a single outcome after
 * stop. Callbacks arrive on other threads and are gathered in Reports under a mutex, while the
 * test thread waits for a condition on that record. A saved recording is judged by its content:
 * the segments are joined in the order they came, written to one file and examined by GStreamer's
 * discoverer.
 */
#include "platform/linux/gst_video_recorder.hpp"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace quorin::platform {
namespace gst_video_recorder_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Small pictures keep the encoder cheap on a loaded machine.
constexpr const char* kTestCamera =
    "videotestsrc is-live=true pattern=ball ! capsfilter caps=video/x-raw,width=320,height=240,framerate=15/1";
// A live source produces data at the pace of the clock, so the length of the recorded sound and
// picture follows the real time the test spends recording.
constexpr const char* kTestMicrophone = "audiotestsrc is-live=true wave=sine";

// An empty factory in the second place stands for a computer without a microphone. The same helper
// builds both sources, as each is just a pipeline description.
RecorderSources test_sources(bool with_sound = true) {
  return {pipeline_camera_source(kTestCamera),
          with_sound ? pipeline_camera_source(kTestMicrophone) : CameraSourceFactory{}};
}

struct Reported {
  std::size_t previews = 0;
  std::vector<core::Bytes> segments;
  // Two layers: no value means on_finished has not come yet; otherwise the inner result is success
  // or the text explaining why nothing was kept.
  std::optional<std::expected<void, std::string>> finished;
  // Counted apart from the outcome, because a second on_finished would merely overwrite the first
  // one and go unnoticed.
  std::size_t finished_calls = 0;
  std::vector<std::string> errors;
};

class Reports {
 public:
  RecorderCallbacks callbacks() {
    RecorderCallbacks c;
    c.on_preview = [this](const CameraPreviewFrame& frame) {
      update([&](Reported& r) {
        // Frames without picture data or width are not counted, so a wait for previews also proves
        // that they have content.
        if (!frame.jpeg.empty() && frame.width > 0) ++r.previews;
      });
    };
    // Copied in order of arrival. The order matters, because the joined segments are the file.
    c.on_segment = [this](const core::Bytes& bytes) { update([&](Reported& r) { r.segments.push_back(bytes); }); };
    c.on_finished = [this](const std::expected<void, std::string>& outcome) {
      update([&](Reported& r) {
        r.finished = outcome;
        ++r.finished_calls;
      });
    };
    c.on_error = [this](const std::string& text) { update([&](Reported& r) { r.errors.push_back(text); }); };
    return c;
  }

  // The condition runs with the mutex held, so it may look only at the record passed to it. False
  // means that the limit passed first.
  bool wait_for(const std::function<bool(const Reported&)>& done, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(state_); });
  }
  Reported snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  template <typename F>
  void update(F change) {
    {
      std::lock_guard lock(mutex_);
      change(state_);
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Reported state_;
};

struct Discovered {
  double seconds = 0;
  std::string video_caps;
  std::string audio_caps;
};

// What GStreamer's discoverer makes of the file: duration and stream types.
std::optional<Discovered> discover(const std::filesystem::path& file) {
  GError* error = nullptr;
  // GStreamer must be initialized before this call; the tests that use the function begin with
  // gst_init. The discovery gives up after 20 seconds.
  GstDiscoverer* discoverer = gst_discoverer_new(20 * GST_SECOND, &error);
  if (discoverer == nullptr) return std::nullopt;
  gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
  GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
  g_free(uri);
  std::optional<Discovered> found;
  // Any result other than OK, such as a timeout or a missing decoder, leaves the return value
  // empty, which the tests treat as a file that does not play.
  if (info != nullptr && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
    Discovered d;
    // Durations are in nanoseconds. Converting to double before dividing keeps the fraction:
    // 5200000000 becomes 5.2 rather than 5.
    d.seconds = static_cast<double>(gst_discoverer_info_get_duration(info)) / GST_SECOND;
    // Describes the first stream of the list and frees the list. An empty list gives an empty
    // string, which is how a file without sound is recognized.
    auto caps_of = [](GList* streams) {
      std::string text;
      if (streams != nullptr) {
        GstCaps* caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(streams->data));
        gchar* s = gst_caps_to_string(caps);
        text = s;
        g_free(s);
        gst_caps_unref(caps);
      }
      gst_discoverer_stream_info_list_free(streams);
      return text;
    };
    d.video_caps = caps_of(gst_discoverer_info_get_video_streams(info));
    d.audio_caps = caps_of(gst_discoverer_info_get_audio_streams(info));
    found = d;
  }
  if (info != nullptr) g_object_unref(info);
  if (error != nullptr) g_error_free(error);
  g_object_unref(discoverer);
  return found;
}

std::filesystem::path write_segments(const quorin::testing::TempDir& dir, const std::vector<core::Bytes>& segments) {
  const auto path = dir / "recording.mp4";
  std::ofstream out(path, std::ios::binary);
  for (const auto& s : segments) out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
  // The stream is closed as the function returns, so the caller gets the path of a fully written
  // file.
  return path;
}

TEST(GstVideoRecorder, SavedRecordingIsOnePlayableMp4WithH264AndAac) {
  gst_init(nullptr, nullptr);
  quorin::testing::TempDir dir;
  GstVideoRecorder recorder(test_sources());
  Reports reports;
  auto handle = recorder.open(reports.callbacks());
  ASSERT_TRUE(handle.has_value()) << handle.error().message();
  // Previews flow before any recording.
  ASSERT_TRUE(reports.wait_for([](const Reported& r) { return r.previews >= 2 || !r.errors.empty(); }));
  // The wait above also ends on an error, so a recorder that cannot run fails here with its own
  // message instead of using up the 30 seconds.
  ASSERT_TRUE(reports.snapshot().errors.empty()) << reports.snapshot().errors.front();
  EXPECT_TRUE(reports.snapshot().segments.empty()) << "nothing is encoded before start_recording";

  (*handle)->start_recording();
  const auto started = Clock::now();
  // Fragments are handed out while recording, not only at the end.
  ASSERT_TRUE(reports.wait_for([](const Reported& r) { return r.segments.size() >= 3; }));
  // The recording's length is what is checked, so it runs for that long.
  std::this_thread::sleep_until(started + 5s);
  // Measured just before stop(), as the time to finish the file is not part of the recording.
  const double recorded = std::chrono::duration<double>(Clock::now() - started).count();
  (*handle)->stop(true);
  ASSERT_TRUE(reports.wait_for([](const Reported& r) { return r.finished.has_value(); }));
  // Taken once on_finished has come. The test relies on the last segments having been delivered by
  // then, since the file is built from this copy.
  const Reported r = reports.snapshot();
  ASSERT_TRUE(r.finished->has_value()) << r.finished->error();
  EXPECT_TRUE(r.errors.empty());
  (*handle)->stop(true);
  handle->reset();
  // Between the outcome and this check lie a second stop(true) and the release of the handle;
  // neither may report again.
  EXPECT_EQ(reports.snapshot().finished_calls, 1u) << "on_finished once, whatever follows";

  const auto file = write_segments(dir, r.segments);
  const auto found = discover(file);
  ASSERT_TRUE(found.has_value()) << "the segments, joined, do not make a playable file";
  EXPECT_NE(found->video_caps.find("video/x-h264"), std::string::npos) << found->video_caps;
  EXPECT_NE(found->audio_caps.find("audio/mpeg"), std::string::npos) << found->audio_caps;
  // "audio/mpeg" alone would also match MP3, which has mpegversion 1. Version 4 is what tells AAC
  // apart.
  EXPECT_NE(found->audio_caps.find("mpegversion=(int)4"), std::string::npos) << found->audio_caps;
  // A tenth either way: for 5 seconds of recording the file may last from 4.5 to 5.5 seconds.
  EXPECT_NEAR(found->seconds, recorded, recorded * 0.1);
}

TEST(GstVideoRecorder, StopsThatKeepNothingSayWhy) {
  struct Case {
    std::string_view name;
    bool start;
    bool save;
    std::string_view text;
  };
  const Case kCases[] = {
      {"saved before any recording", false, true, "Nothing was recorded."},
      {"discarded before any recording", false, false, "Recording canceled."},
      {"discarded while recording", true, false, "Recording canceled."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GstVideoRecorder recorder(test_sources());
    Reports reports;
    auto handle = recorder.open(reports.callbacks());
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(reports.wait_for([](const Reported& r) { return r.previews >= 1; }));
    if (c.start) {
      (*handle)->start_recording();
      // Waits until a segment has been handed out, so the discarding stop really has something to
      // throw away.
      ASSERT_TRUE(reports.wait_for([](const Reported& r) { return !r.segments.empty(); }));
    }
    (*handle)->stop(c.save);
    // Read after stop() has returned. The same number is expected once the handle is gone, so a
    // segment sent during shutdown would be caught.
    const std::size_t segments_at_stop = reports.snapshot().segments.size();
    ASSERT_TRUE(reports.wait_for([](const Reported& r) { return r.finished.has_value(); }));
    handle->reset();  // the pipeline has stopped: nothing can arrive later
    const Reported r = reports.snapshot();
    // Discarding counts as an unsuccessful outcome with a reason, so a caller cannot mistake it
    // for a saved recording.
    ASSERT_FALSE(r.finished->has_value());
    EXPECT_EQ(r.finished->error(), c.text);
    EXPECT_EQ(r.finished_calls, 1u);
    EXPECT_EQ(r.segments.size(), segments_at_stop) << "no segment after a discarding stop";
    EXPECT_TRUE(r.errors.empty());
  }
}

TEST(GstVideoRecorder, RecordsVideoAloneWithoutMicrophoneAndReportsMissingCamera) {
  gst_init(nullptr, nullptr);
  {
    quorin::testing::TempDir dir;
    GstVideoRecorder recorder(test_sources(/*with_sound=*/false));
    Reports reports;
    auto handle = recorder.open(reports.callbacks());
    ASSERT_TRUE(handle.has_value());
    (*handle)->start_recording();
    // Segments must also appear when there is no sound to interleave; a recorder still waiting for
    // a sound track would time out here.
    ASSERT_TRUE(reports.wait_for([](const Reported& r) { return r.segments.size() >= 2; }));
    (*handle)->stop(true);
    ASSERT_TRUE(reports.wait_for([](const Reported& r) { return r.finished.has_value(); }));
    const Reported r = reports.snapshot();
    ASSERT_TRUE(r.finished->has_value()) << r.finished->error();
    EXPECT_TRUE(r.errors.empty());
    const auto found = discover(write_segments(dir, r.segments));
    ASSERT_TRUE(found.has_value());
    EXPECT_NE(found->video_caps.find("video/x-h264"), std::string::npos);
    EXPECT_EQ(found->audio_caps, "");
  }
  {
    // A camera factory that returns null means that no camera exists. Opening still succeeds, and
    // the message comes through on_error.
    GstVideoRecorder recorder(RecorderSources{[]() -> GstElement* { return nullptr; }, {}});
    Reports reports;
    auto handle = recorder.open(reports.callbacks());
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(reports.wait_for([](const Reported& r) { return !r.errors.empty(); }));
    EXPECT_EQ(reports.snapshot().errors.front(), "No camera detected on this computer.");
    (*handle)->stop(true);
    // An error does not replace the outcome: stop() after it must still lead to on_finished, or a
    // caller waiting for the end would wait forever.
    ASSERT_TRUE(reports.wait_for([](const Reported& r) { return r.finished.has_value(); }));
    EXPECT_EQ(reports.snapshot().finished->error(), "Nothing was recorded.");
  }
}

}  // namespace
}  // namespace gst_video_recorder_test
}  // namespace quorin::platform
