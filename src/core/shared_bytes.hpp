// Immutable byte strings whose copies share one buffer, and a pool that lends
// buffers to fill before they are shared.
//
// A vault's sealed payload is as large as the notebook; holding it as
// SharedBytes makes copying a vault O(1). SharedBytesPool lets a writer that
// makes one payload after another (the save loop) fill the same few buffers
// again once no copy refers to them, instead of fresh memory each time.
// A SharedBytes never changes, so its copies may be read from any thread at
// once; a pool is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/bytes.hpp"
#include "core/large_buffer.hpp"
#include "core/secret.hpp"

namespace quorin::core {

class SharedBytes {
 public:
  SharedBytes() = default;
  // Copies `bytes` once into a buffer of its own.
  SharedBytes(std::span<const std::uint8_t> bytes);  // NOLINT(google-explicit-constructor): a byte string like Bytes
  SharedBytes(const Bytes& bytes) : SharedBytes(std::span<const std::uint8_t>(bytes)) {}  // NOLINT

  [[nodiscard]] const std::uint8_t* data() const { return buffer_ ? buffer_->data.get() : nullptr; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::span<const std::uint8_t> span() const { return {data(), size_}; }
  operator std::span<const std::uint8_t>() const { return span(); }  // NOLINT(google-explicit-constructor)
  [[nodiscard]] const std::uint8_t* begin() const { return data(); }
  [[nodiscard]] const std::uint8_t* end() const { return data() + size_; }
  const std::uint8_t& operator[](std::size_t i) const { return data()[i]; }

  // Whether both refer to the same buffer: then they hold the same bytes,
  // without comparing them.
  [[nodiscard]] bool shares_buffer_with(const SharedBytes& other) const {
    return buffer_ == other.buffer_ && size_ == other.size_;
  }

  // Compares the bytes.
  friend bool operator==(const SharedBytes& a, const SharedBytes& b);

 private:
  friend class SharedBytesPool;
  struct Buffer {
    LargeBuffer data;
    std::size_t capacity = 0;
  };
  SharedBytes(std::shared_ptr<const Buffer> buffer, std::size_t size) : buffer_(std::move(buffer)), size_(size) {}

  std::shared_ptr<const Buffer> buffer_;
  std::size_t size_ = 0;
};

class SharedBytesPool {
 public:
  // A writable buffer of `size` bytes with unspecified contents that no
  // SharedBytes refers to: one this pool kept, when one is free and large
  // enough, else a new one. It stays valid until the next lend().
  [[nodiscard]] std::span<std::uint8_t> lend(std::size_t size);
  // The first `size` bytes of the buffer last lent (at most its size), now
  // shared and never written again while any copy refers to them.
  [[nodiscard]] SharedBytes share(std::size_t size);

  // For a writer that fills a buffer as it goes and seals it in place: a
  // buffer of this pool that no SharedBytes refers to, taken out of the pool
  // as an empty SecretBytes (the largest such one), or an empty SecretBytes
  // without memory when none is free.
  [[nodiscard]] SecretBytes take_free();
  // The bytes of `filled`, no longer secret, now shared; its buffer joins
  // this pool's, to be taken or lent again once no copy refers to it.
  [[nodiscard]] SharedBytes adopt(SecretBytes filled);

  // Lets go of every kept buffer of at least `at_least` bytes that no
  // SharedBytes refers to (and of the one lent, when not yet shared), so its
  // memory can go back to the system; buffers still read stay kept. Their
  // contents are left as they are: a pool's buffers hold bytes that are no
  // longer secret.
  void release_free(std::size_t at_least);

 private:
  using Buffer = SharedBytes::Buffer;
  // Two cover the usual case: the payload the open vault holds, and the next one.
  static constexpr std::size_t kKept = 2;

  // A kept buffer that no copy refers to, of at least `size` bytes when one
  // is, else the largest; null when every one is read.
  std::shared_ptr<Buffer>* free_buffer(std::size_t size);

  std::vector<std::shared_ptr<Buffer>> kept_;
  std::shared_ptr<Buffer> lent_;
  std::size_t lent_size_ = 0;
};

}  // namespace quorin::core
