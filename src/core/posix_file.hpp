// Small POSIX file helpers shared by every durable write of the program (the
// core's media files and the platform's atomic files): an owned file
// descriptor, whole writes and exact reads that retry interrupted calls, and
// flushes to stable storage of a file and of a folder (so a rename survives a
// power cut), and sockets made close-on-exec. Errors are CoreError::Io
// carrying the system's error. Stateless; a FileDescriptor has one owner at a
// time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/bytes.hpp"
#include "core/error.hpp"

namespace quorin::core {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes the descriptor; Io when the close reports a failure (EINTR is not
  // one: Linux releases the descriptor anyway).
  [[nodiscard]] CoreResult<void> close();
  void reset();

 private:
  int fd_ = -1;
};

// Io from errno.
[[nodiscard]] CoreError last_io_error();
[[nodiscard]] CoreError io_error(int code);

// Opens `path` read-only; Io when it cannot.
[[nodiscard]] CoreResult<FileDescriptor> open_for_reading(const std::filesystem::path& path);
// The error of a path the user chose that names no regular file: a pipe, a
// device, a socket or a folder ("Not a regular file").
[[nodiscard]] std::error_code not_a_regular_file();
// Opens a file the user chose (an attachment, a video, an export to import,
// an image) read-only. The open never waits (a pipe without a writer would
// hold the caller for ever) and only a regular file is taken: anything else
// fails with Io carrying not_a_regular_file(), so no read of it can block or
// run without end, as a FIFO or /dev/zero would.
[[nodiscard]] CoreResult<FileDescriptor> open_regular_file(const std::filesystem::path& path);
// Creates or truncates `path` for reading and writing with mode 0600 (set
// explicitly, whatever the umask or an earlier file's mode).
[[nodiscard]] CoreResult<FileDescriptor> create_private_file(const std::filesystem::path& path);

// The file's length in bytes.
[[nodiscard]] CoreResult<std::uint64_t> file_length(int fd);
// Reads from the file position until end of file, but never more than `limit`
// bytes. `size_hint` is what the file claimed to hold; it may have grown since,
// or not know its size.
[[nodiscard]] CoreResult<Bytes> read_up_to(int fd, std::size_t limit, std::size_t size_hint);
[[nodiscard]] CoreResult<void> write_all(int fd, std::span<const std::uint8_t> bytes);
[[nodiscard]] CoreResult<void> write_all_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes);
// Fills `out` from `offset`; Io (end of file) when the file is shorter.
[[nodiscard]] CoreResult<void> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out);
[[nodiscard]] CoreResult<void> sync_file(int fd);
// Flushes the folder's entries, so a rename or unlink inside it is durable.
// A file system that cannot flush folders at all (EINVAL) counts as flushed:
// nothing more can make the name last there. Every durable write of the
// program (vault files through the platform's atomic files, media files)
// follows this one rule.
[[nodiscard]] CoreResult<void> sync_folder(const std::filesystem::path& folder);

// Sockets made close-on-exec from the start. The program's web processes
// (and any other child the GUI toolkit starts) inherit every descriptor not
// so marked: a socket left open in a child keeps a peer's connection alive
// and lets that child read or write it. Setting the flag after the socket is
// made leaves a moment in which a child started by another thread takes it,
// so these create it with the flag in one call.

// A new socket of `type` (SOCK_STREAM, ...); -1 with errno set when it cannot be made.
[[nodiscard]] int open_socket(int family, int type, int protocol);
// The next connection waiting on `listener`, blocking until one arrives or
// the listener is shut down; -1 with errno set on failure.
[[nodiscard]] int accept_connection(int listener);

// Marks every socket the process holds close-on-exec: for the sockets a
// library makes without the flag and never shows (libcurl's wake-up pair of
// each handle), right after the library made them.
void mark_sockets_close_on_exec();

}  // namespace quorin::core
