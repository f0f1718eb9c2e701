// A forked child process killed at a point it chooses: the child runs some
// work that writes one byte to a pipe when it reaches the point (and then
// waits), the parent sends SIGKILL as soon as a byte arrives, or after a
// time limit, and reaps the child. For a test thread; the child must end
// with _exit, never by returning into the test.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace quorin::testing {

struct KilledChild {
  char report = 0;      // the byte the child wrote, 0 for none
  bool killed = false;  // the child ended by the SIGKILL
};

// `work(report_fd)` runs in the child; if it returns, the child exits at once.
template <typename Work>
KilledChild kill_child_when_reported(Work&& work, std::chrono::seconds limit = std::chrono::seconds(300)) {
  KilledChild result;
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return result;
  const pid_t child = ::fork();
  if (child < 0) return result;
  if (child == 0) {
    ::close(pipe_ends[0]);
    work(pipe_ends[1]);
    ::_exit(1);
  }
  ::close(pipe_ends[1]);
  pollfd ready{pipe_ends[0], POLLIN, 0};
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  if (::poll(&ready, 1, static_cast<int>(millis)) == 1 && ::read(pipe_ends[0], &result.report, 1) != 1) {
    result.report = 0;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_ends[0]);
  result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  return result;
}

}  // namespace quorin::testing
