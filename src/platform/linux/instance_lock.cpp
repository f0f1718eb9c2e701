/*
 * Makes the folder, opens the lock file in it and tries a non-blocking flock; the descriptor then
 * moves into the returned object, which holds the lock while it lives.
 */
#include "platform/linux/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quorin::platform {

PlatformResult<InstanceLock> InstanceLock::acquire(const std::filesystem::path& data_dir) {
  std::error_code created;
  std::filesystem::create_directories(data_dir, created);
  if (created) return std::unexpected(PlatformError::io(created));
  const std::filesystem::path path = data_dir / kFileName;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(PlatformError::last_os_error());
  // Owned from here on, so the failure returns below close the descriptor as well.
  core::FileDescriptor file(fd);
  int locked = -1;
  do {
    locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Copied at once, since building an error may change errno. EWOULDBLOCK means another open of
    // the file holds the lock.
    const int error = errno;
    if (error == EWOULDBLOCK) {
      return std::unexpected(
          PlatformError::with_text(PlatformError::Kind::Unavailable, "QuorinNote is already running."));
    }
    return std::unexpected(PlatformError::io(std::error_code(error, std::generic_category())));
  }
  return InstanceLock(std::move(file));
}

}  // namespace quorin::platform
