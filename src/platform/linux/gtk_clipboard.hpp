// GtkSensitiveClipboard: sensitive copies on the GTK clipboard, marked for
// clipboard managers as secrets not to record, and cleared after a while by a
// background thread if the clipboard still holds that very copy; also the
// clipboard reads of the pairing and media flows. Create it on the GTK main
// thread after GTK is initialised; then any thread may call it. GTK itself is
// touched on the main thread only: other threads queue the work there.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/gtk_main_thread.hpp"
#include "platform/sensitive_clipboard.hpp"

namespace quorin::platform {

class GtkSensitiveClipboard final : public SensitiveClipboard {
 public:
  // Starts the clearing thread; without it copies still work but are never
  // cleared on their own.
  GtkSensitiveClipboard();
  // Stops the clearing thread and waits for it; a pending copy stays.
  ~GtkSensitiveClipboard() override;
  GtkSensitiveClipboard(const GtkSensitiveClipboard&) = delete;
  GtkSensitiveClipboard& operator=(const GtkSensitiveClipboard&) = delete;

  PlatformResult<void> copy_sensitive(std::string_view text, std::chrono::milliseconds clear_after) override;
  void clear_if_owned() override;
  std::optional<std::string> read_text() override;
  // Only "image/png" is read; other image types count as no image.
  std::optional<core::Bytes> read_image_bytes() override;
  // The first file of a "text/uri-list", if it is a local file.
  std::vector<std::string> read_file_paths() override;

  // The shared parts; defined in the source file.
  struct Timer;
  struct Ownership;

 private:
  GtkMainThread main_thread_;
  std::shared_ptr<Timer> timer_;
  std::shared_ptr<Ownership> ownership_;  // read and written on the main thread only
  std::thread worker_;
};

// The local path a "file:" URI names: its host absent or "localhost", its
// percent escapes decoded. Nothing for other schemes, hosts or malformed URIs.
[[nodiscard]] std::optional<std::string> local_path_from_file_uri(std::string_view uri);

}  // namespace quorin::platform
