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

// A request's taker sees its answer where it arrives, before resolve()
// returns, whether the waiter still waits or gave up; the waiter gets what
// the taker made of it. A request without a taker drops a late answer.
TEST(EditorRpcRegistryTest, ATakerSeesTheAnswerWhereItArrivesInTimeOrLate) {
  Runtime runtime(1, 1);
  EditorRpcRegistry registry;
  std::vector<nlohmann::json> taken;
  auto taker = [&taken](nlohmann::json answer) {
    taken.push_back(answer);
    return nlohmann::json("taken");
  };
  std::uint64_t late_id = 0;
  std::uint64_t plain_id = 0;
  {
    // Both waiters give up, as at the end of a time limit: their receivers go.
    late_id = registry.allocate(taker).first;
    plain_id = registry.allocate().first;
  }
  registry.give_up(late_id);
  registry.give_up(plain_id);
  EXPECT_EQ(registry.waiting(), 0u);
  EXPECT_EQ(registry.awaited_late(), 1u);
  registry.resolve(plain_id, "dropped");
  registry.resolve(late_id, {{"notes", nlohmann::json::array()}});
  registry.resolve(late_id, "a second answer is dropped");
  EXPECT_EQ(taken, (std::vector<nlohmann::json>{{{"notes", nlohmann::json::array()}}}));
  EXPECT_EQ(registry.awaited_late(), 0u);

  // In time: the taker has it before resolve() returns, though nothing has
  // received the answer yet; the waiter then gets the taker's result.
  taken.clear();
  auto [timely_id, timely_answer] = registry.allocate(taker);
  registry.resolve(timely_id, true);
  EXPECT_EQ(taken, std::vector<nlohmann::json>{true});
  EXPECT_EQ(run_task(runtime, timely_answer.receive()), nlohmann::json("taken"));
  EXPECT_EQ(registry.waiting(), 0u);
}

// A page that never answers keeps only the newest given-up requests.
TEST(EditorRpcRegistryTest, GivenUpRequestsAreKeptUpToALimit) {
  EditorRpcRegistry registry;
  std::vector<std::uint64_t> answered;
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < EditorRpcRegistry::kMaxAwaitedLate + 3; ++i) {
    auto [id, answer] = registry.allocate([&answered, i](nlohmann::json answer_json) {
      answered.push_back(i);
      return answer_json;
    });
    ids.push_back(id);
    registry.give_up(id);
  }
  EXPECT_EQ(registry.awaited_late(), EditorRpcRegistry::kMaxAwaitedLate);
  for (auto id : ids) registry.resolve(id, nullptr);
  ASSERT_EQ(answered.size(), EditorRpcRegistry::kMaxAwaitedLate);
  EXPECT_EQ(answered.front(), 3u) << "the oldest three were forgotten";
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
