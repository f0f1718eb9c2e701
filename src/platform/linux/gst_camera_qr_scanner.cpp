#include "platform/linux/gst_camera_qr_scanner.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/camera_scan.hpp"
#include "platform/linux/gstreamer_init.hpp"

namespace quorin::platform {
namespace {

constexpr const char* kNoCamera = "No camera detected on this computer. Choose a QR image or paste instead.";
constexpr const char* kNoInput = "Could not attach camera input.";
constexpr const char* kNoOutput = "Could not attach video output for QR scan.";
constexpr const char* kUnavailablePrefix = "Camera unavailable: ";

// The state of one scan, shared by the handle, the appsink and the bus.
struct ScanShared : std::enable_shared_from_this<ScanShared> {
  explicit ScanShared(CameraCallbacks callbacks) : scan(std::move(callbacks), CameraScan::Clock::now()) {}

  CameraScan scan;
  std::mutex pipeline_mutex;
  GstElement* pipeline = nullptr;  // guarded by pipeline_mutex; one reference, empty once stopped
  bool teardown_pending = false;   // guarded by pipeline_mutex; a stop handed to GStreamer's thread
  std::condition_variable teardown_done;
};

using SharedRef = std::shared_ptr<ScanShared>;

void delete_shared_ref(gpointer data) {
  delete static_cast<SharedRef*>(data);
}

GstElement* take_pipeline(ScanShared& shared) {
  std::lock_guard lock(shared.pipeline_mutex);
  return std::exchange(shared.pipeline, nullptr);
}

void finish_teardown(GstElement* element, gpointer data) {
  gst_element_set_state(element, GST_STATE_NULL);
  ScanShared& shared = **static_cast<SharedRef*>(data);
  {
    std::lock_guard lock(shared.pipeline_mutex);
    shared.teardown_pending = false;
  }
  shared.teardown_done.notify_all();
}

// Stops the pipeline and drops our reference to it. From a capture callback
// the state change runs on GStreamer's thread for such calls (which holds a
// reference of its own), since it waits for the capture thread to return.
void tear_down(ScanShared& shared, GstElement* pipeline) {
  if (pipeline == nullptr) return;
  if (in_pipeline_callback()) {
    {
      std::lock_guard lock(shared.pipeline_mutex);
      shared.teardown_pending = true;
    }
    gst_element_call_async(pipeline, &finish_teardown, new SharedRef(shared.shared_from_this()), &delete_shared_ref);
  } else {
    gst_element_set_state(pipeline, GST_STATE_NULL);
  }
  gst_object_unref(pipeline);
}

// From outside the capture threads, returns once the pipeline has stopped, so
// no callback follows.
void stop_shared(ScanShared& shared) {
  shared.scan.stop();
  tear_down(shared, take_pipeline(shared));
  if (in_pipeline_callback()) return;
  std::unique_lock lock(shared.pipeline_mutex);
  shared.teardown_done.wait(lock, [&] { return !shared.teardown_pending; });
}

GstFlowReturn on_new_sample(GstAppSink* sink, gpointer data) {
  PipelineCallbackScope scope;
  ScanShared& shared = **static_cast<SharedRef*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_OK;
  std::unique_ptr<GstSample, decltype(&gst_sample_unref)> held(sample, &gst_sample_unref);
  // Frames between the decode and preview times go back untouched.
  const CameraScan::Due due = shared.scan.due(CameraScan::Clock::now());
  if (!due.any()) return GST_FLOW_OK;
  (void)with_bgra_frame(sample, [&](const BgraFrame& frame) { shared.scan.process(frame, due); });
  return GST_FLOW_OK;
}

// Errors of any element, on the thread that posts them; nothing is queued on
// the bus, since nobody reads it.
GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    PipelineCallbackScope scope;
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = kUnavailablePrefix;
    text += error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    g_free(debug);
    (*static_cast<SharedRef*>(data))->scan.report_error(text);
  }
  return GST_BUS_DROP;
}

// Source, conversion to BGRx, appsink. Failures go to on_error; the handle
// stays valid.
void begin_session(const SharedRef& shared, const CameraSourceFactory& source_factory) {
  if (shared->scan.stopped()) return;
  GstElement* source = source_factory ? source_factory() : nullptr;
  if (source == nullptr) return shared->scan.report_error(kNoCamera);

  GstElement* pipeline = gst_pipeline_new("quorin-qr-camera");
  gst_object_ref_sink(pipeline);
  gst_bin_add(GST_BIN(pipeline), source);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  for (GstElement* element : {convert, filter, sink}) {
    if (element != nullptr) gst_bin_add(GST_BIN(pipeline), element);
  }
  if (convert == nullptr || filter == nullptr || sink == nullptr) {
    gst_object_unref(pipeline);
    return shared->scan.report_error(kNoOutput);
  }
  if (!gst_element_link(source, convert)) {
    gst_object_unref(pipeline);
    return shared->scan.report_error(kNoInput);
  }
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  if (!gst_element_link_many(convert, filter, sink, nullptr)) {
    gst_object_unref(pipeline);
    return shared->scan.report_error(kNoOutput);
  }
  // One frame waits at most; late frames are dropped, as a camera's are.
  g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", TRUE, "emit-signals", FALSE, nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &on_new_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new SharedRef(shared), &delete_shared_ref);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, &on_bus_message, new SharedRef(shared), &delete_shared_ref);
  gst_object_unref(bus);

  shared->scan.set_request_teardown([raw = shared.get()] { tear_down(*raw, take_pipeline(*raw)); });
  {
    std::lock_guard lock(shared->pipeline_mutex);
    shared->pipeline = pipeline;
  }
  // A stop that came while the pipeline was being built found no pipeline to
  // stop; it is stopped here instead.
  if (shared->scan.stopped()) return tear_down(*shared, take_pipeline(*shared));
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    shared->scan.report_error(std::string(kUnavailablePrefix) + "the camera could not be started.");
  }
}

class GstCameraHandle final : public CameraQrHandle {
 public:
  explicit GstCameraHandle(SharedRef shared) : shared_(std::move(shared)) {}
  ~GstCameraHandle() override { stop(); }
  GstCameraHandle(const GstCameraHandle&) = delete;
  GstCameraHandle& operator=(const GstCameraHandle&) = delete;

  void stop() override { stop_shared(*shared_); }

 private:
  SharedRef shared_;
};

}  // namespace

GstElement* default_camera_source() {
  if (initialise_gstreamer()) return nullptr;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  GstCaps* caps = gst_caps_new_empty_simple("video/x-raw");
  gst_device_monitor_add_filter(monitor, "Video/Source", caps);
  gst_caps_unref(caps);
  GList* devices = gst_device_monitor_get_devices(monitor);
  GstElement* element = devices ? gst_device_create_element(GST_DEVICE(devices->data), nullptr) : nullptr;
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  return element;
}

CameraSourceFactory pipeline_camera_source(std::string description) {
  return [description = std::move(description)]() -> GstElement* {
    if (initialise_gstreamer()) return nullptr;
    // Only the output is ghosted: a sink pad that a decoder links later (as
    // after decodebin) must stay inside the bin.
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), FALSE, &error);
    if (bin != nullptr) gst_object_ref_sink(bin);
    if (error != nullptr) {
      g_error_free(error);
      if (bin != nullptr) gst_object_unref(bin);
      return nullptr;
    }
    if (bin == nullptr) return nullptr;
    GstPad* output = gst_bin_find_unlinked_pad(GST_BIN(bin), GST_PAD_SRC);
    if (output != nullptr) {
      gst_element_add_pad(bin, gst_ghost_pad_new("src", output));
      gst_object_unref(output);
    }
    // Handed on as GStreamer makes elements: floating, for a bin to take.
    g_object_force_floating(G_OBJECT(bin));
    return bin;
  };
}

GstCameraQrScanner::GstCameraQrScanner(CameraSourceFactory source) : source_(std::move(source)) {}

PlatformResult<std::unique_ptr<CameraQrHandle>> GstCameraQrScanner::start(CameraCallbacks callbacks) {
  if (auto failure = initialise_gstreamer()) {
    return std::unexpected(PlatformError::with_text(PlatformError::Kind::Unavailable, *failure));
  }
  auto shared = std::make_shared<ScanShared>(std::move(callbacks));
  begin_session(shared, source_);
  return std::make_unique<GstCameraHandle>(std::move(shared));
}

}  // namespace quorin::platform
