#include <gtest/gtest.h>

#include "desktop/dialogs/dialog_rpc_registry.hpp"
#include "desktop/editor/editor_rpc_registry.hpp"
#include "support/run_task.hpp"

namespace quorin::desktop {
namespace reply_registry_test {
namespace {

using quorin::testing::run_task;

TEST(EditorRpcRegistryTest, AnswersReachOnlyTheirWaiter) {
  Runtime runtime(1, 1);
  EditorRpcRegistry registry;
  auto [first, first_answer] = registry.allocate();
  auto [second, second_answer] = registry.allocate();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  registry.resolve(0, "setClosing answers go nowhere");
  registry.resolve(99, "unknown");
  registry.resolve(second, {{"ok", true}});
  registry.resolve(second, "a second answer is dropped");
  EXPECT_EQ(registry.waiting(), 1u);
  EXPECT_EQ(run_task(runtime, second_answer.receive()), nlohmann::json({{"ok", true}}));
  registry.remove(first);
  registry.resolve(first, "too late");
  EXPECT_EQ(run_task(runtime, first_answer.receive()), std::nullopt);
}

TEST(DialogRpcRegistryTest, CancelAllAnswersEveryOpenRequestAndIdsGoOn) {
  Runtime runtime(1, 1);
  DialogRpcRegistry registry;
  std::vector<OneShotReceiver<DialogResponse>> open;
  for (int i = 0; i < 3; ++i) open.push_back(registry.allocate().second);
  EXPECT_EQ(registry.waiting(), 3u);
  registry.cancel_all();
  EXPECT_EQ(registry.waiting(), 0u);
  for (auto& answer : open) {
    auto response = run_task(runtime, answer.receive());
    ASSERT_TRUE(response);
    EXPECT_TRUE(std::holds_alternative<DialogResponse::Cancelled>(response->kind));
  }
  registry.resolve(2, DialogResponse{DialogResponse::Confirmed{true}});  // after cancel_all: nothing
  auto [next, next_answer] = registry.allocate();
  EXPECT_EQ(next, 4u);
  registry.resolve(next, DialogResponse{DialogResponse::Confirmed{true}});
  auto response = run_task(runtime, next_answer.receive());
  ASSERT_TRUE(response);
  EXPECT_TRUE(std::get<DialogResponse::Confirmed>(response->kind).confirmed);
}

}  // namespace
}  // namespace reply_registry_test
}  // namespace quorin::desktop
