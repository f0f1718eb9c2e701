// GStreamer's one initialisation for the process, shared by the camera QR
// scanner and the video recorder.
//
// Threads: any; the first call initialises, later ones return its outcome.
#pragma once

#include <optional>
#include <string>

namespace quorin::platform {

// Nothing when GStreamer is ready, else the text of why it could not start.
[[nodiscard]] std::optional<std::string> initialise_gstreamer();

}  // namespace quorin::platform
