// Recognising video files: the extension names a video type and the file's
// first bytes agree with it. Stateless; reads at most 12 bytes of a regular
// file (a pipe or a device is never a video) without waiting; safe from any
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorin::desktop::media_flows {

// "video/mp4" (mp4, m4v), "video/quicktime" (mov) or "video/webm" (webm),
// extensions in any letter case; nothing for any other file, for a file
// whose first bytes are not of that type, or one that cannot be read.
[[nodiscard]] std::optional<std::string_view> video_mime_for(const std::filesystem::path& path);

}  // namespace quorin::desktop::media_flows
