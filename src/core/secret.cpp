/*
 * Holds secret bytes in one owned buffer, tracked by a used size and a capacity, and wipes the
 * used part before the memory is freed or replaced. Construction, growth and moves keep those
 * three fields in step, since the size alone decides what gets wiped. Growth goes through reserve,
 * except in resize_for_overwrite, which drops the old contents first. A buffer handed out by
 * release_buffer leaves this cycle unwiped.
 */
#include "core/secret.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace quorin::core {

SecretBytes::SecretBytes(std::size_t size) : data_(allocate_large_buffer(size)), size_(size), capacity_(size) {
  if (size) std::memset(data_.get(), 0, size);
}

SecretBytes SecretBytes::for_overwrite(std::size_t size) {
  SecretBytes bytes;
  bytes.reserve(size);
  // Set only after reserve, which copies size_ bytes out of the old buffer; here there is none
  // yet.
  bytes.size_ = size;
  return bytes;
}

SecretBytes SecretBytes::reusing(LargeBuffer buffer, std::size_t capacity) {
  SecretBytes bytes;
  bytes.data_ = std::move(buffer);
  // A null buffer counts as no capacity, so the first append allocates instead of writing through
  // null.
  bytes.capacity_ = bytes.data_ ? capacity : 0;
  return bytes;
}

LargeBuffer SecretBytes::release_buffer() {
  size_ = 0;
  capacity_ = 0;
  return std::move(data_);
}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : SecretBytes(for_overwrite(bytes.size())) {
  if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

SecretBytes::SecretBytes(std::string_view text)
    : SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {}

SecretBytes::~SecretBytes() {
  wipe_and_free();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
  other.size_ = 0;
  other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old bytes must be wiped before data_ is replaced, which would free them as they are. The
    // self-check above keeps an object from wiping itself.
    wipe_and_free();
    data_ = std::move(other.data_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

// Bytes past size_ never hold data: truncate wipes what it cuts off. So only
// size_ bytes are wiped, and pages of unused capacity are never touched.
void SecretBytes::wipe_and_free() {
  if (data_ && size_) OPENSSL_cleanse(data_.get(), size_);
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

void SecretBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  LargeBuffer fresh = allocate_large_buffer(capacity);
  if (size_) {
    std::memcpy(fresh.get(), data_.get(), size_);
    OPENSSL_cleanse(data_.get(), size_);
  }
  data_ = std::move(fresh);
  capacity_ = capacity;
}

void SecretBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // Doubling keeps repeated small appends from copying each time: with 60 of 64 bytes used, adding
  // 10 needs 70 and reserves 128.
  if (size_ + bytes.size() > capacity_) reserve(std::max(size_ + bytes.size(), capacity_ * 2));
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretBytes::append(std::string_view text) {
  append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SecretBytes::truncate(std::size_t size) {
  if (size >= size_) return;
  OPENSSL_cleanse(data_.get() + size, size_ - size);
  size_ = size;
}

std::uint8_t* SecretBytes::append_space(std::size_t count) {
  if (size_ + count > capacity_) reserve(std::max(size_ + count, capacity_ * 2));
  // size_ stays as it was until commit_append, and growth here invalidates pointers taken earlier.
  return data_.get() + size_;
}

void SecretBytes::resize_for_overwrite(std::size_t size) {
  if (size <= size_) return truncate(size);
  if (size > capacity_) {
    wipe_and_free();
    data_ = allocate_large_buffer(size);
    capacity_ = size;
  }
  size_ = size;
}

bool SecretBytes::equals(std::span<const std::uint8_t> other) const {
  if (other.size() != size_) return false;
  // Two empty buffers are equal without passing a possibly null pointer on.
  if (size_ == 0) return true;
  return CRYPTO_memcmp(data_.get(), other.data(), size_) == 0;
}

void wipe_bytes(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void wipe_string(std::string& text) {
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

}  // namespace quorin::core
