// TempDir: a fresh folder of its own under the system's temporary folder,
// removed with everything in it when the value goes away; and small helpers
// to put and read whole files in it. Every test that needs a folder on disk
// takes one here, so no two tests (or two runs at once) share a folder.
//
// One TempDir per test or fixture; not shared between threads.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <optional>
#include <string>
#include <system_error>

namespace quorin::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quorin-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      // Without a folder of its own a test would write wherever a relative path points.
      std::perror("TempDir: mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// What an open stream holds from where it stands to its end, in one read of
// the size the stream reports: the tests read vault files of up to 128 MB,
// which a character at a time takes seconds in the sanitized build. A stream
// that cannot seek (a pipe) is read in pieces instead. Empty when nothing
// could be read.
inline std::string rest_of(std::istream& in) {
  std::string contents;
  const auto start = in.tellg();
  if (start != std::istream::pos_type(-1) && in.seekg(0, std::ios::end)) {
    const auto end = in.tellg();
    in.seekg(start);
    if (end != std::istream::pos_type(-1) && end > start) contents.resize(static_cast<std::size_t>(end - start));
  }
  in.clear();
  in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
  contents.resize(static_cast<std::size_t>(in.gcount()));
  char piece[65536];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) contents.append(piece, static_cast<std::size_t>(in.gcount()));
  return contents;
}

// The whole contents of `path`, or nothing when it cannot be read as a file.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return rest_of(in);
}

inline void put_file(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

}  // namespace quorin::testing
