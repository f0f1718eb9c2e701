// Buffers for key material, PINs, recovery secrets and decrypted payloads.
//
// Both types wipe their bytes (OPENSSL_cleanse) when released, are move-only so
// no silent copy survives, and never print their contents. Growth copies into a
// fresh allocation and wipes the old one, so no stale copy is left on the heap.
// Not synchronised: one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/large_buffer.hpp"

namespace quorin::core {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);  // zero-filled
  // `size` bytes that the caller overwrites at once (no zero-fill pass).
  [[nodiscard]] static SecretBytes for_overwrite(std::size_t size);
  // An empty buffer writing into `buffer`, of `capacity` bytes, that holds
  // nothing secret (bytes once sealed, say): only what is written into it
  // is wiped.
  [[nodiscard]] static SecretBytes reusing(LargeBuffer buffer, std::size_t capacity);
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  explicit SecretBytes(std::string_view text);
  ~SecretBytes();

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  // An explicit copy, for the rare holder that must keep its own.
  [[nodiscard]] SecretBytes clone() const { return SecretBytes(span()); }

  [[nodiscard]] std::uint8_t* data() { return data_.get(); }
  [[nodiscard]] const std::uint8_t* data() const { return data_.get(); }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  [[nodiscard]] std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  [[nodiscard]] std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view text);
  void push_back(std::uint8_t byte) { append(std::span<const std::uint8_t>(&byte, 1)); }
  void reserve(std::size_t capacity);
  // Shrinks to `size` bytes (wiping the tail); never grows.
  void truncate(std::size_t size);
  // Room for `count` more bytes past the end, for a writer that knows only an
  // upper bound of what it will append; nothing there counts until
  // commit_append(). Valid until the next change of the buffer.
  [[nodiscard]] std::uint8_t* append_space(std::size_t count);
  // Takes the first `count` bytes written into the append_space() room as
  // the new end. The writer leaves nothing of its own past them.
  void commit_append(std::size_t count) { size_ += count; }
  // Makes the size `size` for the caller to overwrite every byte at once: no
  // zero-fill, and when the buffer must grow, what it held is wiped rather
  // than copied. Shrinking wipes the tail.
  void resize_for_overwrite(std::size_t size);
  void clear() { truncate(0); }

  // Hands the buffer over unwiped, for bytes that stopped being secret where
  // they lie (sealed in place); this is left empty, without memory.
  [[nodiscard]] LargeBuffer release_buffer();
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

  // Constant-time equality (CRYPTO_memcmp); sizes are not secret.
  [[nodiscard]] bool equals(std::span<const std::uint8_t> other) const;

 private:
  void wipe_and_free();

  LargeBuffer data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A secret text (a PIN, a recovery phrase or word). Same rules as SecretBytes.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : bytes_(text) {}
  explicit SecretString(SecretBytes bytes) : bytes_(std::move(bytes)) {}

  [[nodiscard]] std::string_view view() const { return bytes_.view(); }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] SecretString clone() const { return SecretString(view()); }
  void append(std::string_view text) { bytes_.append(text); }
  void push_back(char c) { bytes_.push_back(static_cast<std::uint8_t>(c)); }
  void reserve(std::size_t capacity) { bytes_.reserve(capacity); }
  [[nodiscard]] const SecretBytes& bytes() const { return bytes_; }

  friend bool operator==(const SecretString& a, std::string_view b) { return a.view() == b; }

 private:
  SecretBytes bytes_;
};

// Overwrites a std::string that briefly held a secret (its whole capacity).
void wipe_string(std::string& text);
// Overwrites plain bytes that briefly held a secret (an image of one, say).
void wipe_bytes(std::span<std::uint8_t> bytes);

}  // namespace quorin::core
