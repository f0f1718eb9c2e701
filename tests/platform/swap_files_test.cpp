#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace quorin::platform {
namespace swap_files_test {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::read_file;
using testing::TempDir;

// The three names of an exchange, each holding a file or nothing.
struct Files {
  std::optional<std::string> first;
  std::optional<std::string> second;
  std::optional<std::string> staging;

  friend bool operator==(const Files&, const Files&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Files& files) {
    auto show = [&](const std::optional<std::string>& file) -> std::ostream& {
      return file ? out << '"' << *file << '"' : out << "-";
    };
    out << "{first ";
    show(files.first) << ", second ";
    show(files.second) << ", staging ";
    return show(files.staging) << "}";
  }
};

// A fresh folder holding the three names of one exchange.
struct ExchangeFolder {
  explicit ExchangeFolder(const Files& files) {
    if (files.first) put_file(first, *files.first);
    if (files.second) put_file(second, *files.second);
    if (files.staging) put_file(staging, *files.staging);
  }
  [[nodiscard]] Files on_disk() const { return {read_file(first), read_file(second), read_file(staging)}; }

  TempDir dir;
  fs::path first = dir / "notebook.quorinvault";
  fs::path second = dir / "notebook.previous.quorinvault";
  fs::path staging = dir / "notebook.restoring.quorinvault";
};

const std::optional<std::string> kNone;

// One exchange from the files `before` to the files `after`, or to the errno `error`.
struct ExchangeCase {
  const char* name;
  Files before;
  int error;  // 0: success, else the expected errno
  Files after;
};

template <typename Exchange>
void check_exchange(const ExchangeCase& c, Exchange exchange) {
  SCOPED_TRACE(c.name);
  ExchangeFolder folder(c.before);
  auto swapped = exchange(folder.first, folder.second, folder.staging, system_folder_sync());
  if (c.error == 0) {
    EXPECT_TRUE(swapped) << swapped.error().message();
  } else {
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().kind(), PlatformError::Kind::Io);
    EXPECT_EQ(swapped.error().io_code().value(), c.error);
  }
  EXPECT_EQ(folder.on_disk(), c.after);
}

TEST(SwapFilesTest, AtomicExchange) {
  const ExchangeCase kCases[] = {
      {"two files", {"A", "B", kNone}, 0, {"B", "A", kNone}},
      // The atomic path never looks at the staging name.
      {"stale staging copy", {"A", "B", "X"}, 0, {"B", "A", "X"}},
      {"second missing", {"A", kNone, kNone}, ENOENT, {"A", kNone, kNone}},
      {"first missing", {kNone, "B", kNone}, ENOENT, {kNone, "B", kNone}},
      // The atomic step fails on the missing name; the fall-back puts the
      // staged file back and then exchanges.
      {"crashed after first was staged", {kNone, "B", "A"}, 0, {"B", "A", kNone}},
  };
  for (const ExchangeCase& c : kCases) check_exchange(c, swap_files_atomic);
}

TEST(SwapFilesTest, ExchangeThroughStaging) {
  const ExchangeCase kCases[] = {
      {"two files", {"A", "B", kNone}, 0, {"B", "A", kNone}},
      {"stale staging copy is removed", {"A", "B", "X"}, 0, {"B", "A", kNone}},
      // A staged file beside a missing name is the only copy of that file:
      // it is put back before the exchange, never deleted.
      {"first missing, its copy staged", {kNone, "B", "A"}, 0, {"B", "A", kNone}},
      {"second missing, its copy staged", {"B", kNone, "A"}, 0, {"A", "B", kNone}},
      {"both missing, first's copy staged", {kNone, kNone, "A"}, ENOENT, {"A", kNone, kNone}},
      {"second missing: rolled back", {"A", kNone, kNone}, ENOENT, {"A", kNone, kNone}},
      {"first missing: nothing moves", {kNone, "B", kNone}, ENOENT, {kNone, "B", kNone}},
  };
  for (const ExchangeCase& c : kCases) check_exchange(c, swap_via_staging);
}

// Each state below is what a crash leaves at one point of the exchange
// through staging (first to staging, second to first, staging to second) or
// of its roll-back. Recovery must leave both names holding whole files.
TEST(SwapFilesTest, RecoveryAtEveryCrashPoint) {
  struct Case {
    const char* name;
    Files before;
    Files after;
  };
  const Case kCases[] = {
      {"before the first rename", {"A", "B", kNone}, {"A", "B", kNone}},
      {"after first moved to staging", {kNone, "B", "A"}, {"A", "B", kNone}},
      {"after second moved to first", {"B", kNone, "A"}, {"B", "A", kNone}},
      {"after the last rename", {"B", "A", kNone}, {"B", "A", kNone}},
      {"roll-back, second never existed", {kNone, kNone, "A"}, {"A", kNone, kNone}},
      {"roll-back of the last step, half done", {kNone, "B", "A"}, {"A", "B", kNone}},
      // Not a state an exchange leaves: nothing to tell which copy is newer,
      // so nothing is touched.
      {"stale copy beside both", {"A", "B", "X"}, {"A", "B", "X"}},
      {"no files at all", {kNone, kNone, kNone}, {kNone, kNone, kNone}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ExchangeFolder folder(c.before);
    auto recovered = recover_interrupted_swap(folder.first, folder.second, folder.staging);
    EXPECT_TRUE(recovered) << recovered.error().message();
    EXPECT_EQ(folder.on_disk(), c.after);
    // Running it again changes nothing.
    EXPECT_TRUE(recover_interrupted_swap(folder.first, folder.second, folder.staging));
    EXPECT_EQ(folder.on_disk(), c.after);
  }
}

TEST(SwapFilesTest, RecoveryThatCannotPutBackKeepsTheStagedFile) {
  ExchangeFolder folder({kNone, kNone, "A"});
  auto recovered =
      recover_interrupted_swap(folder.dir / "gone" / "notebook.quorinvault", folder.second, folder.staging);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().kind(), PlatformError::Kind::Io);
  EXPECT_EQ(read_file(folder.staging), "A");
}

TEST(SwapFilesTest, NulByteInNameTouchesNothing) {
  ExchangeFolder folder({"A", "B", kNone});
  fs::path bad = folder.dir / std::string("notebook.quorinvault\0x", 22);
  for (auto* swap : {&swap_files_atomic, &swap_via_staging}) {
    auto swapped = swap(bad, folder.second, folder.staging, system_folder_sync());
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().io_code().value(), EINVAL);
    EXPECT_EQ(folder.on_disk(), (Files{"A", "B", kNone}));
  }
}

}  // namespace
}  // namespace swap_files_test
}  // namespace quorin::platform
