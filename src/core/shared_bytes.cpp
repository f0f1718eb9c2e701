#include "core/shared_bytes.hpp"

#include <atomic>
#include <cstring>
#include <limits>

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

std::shared_ptr<SharedBytes::Buffer>* SharedBytesPool::free_buffer(std::size_t size) {
  // A kept buffer whose only owner is this pool has no reader left. One of
  // at least `size` bytes is preferred, else the largest.
  std::shared_ptr<Buffer>* found = nullptr;
  for (auto& kept : kept_) {
    if (kept.use_count() != 1) continue;
    const bool fits = kept->capacity >= size;
    if (!found || (fits && (*found)->capacity < size) || (!fits && kept->capacity > (*found)->capacity)) {
      found = &kept;
    }
  }
  // The last reader let go of its reference with release ordering; its reads
  // of the buffer come before the writes that follow.
  std::atomic_thread_fence(std::memory_order_acquire);
  return found;
}

std::span<std::uint8_t> SharedBytesPool::lend(std::size_t size) {
  lent_.reset();
  // A large enough free buffer is lent as it is, a small one is replaced.
  std::shared_ptr<Buffer>* found = free_buffer(size);
  if (found && (*found)->capacity >= size) {
    lent_ = *found;
  } else {
    auto fresh = std::make_shared<Buffer>();
    fresh->capacity = with_headroom(size);
    fresh->data = allocate_large_buffer(fresh->capacity);
    if (found) {
      *found = fresh;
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

SecretBytes SharedBytesPool::take_free() {
  std::shared_ptr<Buffer>* found = free_buffer(std::numeric_limits<std::size_t>::max());
  if (!found) return {};
  SecretBytes bytes = SecretBytes::reusing(std::move((*found)->data), (*found)->capacity);
  kept_.erase(kept_.begin() + (found - kept_.data()));
  return bytes;
}

SharedBytes SharedBytesPool::adopt(SecretBytes filled) {
  const std::size_t size = filled.size();
  auto buffer = std::make_shared<Buffer>();
  buffer->capacity = filled.capacity();
  buffer->data = filled.release_buffer();
  if (size == 0) return {};
  if (kept_.size() < kKept) {
    kept_.push_back(buffer);
  } else if (std::shared_ptr<Buffer>* found = free_buffer(0)) {
    *found = buffer;
  }
  return SharedBytes(std::shared_ptr<const Buffer>(std::move(buffer)), size);
}

void SharedBytesPool::release_free(std::size_t at_least) {
  if (lent_ && lent_->capacity >= at_least) {
    lent_.reset();
    lent_size_ = 0;
  }
  std::erase_if(
      kept_, [&](const std::shared_ptr<Buffer>& kept) { return kept.use_count() == 1 && kept->capacity >= at_least; });
}

}  // namespace quorin::core
