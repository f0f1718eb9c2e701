// SensitiveClipboard: copies of sensitive values (recovery phrases, keys) that
// are marked concealed and cleared after a while if still on the clipboard,
// and the clipboard reads the pairing flows use. Shared by all threads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "platform/platform_error.hpp"

namespace quorin::platform {

class SensitiveClipboard {
 public:
  virtual ~SensitiveClipboard() = default;
  // Puts `text` on the clipboard, cleared after `clear_after` if still there.
  [[nodiscard]] virtual PlatformResult<void> copy_sensitive(std::string_view text,
                                                            std::chrono::milliseconds clear_after) = 0;
  // Clears the clipboard now if it still holds the last sensitive value.
  virtual void clear_if_owned() = 0;
  [[nodiscard]] virtual std::optional<std::string> read_text() = 0;
  // PNG image bytes on the clipboard, or nothing.
  [[nodiscard]] virtual std::optional<core::Bytes> read_image_bytes() = 0;
  // Local file paths on the clipboard, possibly none.
  [[nodiscard]] virtual std::vector<std::string> read_file_paths() { return {}; }
};

}  // namespace quorin::platform
