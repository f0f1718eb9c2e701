// The handler of the command self_test_reply: a page script run by the
// self-test answers with it. Only the self-test's wrapper script calls it.
//
// Threads: the main thread, where the command runs.
#pragma once

#include "desktop/commands/command.hpp"

namespace quorin::desktop::commands {

// Hands {id, ok, value, error} to the waiting script's check; without a
// running self-test the arguments are dropped. Answers null.
[[nodiscard]] shell::IpcAnswer self_test_reply(Call& call, Args& args);

}  // namespace quorin::desktop::commands
