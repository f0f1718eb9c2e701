// The desktop preferences file's reader on arbitrary bytes: any bytes give
// preferences, and what the program writes reads back as written.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/bytes.hpp"
#include "desktop/media/desktop_prefs_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorin::desktop::read_desktop_prefs;
  const auto prefs = read_desktop_prefs(std::span<const std::uint8_t>(data, size));
  // Shown only when the file says so.
  if (prefs.show_video_previews &&
      std::string_view(reinterpret_cast<const char*>(data), size).find("true") == std::string_view::npos) {
    __builtin_trap();
  }
  const std::string_view written =
      prefs.show_video_previews ? R"({"showVideoPreviews":true})" : R"({"showVideoPreviews":false})";
  if (read_desktop_prefs(quorin::core::as_bytes(written)).show_video_previews != prefs.show_video_previews) {
    __builtin_trap();
  }
  return 0;
}
