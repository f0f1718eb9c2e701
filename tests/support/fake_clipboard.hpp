// A SensitiveClipboard that records the sensitive copies made through it (the
// text and how long it should stay), can be told to fail and holds what the
// test puts on it for reading (text, an image, file paths). Thread-safe.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sensitive_clipboard.hpp"

namespace quorin::testing {

class FakeClipboard final : public platform::SensitiveClipboard {
 public:
  struct Copy {
    std::string text;
    std::chrono::milliseconds clear_after{};
  };

  platform::PlatformResult<void> copy_sensitive(std::string_view text, std::chrono::milliseconds clear_after) override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(platform::PlatformError::message(*failure_));
    copies_.push_back({std::string(text), clear_after});
    return {};
  }
  void clear_if_owned() override {
    std::lock_guard lock(mutex_);
    ++clears_;
  }
  std::optional<std::string> read_text() override {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::optional<core::Bytes> read_image_bytes() override {
    std::lock_guard lock(mutex_);
    return image_;
  }
  std::vector<std::string> read_file_paths() override {
    std::lock_guard lock(mutex_);
    return files_;
  }
  // The file paths the clipboard holds for the next reads, as a file manager's copy.
  void hold_files(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    files_ = std::move(paths);
  }
  // What the clipboard holds for the next reads.
  void hold(std::optional<std::string> text, std::optional<core::Bytes> image) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    image_ = std::move(image);
  }

  void fail_with(std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  [[nodiscard]] std::vector<Copy> copies() const {
    std::lock_guard lock(mutex_);
    return copies_;
  }
  // How many times the program asked to clear what it had copied.
  [[nodiscard]] int clears() const {
    std::lock_guard lock(mutex_);
    return clears_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Copy> copies_;
  std::optional<std::string> failure_;
  int clears_ = 0;
  std::optional<std::string> text_;
  std::optional<core::Bytes> image_;
  std::vector<std::string> files_;
};

}  // namespace quorin::testing
