#include "core/large_buffer.hpp"

#include <sys/mman.h>

#include <new>

namespace quorin::core {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

std::size_t round_up(std::size_t size, std::size_t unit) {
  return (size + unit - 1) / unit * unit;
}

}  // namespace

void LargeBufferRelease::operator()(std::uint8_t* data) const {
  if (!data) return;
  if (mapped == 0) {
    delete[] data;
  } else {
    ::munmap(data, mapped);
  }
}

LargeBuffer allocate_large_buffer(std::size_t size) {
  if (size == 0) return LargeBuffer(nullptr, LargeBufferRelease{});
  if (size < kMappedFrom) return LargeBuffer(new std::uint8_t[size], LargeBufferRelease{});
  // Map one huge page more than needed and cut the ends off, so the buffer
  // starts on a huge-page boundary.
  const std::size_t length = round_up(size, kHugePage);
  void* mapping = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  auto* raw = static_cast<std::uint8_t*>(mapping);
  auto* start = reinterpret_cast<std::uint8_t*>(round_up(reinterpret_cast<std::uintptr_t>(raw), kHugePage));
  if (start != raw) ::munmap(raw, static_cast<std::size_t>(start - raw));
  const std::size_t tail = static_cast<std::size_t>((raw + length + kHugePage) - (start + length));
  if (tail != 0) ::munmap(start + length, tail);
  // Only advice: without huge pages the buffer works the same, more slowly.
  (void)::madvise(start, length, MADV_HUGEPAGE);
  return LargeBuffer(start, LargeBufferRelease{length});
}

LargeBuffer allocate_zeroed_large_buffer(std::size_t size) {
  if (size >= kMappedFrom) return allocate_large_buffer(size);
  return LargeBuffer(size ? new std::uint8_t[size]() : nullptr, LargeBufferRelease{});
}

}  // namespace quorin::core
