/*
 * Checks that a data folder has one lock holder at a time and that the lock ends with its holder.
 * The holder is first an object in this process, which is moved and then destroyed, and later a
 * forked child that is killed. A pipe tells the parent when the child has its lock.
 */
#include "platform/linux/instance_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace quorin::platform {
namespace {

TEST(InstanceLockTest, ASecondLockOfTheFolderIsRefusedUntilTheFirstIsGone) {
  quorin::testing::TempDir dir;
  const auto folder = dir.path() / "new" / "data";  // made on the way
  auto first = InstanceLock::acquire(folder);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(std::filesystem::exists(folder / InstanceLock::kFileName));

  // Tried from the same process, where a lock owned by the process as a whole, such as an fcntl
  // record lock, would be granted again.
  auto second = InstanceLock::acquire(folder);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), PlatformError::Kind::Unavailable);
  EXPECT_EQ(second.error().message(), "QuorinNote is already running.");

  // A moved lock is still held; the folder is free once its last owner is gone.
  InstanceLock moved = std::move(*first);
  // Destroys the moved-from lock, which must not release what the new owner holds.
  first = std::unexpected(PlatformError::Kind::NotFound);
  EXPECT_FALSE(InstanceLock::acquire(folder));
  { InstanceLock gone = std::move(moved); }
  EXPECT_TRUE(InstanceLock::acquire(folder));
}

// A program killed outright leaves no stale lock: the next start goes ahead.
TEST(InstanceLockTest, AKilledHolderLeavesTheFolderFree) {
  quorin::testing::TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = InstanceLock::acquire(dir.path());
    const char answer = held ? 'y' : 'n';
    (void)::write(ready[1], &answer, 1);
    // Keeps the lock until the kill, and keeps the child from running on into the rest of the test
    // program.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 0;
  // Blocks until the child has tried to lock. With the parent's write end closed, a child that
  // dies early gives end of file, not a hang.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');
  auto while_held = InstanceLock::acquire(dir.path());
  ASSERT_FALSE(while_held);
  EXPECT_EQ(while_held.error().kind(), PlatformError::Kind::Unavailable);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child has been reaped by now, so the kernel has already closed its files.
  EXPECT_TRUE(InstanceLock::acquire(dir.path()));
}

TEST(InstanceLockTest, AFolderThatCannotBeMadeIsAnIoError) {
  quorin::testing::TempDir dir;
  // A regular file stands where a parent folder is needed, so creating "data" below it must fail.
  std::ofstream(dir.path() / "a file") << "not a folder";
  auto lock = InstanceLock::acquire(dir.path() / "a file" / "data");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind(), PlatformError::Kind::Io);
}

}  // namespace
}  // namespace quorin::platform
