/*
 * Shows that one invocation yields one answer, whatever the handler does with its Reply. The
 * handler picks a behaviour by command name, the fake shell carries the call, and a table holds
 * the answer expected for each command. The second test leaves the shell out and races four
 * threads on one Reply whose callback counts deliveries.
 */
#include "desktop/shell/ipc_reply.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_shell.hpp"

namespace quorin::desktop::shell {
namespace ipc_reply_test {
namespace {

using nlohmann::json;
using quorin::testing::FakeShell;

// Answers the handler gives, by command, as the layers above will.
bool answer(Invocation& invocation, std::vector<std::jthread>& workers) {
  const std::string& command = invocation.command;
  if (command == "now") {
    invocation.reply.resolve(json{{"from", invocation.window_label}});
  } else if (command == "twice") {
    invocation.reply.reject("first");
    invocation.reply.resolve(json("second"));
  } else if (command == "later") {
    workers.emplace_back([reply = std::move(invocation.reply)]() mutable { reply.resolve_bytes({7, 8}); });
  } else if (command == "dropped") {
    // The moved reply is destroyed unanswered at the end of this branch, and that alone delivers
    // kUnansweredCommandError.
    Reply moved = std::move(invocation.reply);
  } else if (command == "replaced") {
    Reply other([](IpcAnswer) {});
    invocation.reply = std::move(other);  // the pending reply is overwritten
  } else if (command == "known_but_refused") {
    invocation.reply.reject("Unavailable.");
    // False leads to the unknown command error only while the reply is unanswered; here
    // "Unavailable." has already gone out and stands.
    return false;
  } else {
    return false;
  }
  return true;
}

TEST(IpcReplyTest, EveryInvocationIsAnsweredExactlyOnce) {
  struct Case {
    const char* command;
    IpcAnswer expected;
  };
  const Case kCases[] = {
      {"now", json{{"from", "settings"}}},
      {"twice", IpcError{"first"}},
      {"later", core::Bytes{7, 8}},
      {"dropped", IpcError{std::string(kUnansweredCommandError)}},
      {"replaced", IpcError{std::string(kUnansweredCommandError)}},
      {"known_but_refused", IpcError{"Unavailable."}},
      {"Now", IpcError{"Unknown command: Now"}},
      {"now ", IpcError{"Unknown command: now "}},
  };
  FakeShell shell;
  std::vector<std::jthread> workers;
  shell.set_invoke_handler([&workers](Invocation& invocation) { return answer(invocation, workers); });
  for (const auto& c : kCases) {
    auto result = shell.invoke("settings", c.command);
    workers.clear();  // joins the threads that answer later
    // Without the join above, the "later" result could still be empty here.
    ASSERT_TRUE(result.get().has_value()) << c.command;
    EXPECT_EQ(*result.get(), c.expected) << c.command;
  }
}

TEST(IpcReplyTest, ConcurrentAnswersDeliverOnlyTheFirst) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> delivered{0};
    Reply reply([&delivered](IpcAnswer) { ++delivered; });
    {
      // Leaving this scope joins all four racers, so the count read below is final and no thread
      // still uses reply.
      std::vector<std::jthread> racers;
      for (int i = 0; i < 4; ++i) racers.emplace_back([&reply, i] { reply.resolve(json(i)); });
    }
    EXPECT_EQ(delivered.load(), 1);
    EXPECT_FALSE(reply.pending());
  }
}

}  // namespace
}  // namespace ipc_reply_test
}  // namespace quorin::desktop::shell
