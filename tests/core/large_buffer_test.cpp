#include "core/large_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "core/evernote/evernote_import.hpp"
#include "core/state.hpp"
#include "core/vault.hpp"
#include "core/vault_file.hpp"
#include "support/temp_dir.hpp"

namespace quorin::core {
namespace large_buffer_test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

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

// The bytes of a file read once (a vault file, an Evernote export) go back
// to the system when the reading is done: kept for reuse, they would stay
// resident beside the notes built from them, another file's worth at the
// peak of an unlock or an import.
TEST(LargeBufferTest, FilesReadOnceLeaveNoMappingKept) {
  quorin::testing::TempDir dir("quorin-one-off-buffers");
  const std::string text(3 * kMiB, 'x');
  const VaultKey key = *VaultKey::generate();
  NotebookState notebook;
  notebook.notes.push_back(Note{"n1", "Long", "<p>" + text + "</p>", 1, 2, {}, {}, {}});
  const fs::path vault_path = dir.path() / "long.quorinvault";
  const fs::path export_path = dir.path() / "long.enex";
  std::ofstream(vault_path, std::ios::binary)
      << NotebookVault::create(to_compact_json(notebook).span(), key, kPhrase)->to_canonical_json_bytes()->view();
  std::ofstream(export_path, std::ios::binary) << "<en-export><note><title>Long</title><content><![CDATA[<en-note>"
                                               << text << "</en-note>]]></content></note></en-export>";

  // The one-off allocation itself, beside an ordinary one.
  release_kept_large_buffers();
  (void)allocate_one_off_large_buffer(5 * kMiB);
  EXPECT_EQ(kept_large_buffer_bytes(), 0u);
  (void)allocate_large_buffer(5 * kMiB);
  EXPECT_GE(kept_large_buffer_bytes(), 5 * kMiB);

  struct Reader {
    const char* what;
    std::function<bool()> read;  // reads and checks, holding what it read until it returns
  };
  const Reader kReaders[] = {
      {"vault file",
       [&] {
         auto vault = read_vault_file(vault_path);
         return vault && kept_large_buffer_bytes() == 0;
       }},
      {"Evernote export",
       [&] {
         auto batch = evernote::EvernoteImport::read_file(export_path);
         return batch && batch->notes.size() == 1 && kept_large_buffer_bytes() == 0;
       }},
  };
  for (const auto& reader : kReaders) {
    SCOPED_TRACE(reader.what);
    release_kept_large_buffers();
    EXPECT_TRUE(reader.read());
  }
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
