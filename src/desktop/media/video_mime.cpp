#include "desktop/media/video_mime.hpp"

#include <unistd.h>

#include <array>
#include <string>

#include "core/posix_file.hpp"
#include "core/text.hpp"

namespace quorin::desktop::media_flows {
namespace {

constexpr std::string_view kMp4 = "video/mp4";
constexpr std::string_view kQuickTime = "video/quicktime";
constexpr std::string_view kWebm = "video/webm";

// The type the extension names: the text after the last dot of the file
// name, unless that dot is the name's first character.
std::optional<std::string_view> mime_of_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!core::is_valid_utf8(extension)) return std::nullopt;
  const std::string lower = core::ascii_lower(extension);
  if (lower == "mp4" || lower == "m4v") return kMp4;
  if (lower == "mov") return kQuickTime;
  if (lower == "webm") return kWebm;
  return std::nullopt;
}

// One read of up to 12 bytes, as the file's first bytes. Only a regular
// file is read: a pipe named clip.mp4 or a device must not hold the caller.
std::optional<std::string> file_head(const std::filesystem::path& path) {
  auto file = core::open_regular_file(path);
  if (!file) return std::nullopt;
  std::array<char, 12> buffer{};
  const ssize_t read = ::read(file->get(), buffer.data(), buffer.size());
  if (read < 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(read));
}

bool head_agrees(std::string_view mime, std::string_view head) {
  if (mime == kWebm) return head.size() >= 4 && head.substr(0, 4) == std::string_view("\x1A\x45\xDF\xA3", 4);
  if (head.size() < 8) return false;
  const std::string_view box = head.substr(4, 4);
  return box == "ftyp" || box == "free" || box == "mdat" || box == "moov" || box == "wide";
}

}  // namespace

std::optional<std::string_view> video_mime_for(const std::filesystem::path& path) {
  auto mime = mime_of_extension(path);
  if (!mime) return std::nullopt;
  auto head = file_head(path);
  if (!head || !head_agrees(*mime, *head)) return std::nullopt;
  return mime;
}

}  // namespace quorin::desktop::media_flows
