// IpcRouter: the one door from the pages into the back end. It finds each
// invocation's command in the command table (command_table.hpp), decodes the
// arguments the page sent, checks the calling window and the open vault's role
// where the command demands it, runs the command's handler and answers the
// page's call; a command without a handler answers that it is not in this
// build yet. Commands that run on Main are answered inline; the others run as
// tasks on the controller's runtime, which decode, check and answer on their own.
//
// Threads: handle() is the shell's invocation handler and runs on the main
// thread; register_state() may be called from any thread. The router keeps
// nothing between calls except the registered DesktopState, behind its mutex;
// registering again replaces it for the calls that follow, while a call under
// way (and the task it started) keeps the state it began with.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop/commands/desktop_state.hpp"
#include "desktop/shell/shell.hpp"

namespace quorin::desktop {

class IpcRouter {
 public:
  // `shell` is the application handle some commands need (opening links); it
  // must outlive the router and every task the router starts.
  explicit IpcRouter(shell::Shell& shell) : shell_(shell) {}

  // Makes the shared state available to the commands. Start-up does this once,
  // before the first window opens; every member of `state` must be set (the
  // clipboard and the self-test flag excepted).
  void register_state(std::shared_ptr<const DesktopState> state);

  // False for a name that is not an application command (compared exactly),
  // which the shell then rejects itself. A recognised command is always
  // answered through the invocation's reply, at once or by its task.
  [[nodiscard]] bool handle(shell::Invocation& invocation);

 private:
  shell::Shell& shell_;
  std::mutex state_mutex_;
  std::shared_ptr<const DesktopState> state_;
};

// The rejection of a command that arrives before the shared state is registered.
[[nodiscard]] std::string state_not_registered_error(std::string_view command);

}  // namespace quorin::desktop
