/*
 * Exercises atomic file replacement on a real file system: whole writes, writes in pieces, the
 * naming of the temporary file and the sweep of leftover ones. Tests that touch the disk work in a
 * fresh TempDir, so they start from known contents and can list what a write left there. Failures
 * are provoked through the operating system, by a file-size limit or an unwritable folder, and
 * must leave the old contents and no temporary file. Umask, size limit and signal handler belong
 * to the whole process, so they are put back before results are checked.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes.hpp"
#include "support/temp_dir.hpp"

namespace quorin::platform {
namespace atomic_file_test {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::read_file;
using testing::TempDir;

// Names in `folder` that look like a temporary file of a write to `target`.
std::vector<std::string> temp_files_of(const fs::path& folder, const std::string& target) {
  std::vector<std::string> found;
  std::error_code error;
  // With the error code, a folder that cannot be opened counts as having no entries instead of
  // throwing.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    // A target name that is not UTF-8 gets "file" as its name in the temporary path, so both
    // prefixes have to be looked for.
    if (name.starts_with("." + target + ".tmp-") || name.starts_with(".file.tmp-")) found.push_back(name);
  }
  return found;
}

// Returns 0 when stat fails, so a missing target fails the comparison with 0600 instead of passing
// unnoticed.
mode_t permission_bits(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The file has to end with mode 0600 whatever the old mode or the umask was. Under umask 0277 a
// file created as 0600 comes out as 0400 (0600 & ~0277), so that case passes only if the mode is
// also set explicitly.
TEST(WriteAtomicTest, ReplacesWholeFileWithPrivateMode) {
  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> before;  // an existing file, if any
    mode_t before_mode;
    std::string contents;
    mode_t umask;
  };
  const Case kCases[] = {
      {"new file", "notebook.quorinvault", std::nullopt, 0, "{\"version\":1}", 022},
      {"shorter than before", "unlock-config.json", std::string(5000, 'x'), 0600, "short", 022},
      {"longer than before", "unlock-config.json", "short", 0600, std::string(1 << 20, 'y'), 022},
      {"empty contents", "preferences.json", "old", 0600, "", 022},
      {"open mode before", "sync-settings.json", "old", 0644, "new", 022},
      {"strict umask", "sync-settings.json", "old", 0644, "new", 0277},
      {"name with spaces", "my export.quorinvault", std::nullopt, 0, "data", 022},
      {"name not UTF-8", "\xff\xfe.bin", std::nullopt, 0, "data", 022},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path target = dir / c.target;
    if (c.before) {
      put_file(target, *c.before);
      fs::permissions(target, static_cast<fs::perms>(c.before_mode));
    }
    // The umask is changed around the one call and restored before the ASSERT below, which would
    // otherwise leave the test with it still in place.
    mode_t old_umask = ::umask(c.umask);
    auto written = write_atomic(target, core::as_bytes(c.contents), false);
    ::umask(old_umask);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(read_file(target), c.contents);
    EXPECT_EQ(permission_bits(target), 0600u);
    EXPECT_TRUE(temp_files_of(dir.path(), c.target).empty());
  }
}

TEST(WriteAtomicTest, CreatesMissingParentChainOnlyWhenAsked) {
  TempDir dir;
  fs::path target = dir / "a" / "b" / "c" / "notebook.quorinvault";

  auto refused = write_atomic(target, core::as_bytes("x"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), PlatformError::Kind::Io);
  EXPECT_EQ(refused.error().io_code().value(), ENOENT);
  EXPECT_FALSE(fs::exists(dir / "a"));

  ASSERT_TRUE(write_atomic(target, core::as_bytes("x"), true));
  EXPECT_EQ(read_file(target), "x");
  // An existing folder is no obstacle.
  ASSERT_TRUE(write_atomic(target, core::as_bytes("y"), true));
  EXPECT_EQ(read_file(target), "y");
}

TEST(WriteAtomicTest, BadTargetsFailAndLeaveTheDiskAsItWas) {
  struct Case {
    const char* name;
    // Built from the case's own TempDir, which does not exist yet when the table is set up, hence
    // a function and not a path.
    std::function<fs::path(const TempDir&)> target;
    bool create_parent;
    PlatformError::Kind kind;
    int errno_value;      // 0: any system error
    const char* message;  // checked when set
  };
  // The NUL case passes the length 13 (8 + 1 + 4 bytes), because a plain literal would end at the
  // NUL and name keep.txt itself. A system call would also stop reading there, so the case checks
  // that keep.txt is not replaced by mistake.
  const Case kCases[] = {
      {"empty path", [](const TempDir&) { return fs::path(); }, true, PlatformError::Kind::Message, 0,
       "Target path has no parent directory: "},
      {"file-system root", [](const TempDir&) { return fs::path("/"); }, true, PlatformError::Kind::Message, 0,
       "Target path has no parent directory: /"},
      {"missing folder", [](const TempDir& d) { return d / "missing" / "file.json"; }, false, PlatformError::Kind::Io,
       ENOENT, nullptr},
      {"parent is a file", [](const TempDir& d) { return d / "keep.txt" / "file.json"; }, false,
       PlatformError::Kind::Io, ENOTDIR, nullptr},
      {"parent is a file, creating it", [](const TempDir& d) { return d / "keep.txt" / "sub" / "file.json"; }, true,
       PlatformError::Kind::Io, 0, nullptr},
      {"target is a folder", [](const TempDir& d) { return d / "folder"; }, false, PlatformError::Kind::Io, 0, nullptr},
      {"NUL byte in name", [](const TempDir& d) { return d / std::string("keep.txt\0evil", 13); }, false,
       PlatformError::Kind::Io, EINVAL, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    put_file(dir / "keep.txt", "keep");
    fs::create_directory(dir / "folder");
    put_file(dir / "folder" / "inside.txt", "inside");

    auto written = write_atomic(c.target(dir), core::as_bytes("new"), c.create_parent);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), c.kind);
    if (c.errno_value != 0) {
      EXPECT_EQ(written.error().io_code().value(), c.errno_value);
    }
    if (c.kind == PlatformError::Kind::Io) {
      EXPECT_FALSE(written.error().message().empty());
    }
    if (c.message != nullptr) {
      EXPECT_EQ(written.error().message(), c.message);
    }

    EXPECT_EQ(read_file(dir / "keep.txt"), "keep");
    EXPECT_EQ(read_file(dir / "folder" / "inside.txt"), "inside");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    // The two entries are keep.txt and folder. Counting them also catches a leftover file whose
    // name temp_files_of would not match.
    EXPECT_EQ(names.size(), 2u) << "left behind: " << ::testing::PrintToString(names);
  }
}

// Makes every write past `limit` bytes fail as a full disk would, for the
// life of the value (SIGXFSZ is ignored so the write reports EFBIG instead).
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, since SIGXFSZ by default ends the process. While
  // the value lives, writes on other threads are limited as well.
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit is lowered: an unprivileged process may raise it again up to the hard
    // limit, but could not win back a lowered hard limit.
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the old limit when destroyed, ending it early for the value it was copied
  // from.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

// The system may accept the first 4096 of the 64 KiB as a short write and report EFBIG on the next
// attempt, so the expected code also depends on the rest being tried again after a short write.
TEST(WriteAtomicTest, FailedWriteKeepsOldContentsAndRemovesTemporaryFile) {
  TempDir dir;
  fs::path target = dir / "notebook.quorinvault";
  put_file(target, "old vault");
  std::string big(64 * 1024, 'v');

  PlatformResult<void> written;
  {
    FileSizeLimit limit(4096);
    written = write_atomic(target, core::as_bytes(big), false);
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), PlatformError::Kind::Io);
  EXPECT_EQ(written.error().io_code().value(), EFBIG);
  EXPECT_EQ(read_file(target), "old vault");
  EXPECT_TRUE(temp_files_of(dir.path(), "notebook.quorinvault").empty());
}

// Contents written piece by piece land whole; a failure of the writer or of
// one of its writes keeps the old contents and leaves no temporary file.
TEST(WriteAtomicTest, ContentsWrittenInPieces) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::size_t fail_after;  // the writer fails once this many pieces were written; npos: never
    std::size_t file_limit;  // the largest file the process may write; 0: no limit
    std::string expected;
  };
  constexpr std::size_t kNever = std::string::npos;
  // In the third case "new " is written at i = 0 and the writer fails at i = 1, before "vault". In
  // the fourth, 2048 bytes fit, but 2048 + 4096 = 6144 exceed the limit. An expected "old vault"
  // also marks the cases whose call has to fail.
  const Case kCases[] = {
      {"pieces joined", {"{\"a\":", "", "\"b\"", "}"}, kNever, 0, "{\"a\":\"b\"}"},
      {"no piece at all", {}, kNever, 0, ""},
      {"the writer fails midway", {"new ", "vault"}, 1, 0, "old vault"},
      {"a piece does not fit", {std::string(2048, 'a'), std::string(4096, 'b')}, kNever, 4096, "old vault"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path target = dir / "notebook.quorinvault";
    put_file(target, "old vault");
    auto contents = [&](const PieceWrite& write) -> PlatformResult<void> {
      for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        if (i == c.fail_after) return std::unexpected(PlatformError::message("the encoder stopped"));
        if (auto written = write(core::as_bytes(c.pieces[i])); !written) return written;
      }
      return {};
    };
    PlatformResult<void> written;
    {
      // The optional lets a case run without a limit; emplace builds the value in place because
      // FileSizeLimit can be neither copied nor moved.
      std::optional<FileSizeLimit> limit;
      if (c.file_limit) limit.emplace(c.file_limit);
      written = write_atomic_in_pieces(target, contents, false);
    }
    EXPECT_EQ(written.has_value(), c.expected != "old vault");
    EXPECT_EQ(read_file(target), c.expected);
    EXPECT_TRUE(temp_files_of(dir.path(), "notebook.quorinvault").empty());
  }
}

// Runs `body` in a child process and returns its exit status (or -1).
int run_in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, so the
  // child cannot repeat test output. Failed expectations in the child would not reach the parent,
  // so `body` reports through its return value.
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(WriteAtomicTest, FolderWithoutWritePermissionFailsWithAccessDenied) {
  TempDir dir;
  fs::path folder = dir / "locked";
  fs::create_directory(folder);
  fs::path target = folder / "unlock-config.json";
  put_file(target, "old config");
  // With mode 0555 the folder can still be listed and entered, but no entry can be created or
  // renamed in it.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Lets the unprivileged child pass through the temporary folder, so that the denial comes from
  // `locked` and not from its parent.
  fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);

  // Root passes every permission check, so the write runs as an unprivileged
  // user in a child process.
  int status = run_in_child([&] {
    // The group goes first, because a process that has given up root may no longer change it. The
    // codes tell failures apart: 10 could not drop root, 11 the write succeeded, 12 wrong kind of
    // error, 13 another errno.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
    auto written = write_atomic(target, core::as_bytes("new config"), true);
    if (written) return 11;
    if (written.error().kind() != PlatformError::Kind::Io) return 12;
    return written.error().io_code().value() == EACCES ? 0 : 13;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(target), "old config");
  EXPECT_TRUE(temp_files_of(folder, "unlock-config.json").empty());
}

// Each thread writes its own length and letter, so the file shows whose write survived: 1002 bytes
// must all be 'c'. A mix of two writers or a cut file fails the comparison; which thread wins is
// left open.
TEST(WriteAtomicTest, ConcurrentWritersOfOneTargetNeverCollide) {
  TempDir dir;
  fs::path target = dir / "sync-settings.json";
  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string contents(1000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kWrites; ++i) {
        if (!write_atomic(target, core::as_bytes(contents), false)) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  auto contents = read_file(target);
  ASSERT_TRUE(contents);
  // Keeps the unsigned subtraction below from wrapping around for a shorter file.
  ASSERT_GE(contents->size(), 1000u);
  std::size_t t = contents->size() - 1000;
  EXPECT_EQ(*contents, std::string(1000 + t, static_cast<char>('a' + t)));
  EXPECT_TRUE(temp_files_of(dir.path(), "sync-settings.json").empty());
}

// The number is padded to 16 lower-case digits, the form the sweep below looks for. The temporary
// file shares the target's folder, and so its file system, as a rename would need. A trailing
// slash is dropped, so /d/sub/ yields .sub.
TEST(AtomicTempPathTest, DotNameTmpAndSixteenHexDigits) {
  struct Case {
    const char* target;
    std::uint64_t random;
    const char* expected;
  };
  const Case kCases[] = {
      {"/d/notebook.quorinvault", 0, "/d/.notebook.quorinvault.tmp-0000000000000000"},
      {"/d/notebook.quorinvault", 0xdeadbeef, "/d/.notebook.quorinvault.tmp-00000000deadbeef"},
      {"/d/notebook.quorinvault", 0xFFFFFFFFFFFFFFFF, "/d/.notebook.quorinvault.tmp-ffffffffffffffff"},
      {"/d/\xff\xfe.json", 1, "/d/.file.tmp-0000000000000001"},
      {"/d/sub/", 0xA, "/d/.sub.tmp-000000000000000a"},
      {"relative.json", 0x10, ".relative.json.tmp-0000000000000010"},
      {"/d/Zoë notes.json", 0x123456789abcdef0, "/d/.Zoë notes.json.tmp-123456789abcdef0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(atomic_temp_path(c.target, c.random).native(), c.expected);
  }
}

// Killed writers leave whole sealed copies behind; start-up sweeps those of
// the writer's own naming once they are old enough to belong to no writer.
TEST(RemoveStaleAtomicTempsTest, RemovesOnlyOldFilesOfTheWritersNaming) {
  TempDir dir;
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  // The first name comes from atomic_temp_path itself, so the sweep's pattern and the writer's
  // naming cannot drift apart unnoticed. Only the first two entries both match and are old, hence
  // the count of 2 below.
  const Case kCases[] = {
      {atomic_temp_path(dir.path() / "notebook.quorinvault", 0xdeadbeef).filename().native(), true, true},
      {".sync-settings.json.tmp-0123456789abcdef", true, true},
      {".notebook.quorinvault.tmp-fedcba9876543210", false, false},  // a writer may still be at work
      {".notebook.quorinvault.tmp-0123456789abcde", true, false},    // 15 digits
      {".notebook.quorinvault.tmp-0123456789ABCDEF", true, false},   // upper case
      {"notebook.quorinvault.tmp-0123456789abcdef", true, false},    // no leading dot
      {".notebook.quorinvault.tmp-0123456789abcdef.keep", true, false},
      {"notebook.quorinvault", true, false},
      {".hidden", true, false},
  };
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& c : kCases) {
    // The unnamed stream closes at the end of its statement, before the time is set; a later flush
    // would make the file young again.
    std::ofstream(dir.path() / c.name) << "sealed";
    if (c.old) fs::last_write_time(dir.path() / c.name, old_time);
  }
  // A folder of that naming and a file of it one level down stay.
  fs::create_directories(dir.path() / ".x.tmp-0000000000000000" / "sub");
  std::ofstream(dir.path() / "sub-file") << "x";
  fs::create_directories(dir.path() / "media");
  std::ofstream(dir.path() / "media" / ".y.tmp-0000000000000001") << "x";
  // Dated back as well, so that this file is kept because of its folder and not its age.
  fs::last_write_time(dir.path() / "media" / ".y.tmp-0000000000000001", old_time);

  EXPECT_EQ(remove_stale_atomic_temps(dir.path(), std::chrono::minutes(10)), 2u);
  for (const auto& c : kCases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir.path() / ".x.tmp-0000000000000000"));
  EXPECT_TRUE(fs::exists(dir.path() / "media" / ".y.tmp-0000000000000001"));
  EXPECT_EQ(remove_stale_atomic_temps(dir.path() / "missing", std::chrono::minutes(10)), 0u);
}

}  // namespace
}  // namespace atomic_file_test
}  // namespace quorin::platform
