#include "core/media/media_source.hpp"

#include <algorithm>
#include <cerrno>

namespace quorin::core {

CoreResult<void> MediaSource::read_into(std::uint64_t offset, std::span<std::uint8_t> out) {
  auto bytes = read_at(offset, out.size());
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != out.size()) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return {};
}

CoreResult<void> MediaSource::check_range(std::uint64_t, std::uint64_t) const {
  return {};
}

CoreResult<MediaFile> MediaFile::open(const std::filesystem::path& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  return MediaFile(std::move(*fd));
}

CoreResult<void> MediaFile::check_range(std::uint64_t offset, std::uint64_t length) const {
  auto size = file_length(fd_.get());
  if (!size) return std::unexpected(size.error());
  if (offset > *size || length > *size - offset) return std::unexpected(io_error(ENODATA));
  return {};
}

CoreResult<Bytes> MediaFile::read_at(std::uint64_t offset, std::uint64_t length) {
  // A damaged or hostile header can ask for far more than the file holds.
  if (auto in_file = check_range(offset, length); !in_file) return std::unexpected(in_file.error());
  Bytes out(static_cast<std::size_t>(length));
  if (auto read = read_exact_at(fd_.get(), offset, out); !read) return std::unexpected(read.error());
  return out;
}

CoreResult<void> MediaFile::read_into(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (auto in_file = check_range(offset, out.size()); !in_file) return in_file;
  return read_exact_at(fd_.get(), offset, out);
}

}  // namespace quorin::core
