// Receiving a backlog larger than one run's budgets: a late device applies
// what fits, in ancestry order, and later runs finish with the notebook that
// one unbounded run gives. In-memory bucket, budgets lowered to kilobytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "core/sync/in_memory_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "support/sync_device.hpp"

namespace quorin::core::sync {
namespace sync_catch_up_test {
namespace {

using Kind = CoreError::Kind;
using testing::SyncDevice;

const VaultKey kKey =
    *VaultKey::from_bytes(*hex_decode("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"));
constexpr int kPasses = 30;
constexpr int kForkPass = 10;

NotebookVault make_vault() {
  NotebookState state{{}, "updated", std::nullopt};
  return *NotebookVault::create(to_compact_json(state).span(), kKey, NotebookVault::generate_code()->view());
}

NotebookState empty() {
  return NotebookState{{}, "updated", std::nullopt};
}

Note* find(NotebookState& state, const std::string& id) {
  for (auto& note : state.notes) {
    if (note.id == id) return &note;
  }
  return nullptr;
}

// The note's next pass as the editor saves it: new content, the previous
// content pushed onto the history, so every change carries all earlier ones.
void edit(Note& note, const std::string& label, int pass, char fill) {
  if (!note.body.empty()) {
    if (!note.history) note.history.emplace();
    note.history->insert(note.history->begin(), NoteVersion{note.title, note.body, note.updated, note.device});
  }
  note.title = label + " " + std::to_string(pass);
  note.body = "<p>" + note.title + "</p><p>" + std::string(2000, fill) + "</p>";
  note.updated = 1700000000000 + pass;
  if (note.created == 0) note.created = note.updated;
}

// Every applied change follows only applied changes or seeds: what the notes
// hold never rests on a change the device has not seen.
// A cursor whose index is being rebuilt lists changes it applied long ago
// before their entries are back (`indexed` false).
::testing::AssertionResult applied_is_closed(const SyncCursor& cursor, bool indexed) {
  const RevisionIndex& index = *cursor.revision_index;
  for (const auto& id : cursor.applied) {
    auto entry = index.changes.find(id);
    if (entry == index.changes.end()) {
      if (!indexed) continue;
      return ::testing::AssertionFailure() << "applied but not indexed: " << id;
    }
    for (const auto& parent : entry->second.parents) {
      if (!cursor.applied.contains(parent) && !index.seeds.contains(parent)) {
        return ::testing::AssertionFailure() << id << " applied before its parent " << parent;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class CatchUpTest : public ::testing::Test {
 protected:
  // Writer `a` edits note "n" in kPasses passes; `c` joins at kForkPass and
  // from then on edits note "m" while `a` edits it too (two heads, merged by
  // whoever receives both); `a` deletes note "d" half way. Keeps every state
  // of "n" that `a` held, in order.
  void write_backlog() {
    Note n, m, d;
    n.id = "n";
    m.id = "m";
    d.id = "d";
    edit(d, "doomed", 0, 'd');
    ASSERT_TRUE(a_.sync());  // uploads the (empty) checkpoint
    a_.notebook().notes = {n, m, d};
    for (int pass = 1; pass <= kPasses; ++pass) {
      edit(*find(a_.notebook(), "n"), "n", pass, static_cast<char>('a' + pass % 26));
      edit(*find(a_.notebook(), "m"), "m on a", pass, 'x');
      if (pass == kPasses / 2) std::erase_if(a_.notebook().notes, [](const Note& note) { return note.id == "d"; });
      ASSERT_TRUE(a_.sync());
      history_of_n_.push_back(*find(a_.notebook(), "n"));
      if (pass == kForkPass) {
        ASSERT_TRUE(c_.sync());
      }
      if (pass > kForkPass) {
        edit(*find(c_.notebook(), "m"), "m on c", pass, 'y');
        ASSERT_TRUE(c_.sync());
      }
    }
  }

  // The index in history_of_n_ of the state the device shows for "n"; -1 when
  // it shows none, -2 when it shows one that `a` never held.
  int pass_of_n(NotebookState& state) const {
    const Note* shown = find(state, "n");
    if (!shown) return -1;
    for (std::size_t i = 0; i < history_of_n_.size(); ++i) {
      if (history_of_n_[i] == *shown) return static_cast<int>(i);
    }
    return -2;
  }

  std::uint64_t sealed_change_bytes() const {
    std::uint64_t total = 0;
    for (const auto& [name, bytes] : backend_->objects()) {
      if (name.ends_with(".quorinchange")) total += bytes.size();
    }
    return total;
  }

  std::shared_ptr<InMemorySyncBackend> backend_ = std::make_shared<InMemorySyncBackend>();
  NotebookVault vault_ = make_vault();
  SyncDevice a_{backend_, vault_, kKey, empty()};
  SyncDevice c_{backend_, vault_, kKey, empty()};
  std::vector<Note> history_of_n_;
};

TEST_F(CatchUpTest, LateDeviceCatchesUpInAncestryOrderAndEndsLikeOneUnboundedRun) {
  struct Case {
    const char* name;
    SyncBudgets budgets;
    // The late device synced once early and lost its cursor's index since:
    // its notes must neither vanish nor go back while the index is rebuilt.
    bool rebuilds_index;
  };
  const Case kCases[] = {
      {"processing budget of 200 KiB", {kDownloadBudget, 200u << 10}, false},
      {"download budget of 300 KiB", {300u << 10, kProcessingBudget}, false},
      {"both small", {400u << 10, 250u << 10}, false},
      {"index rebuilt under a download budget of 300 KiB", {300u << 10, kProcessingBudget}, true},
  };
  write_backlog();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(c_.sync());
  ASSERT_TRUE(a_.sync());  // `a` takes the merge of "m"
  ASSERT_TRUE(c_.sync());
  ASSERT_EQ(a_.notes_by_id_json(), c_.notes_by_id_json());
  const std::uint64_t backlog = sealed_change_bytes();

  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SyncDevice reference(backend_, vault_, kKey, empty());
    ASSERT_TRUE(reference.sync());
    ASSERT_TRUE(reference.complete());
    ASSERT_EQ(reference.notes_by_id_json(), a_.notes_by_id_json());

    SyncDevice late(backend_, vault_, kKey, empty());
    if (c.rebuilds_index) {
      late.notebook() = reference.notebook();
      late.notebook().sync->revision_index.reset();
    }
    late.set_budgets(c.budgets);
    const std::uint64_t smallest = std::min(c.budgets.download, c.budgets.processing);
    const int bound = static_cast<int>(2 * (backlog / smallest) + 3);
    int runs = 0;
    int shown = c.rebuilds_index ? kPasses - 1 : -1;
    do {
      ASSERT_LT(runs, bound) << "no end in sight";
      auto synced = late.sync();
      ASSERT_TRUE(synced) << synced.error().debug() << " in run " << runs + 1;
      ++runs;
      EXPECT_TRUE(applied_is_closed(*late.notebook().sync, !c.rebuilds_index));
      // "n" only ever moves forward through states that `a` held.
      const int now = pass_of_n(late.notebook());
      EXPECT_NE(now, -2) << "after run " << runs;
      EXPECT_GE(now, shown) << "after run " << runs;
      shown = now;
    } while (!late.complete());
    EXPECT_GT(runs, 1);
    EXPECT_EQ(late.notebook().notes, reference.notebook().notes);
    const SyncCursor& got = *late.notebook().sync;
    const SyncCursor& want = *reference.notebook().sync;
    EXPECT_EQ(got.checkpoint, want.checkpoint);
    EXPECT_EQ(got.notes, want.notes);
    EXPECT_EQ(got.applied, want.applied);
    EXPECT_EQ(got.revision_index, want.revision_index);
  }
}

// A device still catching up edits a note it has not fully received: the
// edit is never published over the versions it lacks (newer by date or
// not), but kept beside them in the note's history on every device.
TEST_F(CatchUpTest, EditsMadeWhileCatchingUpAreKeptBesideWhatOthersHold) {
  write_backlog();
  ASSERT_FALSE(HasFatalFailure());
  SyncDevice late(backend_, vault_, kKey, empty());
  late.set_budgets({kDownloadBudget, 200u << 10});
  Note* n = nullptr;
  while (!n) {
    ASSERT_TRUE(late.sync());
    ASSERT_FALSE(late.complete());
    n = find(late.notebook(), "n");
  }
  n->title = "edited while behind";
  n->updated = 1800000000000;  // newer than every pass of `a`
  const std::size_t changes_before = backend_->objects().size();
  for (int runs = 0; !late.complete(); ++runs) {
    ASSERT_LT(runs, 20);
    ASSERT_TRUE(late.sync());
    // Nothing of the edit leaves the device while it catches up.
    if (!late.complete()) {
      EXPECT_EQ(backend_->objects().size(), changes_before) << "after run " << runs + 1;
    }
  }
  ASSERT_TRUE(late.sync());  // complete now: the note goes out with the edit beside `a`'s version
  ASSERT_TRUE(a_.sync());
  ASSERT_TRUE(late.sync());
  EXPECT_EQ(late.notes_by_id_json(), a_.notes_by_id_json());
  // `a`'s last pass stays the note; the edit is in its history.
  EXPECT_EQ(find(a_.notebook(), "n")->title, "n " + std::to_string(kPasses));
  const auto& history = *find(a_.notebook(), "n")->history;
  EXPECT_TRUE(std::any_of(history.begin(), history.end(),
                          [](const NoteVersion& version) { return version.title == "edited while behind"; }));

  // Caught up: a later edit arrives in one run.
  edit(*find(a_.notebook(), "n"), "n", kPasses + 1, 'z');
  ASSERT_TRUE(a_.sync());
  ASSERT_TRUE(late.sync());
  EXPECT_TRUE(late.complete());
  EXPECT_EQ(find(late.notebook(), "n")->title, "n " + std::to_string(kPasses + 1));
}

TEST_F(CatchUpTest, ABudgetThatNothingFitsFailsAndChangesNothing) {
  write_backlog();
  ASSERT_FALSE(HasFatalFailure());
  SyncDevice late(backend_, vault_, kKey, empty());
  ASSERT_TRUE(late.sync());  // the last pass of "n" alone is over 60 KB
  edit(*find(a_.notebook(), "n"), "n", kPasses + 1, 'z');
  ASSERT_TRUE(a_.sync());
  late.set_budgets({kDownloadBudget, 4u << 10});
  const NotebookState before = late.notebook();
  auto synced = late.sync();
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().kind(), Kind::SyncBudgetExceeded);
  EXPECT_EQ(synced.error().message(), "Sync reached its download and processing limit.");
  EXPECT_EQ(late.notebook(), before);
}

}  // namespace
}  // namespace sync_catch_up_test
}  // namespace quorin::core::sync
