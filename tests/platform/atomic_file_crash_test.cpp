// Writers killed with SIGKILL at random moments: whatever instant the kill
// lands on, the files hold whole contents, old or new.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "core/bytes.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace quorin::platform {
namespace atomic_file_crash_test {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::read_file;
using testing::TempDir;

// Generation `n` of the file: a header naming `n`, then a filler whose length
// and byte depend on `n`, so any mixture or truncation is detectable.
std::string generation(std::uint64_t n) {
  std::string text = "generation " + std::to_string(n) + "\n";
  text.append((n % 5 + 1) * 20000, static_cast<char>('a' + n % 26));
  return text;
}

// The generation whose exact contents `text` is, or nothing.
std::optional<std::uint64_t> whole_generation(const std::string& text) {
  std::size_t end = text.find('\n');
  if (!text.starts_with("generation ") || end == std::string::npos) return std::nullopt;
  std::uint64_t n = std::stoull(text.substr(11, end - 11));
  if (text != generation(n)) return std::nullopt;
  return n;
}

// Starts a child running `loop` forever, lets it run for a random moment of
// up to `max_delay` once it has started, then kills it. False when the child
// ended on its own. The child says when it starts: on a loaded machine a
// child may get no processor time for longer than the whole delay.
template <typename Loop>
bool run_and_kill(std::mt19937_64& random, std::chrono::microseconds max_delay, Loop loop) {
  int started[2];
  if (::pipe(started) != 0) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(started[0]);
    const char byte = 1;
    if (::write(started[1], &byte, 1) != 1) ::_exit(4);
    loop();
    ::_exit(3);
  }
  ::close(started[1]);
  if (pid < 0) {
    ::close(started[0]);
    return false;
  }
  char byte = 0;
  while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(started[0]);
  std::uniform_int_distribution<std::int64_t> delay(0, max_delay.count());
  std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(AtomicFileCrashTest, KilledWriterLeavesOldOrNewContentsWhole) {
  TempDir dir;
  const fs::path target = dir / "notebook.quorinvault";
  const std::regex temp_name(R"(\.notebook\.quorinvault\.tmp-[0-9a-f]{16})");
  ASSERT_TRUE(write_atomic(target, core::as_bytes(generation(0)), false));

  // Kills spread over a few writes' time, however fast this disk flushes.
  std::chrono::microseconds slowest_write(0);
  for (int i = 0; i < 3; ++i) {
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(write_atomic(target, core::as_bytes(generation(4)), false));
    slowest_write =
        std::max(slowest_write,
                 std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
  }
  const auto max_delay =
      std::clamp(4 * slowest_write, std::chrono::microseconds(2000), std::chrono::microseconds(20000));

  std::mt19937_64 random(std::random_device{}());
  std::uint64_t seen = 4;
  int advanced = 0;
  const auto stale_files = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) count += entry.path() != target ? 1 : 0;
    return count;
  };
  // At least 300 kills, and on until a writer got its file into place and a
  // kill landed mid-write: on a loaded machine a writer may get little time
  // between its start and its kill, so a fixed number of kills can miss both.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int kill = 0;
       kill < 300 || ((advanced == 0 || stale_files() == 0) && std::chrono::steady_clock::now() < deadline); ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::uint64_t first = seen + 1;
    ASSERT_TRUE(run_and_kill(random, max_delay, [&] {
      for (std::uint64_t n = first;; ++n) {
        if (!write_atomic(target, core::as_bytes(generation(n)), false)) return;
      }
    }));
    auto contents = read_file(target);
    ASSERT_TRUE(contents);
    auto n = whole_generation(*contents);
    ASSERT_TRUE(n) << "target holds a partial or mixed file of " << contents->size() << " bytes";
    ASSERT_GE(*n, seen);
    if (*n > seen) ++advanced;
    seen = *n;
  }
  EXPECT_GT(advanced, 0) << "no writer ever got a file into place";

  // Stale temporary files of killed writers remain, each under the writer's
  // own name; seeing some shows that kills landed mid-write.
  int stale = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path() == target) continue;
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(std::regex_match(name, temp_name)) << name;
    ++stale;
  }
  EXPECT_GT(stale, 0) << "no kill landed between creating and renaming a temporary file";
}

TEST(AtomicFileCrashTest, KilledExchangeIsMendedToAWholePair) {
  TempDir dir;
  const fs::path vault = dir / "notebook.quorinvault";
  const fs::path previous = dir / "notebook.previous.quorinvault";
  const fs::path staging = dir / "notebook.restoring.quorinvault";
  put_file(vault, "vault A");
  put_file(previous, "vault B");

  // Kills spread over a few exchanges' time, however slowly this disk syncs
  // its folders and however loaded the machine is.
  std::chrono::microseconds slowest_swap(0);
  for (int i = 0; i < 4; ++i) {
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(swap_via_staging(vault, previous, staging));
    slowest_swap =
        std::max(slowest_swap,
                 std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
  }
  const auto max_delay =
      std::clamp(4 * slowest_swap, std::chrono::microseconds(1500), std::chrono::microseconds(20000));

  std::mt19937_64 random(std::random_device{}());
  int interrupted = 0;
  // At least 200 kills, and on until one landed inside an exchange. On a
  // loaded machine the child may not have reached its first exchange within
  // the delays measured above, so past 200 kills without one the longest
  // delay doubles every 20 kills, up to a second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto longest = max_delay;
  for (int kill = 0; kill < 200 || (interrupted == 0 && std::chrono::steady_clock::now() < deadline); ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    if (kill >= 200 && kill % 20 == 0) longest = std::min(2 * longest, std::chrono::microseconds(1'000'000));
    ASSERT_TRUE(run_and_kill(random, longest, [&] {
      while (swap_via_staging(vault, previous, staging)) {
      }
    }));
    if (fs::exists(staging)) ++interrupted;
    ASSERT_TRUE(recover_interrupted_swap(vault, previous, staging));
    EXPECT_FALSE(fs::exists(staging));
    auto a = read_file(vault);
    auto b = read_file(previous);
    ASSERT_TRUE(a && b);
    EXPECT_EQ((std::set<std::string>{*a, *b}), (std::set<std::string>{"vault A", "vault B"}));
  }
  EXPECT_GT(interrupted, 0) << "no kill landed inside an exchange";
}

}  // namespace
}  // namespace atomic_file_crash_test
}  // namespace quorin::platform
