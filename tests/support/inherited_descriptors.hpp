// What a child process inherits of the test process's descriptors: a shell
// started with posix_spawn, as GLib starts the web processes, lists its open
// descriptors above standard error. A test takes the list before and after it
// opens its sockets and files; whatever the second list adds leaked into
// children.
// Used from the test's own thread.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

extern char** environ;

namespace quorin::testing {

// The targets of the descriptors above 2 that a newly started child holds
// ("socket:[123]", a file's path); a test failure when no child could run.
inline std::set<std::string> descriptors_a_child_inherits() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the child's listing";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* script = "for f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] && readlink \"$f\"; done; exit 0";
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (spawned != 0) {
    ADD_FAILURE() << "the listing child did not start";
    return {};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << "the listing child failed";
  std::set<std::string> targets;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The shell's own listing of the folder, if it holds one open.
    if (!line.starts_with("/proc/")) targets.insert(line);
  }
  return targets;
}

// The entries of `after` that `before` lacks.
inline std::set<std::string> added(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::set<std::string> out;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(out, out.end()));
  return out;
}

}  // namespace quorin::testing
