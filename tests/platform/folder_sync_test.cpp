// The folder flushes that make a replacement last through a power cut: which
// folder is flushed, at which moment, and what a failed flush does.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/posix_file.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace quorin::platform {
namespace folder_sync_test {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::read_file;
using testing::TempDir;

// One flush as the seam saw it: the folder, and what the watched file held at
// that moment (nothing when it did not exist).
struct Flush {
  fs::path folder;
  std::optional<std::string> watched;

  friend bool operator==(const Flush&, const Flush&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Flush& flush) {
    return out << flush.folder << " with " << (flush.watched ? '"' + *flush.watched + '"' : std::string("nothing"));
  }
};

// A FolderSync that records every flush, runs the real one, and fails the
// flush numbered `fail_at` (counting from 0) with EIO instead.
class FlushLog {
 public:
  explicit FlushLog(fs::path watched, std::optional<std::size_t> fail_at = std::nullopt)
      : watched_(std::move(watched)), fail_at_(fail_at) {}

  [[nodiscard]] FolderSync sync() {
    return [this](const fs::path& folder) -> PlatformResult<void> {
      flushes_.push_back({folder, read_file(watched_)});
      if (fail_at_ && flushes_.size() - 1 == *fail_at_) {
        return std::unexpected(PlatformError::io(std::error_code(EIO, std::generic_category())));
      }
      return sync_folder(folder);
    };
  }
  [[nodiscard]] const std::vector<Flush>& flushes() const { return flushes_; }

 private:
  fs::path watched_;
  std::optional<std::size_t> fail_at_;
  std::vector<Flush> flushes_;
};

void expect_io_error(const PlatformResult<void>& result, int code) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), PlatformError::Kind::Io);
  EXPECT_EQ(result.error().io_code().value(), code);
}

TEST(FolderSyncTest, WriteFlushesTheFolderAfterTheRenameAndEachNewFolder) {
  struct Case {
    const char* name;
    const char* target;  // under the temporary folder
    bool existing;       // an old file is there before the write
    std::optional<std::size_t> fail_at;
    std::vector<Flush> (*expected)(const fs::path& root);
    int error;  // 0: success
    std::optional<std::string> after;
  };
  const Case kCases[] = {
      {"existing folder", "notebook.quorinvault", true, std::nullopt,
       [](const fs::path& root) {
         return std::vector<Flush>{{root, "new"}};
       },
       0, "new"},
      {"new folder chain", "a/b/notebook.quorinvault", false, std::nullopt,
       [](const fs::path& root) {
         return std::vector<Flush>{{root, std::nullopt}, {root / "a", std::nullopt}, {root / "a/b", "new"}};
       },
       0, "new"},
      // The new contents are in place but not known to last: the write fails.
      {"flush after the rename fails", "notebook.quorinvault", true, 0,
       [](const fs::path& root) {
         return std::vector<Flush>{{root, "new"}};
       },
       EIO, "new"},
      {"flush after creating a folder fails", "a/b/notebook.quorinvault", false, 0,
       [](const fs::path& root) {
         return std::vector<Flush>{{root, std::nullopt}};
       },
       EIO, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir / c.target;
    if (c.existing) put_file(target, "old");
    FlushLog log(target, c.fail_at);

    auto written = write_atomic(target, core::as_bytes("new"), true, log.sync());
    if (c.error == 0) {
      EXPECT_TRUE(written) << written.error().message();
    } else {
      expect_io_error(written, c.error);
    }
    EXPECT_EQ(log.flushes(), c.expected(dir.path()));
    EXPECT_EQ(read_file(target), c.after);
    // No temporary file is left behind, whatever failed.
    std::error_code missing_folder;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), missing_folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
  }
}

TEST(FolderSyncTest, FailedWriteBeforeTheRenameFlushesNothing) {
  TempDir dir;
  const fs::path target = dir / "missing" / "notebook.quorinvault";
  FlushLog log(target);
  expect_io_error(write_atomic(target, core::as_bytes("new"), false, log.sync()), ENOENT);
  EXPECT_TRUE(log.flushes().empty());
}

TEST(FolderSyncTest, ExchangeFlushesItsFoldersOnceItIsComplete) {
  using Exchange = PlatformResult<void> (*)(const fs::path&, const fs::path&, const fs::path&, const FolderSync&);
  struct Case {
    const char* name;
    Exchange exchange;
    const char* first;
    const char* second;
    std::optional<std::size_t> fail_at;
    std::vector<const char*> flushed;  // folders under the temporary folder
    int error;
  };
  const Case kCases[] = {
      {"atomic, one folder",
       swap_files_atomic,
       "notebook.quorinvault",
       "notebook.previous.quorinvault",
       std::nullopt,
       {""},
       0},
      {"atomic, two folders",
       swap_files_atomic,
       "x/notebook.quorinvault",
       "y/notebook.previous.quorinvault",
       std::nullopt,
       {"x", "y"},
       0},
      {"through staging",
       swap_via_staging,
       "notebook.quorinvault",
       "notebook.previous.quorinvault",
       std::nullopt,
       {""},
       0},
      {"flush fails", swap_files_atomic, "notebook.quorinvault", "notebook.previous.quorinvault", 0, {""}, EIO},
      {"flush through staging fails",
       swap_via_staging,
       "notebook.quorinvault",
       "notebook.previous.quorinvault",
       0,
       {""},
       EIO},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path first = dir / c.first;
    const fs::path second = dir / c.second;
    fs::create_directories(first.parent_path());
    fs::create_directories(second.parent_path());
    put_file(first, "A");
    put_file(second, "B");
    FlushLog log(first, c.fail_at);

    auto swapped = c.exchange(first, second, first.parent_path() / "notebook.restoring.quorinvault", log.sync());
    if (c.error == 0) {
      EXPECT_TRUE(swapped) << swapped.error().message();
    } else {
      expect_io_error(swapped, c.error);
    }
    std::vector<Flush> expected;
    for (const char* folder : c.flushed) {
      // Every flush comes after the exchange is complete.
      expected.push_back({*folder ? dir / folder : dir.path(), "B"});
      if (c.fail_at) break;
    }
    EXPECT_EQ(log.flushes(), expected);
    EXPECT_EQ(read_file(first), "B");
    EXPECT_EQ(read_file(second), "A");
  }
}

TEST(FolderSyncTest, RecoveryFlushesOnlyWhenItPutAFileBack) {
  struct Case {
    const char* name;
    bool first_present;
    bool staged;
    std::size_t flushes;
  };
  const Case kCases[] = {
      {"staged file put back", false, true, 1},
      {"nothing staged", true, false, 0},
      {"stale copy beside both", true, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path first = dir / "notebook.quorinvault";
    const fs::path staging = dir / "notebook.restoring.quorinvault";
    if (c.first_present) put_file(first, "A");
    if (c.staged) put_file(staging, "A");
    put_file(dir / "notebook.previous.quorinvault", "B");
    FlushLog log(first);
    EXPECT_TRUE(recover_interrupted_swap(first, dir / "notebook.previous.quorinvault", staging, log.sync()));
    ASSERT_EQ(log.flushes().size(), c.flushes);
    if (c.flushes > 0) {
      EXPECT_EQ(log.flushes()[0], (Flush{dir.path(), "A"}));
    }
  }
}

TEST(FolderSyncTest, SystemFlushOfAFolder) {
  TempDir dir;
  put_file(dir / "file.txt", "x");
  EXPECT_TRUE(sync_folder(dir.path()));
  EXPECT_TRUE(sync_folder(dir / "."));
  expect_io_error(sync_folder(dir / "missing"), ENOENT);
  expect_io_error(sync_folder(dir / "file.txt"), ENOTDIR);
}

// procfs cannot flush folders (fsync answers EINVAL). Vault files (through the
// platform) and media files (through the core) follow the same rule: such a
// folder counts as flushed, while a real failure stays an error in both.
TEST(FolderSyncTest, AFileSystemWithoutFolderFlushesCountsAsFlushedEverywhere) {
  if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "no procfs here";
  EXPECT_TRUE(sync_folder("/proc"));
  EXPECT_TRUE(core::sync_folder("/proc"));
  TempDir dir;
  const auto missing = core::sync_folder(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_code().value(), ENOENT);
  expect_io_error(sync_folder(std::string("a\0b", 3)), EINVAL);
}

}  // namespace
}  // namespace folder_sync_test
}  // namespace quorin::platform
