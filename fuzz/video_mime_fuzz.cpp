// Recognising a video file on arbitrary names and contents: the first byte
// picks a file name (any bytes after a separator), the rest is the file's
// contents. A type comes back only for a name ending in a video extension
// whose first bytes are that type's, and a pipe of the same name is never
// waited on.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "desktop/media/video_mime.hpp"

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path made = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorin-video-mime-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return made;
}

constexpr std::string_view kNames[] = {"a.mp4", "a.MP4", "a.m4v",  "a.mov", "a.MoV",    "a.webm", "a.avi",
                                       ".mp4",  "mp4",   "a.mp4.", "a.",    "a.mp\xff", "b.WEBM", "c.tar.mov"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string name(kNames[data[0] % std::size(kNames)]);
  const std::string_view contents(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto path = folder() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(contents.data(), static_cast<std::streamsize>(contents.size()));
  const auto mime = quorin::desktop::media_flows::video_mime_for(path);
  if (mime) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) __builtin_trap();
    std::string lower = name.substr(dot + 1);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool webm = lower == "webm";
    if (webm != (*mime == "video/webm")) __builtin_trap();
    if (!webm && lower != "mp4" && lower != "m4v" && lower != "mov") __builtin_trap();
    if (webm && !contents.starts_with(std::string_view("\x1A\x45\xDF\xA3", 4))) __builtin_trap();
    if (!webm) {
      const std::string_view box = contents.size() >= 8 ? contents.substr(4, 4) : std::string_view();
      if (box != "ftyp" && box != "free" && box != "mdat" && box != "moov" && box != "wide") __builtin_trap();
    }
  }
  std::filesystem::remove(path);
  // The same name as a pipe without a writer: answered at once, as no video.
  if (::mkfifo(path.c_str(), 0600) == 0) {
    if (quorin::desktop::media_flows::video_mime_for(path)) __builtin_trap();
    std::filesystem::remove(path);
  }
  return 0;
}
