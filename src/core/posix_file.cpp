/*
 * Wraps Linux file and socket calls so that failures come back as CoreError values carrying the
 * errno code, except for the socket helpers, which hand back raw descriptors. Files are opened
 * into a FileDescriptor that owns the number, while the read, write and sync helpers borrow a
 * plain int and leave closing to its owner. Transfers loop over short counts and interrupted
 * calls. For a new file to last through a crash, its data needs sync_file and its name needs
 * sync_folder on the containing folder.
 */
#include "core/posix_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace quorin::core {
namespace {

// Linux moves at most this much in one read or write call.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
// Whole-file reads start with a buffer of at least this size and double until the cap.
constexpr std::size_t kInitialReadSize = 64 * 1024;

}  // namespace

// Closes the descriptor held so far, then takes over the other's and leaves that one empty, so
// exactly one object closes each number. Without the self-check, reset would close the very
// descriptor being moved.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

CoreResult<void> FileDescriptor::close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Cleared before the call so that neither a failure nor the later reset closes the number twice;
  // by then another thread may have been given it.
  fd_ = -1;
  // Linux has released the descriptor even when close reports EINTR, so that counts as success and
  // is not retried.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_io_error());
  return {};
}

// Drops any error from close; use close() where a late write error must be noticed.
void FileDescriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Reads errno, so it must run straight after the failing call, before another call can overwrite
// it. In the return statements here it is evaluated before a local FileDescriptor closes.
CoreError last_io_error() {
  return io_error(errno);
}

CoreError io_error(int code) {
  return CoreError::io(std::error_code(code, std::system_category()));
}

CoreResult<FileDescriptor> open_for_reading(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(last_io_error());
  return file;
}

namespace {

class FileKindCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "quorin.file-kind"; }
  [[nodiscard]] std::string message(int) const override { return "Not a regular file"; }
};

}  // namespace

// Error codes compare their category by address, hence the single static instance. The value 1 is
// non-zero so that the code tests as an error.
std::error_code not_a_regular_file() {
  static const FileKindCategory kCategory;
  return {1, kCategory};
}

// The kind is checked on the open descriptor, not the path, so the file examined is the file
// returned even if the path is replaced meanwhile. O_NONBLOCK keeps the open from waiting on a
// FIFO without a writer, and O_NOCTTY keeps a terminal from becoming the controlling one.
CoreResult<FileDescriptor> open_regular_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return std::unexpected(last_io_error());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_io_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(CoreError::io(not_a_regular_file()));
  // Reads of a regular file block as they should.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_io_error());
  return file;
}

CoreResult<FileDescriptor> create_private_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!file.valid()) return std::unexpected(last_io_error());
  // The mode given to open applies only to a newly created file and is narrowed by the umask; this
  // sets owner read and write on an existing file too.
  if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) return std::unexpected(last_io_error());
  return file;
}

CoreResult<std::uint64_t> file_length(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_io_error());
  return static_cast<std::uint64_t>(info.st_size);
}

// Reads from the current position to the end or to `limit` bytes, whichever comes first. Reaching
// the limit is not an error, so a result of exactly `limit` bytes may be cut short; a limit of 0
// gives an empty result without reading.
CoreResult<Bytes> read_up_to(int fd, std::size_t limit, std::size_t size_hint) {
  // The extra byte leaves room to see the end without growing: a hint of 100,000 gives 100,001
  // bytes, so after 100,000 are read the next call can return 0.
  Bytes buffer(std::min(limit, std::max(size_hint + 1, kInitialReadSize)));
  std::size_t used = 0;
  for (;;) {
    if (used == buffer.size()) {
      if (buffer.size() == limit) break;
      buffer.resize(std::min(limit, buffer.size() * 2));
    }
    const ssize_t got = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_io_error());
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  buffer.resize(used);
  return buffer;
}

CoreResult<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kMaxTransfer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_io_error());
    }
    // No progress on a non-empty span is reported as EIO; looping again might never end.
    if (n == 0) return std::unexpected(io_error(EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Leaves the descriptor's file position alone. After an error, the parts already written stay in
// the file.
CoreResult<void> write_all_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), std::min(bytes.size(), kMaxTransfer), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_io_error());
    }
    if (n == 0) return std::unexpected(io_error(EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

CoreResult<void> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  // Written as a subtraction so the check itself cannot wrap; it keeps offset plus length within a
  // signed 64-bit file offset.
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - out.size()) return std::unexpected(io_error(EINVAL));
  while (!out.empty()) {
    const ssize_t n = ::pread(fd, out.data(), std::min(out.size(), kMaxTransfer), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_io_error());
    }
    // The file ended before the bytes asked for.
    if (n == 0) return std::unexpected(io_error(ENODATA));
    out = out.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

CoreResult<void> sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(last_io_error());
  }
  return {};
}

CoreResult<void> sync_folder(const std::filesystem::path& folder) {
  // A path holding a NUL byte would be cut short by the system call; refuse it
  // rather than flush a different folder.
  if (folder.native().find('\0') != std::string::npos) return std::unexpected(io_error(EINVAL));
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::unexpected(last_io_error());
  auto synced = sync_file(dir.get());
  // EINVAL: a file system that cannot flush folders at all; there is nothing
  // more this process can do for the name to last.
  if (!synced && synced.error().io_code().value() == EINVAL) return {};
  return synced;
}

// The flag is set as the socket is created, leaving no moment in which another thread's fork and
// exec could inherit it. Returns -1 with errno set on failure; the caller owns the descriptor.
int open_socket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int accept_connection(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Best effort, for sockets opened without the flag: when the folder cannot be opened, nothing
// changes.
void mark_sockets_close_on_exec() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return;
  while (const dirent* entry = ::readdir(folder)) {
    int fd = -1;
    const std::string_view name(entry->d_name);
    // "." and ".." do not parse as numbers and are skipped, as are the standard streams 0 to 2,
    // which a child process is meant to inherit.
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc() || fd <= 2) continue;
    if (fd == ::dirfd(folder)) continue;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(folder);
}

}  // namespace quorin::core
