// A fresh folder under the system's temporary folder, removed with its
// contents when the object is released. One owner; not synchronised.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace quorin::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quorin-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorin::test
