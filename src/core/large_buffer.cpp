#include "core/large_buffer.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace quorin::core {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
// Released mappings kept for reuse: a few, up to this many bytes in all.
constexpr std::size_t kKeptMappings = 4;
constexpr std::size_t kKeptBytes = std::size_t{128} << 20;

std::size_t round_up(std::size_t size, std::size_t unit) {
  return (size + unit - 1) / unit * unit;
}

struct Mapping {
  std::uint8_t* start = nullptr;
  std::size_t length = 0;
};

// Mappings released and kept, most recent last. Opening or saving a vault
// takes the same few sizes again and again; a kept mapping is written again
// without a page fault or the kernel's zero-fill. (Marking kept pages free
// for the kernel to take made every reuse split and fault its huge pages.)
class KeptMappings {
 public:
  // A kept mapping of at least `length` bytes and not much more, or nothing.
  std::optional<Mapping> take(std::size_t length) {
    std::lock_guard lock(mutex_);
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->length >= length && it->length <= 2 * length + kHugePage &&
          (best == kept_.end() || it->length < best->length)) {
        best = it;
      }
    }
    if (best == kept_.end()) return std::nullopt;
    const Mapping found = *best;
    bytes_ -= found.length;
    kept_.erase(best);
    return found;
  }

  std::size_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

  void release_all() {
    std::vector<Mapping> released;
    {
      std::lock_guard lock(mutex_);
      released.swap(kept_);
      bytes_ = 0;
    }
    for (const Mapping& mapping : released) release(mapping);
  }

  void give_back(Mapping mapping) {
    if (mapping.length > kKeptBytes) return release(mapping);
    std::vector<Mapping> evicted;
    {
      std::lock_guard lock(mutex_);
      kept_.push_back(mapping);
      bytes_ += mapping.length;
      while (kept_.size() > kKeptMappings || bytes_ > kKeptBytes) {
        evicted.push_back(kept_.front());
        bytes_ -= kept_.front().length;
        kept_.erase(kept_.begin());
      }
    }
    for (const Mapping& old : evicted) release(old);
  }

 private:
  static void release(Mapping mapping) { ::munmap(mapping.start, mapping.length); }

  std::mutex mutex_;
  std::vector<Mapping> kept_;  // guarded by mutex_
  std::size_t bytes_ = 0;      // guarded by mutex_
};

KeptMappings& kept_mappings() {
  static KeptMappings* const kKept = new KeptMappings();  // never destroyed: buffers may outlive static destruction
  return *kKept;
}

// A new mapping of `length` bytes (a multiple of the huge page) that starts on
// a huge-page boundary: one huge page more is mapped and the ends are cut off.
Mapping map_fresh(std::size_t length) {
  void* mapping = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  auto* raw = static_cast<std::uint8_t*>(mapping);
  auto* start = reinterpret_cast<std::uint8_t*>(round_up(reinterpret_cast<std::uintptr_t>(raw), kHugePage));
  if (start != raw) ::munmap(raw, static_cast<std::size_t>(start - raw));
  const std::size_t tail = static_cast<std::size_t>((raw + length + kHugePage) - (start + length));
  if (tail != 0) ::munmap(start + length, tail);
  // Only advice: without huge pages the buffer works the same, more slowly.
  // A huge page is faulted in whole however little of it is written, so a
  // buffer of a few megabytes would hold up to twice what it is filled with;
  // only large ones take them, where that rounding is small.
  if (length >= kHugePageBuffersFrom) (void)::madvise(start, length, MADV_HUGEPAGE);
  return {start, length};
}

std::atomic<std::size_t> handed_out{0};

// A mapping for `size` bytes, and whether it is fresh (all zeros).
std::pair<Mapping, bool> map_for(std::size_t size) {
  handed_out.fetch_add(1, std::memory_order_relaxed);
  const std::size_t length = round_up(size, kHugePage);
  if (auto kept = kept_mappings().take(length)) return {*kept, false};
  return {map_fresh(length), true};
}

}  // namespace

void LargeBufferRelease::operator()(std::uint8_t* data) const {
  if (!data) return;
  if (mapped == 0) {
    delete[] data;
  } else if (keep) {
    kept_mappings().give_back({data, mapped});
  } else {
    ::munmap(data, mapped);
  }
}

LargeBuffer allocate_large_buffer(std::size_t size) {
  if (size == 0) return LargeBuffer(nullptr, LargeBufferRelease{});
  if (size < kMappedFrom) return LargeBuffer(new std::uint8_t[size], LargeBufferRelease{});
  const Mapping mapping = map_for(size).first;
  return LargeBuffer(mapping.start, LargeBufferRelease{mapping.length});
}

LargeBuffer allocate_zeroed_large_buffer(std::size_t size) {
  if (size < kMappedFrom) return LargeBuffer(size ? new std::uint8_t[size]() : nullptr, LargeBufferRelease{});
  const auto [mapping, fresh] = map_for(size);
  if (!fresh) std::memset(mapping.start, 0, size);
  return LargeBuffer(mapping.start, LargeBufferRelease{mapping.length});
}

LargeBuffer allocate_one_off_large_buffer(std::size_t size) {
  LargeBuffer buffer = allocate_large_buffer(size);
  buffer.get_deleter().keep = false;
  return buffer;
}

std::size_t large_buffers_handed_out() {
  return handed_out.load(std::memory_order_relaxed);
}

std::size_t kept_large_buffer_bytes() {
  return kept_mappings().bytes();
}

void release_kept_large_buffers() {
  kept_mappings().release_all();
}

}  // namespace quorin::core
