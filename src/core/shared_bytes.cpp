#include "core/shared_bytes.hpp"

#include <atomic>
#include <cstring>

namespace quorin::core {
namespace {

// Room for a payload that grew a little since the buffer was made; pages of
// the headroom that are never written are never touched either.
std::size_t with_headroom(std::size_t size) {
  return size + size / 8;
}

}  // namespace

SharedBytes::SharedBytes(std::span<const std::uint8_t> bytes) : size_(bytes.size()) {
  if (bytes.empty()) return;
  auto buffer = std::make_shared<Buffer>();
  buffer->data = allocate_large_buffer(bytes.size());
  buffer->capacity = bytes.size();
  std::memcpy(buffer->data.get(), bytes.data(), bytes.size());
  buffer_ = std::move(buffer);
}

bool operator==(const SharedBytes& a, const SharedBytes& b) {
  if (a.size_ != b.size_) return false;
  return a.buffer_ == b.buffer_ || a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0;
}

std::span<std::uint8_t> SharedBytesPool::lend(std::size_t size) {
  lent_.reset();
  // A kept buffer whose only owner is this pool has no reader left: a large
  // enough one is lent as it is, a small one is replaced.
  std::shared_ptr<Buffer>* free_buffer = nullptr;
  for (auto& kept : kept_) {
    if (kept.use_count() != 1) continue;
    if (!free_buffer || kept->capacity >= size) free_buffer = &kept;
  }
  // The last reader let go of its reference with release ordering; its reads
  // of the buffer come before the writes that follow the lend.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (free_buffer && (*free_buffer)->capacity >= size) {
    lent_ = *free_buffer;
  } else {
    auto fresh = std::make_shared<Buffer>();
    fresh->capacity = with_headroom(size);
    fresh->data = allocate_large_buffer(fresh->capacity);
    if (free_buffer) {
      *free_buffer = fresh;
    } else if (kept_.size() < kKept) {
      kept_.push_back(fresh);
    }
    lent_ = std::move(fresh);
  }
  lent_size_ = size;
  return {lent_->data.get(), size};
}

SharedBytes SharedBytesPool::share(std::size_t size) {
  if (!lent_ || size == 0) {
    lent_.reset();
    return {};
  }
  SharedBytes shared(std::shared_ptr<const Buffer>(std::move(lent_)), std::min(size, lent_size_));
  lent_size_ = 0;
  return shared;
}

}  // namespace quorin::core
