#include "core/shared_bytes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "core/secret.hpp"

namespace quorin::core {
namespace shared_bytes_test {
namespace {

SharedBytes filled(SharedBytesPool& pool, std::size_t size, std::uint8_t value) {
  std::span<std::uint8_t> room = pool.lend(size);
  std::memset(room.data(), value, room.size());
  return pool.share(size);
}

TEST(SharedBytesTest, CopiesShareOneBufferAndCompareByContents) {
  const Bytes bytes{1, 2, 3};
  SharedBytes a(bytes);
  SharedBytes b = a;
  EXPECT_TRUE(b.shares_buffer_with(a));
  EXPECT_EQ(b.data(), a.data());
  SharedBytes c(bytes);  // same contents, a buffer of its own
  EXPECT_FALSE(c.shares_buffer_with(a));
  EXPECT_EQ(c, a);
  EXPECT_NE(SharedBytes(Bytes{1, 2}), a);
  EXPECT_EQ(SharedBytes(), SharedBytes(Bytes{}));
  EXPECT_EQ(Bytes(a.begin(), a.end()), bytes);
}

// The pool must never write into bytes that a copy still reads, and must
// write into its own buffers again once no copy is left.
TEST(SharedBytesPoolTest, LendsOnlyBuffersNoCopyRefersTo) {
  SharedBytesPool pool;
  std::optional<SharedBytes> first = filled(pool, 1000, 0x11);
  const std::uint8_t* first_buffer = first->data();
  std::optional<SharedBytes> second = filled(pool, 1000, 0x22);
  EXPECT_NE(second->data(), first_buffer);

  // Both are held: a third buffer, and what the others hold is untouched.
  std::optional<SharedBytes> third = filled(pool, 1000, 0x33);
  EXPECT_NE(third->data(), first_buffer);
  EXPECT_NE(third->data(), second->data());
  EXPECT_EQ((*first)[999], 0x11);
  EXPECT_EQ((*second)[0], 0x22);

  // Once the first is let go, its buffer is lent again, also for a little
  // more than it held.
  SharedBytes copy_of_second = *second;
  first.reset();
  third.reset();
  SharedBytes again = filled(pool, 1050, 0x44);
  EXPECT_EQ(again.data(), first_buffer);
  EXPECT_EQ(copy_of_second[0], 0x22);
  EXPECT_EQ(again.size(), 1050u);

  // A buffer too small for what is asked is replaced, not overrun.
  again = SharedBytes();
  SharedBytes larger = filled(pool, 100000, 0x55);
  EXPECT_EQ(larger.size(), 100000u);
  EXPECT_EQ(larger[99999], 0x55);
  EXPECT_EQ(copy_of_second[999], 0x22);
}

TEST(SharedBytesPoolTest, SharesAtMostWhatWasLent) {
  SharedBytesPool pool;
  std::span<std::uint8_t> room = pool.lend(10);
  ASSERT_EQ(room.size(), 10u);
  std::memset(room.data(), 7, 10);
  SharedBytes shared = pool.share(4);
  EXPECT_EQ(shared, SharedBytes(Bytes{7, 7, 7, 7}));
  EXPECT_TRUE(pool.share(4).empty());  // nothing lent any more
}

// A writer seals into a buffer it took and hands it back as the new bytes:
// the pool must give it out again only once no copy reads it, and only once.
TEST(SharedBytesPoolTest, AdoptedBuffersAreTakenAgainOnceFree) {
  SharedBytesPool pool;
  EXPECT_EQ(pool.take_free().capacity(), 0u);  // nothing kept yet

  SecretBytes first(std::string_view("first bytes"));
  const std::uint8_t* first_buffer = first.data();
  std::optional<SharedBytes> a = pool.adopt(std::move(first));
  EXPECT_EQ(a->data(), first_buffer);
  EXPECT_EQ(as_text(*a), "first bytes");
  EXPECT_EQ(pool.take_free().capacity(), 0u);  // read by `a`

  SharedBytes b = pool.adopt(SecretBytes(std::string_view("second")));
  SharedBytes copy_of_a = *a;
  a.reset();
  EXPECT_EQ(pool.take_free().capacity(), 0u);  // still read by a copy
  copy_of_a = SharedBytes();

  SecretBytes again = pool.take_free();
  EXPECT_EQ(again.data(), first_buffer);
  EXPECT_TRUE(again.empty());
  EXPECT_GE(again.capacity(), 11u);
  EXPECT_EQ(pool.take_free().capacity(), 0u);  // taken out, so not twice
  std::span<std::uint8_t> lent = pool.lend(4);
  EXPECT_NE(lent.data(), first_buffer);
  EXPECT_NE(lent.data(), b.data());
  EXPECT_EQ(as_text(b), "second");
  EXPECT_TRUE(pool.adopt(SecretBytes()).empty());
}

}  // namespace
}  // namespace shared_bytes_test
}  // namespace quorin::core
