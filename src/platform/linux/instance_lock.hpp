// One running program per data folder. Two copies of the program on one vault
// each save the notebook they hold in memory over the file, so whatever the
// other copy saved in between is lost; the second copy to start must not open
// the vault at all. The lock is the kernel's (flock on a file in the folder):
// it ends with the process however that ends, so a crash or a kill never
// leaves a stale lock behind. One owner; not for use from several threads.
#pragma once

#include <filesystem>
#include <utility>

#include "core/posix_file.hpp"
#include "platform/platform_error.hpp"

namespace quorin::platform {

class InstanceLock {
 public:
  // The lock file inside the data folder. It is left in place on exit:
  // removing it would let a starting copy lock a file already unlinked.
  static constexpr const char* kFileName = "instance.lock";

  // Takes the folder's lock, creating the folder and the file as needed.
  // Fails with Unavailable while another process (or another InstanceLock in
  // this one) holds it, and with Io when the file cannot be opened or locked.
  [[nodiscard]] static PlatformResult<InstanceLock> acquire(const std::filesystem::path& data_dir);

 private:
  explicit InstanceLock(core::FileDescriptor file) : file_(std::move(file)) {}
  // Closing the only descriptor of the open file releases its lock.
  core::FileDescriptor file_;
};

}  // namespace quorin::platform
