/*
 * Reads byte ranges of a local file through a descriptor that the MediaFile owns, either into a
 * new buffer or into the caller's.
 */
#include "core/media/media_source.hpp"

#include <cerrno>

namespace quorin::core {

CoreResult<MediaFile> MediaFile::open(const std::filesystem::path& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  return MediaFile(std::move(*fd));
}

CoreResult<Bytes> MediaFile::read_at(std::uint64_t offset, std::uint64_t length) {
  // A damaged or hostile header can ask for far more than the file holds.
  auto size = file_length(fd_.get());
  if (!size) return std::unexpected(size.error());
  // Subtracting avoids the overflow that offset + length could have: with 100 bytes and offset 90,
  // length 10 passes and 11 fails.
  if (offset > *size || length > *size - offset) return std::unexpected(io_error(ENODATA));
  Bytes out(static_cast<std::size_t>(length));
  if (auto read = read_exact_at(fd_.get(), offset, out); !read) return std::unexpected(read.error());
  return out;
}

CoreResult<void> MediaFile::read_into(std::uint64_t offset, std::span<std::uint8_t> out) {
  return read_exact_at(fd_.get(), offset, out);
}

}  // namespace quorin::core
