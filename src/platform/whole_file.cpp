/*
 * Checks for files and reads them whole through POSIX calls, growing the buffer if the size
 * reported at the start proves too small.
 */
#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorin::platform {

// Symbolic links are followed, so a link whose target is gone counts as absent.
bool file_metadata_readable(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

PlatformResult<core::SecretBytes> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(PlatformError::last_os_error());
  struct stat info {};
  std::size_t capacity = 4096;
  // The extra byte lets the end of file show without growing: 5000 bytes get room for 5001, and
  // the next read, with one byte free, returns 0. A reported size of 0 or a failed fstat keeps
  // 4096.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) capacity = static_cast<std::size_t>(info.st_size) + 1;
  // Read straight into the wiping buffer, so no plain copy is left anywhere.
  core::SecretBytes bytes = core::SecretBytes::for_overwrite(capacity);
  std::size_t used = 0;
  for (;;) {
    // Must come before the read: with no room left, read would be asked for 0 bytes and its 0
    // would pass for the end of file.
    if (used == bytes.size()) {  // the file grew while it was read
      core::SecretBytes larger = core::SecretBytes::for_overwrite(bytes.size() * 2);
      std::memcpy(larger.data(), bytes.data(), used);
      bytes = std::move(larger);
    }
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      auto error = PlatformError::last_os_error();
      ::close(fd);
      return std::unexpected(std::move(error));
    }
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.truncate(used);
  return bytes;
}

}  // namespace quorin::platform
