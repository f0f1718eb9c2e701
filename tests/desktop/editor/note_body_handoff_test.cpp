// The notes' parts that follow a listing: a request made while they are
// still being made waits for them, and one for a listing that was replaced
// or dropped meanwhile ends with kNoteBodiesGone instead of waiting forever.
#include "desktop/editor/note_body_handoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "support/run_task.hpp"

namespace quorin::desktop {
namespace note_body_handoff_test {
namespace {

using namespace std::chrono_literals;
using Taken = std::expected<NoteBodyHandoff::Taken, std::string>;

std::vector<core::SecretBytes> parts_of(std::initializer_list<std::string_view> texts) {
  std::vector<core::SecretBytes> parts;
  for (const auto text : texts) parts.emplace_back(text);
  return parts;
}

TEST(NoteBodyHandoffTest, ARequestWaitsForThePartsBeingMadeAndEndsWhenTheListingGoes) {
  struct Case {
    const char* what;
    // What happens to the listing `handoff` while its request waits.
    std::function<void(NoteBodyHandoff&, std::uint64_t handoff)> meanwhile;
    std::optional<std::string> part;  // the answer: that part, or kNoteBodiesGone
  };
  const Case kCases[] = {
      {"its parts are made",
       [](NoteBodyHandoff& h, std::uint64_t n) {
         h.fill(n, parts_of({"[1]", "[2]"}));
       },
       "[2]"},
      {"it has no part to hand out", [](NoteBodyHandoff& h, std::uint64_t n) { h.fill(n, {}); }, std::nullopt},
      {"a newer listing replaces it", [](NoteBodyHandoff& h, std::uint64_t) { (void)h.open(); }, std::nullopt},
      {"the vault locks", [](NoteBodyHandoff& h, std::uint64_t) { h.clear(); }, std::nullopt},
  };
  Runtime runtime(2, 1);
  for (const Case& c : kCases) {
    NoteBodyHandoff handoff;
    const std::uint64_t number = handoff.open();
    std::future<Taken> taking = quorin::testing::start_task(runtime, handoff.take_when_made(number, 1));
    EXPECT_EQ(taking.wait_for(50ms), std::future_status::timeout) << c.what << ": answered before the parts were made";
    c.meanwhile(handoff, number);
    ASSERT_EQ(taking.wait_for(10s), std::future_status::ready) << c.what;
    const Taken taken = taking.get();
    if (c.part) {
      ASSERT_TRUE(taken) << c.what;
      EXPECT_EQ(taken->part.view(), *c.part) << c.what;
      EXPECT_FALSE(taken->last) << c.what;
    } else {
      EXPECT_EQ(taken.error(), kNoteBodiesGone) << c.what;
    }
  }
  runtime.shutdown();
}

TEST(NoteBodyHandoffTest, PartsMadeAlreadyAreHandedOutAtOnceAndOnlyOnce) {
  Runtime runtime(2, 1);
  NoteBodyHandoff handoff;
  const std::uint64_t number = handoff.open();
  handoff.fill(number, parts_of({"[1]", "[2]"}));
  const Taken first = quorin::testing::run_task(runtime, handoff.take_when_made(number, 0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->part.view(), "[1]");
  EXPECT_EQ(quorin::testing::run_task(runtime, handoff.take_when_made(number, 0)).error(), kNoteBodiesGone);
  EXPECT_EQ(quorin::testing::run_task(runtime, handoff.take_when_made(number + 1, 1)).error(), kNoteBodiesGone);
  const Taken last = quorin::testing::run_task(runtime, handoff.take_when_made(number, 1));
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->last);
  runtime.shutdown();
}

// Locking drops the listing whose parts are still being made: the notes,
// made into parts after the lock, are not kept.
TEST(NoteBodyHandoffTest, PartsMadeAfterTheVaultLockedAreDropped) {
  Runtime runtime(2, 1);
  NoteBodyHandoff handoff;
  const std::uint64_t number = handoff.open();
  handoff.clear();
  handoff.fill(number, parts_of({"[1]"}));
  const Taken late = quorin::testing::run_task(runtime, handoff.take_when_made(number, 0));
  ASSERT_FALSE(late) << "the parts were kept";
  EXPECT_EQ(late.error(), kNoteBodiesGone);
  runtime.shutdown();
}

}  // namespace
}  // namespace note_body_handoff_test
}  // namespace quorin::desktop
