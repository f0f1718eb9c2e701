// Short video files made by GStreamer for the media tests: H.264 in MP4 (its
// index after its media data, as mp4mux writes it by default) or VP8 in WebM.
// Used from the test's own thread.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorin::testing {

// `folder`/`name`, made from 20 frames of a test pattern; the type follows the
// name's extension (".webm", else MP4).
inline std::filesystem::path make_video(const std::filesystem::path& folder, const std::string& name) {
  gst_init(nullptr, nullptr);
  const bool webm = name.ends_with(".webm");
  const auto path = folder / name;
  const std::string description =
      std::string("videotestsrc num-buffers=20 ! video/x-raw,width=160,height=120,framerate=10/1 ! ") +
      (webm ? "vp8enc deadline=1 ! webmmux" : "x264enc speed-preset=ultrafast ! mp4mux") + " ! filesink location=\"" +
      path.string() + "\"";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (pipeline == nullptr) return path;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* done =
      gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  EXPECT_TRUE(done != nullptr && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS);
  if (done) gst_message_unref(done);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return path;
}

}  // namespace quorin::testing
