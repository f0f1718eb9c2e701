// A bucket that damaged or lost part of a vault's history: a device that
// lacks a change it cannot read says so and publishes none of its edits of
// the notes it has not fully received over what the others hold; a fresh
// checkpoint published by a device that holds the notebook gets every device
// receiving again, each keeping the edits it had not published. In-memory
// bucket shared by the devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "core/sync/in_memory_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "support/sync_device.hpp"

namespace quorin::core::sync {
namespace sync_fresh_checkpoint_test {
namespace {

using Kind = CoreError::Kind;
using testing::SyncDevice;

const VaultKey kKey =
    *VaultKey::from_bytes(*hex_decode("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"));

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

// The note's next state as the editor saves it: the previous content goes
// onto the history.
void edit(NotebookState& state, const std::string& id, const std::string& title, std::int64_t updated) {
  Note* note = find(state, id);
  if (!note) {
    Note created;
    created.id = id;
    created.created = updated;
    state.notes.push_back(created);
    note = &state.notes.back();
  } else {
    if (!note->history) note->history.emplace();
    note->history->insert(note->history->begin(), NoteVersion{note->title, note->body, note->updated, note->device});
  }
  note->title = title;
  note->body = "<p>" + title + "</p>";
  note->updated = updated;
}

bool in_history(NotebookState& state, const std::string& id, const std::string& title) {
  const Note* note = find(state, id);
  if (!note || !note->history) return false;
  return std::any_of(note->history->begin(), note->history->end(),
                     [&](const NoteVersion& version) { return version.title == title; });
}

class FreshCheckpointTest : public ::testing::Test {
 protected:
  std::set<std::string> change_names() const {
    std::set<std::string> names;
    for (const auto& [name, bytes] : backend_->objects()) {
      if (name.ends_with(".quorinchange")) names.insert(name);
    }
    return names;
  }
  // Every stored object, by the key the test backend holds it under.
  std::size_t object_count() const { return backend_->objects().size(); }

  // `a` publishes notes "n" and "m", then a newer version of "n"; that last
  // change is damaged in the bucket (one byte flipped), as a device that
  // joins afterwards finds it.
  void write_and_damage() {
    ASSERT_TRUE(a_.sync());
    edit(a_.notebook(), "n", "n first", 1700000000001);
    edit(a_.notebook(), "m", "m first", 1700000000002);
    ASSERT_TRUE(a_.sync());
    const std::set<std::string> before = change_names();
    edit(a_.notebook(), "n", "n newest", 1700000000003);
    ASSERT_TRUE(a_.sync());
    std::vector<std::string> added;
    for (const auto& name : change_names()) {
      if (!before.contains(name)) added.push_back(name);
    }
    ASSERT_EQ(added.size(), 1u);
    damaged_ = added[0];
    Bytes bytes = *backend_->object(damaged_);
    bytes[bytes.size() / 2] ^= 0x01;
    backend_->put_object(damaged_, std::move(bytes));
  }

  std::shared_ptr<InMemorySyncBackend> backend_ = std::make_shared<InMemorySyncBackend>();
  NotebookVault vault_ = make_vault();
  SyncDevice a_{backend_, vault_, kKey, empty()};
  SyncDevice b_{backend_, vault_, kKey, empty()};
  std::string damaged_;
};

TEST_F(FreshCheckpointTest, ADamagedChangeIsNamedAndEditsOfTheNoteItHidesStayOnTheDevice) {
  write_and_damage();
  ASSERT_FALSE(HasFatalFailure());

  // The joining device takes what it can, and knows what it lacks.
  ASSERT_TRUE(b_.sync());
  EXPECT_FALSE(b_.complete());
  EXPECT_EQ(b_.damaged(), std::vector<std::string>{damaged_});
  ASSERT_TRUE(find(b_.notebook(), "m"));
  EXPECT_EQ(find(b_.notebook(), "m")->title, "m first");
  ASSERT_TRUE(b_.notebook().sync);
  EXPECT_TRUE(b_.notebook().sync->incomplete);

  // It edits the note whose newest version it could not read: nothing of
  // that edit leaves the device, whatever its date, run after run.
  edit(b_.notebook(), "n", "typed on b", 1800000000000);
  const std::size_t stored = object_count();
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(b_.sync());
    EXPECT_FALSE(b_.complete());
    EXPECT_EQ(object_count(), stored) << "run " << run;
    EXPECT_EQ(find(b_.notebook(), "n")->title, "typed on b");
  }
  ASSERT_TRUE(a_.sync());
  EXPECT_EQ(find(a_.notebook(), "n")->title, "n newest");

  // A new note still goes out: it replaces nothing anyone holds.
  edit(b_.notebook(), "fresh", "new on b", 1800000000001);
  ASSERT_TRUE(b_.sync());
  ASSERT_TRUE(a_.sync());
  ASSERT_TRUE(find(a_.notebook(), "fresh"));
  EXPECT_EQ(find(a_.notebook(), "n")->title, "n newest");
}

TEST_F(FreshCheckpointTest, AFreshCheckpointGetsEveryDeviceReceivingAgainAndKeepsTheirEdits) {
  // `c` joined before the damage and holds everything.
  SyncDevice c(backend_, vault_, kKey, empty());
  ASSERT_TRUE(a_.sync());
  ASSERT_TRUE(c.sync());
  write_and_damage();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(c.sync());
  ASSERT_TRUE(b_.sync());
  ASSERT_FALSE(b_.complete());
  edit(b_.notebook(), "n", "typed on b", 1800000000000);
  ASSERT_TRUE(b_.sync());
  // `c` edits "m" and has not published it when the fresh checkpoint comes.
  edit(c.notebook(), "m", "m edited on c", 1750000000000);

  ASSERT_TRUE(a_.publish_fresh_checkpoint());
  ASSERT_TRUE(a_.notebook().sync);
  EXPECT_TRUE(a_.notebook().sync->epoch);
  EXPECT_FALSE(a_.notebook().sync->incomplete);

  // The device that could not read the change moves past it: complete, with
  // the newest version of "n" shown and its own edit kept in the history.
  ASSERT_TRUE(b_.sync());
  EXPECT_TRUE(b_.moved());
  for (int run = 0; run < 3 && !b_.complete(); ++run) ASSERT_TRUE(b_.sync());
  EXPECT_TRUE(b_.complete());
  EXPECT_TRUE(b_.damaged().empty());
  EXPECT_EQ(find(b_.notebook(), "n")->title, "n newest");
  EXPECT_TRUE(in_history(b_.notebook(), "n", "typed on b"));

  // The device that held everything moves too, and its unpublished edit goes out.
  ASSERT_TRUE(c.sync());
  EXPECT_TRUE(c.moved());
  for (int run = 0; run < 3 && !c.complete(); ++run) ASSERT_TRUE(c.sync());
  EXPECT_EQ(find(c.notebook(), "m")->title, "m edited on c");

  // Everyone converges on the fresh checkpoint's epoch.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(a_.sync());
    ASSERT_TRUE(b_.sync());
    ASSERT_TRUE(c.sync());
  }
  EXPECT_EQ(find(a_.notebook(), "m")->title, "m edited on c");
  EXPECT_TRUE(in_history(a_.notebook(), "n", "typed on b"));
  EXPECT_EQ(a_.notes_by_id_json(), b_.notes_by_id_json());
  EXPECT_EQ(a_.notes_by_id_json(), c.notes_by_id_json());
  EXPECT_EQ(b_.notebook().sync->epoch, a_.notebook().sync->epoch);
  EXPECT_EQ(c.notebook().sync->epoch, a_.notebook().sync->epoch);

  // Edits flow again both ways after the move.
  edit(b_.notebook(), "n", "n after the move", 1900000000000);
  ASSERT_TRUE(b_.sync());
  ASSERT_TRUE(a_.sync());
  EXPECT_EQ(find(a_.notebook(), "n")->title, "n after the move");
}

TEST_F(FreshCheckpointTest, AnEmptiedBucketIsLeftByAFreshCheckpointWithoutLosingANote) {
  write_and_damage();  // the damage does not matter here: everything goes
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(b_.sync());
  SyncDevice c(backend_, vault_, kKey, empty());
  ASSERT_TRUE(c.sync());
  for (const auto& [name, bytes] : backend_->objects()) backend_->remove_object(name);

  // Each device has something of its own when the bucket loses everything.
  edit(a_.notebook(), "only-a", "written on a", 1800000000000);
  edit(b_.notebook(), "only-b", "written on b", 1800000000001);
  edit(c.notebook(), "m", "m edited on c", 1800000000002);
  auto lost = a_.sync();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind(), Kind::SyncUnavailable);

  ASSERT_TRUE(a_.publish_fresh_checkpoint());
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(b_.sync());
    ASSERT_TRUE(c.sync());
    ASSERT_TRUE(a_.sync());
  }
  for (SyncDevice* device : {&a_, &b_, &c}) {
    NotebookState& notes = device->notebook();
    ASSERT_TRUE(find(notes, "only-a") && find(notes, "only-b") && find(notes, "m") && find(notes, "n"));
    EXPECT_EQ(find(notes, "m")->title, "m edited on c");
    EXPECT_TRUE(device->complete());
  }
  EXPECT_EQ(a_.notes_by_id_json(), b_.notes_by_id_json());
  EXPECT_EQ(a_.notes_by_id_json(), c.notes_by_id_json());
}

// A second device publishes one after the first: it follows the first (its
// notes kept), and both end on the second.
TEST_F(FreshCheckpointTest, ASecondFreshCheckpointFollowsTheFirst) {
  ASSERT_TRUE(a_.sync());
  edit(a_.notebook(), "n", "n on a", 1700000000001);
  ASSERT_TRUE(a_.sync());
  ASSERT_TRUE(b_.sync());
  edit(b_.notebook(), "only-b", "written on b", 1700000000002);
  ASSERT_TRUE(a_.publish_fresh_checkpoint());
  ASSERT_TRUE(b_.publish_fresh_checkpoint());
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(a_.sync());
    ASSERT_TRUE(b_.sync());
  }
  EXPECT_EQ(a_.notebook().sync->epoch, b_.notebook().sync->epoch);
  EXPECT_EQ(a_.notes_by_id_json(), b_.notes_by_id_json());
  EXPECT_TRUE(find(a_.notebook(), "only-b"));
  EXPECT_EQ(find(b_.notebook(), "n")->title, "n on a");
}

}  // namespace
}  // namespace sync_fresh_checkpoint_test
}  // namespace quorin::core::sync
