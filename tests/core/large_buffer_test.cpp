#include "core/large_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace quorin::core {
namespace large_buffer_test {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(LargeBufferTest, EverySizeIsWritableToItsEnd) {
  for (std::size_t size : {std::size_t{1}, std::size_t{4096}, kMiB - 1, kMiB, 3 * kMiB + 5, 9 * kMiB}) {
    LargeBuffer buffer = allocate_large_buffer(size);
    ASSERT_NE(buffer.get(), nullptr) << size;
    std::memset(buffer.get(), 0xA5, size);
    EXPECT_EQ(buffer[size - 1], 0xA5) << size;
  }
  EXPECT_EQ(allocate_large_buffer(0).get(), nullptr);
}

// A released mapping is written again by the next buffer of about its size,
// so a zeroed buffer must be zeroed even when its memory is not fresh.
TEST(LargeBufferTest, ReusedMappingsAreZeroedWhenAskedFor) {
  const std::size_t size = 37 * kMiB;  // a size no other test takes, so the kept mapping is this one
  std::uint8_t* first = nullptr;
  {
    LargeBuffer used = allocate_large_buffer(size);
    first = used.get();
    std::memset(used.get(), 0xFF, size);
  }
  LargeBuffer zeroed = allocate_zeroed_large_buffer(size);
  EXPECT_EQ(zeroed.get(), first);  // the same memory, taken again
  EXPECT_TRUE(std::all_of(zeroed.get(), zeroed.get() + size, [](std::uint8_t b) { return b == 0; }));
  // Small zeroed buffers come from the heap, zeroed as well.
  LargeBuffer small = allocate_zeroed_large_buffer(1000);
  EXPECT_TRUE(std::all_of(small.get(), small.get() + 1000, [](std::uint8_t b) { return b == 0; }));
}

TEST(LargeBufferTest, AKeptMappingFarLargerThanAskedIsNotHandedOut) {
  std::uint8_t* large = nullptr;
  {
    LargeBuffer buffer = allocate_large_buffer(64 * kMiB);
    large = buffer.get();
  }
  LargeBuffer small = allocate_large_buffer(2 * kMiB);
  EXPECT_NE(small.get(), large);
  LargeBuffer again = allocate_large_buffer(60 * kMiB);
  EXPECT_EQ(again.get(), large);
}

TEST(LargeBufferTest, KeptMappingsAreHandedBackOnRequest) {
  const std::size_t size = 41 * kMiB;  // a size no other test takes
  {
    LargeBuffer used = allocate_large_buffer(size);
    std::memset(used.get(), 0x5A, size);
  }
  EXPECT_GE(kept_large_buffer_bytes(), size);
  release_kept_large_buffers();
  EXPECT_EQ(kept_large_buffer_bytes(), 0u);
  // Buffers are mapped afresh afterwards, zeroed where asked.
  LargeBuffer fresh = allocate_zeroed_large_buffer(size);
  EXPECT_TRUE(std::all_of(fresh.get(), fresh.get() + size, [](std::uint8_t b) { return b == 0; }));
}

TEST(LargeBufferTest, BuffersOfManyThreadsNeverOverlap) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> faults(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&faults, t] {
      for (int round = 0; round < 50; ++round) {
        const std::size_t size = (1 + (round + t) % 5) * kMiB;
        LargeBuffer buffer = allocate_large_buffer(size);
        std::memset(buffer.get(), t + 1, size);
        std::this_thread::yield();
        if (buffer[0] != t + 1 || buffer[size - 1] != t + 1) ++faults[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(faults, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace large_buffer_test
}  // namespace quorin::core
