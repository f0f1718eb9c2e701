#include "platform/linux/gst_video_recorder.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/gstreamer_init.hpp"
#include "platform/mp4_fragment_index.hpp"
#include "platform/preview_image.hpp"

namespace quorin::platform {
namespace gst_recorder {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNoCamera = "No camera detected on this computer.";
constexpr const char* kUnavailablePrefix = "Camera unavailable: ";
constexpr const char* kNoEncoder = "Could not configure video encoding.";
constexpr const char* kEncodingFailed = "Recording failed while encoding video.";
constexpr const char* kNothingRecorded = "Nothing was recorded.";
constexpr const char* kCanceled = "Recording canceled.";
constexpr const char* kNotFinished = "Recording could not be finished.";

// Previews are made at most this often; the other frames only feed the encoder.
constexpr auto kPreviewInterval = std::chrono::milliseconds(90);
constexpr std::uint32_t kPreviewMaxWidth = 640;
// mp4mux closes a fragment about every second; each becomes one segment.
constexpr guint kFragmentMilliseconds = 1000;
// A fragment larger than this is handed out in pieces, so memory stays bounded
// even if a fragment boundary is not recognised.
constexpr std::size_t kMaxSegmentBytes = 8u << 20;

// The state of one opened recorder, shared by the handle, the appsinks, the
// pad probes and the bus.
struct Recorder : std::enable_shared_from_this<Recorder> {
  explicit Recorder(RecorderCallbacks c) : callbacks(std::move(c)) {}

  RecorderCallbacks callbacks;

  std::mutex pipeline_mutex;
  GstElement* pipeline = nullptr;  // guarded by pipeline_mutex; one reference, empty once torn down

  std::mutex preview_mutex;
  Clock::time_point last_preview = Clock::now() - std::chrono::seconds(1);  // guarded by preview_mutex

  std::mutex segment_mutex;
  core::Bytes fragment;    // guarded by segment_mutex: the fragment being collected
  Mp4FragmentIndex index;  // guarded by segment_mutex: every fragment handed out so far

  std::atomic<bool> stopped{false};     // set once by the first stop
  std::atomic<bool> discarding{false};  // set by a discarding stop: no segment leaves from then on
  std::atomic<bool> recording{false};   // frames pass to the encoders
  std::atomic<bool> finishing{false};   // a saving stop waits for the muxer's end of stream
  std::atomic<bool> has_frame{false};   // a video frame reached the encoder
  std::atomic<bool> reported{false};    // on_finished was called
};

using RecorderRef = std::shared_ptr<Recorder>;

void delete_ref(gpointer data) {
  delete static_cast<RecorderRef*>(data);
}

Recorder& from(gpointer data) {
  return **static_cast<RecorderRef*>(data);
}

void report_finished(Recorder& r, const std::expected<void, std::string>& outcome) {
  if (r.reported.exchange(true)) return;
  if (r.callbacks.on_finished) r.callbacks.on_finished(outcome);
}

void report_error(Recorder& r, const std::string& text) {
  if (r.callbacks.on_error) r.callbacks.on_error(text);
}

GstElement* take_pipeline(Recorder& r) {
  std::lock_guard lock(r.pipeline_mutex);
  return std::exchange(r.pipeline, nullptr);
}

void set_null_async(GstElement* element, gpointer /*data*/) {
  gst_element_set_state(element, GST_STATE_NULL);
}

// Stops the pipeline and drops our reference. From a streaming thread the
// state change is handed to GStreamer's own thread for such calls, since it
// waits for the streaming threads to return.
void tear_down(Recorder& r) {
  GstElement* pipeline = take_pipeline(r);
  if (pipeline == nullptr) return;
  if (in_pipeline_callback()) {
    gst_element_call_async(pipeline, &set_null_async, nullptr, nullptr);
  } else {
    gst_element_set_state(pipeline, GST_STATE_NULL);
  }
  gst_object_unref(pipeline);
}

// Hands the collected fragment out, unless the recording is being thrown away.
void flush_fragment_locked(Recorder& r) {
  if (r.fragment.empty()) return;
  core::Bytes segment = std::exchange(r.fragment, {});
  if (!r.discarding.load() && r.callbacks.on_segment) r.callbacks.on_segment(segment);
}

bool starts_fragment(const std::uint8_t* data, std::size_t size) {
  return size >= 8 && std::memcmp(data + 4, "moof", 4) == 0;
}

GstFlowReturn on_muxed_sample(GstAppSink* sink, gpointer data) {
  PipelineCallbackScope scope;
  Recorder& r = from(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_OK;
  std::unique_ptr<GstSample, decltype(&gst_sample_unref)> held(sample, &gst_sample_unref);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
  {
    std::lock_guard lock(r.segment_mutex);
    // A new fragment closes the previous one: the first segment is the file's
    // header, each later one a whole fragment.
    if (starts_fragment(map.data, map.size) || r.fragment.size() >= kMaxSegmentBytes) flush_fragment_locked(r);
    r.index.observe({map.data, map.size});
    r.fragment.insert(r.fragment.end(), map.data, map.data + map.size);
  }
  gst_buffer_unmap(buffer, &map);
  return GST_FLOW_OK;
}

GstFlowReturn on_preview_sample(GstAppSink* sink, gpointer data) {
  PipelineCallbackScope scope;
  Recorder& r = from(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_OK;
  std::unique_ptr<GstSample, decltype(&gst_sample_unref)> held(sample, &gst_sample_unref);
  if (r.stopped.load() || !r.callbacks.on_preview) return GST_FLOW_OK;
  {
    std::lock_guard lock(r.preview_mutex);
    const auto now = Clock::now();
    if (now - r.last_preview < kPreviewInterval) return GST_FLOW_OK;
    r.last_preview = now;
  }
  std::optional<CameraPreviewFrame> preview;
  (void)with_bgra_frame(sample, [&](const BgraFrame& frame) {
    preview = bgra_preview_jpeg(frame.width, frame.height, frame.bytes_per_row, frame.bytes, kPreviewMaxWidth);
  });
  if (preview) r.callbacks.on_preview(*preview);
  return GST_FLOW_OK;
}

// Frames reach the video encoder only while a recording runs; the first one
// that passes marks the recording as having content.
GstPadProbeReturn gate_video(GstPad*, GstPadProbeInfo*, gpointer data) {
  Recorder& r = from(data);
  if (!r.recording.load() || r.discarding.load()) return GST_PAD_PROBE_DROP;
  r.has_frame.store(true);
  return GST_PAD_PROBE_OK;
}

// Sound starts with the first recorded frame, so the tracks begin together.
GstPadProbeReturn gate_audio(GstPad*, GstPadProbeInfo*, gpointer data) {
  Recorder& r = from(data);
  if (!r.recording.load() || r.discarding.load() || !r.has_frame.load()) return GST_PAD_PROBE_DROP;
  return GST_PAD_PROBE_OK;
}

std::string message_text(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  g_free(debug);
  return text;
}

// Messages of every element, on the thread that posts them; nothing is queued
// on the bus, since nobody reads it.
GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data) {
  PipelineCallbackScope scope;
  Recorder& r = from(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
    // Every sink has its end of stream: the muxer's last fragment is in. The
    // muxer cannot go back to write the length into the header, so the
    // fragment index that tells players the length and the seek points ends
    // the file.
    {
      std::lock_guard lock(r.segment_mutex);
      const core::Bytes index = r.index.mfra();
      r.fragment.insert(r.fragment.end(), index.begin(), index.end());
      flush_fragment_locked(r);
    }
    report_finished(r, {});
    tear_down(r);
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    const std::string cause = message_text(message);
    if (r.finishing.load()) {
      // A saving stop that cannot complete its file is a failure, never a
      // recording that silently lost its end.
      report_finished(r, std::unexpected(std::string(kNotFinished)));
      tear_down(r);
    } else if (!r.stopped.load()) {
      const bool was_recording = r.recording.exchange(false);
      report_error(r, was_recording ? std::string(kEncodingFailed) : std::string(kUnavailablePrefix) + cause);
    }
  }
  return GST_BUS_DROP;
}

GstElement* make(GstElement* pipeline, const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (element != nullptr) gst_bin_add(GST_BIN(pipeline), element);
  return element;
}

GstElement* make_caps_filter(GstElement* pipeline, const char* caps_text) {
  GstElement* filter = make(pipeline, "capsfilter");
  if (filter == nullptr) return nullptr;
  GstCaps* caps = gst_caps_from_string(caps_text);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  return filter;
}

void add_probe(GstElement* element, GstPadProbeCallback probe, const RecorderRef& r) {
  GstPad* pad = gst_element_get_static_pad(element, "src");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, probe, new RecorderRef(r), &delete_ref);
  gst_object_unref(pad);
}

void set_sink_callbacks(GstElement* sink, GstFlowReturn (*on_sample)(GstAppSink*, gpointer), const RecorderRef& r) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new RecorderRef(r), &delete_ref);
}

// camera → convert → tee; tee → preview (BGRx appsink, late frames dropped);
// tee → queue → gate → H.264 → mp4mux (fragments) → appsink.
bool build_video(GstElement* pipeline, GstElement* source, GstElement* mux, const RecorderRef& r) {
  GstElement* convert = make(pipeline, "videoconvert");
  GstElement* tee = make(pipeline, "tee");
  GstElement* preview_queue = make(pipeline, "queue");
  GstElement* preview_convert = make(pipeline, "videoconvert");
  GstElement* preview_caps = make_caps_filter(pipeline, "video/x-raw,format=BGRx");
  GstElement* preview_sink = make(pipeline, "appsink");
  GstElement* queue = make(pipeline, "queue");
  GstElement* encode_convert = make(pipeline, "videoconvert");
  GstElement* encode_caps = make_caps_filter(pipeline, "video/x-raw,format=I420");
  GstElement* encoder = make(pipeline, "x264enc");
  for (GstElement* e : {convert, tee, preview_queue, preview_convert, preview_caps, preview_sink, queue, encode_convert,
                        encode_caps, encoder}) {
    if (e == nullptr) return false;
  }
  g_object_set(preview_queue, "leaky", 2 /* downstream */, "max-size-buffers", 1u, nullptr);
  g_object_set(preview_sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, nullptr);
  // Frames wait here while the encoder catches up, rather than being lost.
  g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64{3} * GST_SECOND, nullptr);
  gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
  gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "veryfast");
  // A key frame every second lets a player seek to any fragment.
  g_object_set(encoder, "key-int-max", 30u, nullptr);
  set_sink_callbacks(preview_sink, &on_preview_sample, r);
  add_probe(queue, &gate_video, r);
  return gst_element_link_many(source, convert, tee, nullptr) &&
         gst_element_link_many(tee, preview_queue, preview_convert, preview_caps, preview_sink, nullptr) &&
         gst_element_link_many(tee, queue, encode_convert, encode_caps, encoder, mux, nullptr);
}

// microphone → convert → 48 kHz mono → queue → gate → AAC → mp4mux.
bool build_audio(GstElement* pipeline, GstElement* source, GstElement* mux, const RecorderRef& r) {
  GstElement* convert = make(pipeline, "audioconvert");
  GstElement* resample = make(pipeline, "audioresample");
  GstElement* caps = make_caps_filter(pipeline, "audio/x-raw,rate=48000,channels=1");
  GstElement* queue = make(pipeline, "queue");
  GstElement* encoder = make(pipeline, "avenc_aac");
  for (GstElement* e : {convert, resample, caps, queue, encoder}) {
    if (e == nullptr) return false;
  }
  g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64{3} * GST_SECOND, nullptr);
  g_object_set(encoder, "bitrate", 96000, nullptr);
  add_probe(queue, &gate_audio, r);
  return gst_element_link_many(source, convert, resample, caps, queue, encoder, mux, nullptr);
}

void begin(const RecorderRef& r, const RecorderSources& sources) {
  GstElement* video = sources.video ? sources.video() : nullptr;
  if (video == nullptr) return report_error(*r, kNoCamera);

  GstElement* pipeline = gst_pipeline_new("quorin-recorder");
  gst_object_ref_sink(pipeline);
  gst_bin_add(GST_BIN(pipeline), video);
  GstElement* mux = make(pipeline, "mp4mux");
  GstElement* sink = make(pipeline, "appsink");
  if (mux == nullptr || sink == nullptr || !build_video(pipeline, video, mux, r)) {
    gst_object_unref(pipeline);
    return report_error(*r, kNoEncoder);
  }
  // Sound is optional: a microphone that cannot be attached leaves the
  // recording with video only.
  if (GstElement* audio = sources.audio ? sources.audio() : nullptr) {
    gst_bin_add(GST_BIN(pipeline), audio);
    if (!build_audio(pipeline, audio, mux, r)) {
      gst_object_unref(pipeline);
      return report_error(*r, kNoEncoder);
    }
  }
  g_object_set(mux, "fragment-duration", kFragmentMilliseconds, "streamable", TRUE, nullptr);
  // Nothing reaches this sink until a recording starts, so it must not hold
  // the pipeline's start back waiting for a first buffer.
  g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 0u, "drop", FALSE, nullptr);
  set_sink_callbacks(sink, &on_muxed_sample, r);
  if (!gst_element_link(mux, sink)) {
    gst_object_unref(pipeline);
    return report_error(*r, kNoEncoder);
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, &on_bus_message, new RecorderRef(r), &delete_ref);
  gst_object_unref(bus);
  {
    std::lock_guard lock(r->pipeline_mutex);
    r->pipeline = pipeline;
  }
  // A stop that came while the pipeline was built found nothing to stop.
  if (r->stopped.load()) return tear_down(*r);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    report_error(*r, std::string(kUnavailablePrefix) + "the camera could not be started.");
  }
}

void stop_recorder(Recorder& r, bool save) {
  if (r.stopped.exchange(true)) return;
  if (!save) r.discarding.store(true);
  if (!save || !r.has_frame.load()) {
    tear_down(r);
    report_finished(r, std::unexpected(std::string(save ? kNothingRecorded : kCanceled)));
    return;
  }
  r.finishing.store(true);
  GstElement* pipeline = nullptr;
  {
    std::lock_guard lock(r.pipeline_mutex);
    if (r.pipeline != nullptr) pipeline = GST_ELEMENT(gst_object_ref(r.pipeline));
  }
  if (pipeline == nullptr) {
    report_finished(r, std::unexpected(std::string(kNotFinished)));
    return;
  }
  // The end of stream runs through both encoders and the muxer, which closes
  // its last fragment; the bus reports it once every sink has it.
  if (!gst_element_send_event(pipeline, gst_event_new_eos())) {
    report_finished(r, std::unexpected(std::string(kNotFinished)));
    tear_down(r);
  }
  gst_object_unref(pipeline);
}

class GstRecorderHandle final : public RecorderHandle {
 public:
  explicit GstRecorderHandle(RecorderRef r) : r_(std::move(r)) {}
  ~GstRecorderHandle() override { stop(false); }
  GstRecorderHandle(const GstRecorderHandle&) = delete;
  GstRecorderHandle& operator=(const GstRecorderHandle&) = delete;

  void start_recording() override {
    if (!r_->stopped.load()) r_->recording.store(true);
  }
  void stop(bool save) override { stop_recorder(*r_, save); }

 private:
  RecorderRef r_;
};

// PulseAudio's source, when a server answers here.
GstElement* default_microphone() {
  if (initialise_gstreamer()) return nullptr;
  GstElement* source = gst_element_factory_make("pulsesrc", nullptr);
  if (source == nullptr) return nullptr;
  gst_object_ref_sink(source);
  const bool usable = gst_element_set_state(source, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  gst_element_set_state(source, GST_STATE_NULL);
  if (!usable) {
    gst_object_unref(source);
    return nullptr;
  }
  // Handed on as GStreamer makes elements: floating, for a bin to take.
  g_object_force_floating(G_OBJECT(source));
  return source;
}

}  // namespace
}  // namespace gst_recorder

RecorderSources default_recorder_sources() {
  return {default_camera_source, gst_recorder::default_microphone};
}

GstVideoRecorder::GstVideoRecorder(RecorderSources sources) : sources_(std::move(sources)) {}

PlatformResult<std::unique_ptr<RecorderHandle>> GstVideoRecorder::open(RecorderCallbacks callbacks) {
  if (auto failure = initialise_gstreamer()) {
    return std::unexpected(PlatformError::with_text(PlatformError::Kind::Unavailable, *failure));
  }
  auto recorder = std::make_shared<gst_recorder::Recorder>(std::move(callbacks));
  gst_recorder::begin(recorder, sources_);
  return std::make_unique<gst_recorder::GstRecorderHandle>(std::move(recorder));
}

}  // namespace quorin::platform
