// MediaSource: the bytes of one media file as the reader sees them, and
// MediaFile, a local media file as such a source. An implementation returns
// exactly the bytes asked for or fails. A MediaFile is used by one thread at a
// time; every reader opens the file for itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/posix_file.hpp"

namespace quorin::core {

class MediaSource {
 public:
  virtual ~MediaSource() = default;
  // Exactly `length` bytes of the file from `offset`, or an error.
  [[nodiscard]] virtual CoreResult<Bytes> read_at(std::uint64_t offset, std::uint64_t length) = 0;
};

class MediaFile final : public MediaSource {
 public:
  // Io when the file cannot be opened (a missing file included).
  [[nodiscard]] static CoreResult<MediaFile> open(const std::filesystem::path& path);

  // Io when the file ends before offset + length; a range past the end is
  // refused before anything is allocated for it.
  [[nodiscard]] CoreResult<Bytes> read_at(std::uint64_t offset, std::uint64_t length) override;
  // The same into the caller's buffer (`out.size()` bytes).
  [[nodiscard]] CoreResult<void> read_into(std::uint64_t offset, std::span<std::uint8_t> out);
  [[nodiscard]] CoreResult<std::uint64_t> length() const { return file_length(fd_.get()); }
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  explicit MediaFile(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

}  // namespace quorin::core
