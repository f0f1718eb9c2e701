// Publishing, merging and receiving: single-engine cases, two devices
// through one in-memory bucket, hostile buckets and the golden objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/sync/in_memory_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "core/sync/sync_constants.hpp"
#include "support/sync_device.hpp"

namespace quorin::core::sync {
namespace sync_engine_test {
namespace {

using Kind = CoreError::Kind;
using testing::SyncDevice;
namespace fs = std::filesystem;

// The vaults made here, the engines and the committed golden vault share this key, so a case that
// mixes vaults differs by vault id and not by key. Another value would no longer open the golden
// files.
const VaultKey kKey =
    *VaultKey::from_bytes(*hex_decode("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
// The attachment is the whole data URL text, not the decoded image. The golden test derives the
// blob's name from exactly these characters, so changing one of them changes the name it looks
// for.
const std::string kPng =
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// An empty body is replaced by the title in a paragraph, so this helper cannot make a note without
// a body. Both times get the same value, and device and history stay unset until a test fills them
// in.
Note make_note(const std::string& id, const std::string& title, std::int64_t time, const std::string& body = "") {
  Note note;
  note.id = id;
  note.title = title;
  note.body = body.empty() ? "<p>" + title + "</p>" : body;
  note.created = time;
  note.updated = time;
  return note;
}

// The notes are sealed without a sync cursor. Tests that need a foreign vault rely on a second
// call giving another vault id, even though the key is the same.
NotebookVault make_vault(const std::vector<Note>& notes) {
  NotebookState state{notes, "updated", std::nullopt};
  auto phrase = NotebookVault::generate_code();
  auto vault = NotebookVault::create(to_compact_json(state).span(), kKey, phrase->view());
  return *vault;
}

// The last member is the sync cursor. Leaving it empty makes a notebook that has never synced,
// which is where a SyncDevice in these tests starts.
NotebookState plain(std::vector<Note> notes) {
  return NotebookState{std::move(notes), "updated", std::nullopt};
}

// The pointer goes into the notes vector, so it is valid only until a note is added or removed. A
// note without an id matches no search, and the result is then null.
Note* find_note(NotebookState& state, const std::string& id) {
  for (auto& note : state.notes) {
    if (note.id == id) return &note;
  }
  return nullptr;
}

// ---- Publishing --------------------------------------------------------------

class PublishTest : public ::testing::Test {
 protected:
  // Devices and the reader in changes() share this bucket. GoogleTest builds a new fixture for
  // each test, so every test starts with an empty one.
  std::shared_ptr<InMemorySyncBackend> backend_ = std::make_shared<InMemorySyncBackend>();

  // Opens the change objects now in the bucket. The first 64 characters of the name are the id
  // that unsealing checks against, and the vault id is read at the time of the call. Records come
  // in the order of the bucket's names, not in publishing order, so tests pick them by note id or
  // count them.
  std::vector<ChangeRecord> changes() const {
    std::vector<ChangeRecord> records;
    NoteSync reader(backend_, vault_.id, kKey, std::nullopt);
    ByteBudget budget(kDownloadBudget);
    for (const auto& [name, bytes] : backend_->objects()) {
      if (!name.ends_with(".quorinchange")) continue;
      auto plaintext = reader.unseal(bytes, kChangeKind, name.substr(0, 64));
      records.push_back(*read_change_record(plaintext->span()));
    }
    return records;
  }
  // Tests that need other notes assign a new vault before they build their device, so that the
  // device and changes() agree on the vault id.
  NotebookVault vault_ = make_vault({make_note("a", "A", 1), make_note("b", "B", 2)});
};

// The checkpoint, and its entry in the list of checkpoints (so that devices
// still on one this bucket lost move to it).
TEST_F(PublishTest, FirstSyncUploadsTheCheckpointAndNothingElse) {
  // The device holds the same notes as the vault, so there is no difference to publish as a
  // change.
  SyncDevice device(backend_, vault_, kKey, plain({make_note("a", "A", 1), make_note("b", "B", 2)}));
  ASSERT_TRUE(device.sync());
  const auto objects = backend_->objects();
  // One checkpoint and one list entry, hence no change record and no blob.
  ASSERT_EQ(objects.size(), 2u);
  ASSERT_TRUE(objects.contains("Checkpoint.quorinvault"));
  const Bytes& checkpoint = objects.at("Checkpoint.quorinvault");
  // Compared as bytes because the cursor and the list entry both name the checkpoint by the digest
  // of exactly these bytes.
  EXPECT_EQ(as_text(checkpoint), vault_.to_canonical_json_bytes()->view());
  EXPECT_EQ(
      std::count_if(objects.begin(), objects.end(), [](const auto& o) { return o.first.ends_with(".quorinepoch"); }),
      1);
  auto entries = device.engine().epoch_entries();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().digest, SyncCodec::digest(checkpoint));
  EXPECT_EQ(entries->front().generation, 0u);
  const SyncCursor& cursor = *device.notebook().sync;
  EXPECT_EQ(cursor.checkpoint, SyncCodec::digest(checkpoint));
  // The checkpoint's two notes each get a seed revision, which later edits name as their parent.
  // They do not count as applied changes.
  EXPECT_EQ(cursor.revision_index->seeds.size(), 2u);
  EXPECT_TRUE(cursor.applied.empty());

  // Twice without edits: nothing new, and no object is read.
  backend_->reset_counters();
  ASSERT_TRUE(device.sync());
  EXPECT_EQ(backend_->counters().gets, 0u);
  EXPECT_EQ(backend_->counters().puts, 0u);
}

TEST_F(PublishTest, RebasingAdoptsTheCheckpointAndPublishesLocalDifferences) {
  SyncDevice first(backend_, vault_, kKey, plain({make_note("a", "A", 1), make_note("b", "B", 2)}));
  ASSERT_TRUE(first.sync());
  // A device that never synced, with its own copy of "a" and a note of its own.
  SyncDevice second(backend_, vault_, kKey, plain({make_note("a", "A edited", 5), make_note("c", "C", 6)}));
  // The first run sends the new note; the edit of the checkpoint's note waits
  // until the run has received the bucket's changes, and goes with the next.
  ASSERT_TRUE(second.sync());
  // The single record is the new note "c". The edit of "a" is still held back at this point.
  EXPECT_EQ(changes().size(), 1u);
  ASSERT_TRUE(second.complete());
  ASSERT_TRUE(second.sync());
  const auto records = changes();
  ASSERT_EQ(records.size(), 2u);
  const std::string seed_a = second.notebook().sync->revision_index->seeds.begin()->first;
  for (const auto& record : records) {
    // An edit of a checkpoint note must hang on one of its seed revisions, while a note the bucket
    // has not seen starts without a parent.
    if (record.note_id == "a") {
      EXPECT_TRUE(record.parent.has_value());
      EXPECT_TRUE(second.notebook().sync->revision_index->seeds.contains(*record.parent));
    } else {
      EXPECT_EQ(record.note_id, "c");
      EXPECT_FALSE(record.parent);
    }
    // The list of parents is filled for a note with several heads. With one head or none it stays
    // empty.
    EXPECT_FALSE(record.parents);
  }
  std::vector<std::string> titles;
  for (const auto& note : second.notebook().notes) titles.push_back(note.title);
  // "B" was missing on the second device, but without a cursor that is no deletion, so the note is
  // adopted from the checkpoint. It goes after the device's own notes, whose order is kept.
  EXPECT_EQ(titles, (std::vector<std::string>{"A edited", "C", "B"}));
}

TEST_F(PublishTest, DeletionPublishesATombstoneAndTheCursorForgetsTheNote) {
  SyncDevice device(backend_, vault_, kKey, plain({make_note("a", "A", 1), make_note("b", "B", 2)}));
  ASSERT_TRUE(device.sync());
  // Taken before the deletion is published, because publishing removes the note's entry from the
  // cursor.
  const std::string revision = device.notebook().sync->notes.at("b").revision;
  device.notebook().notes.pop_back();
  ASSERT_TRUE(device.sync());
  const auto records = changes();
  ASSERT_EQ(records.size(), 1u);
  // A tombstone is a record with a parent and no note: it names the revision it ends, here the
  // seed of "b".
  EXPECT_EQ(records[0], (ChangeRecord{"b", revision, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_FALSE(device.notebook().sync->notes.contains("b"));

  // An edit, a new note and a deletion in one run: the deletion is still seen.
  device.notebook().notes.push_back(make_note("d", "D", 3));
  ASSERT_TRUE(device.sync());
  // The list held "a" and "d" and now holds "a" and "c". The count stays at two, so a deletion
  // cannot be found by comparing sizes; it shows by the cursor knowing an id that the list lacks.
  device.notebook().notes = {make_note("a", "A edited", 4), make_note("c", "C", 5)};
  ASSERT_TRUE(device.sync());
  const auto after = changes();
  ASSERT_EQ(after.size(), 5u);  // b gone; d new; a edited, d gone, c new
  // The tombstones of "b" from the first part and of "d" from this run.
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const ChangeRecord& r) { return !r.note; }), 2);
  const auto& versions = device.notebook().sync->notes;
  EXPECT_EQ(versions.size(), 2u);
  EXPECT_TRUE(versions.contains("a") && versions.contains("c"));
}

TEST_F(PublishTest, EditOfANoteWithTwoHeadsNamesBoth) {
  // Replaced before the device is built, so the checkpoint holds the one note and the device has
  // no deletion of "b" to publish.
  vault_ = make_vault({make_note("a", "A", 1)});
  SyncDevice device(backend_, vault_, kKey, plain({make_note("a", "A", 1)}));
  ASSERT_TRUE(device.sync());
  // A copy, so the heads written by hand below do not reach the device's own notebook.
  NotebookState state = device.notebook();
  SyncVersion& version = state.sync->notes.at("a");
  // Neither head exists in the bucket. Publishing takes the heads from the cursor as they stand
  // and does not look them up.
  version.revision = std::string(64, 'b');
  // Given in descending order on purpose: the record must list them sorted, while the single
  // parent stays the version's main revision.
  version.revisions = std::vector<std::string>{std::string(64, 'b'), std::string(64, 'a')};
  // The content has to differ from the last synced version, otherwise there would be nothing to
  // publish.
  state.notes[0].title = "edited";
  auto published = device.engine().publish(state);
  ASSERT_TRUE(published);
  const auto records = changes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].parent, std::string(64, 'b'));
  EXPECT_EQ(records[0].parents, (std::vector<std::string>{std::string(64, 'a'), std::string(64, 'b')}));
}

TEST_F(PublishTest, DeviceWhitespaceIsNoEditAndARetriedRunRepeatsItsNames) {
  Note a = make_note("a", "A", 1);
  a.device = "Laptop";
  vault_ = make_vault({a});
  SyncDevice device(backend_, vault_, kKey, plain({a}));
  ASSERT_TRUE(device.sync());
  backend_->reset_counters();
  // Surrounding spaces and tabs are trimmed before a note is compared with its last version, so
  // this must not count as a change.
  device.notebook().notes[0].device = "  Laptop \t";
  ASSERT_TRUE(device.sync());
  EXPECT_EQ(backend_->counters().puts, 0u);

  // A run that failed after uploading: the same state publishes the same names.
  device.notebook().notes[0].title = "retry";
  // Keeps the cursor from before publishing. Both calls start from it, as a device does when the
  // first run's result was not stored.
  NotebookState before = device.notebook();
  auto first = device.engine().publish(before);
  ASSERT_TRUE(first);
  const auto objects = backend_->objects();
  auto second = device.engine().publish(before);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sync->applied, first->sync->applied);
  // Names and bytes are both compared, so the second run must neither add an object nor alter one.
  // Without repeatable names every retry would leave another change in the bucket.
  EXPECT_EQ(backend_->objects(), objects);
}

TEST_F(PublishTest, RefusesNotebooksItCannotBind) {
  SyncDevice device(backend_, vault_, kKey, plain({make_note("a", "A", 1), make_note("b", "B", 2)}));
  ASSERT_TRUE(device.sync());
  const NoteSync& engine = device.engine();
  NotebookVault other_vault = make_vault({});
  // The same bucket and key but another vault id, so the refusal has to come from the id.
  NoteSync foreign(backend_, other_vault.id, kKey, std::nullopt);

  // The cursor has lost its index and carries a digest that is not the checkpoint's, so nothing
  // ties it to this bucket any more.
  NotebookState stale = device.notebook();
  stale.sync->revision_index.reset();
  stale.sync->checkpoint = std::string(64, '0');
  struct Case {
    const char* what;
    // The lambdas capture by reference and run in the loop below, so the device, the engines and
    // the stale state must outlive it and the bucket must still be whole.
    std::function<CoreResult<NotebookState>()> run;
    Kind kind;
  };
  const Case kCases[] = {
      {"publish without a cursor", [&] { return engine.publish(plain({})); }, Kind::SyncNoVault},
      {"a checkpoint of another vault", [&] { return foreign.rebased_on_checkpoint(plain({})); },
       Kind::SyncMultipleVaults},
      {"a cursor of another checkpoint", [&] { return engine.baseline(stale); }, Kind::SyncConflict},
      {"other notes without a cursor",
       [&] { return engine.verify_checkpoint_baseline(plain({make_note("a", "X", 1)})); }, Kind::SyncConflict},
      {"a note without id",
       [&] {
         NotebookState state = device.notebook();
         // A change record is bound to a note id, so a note without one is refused as a whole run
         // and not skipped.
         state.notes[0].id.reset();
         return engine.publish(state);
       },
       Kind::SyncInvalidRevision},
  };
  for (const auto& c : kCases) {
    auto result = c.run();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind(), c.kind) << c.what;
  }
  // Removed after the loop because the cases above need the checkpoint in place. The device's own
  // cursor is intact here, yet it does not stand in for the missing object.
  backend_->remove_object("Checkpoint.quorinvault");
  auto missing = engine.baseline(device.notebook());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::SyncUnavailable);
}

// ---- Merging -----------------------------------------------------------------

TEST(MergeBranchesTest, EveryOrderOfFourHeadsGivesTheSameBytes) {
  // Builds one head whose id is the given character 64 times, so the order of heads can be read
  // from the digits. A null device and an empty history leave those fields unset.
  auto branch = [](char head, const char* title, std::int64_t created, std::int64_t updated, const char* device,
                   std::vector<NoteVersion> history) {
    Note note = make_note("n", title, created);
    note.updated = updated;
    if (device) note.device = device;
    if (!history.empty()) note.history = std::move(history);
    return NoteSync::Branch{std::string(64, head), std::move(note)};
  };
  // The same old version as three devices might report it: the copies differ in nothing but the
  // device, which decides which of them survive the merge.
  const NoteVersion shared{"v1", "<p>v1</p>", 5, std::string("Mac")};
  const NoteVersion shared_other_device{"v1", "<p>v1</p>", 5, std::string("Linux")};
  const NoteVersion shared_no_device{"v1", "<p>v1</p>", 5, std::nullopt};
  // Heads 2 and 3 share the latest time, 40, so the time alone does not pick a winner. Head 3 is
  // expected, whichever order the branches come in.
  std::vector<NoteSync::Branch> branches = {
      branch('1', "older", 0, 30, " Mac ", {shared, shared_no_device}),
      branch('2', "newest-low", 10, 40, "Linux", {shared_other_device}),
      branch('3', "newest-high", 20, 40, "  Mac\t", {shared}),
      branch('4', "oldest", 15, 10, nullptr, {NoteVersion{"same date", "<p>a</p>", 5, std::nullopt}}),
  };
  // Set on head 1, which loses, to show that the merged note takes over a video the winner does
  // not have.
  branches[0].note.video = nlohmann::json{{"id", "v"}, {"type", "video/mp4"}};

  // next_permutation visits all orders only when it starts from the sorted one.
  std::sort(branches.begin(), branches.end(), [](const auto& a, const auto& b) { return a.head < b.head; });
  std::optional<std::string> first;
  int permutations = 0;
  do {
    auto merged = NoteSync::merge_branches("n", branches);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->second, std::string(64, '3'));
    // The whole serialised note is compared, so the order of the history counts too. If it
    // depended on the order of arrival, two devices could end up with different bytes for the same
    // heads.
    const std::string bytes(to_compact_json(merged->first).view());
    if (!first) first = bytes;
    EXPECT_EQ(bytes, *first);
    ++permutations;
  } while (std::next_permutation(branches.begin(), branches.end(),
                                 [](const auto& a, const auto& b) { return a.head < b.head; }));
  // Four heads give 4 * 3 * 2 * 1 = 24 orders; a smaller count would mean that some were skipped.
  EXPECT_EQ(permutations, 24);

  // The last next_permutation call puts the branches back into sorted order, so branches[0] below
  // is head 1 with the video again.
  auto merged = NoteSync::merge_branches("n", branches);
  const Note& note = merged->first;
  EXPECT_EQ(note.title, "newest-high");
  // The winner's device was "  Mac\t"; merging trims it.
  EXPECT_EQ(note.device, "Mac");
  // The creation times are 0, 10, 20 and 15. The zero does not count, which leaves 10 although the
  // winner itself says 20.
  EXPECT_EQ(note.created, 10);  // the earliest positive creation time
  EXPECT_EQ(note.video, branches[0].note.video);
  ASSERT_TRUE(note.history);
  std::vector<std::string> history;
  for (const auto& version : *note.history) {
    // One line per version as title@date/device, with "-" for no device.
    history.push_back(version.title + "@" + std::to_string(version.date) + "/" + version.device.value_or("-"));
  }
  // Dates descending; v1 once per device (the device-less copy dropped); the
  // two date-5 groups ordered by digest.
  std::vector<std::string> expected = {"newest-low@40/Linux", "older@30/Mac", "oldest@10/-"};
  // What remains are the versions dated 5. They are sorted as text before comparing, because their
  // order by digest cannot be read off the inputs.
  std::vector<std::string> date5 = {history.begin() + 3, history.end()};
  EXPECT_EQ(std::vector<std::string>(history.begin(), history.begin() + 3), expected);
  std::sort(date5.begin(), date5.end());
  EXPECT_EQ(date5, (std::vector<std::string>{"same date@5/-", "v1@5/Linux", "v1@5/Mac"}));
}

TEST(MergeBranchesTest, DropsOnlyTheMergedNotesOwnContent) {
  // Both heads carry the same time, 9, and the same content, so the cases differ in the other
  // head's device alone.
  Note newest = make_note("n", "same", 1);
  newest.updated = 9;
  newest.device = "Mac";
  Note twin = newest;
  Note twin_elsewhere = newest;
  twin_elsewhere.device = "Linux";
  Note twin_unknown = newest;
  twin_unknown.device.reset();
  struct Case {
    const char* what;
    Note other;
    // How many versions the merged note must keep. A twin from a known other device is kept, since
    // dropping it would lose the fact that the other device had it.
    std::size_t history;
  };
  const Case kCases[] = {
      {"same content and device", twin, 0},
      {"same content, unknown device", twin_unknown, 0},
      {"same content, another device", twin_elsewhere, 1},
  };
  for (const auto& c : kCases) {
    auto merged = NoteSync::merge_branches("n", {{std::string(64, 'f'), newest}, {std::string(64, '0'), c.other}});
    ASSERT_TRUE(merged);
    // A merged note without any history has the field unset, which counts as zero here.
    EXPECT_EQ(merged->first.history ? merged->first.history->size() : 0u, c.history) << c.what;
  }
  // One branch comes back untouched, device spaces and all.
  Note single = make_note("n", "x", 1);
  single.device = " spaced ";
  // With nothing to merge there is no trimming either. Normalising here would change a note that
  // nobody edited.
  EXPECT_EQ(NoteSync::merge_branches("n", {{"h", single}})->first, single);
}

// ---- Two devices -------------------------------------------------------------

struct Step {
  char device;  // 'A' or 'B'
  enum Action { Create, Edit, Delete, Sync } action;
  // Create and Edit use the title as the body as well, which is why the attachment scenario puts
  // an image tag into a title. Sync leaves both fields empty.
  std::string note{};
  std::string title{};
};

struct Scenario {
  const char* what;
  // A starts with these notes and B with none, so B has to learn them from the bucket.
  std::vector<Note> checkpoint;  // the vault's notes when A first syncs
  std::vector<Step> steps;
  std::map<std::string, std::string> expected;  // note id -> title on both devices
};

TEST(TwoDeviceSyncTest, DevicesConvergeByteForByte) {
  using S = Step;
  // Each scenario begins with a sync of A, which puts the checkpoint in place. Steps after the
  // last sync are left pending on purpose and are resolved by the closing rounds.
  const Scenario kScenarios[] = {
      {"edits on both sides",
       {},
       {{'A', S::Sync},
        {'B', S::Sync},
        {'A', S::Create, "a1", "A one"},
        {'B', S::Create, "b1", "B one"},
        {'A', S::Sync},
        {'B', S::Sync},
        {'A', S::Sync},
        {'A', S::Edit, "b1", "B one, edited on A"},
        {'A', S::Sync},
        {'B', S::Edit, "a1", "A one, edited on B"}},
       {{"a1", "A one, edited on B"}, {"b1", "B one, edited on A"}}},
      {"deletions",
       {make_note("x", "X", 1), make_note("y", "Y", 2)},
       {{'A', S::Sync}, {'B', S::Sync}, {'B', S::Delete, "x"}, {'B', S::Sync}, {'A', S::Delete, "y"}},
       {}},
      {"a note edited on both sides while apart",
       {make_note("n", "start", 1)},
       {{'A', S::Sync}, {'B', S::Sync}, {'A', S::Edit, "n", "from A"}, {'B', S::Edit, "n", "from B"}},
       {{"n", "from B"}}},
      {"a device that joins late",
       {make_note("s", "seed", 1)},
       {{'A', S::Sync},
        {'A', S::Create, "p", "P"},
        {'A', S::Sync},
        {'A', S::Edit, "s", "seed edited"},
        {'A', S::Sync},
        {'A', S::Create, "q", "Q"},
        {'A', S::Sync},
        {'A', S::Delete, "p"}},
       {{"s", "seed edited"}, {"q", "Q"}}},
      {"an edit against a deletion",
       {make_note("n", "start", 1)},
       {{'A', S::Sync}, {'B', S::Sync}, {'A', S::Delete, "n"}, {'B', S::Edit, "n", "kept by B"}},
       {{"n", "kept by B"}}},
      {"an attachment travels both ways",
       {},
       {{'A', S::Sync},
        {'B', S::Sync},
        {'A', S::Create, "img", "<img src=\"" + kPng + "\">"},
        {'A', S::Sync},
        {'B', S::Sync},
        {'B', S::Edit, "img", "again <img src='" + kPng + "'>"}},
       {{"img", "again <img src='" + kPng + "'>"}}},
  };
  for (const auto& scenario : kScenarios) {
    SCOPED_TRACE(scenario.what);
    auto backend = std::make_shared<InMemorySyncBackend>();
    const NotebookVault vault = make_vault(scenario.checkpoint);
    SyncDevice a(backend, vault, kKey, plain(scenario.checkpoint));
    SyncDevice b(backend, vault, kKey, plain({}));
    // Both devices share one clock, so the later step has the later time whoever takes it. In the
    // scenario with edits on both sides, A's edit gets 101 and B's gets 102, so B's title wins.
    // Syncing does not advance it.
    std::int64_t clock = 100;
    for (const auto& step : scenario.steps) {
      SyncDevice& device = step.device == 'A' ? a : b;
      NotebookState& notebook = device.notebook();
      switch (step.action) {
        case Step::Sync: {
          auto synced = device.sync();
          ASSERT_TRUE(synced) << synced.error().debug();
          break;
        }
        case Step::Create: notebook.notes.push_back(make_note(step.note, step.title, ++clock, step.title)); break;
        case Step::Edit: {
          Note* note = find_note(notebook, step.note);
          ASSERT_NE(note, nullptr) << step.note;
          // The history is set to the one version being replaced, as an editor would record it, so
          // the merge also has older versions to combine.
          note->history = std::vector<NoteVersion>{{note->title, note->body, note->updated, std::nullopt}};
          note->title = step.title;
          note->body = step.title;
          note->updated = ++clock;
          note->device = std::string(1, step.device);
          break;
        }
        // Removes the note from the list and nothing more. The next sync has to find the deletion
        // by itself.
        case Step::Delete: std::erase_if(notebook.notes, [&](const Note& n) { return n.id == step.note; }); break;
      }
    }
    // A's first run cannot see what B publishes right after it, so a second round is needed. By
    // then both have received the same changes.
    for (SyncDevice* device : {&a, &b, &a, &b}) {
      auto synced = device->sync();
      ASSERT_TRUE(synced) << synced.error().debug();
    }
    // Compared by note id, since devices may hold the same notes in a different order.
    EXPECT_EQ(a.notes_by_id_json(), b.notes_by_id_json());
    // The versions must agree as well. Equal notes with different heads would make later edits
    // name different parents.
    EXPECT_EQ(a.notebook().sync->notes, b.notebook().sync->notes);
    std::map<std::string, std::string> titles;
    for (const auto& note : a.notebook().notes) titles[*note.id] = note.title;
    EXPECT_EQ(titles, scenario.expected);
  }
}

TEST(TwoDeviceSyncTest, ConcurrentEditsKeepBothVersionsAndSettle) {
  auto backend = std::make_shared<InMemorySyncBackend>();
  const NotebookVault vault = make_vault({make_note("n", "start", 1)});
  SyncDevice a(backend, vault, kKey, plain({make_note("n", "start", 1)}));
  SyncDevice b(backend, vault, kKey, plain({}));
  ASSERT_TRUE(a.sync());
  ASSERT_TRUE(b.sync());
  a.notebook().notes[0].title = "from A";
  // The times 20 and 30 settle which edit becomes the visible one and which goes into the history.
  a.notebook().notes[0].updated = 20;
  b.notebook().notes[0].title = "from B";
  b.notebook().notes[0].updated = 30;
  ASSERT_TRUE(a.sync());
  ASSERT_TRUE(b.sync());
  // A's first run came before B's change existed, so A needs this run to receive it. B already
  // received A's change in its own run.
  ASSERT_TRUE(a.sync());
  const Note& merged = a.notebook().notes[0];
  EXPECT_EQ(merged.title, "from B");
  ASSERT_TRUE(merged.history);
  EXPECT_EQ(merged.history->front().title, "from A");
  // A merge is computed on each device and not published, so the note keeps both heads until
  // someone edits it.
  EXPECT_EQ(a.notebook().sync->notes.at("n").revisions->size(), 2u);
  // Merged on both sides alike, nothing more to publish.
  backend->reset_counters();
  ASSERT_TRUE(a.sync());
  ASSERT_TRUE(b.sync());
  EXPECT_EQ(backend->counters().puts, 0u);
  EXPECT_EQ(a.notes_by_id_json(), b.notes_by_id_json());
}

// ---- Hostile buckets -----------------------------------------------------------

struct HostileCase {
  const char* what;
  // Gets the bucket and the victim's own engine, for cases that need a record sealed with the
  // right key and vault id.
  std::function<void(InMemorySyncBackend&, const NoteSync&)> damage;
  bool fresh_device;            // a device joining now, else one that synced before
  std::optional<Kind> failure;  // none: the sync succeeds and changes nothing
};

TEST(HostileBucketTest, NeverChangesTheLocalNotebook) {
  // Returns the first change in the order of the bucket's names, or an empty string if there is
  // none. The setup below uploads two, so the cases can rely on a result.
  auto first_change = [](InMemorySyncBackend& bucket) {
    for (const auto& [name, bytes] : bucket.objects()) {
      if (name.ends_with(".quorinchange")) return name;
    }
    return std::string();
  };
  auto first_blob = [](InMemorySyncBackend& bucket) {
    for (const auto& [name, bytes] : bucket.objects()) {
      if (name.ends_with(".quorinblob")) return name;
    }
    return std::string();
  };
  // A well-formed name, 64 lower-case hex digits, so the engine takes the object for a change and
  // has to judge its content.
  const std::string fake_change = std::string(64, 'e') + ".quorinchange";
  const HostileCase kCases[] = {
      {"foreign files",
       [](InMemorySyncBackend& bucket, const NoteSync&) {
         // Neither name counts as a change: one has another ending, the other has upper-case
         // digits. Such files are passed over, so the sync succeeds.
         bucket.put_object("notes.txt", to_bytes("hello"));
         bucket.put_object(std::string(64, 'A') + ".quorinchange", to_bytes("x"));
       },
       false, std::nullopt},
      {"garbage under a change name",
       [&](InMemorySyncBackend& bucket, const NoteSync&) { bucket.put_object(fake_change, Bytes(200, 0x5a)); }, false,
       Kind::SyncInvalidRevision},
      {"a short object under a change name",
       [&](InMemorySyncBackend& bucket, const NoteSync&) { bucket.put_object(fake_change, Bytes(27, 1)); }, false,
       Kind::SyncInvalidRevision},
      {"a change replayed under another name",
       [&](InMemorySyncBackend& bucket, const NoteSync&) {
         // The bytes are authentic, but the sealing covers the name, so they open under their own
         // name and under no other.
         bucket.put_object(fake_change, *bucket.object(first_change(bucket)));
       },
       false, Kind::SyncInvalidRevision},
      {"two changes swapped",
       [&](InMemorySyncBackend& bucket, const NoteSync&) {
         // Both objects keep valid names and valid bytes; just the pairing is wrong. A fresh
         // device is used because one that has applied both changes would not read them again.
         std::vector<std::string> names;
         for (const auto& [name, bytes] : bucket.objects()) {
           if (name.ends_with(".quorinchange")) names.push_back(name);
         }
         // A copy, because the next line overwrites this object.
         const Bytes first = *bucket.object(names[0]);
         bucket.put_object(names[0], *bucket.object(names[1]));
         bucket.put_object(names[1], first);
       },
       true, Kind::SyncInvalidRevision},
      {"a change sealed for another vault",
       [&](InMemorySyncBackend& bucket, const NoteSync&) {
         InMemorySyncBackend elsewhere;
         // The backend lives on the stack, so the shared pointer gets a deleter that does nothing.
         // The engine has the same key but a new vault id, which is all that tells this change
         // apart.
         NoteSync other(std::shared_ptr<SyncBackend>(&elsewhere, [](SyncBackend*) {}), *Uuid::new_v4(), kKey,
                        std::nullopt);
         ChangeRecord record{"intruder", std::nullopt, std::nullopt, make_note("intruder", "I", 1), std::nullopt};
         KnownNames known;
         ByteBudget budget(kDownloadBudget);
         auto id = other.publish_change(record, known, budget);
         bucket.put_object(*id + ".quorinchange", *elsewhere.object(*id + ".quorinchange"));
       },
       false, Kind::SyncInvalidRevision},
      {"a checkpoint of another vault",
       [](InMemorySyncBackend& bucket, const NoteSync&) {
         bucket.put_object("Checkpoint.quorinvault", to_bytes(make_vault({}).to_canonical_json_bytes()->view()));
       },
       true, Kind::SyncMultipleVaults},
      {"a damaged checkpoint",
       [](InMemorySyncBackend& bucket, const NoteSync&) {
         // Valid JSON that lacks the fields of a vault, so the failure comes from reading the
         // vault and not from the JSON syntax.
         bucket.put_object("Checkpoint.quorinvault", to_bytes("{\"version\":1}"));
       },
       true, Kind::Json},
      {"the checkpoint removed",
       [](InMemorySyncBackend& bucket, const NoteSync&) { bucket.remove_object("Checkpoint.quorinvault"); }, false,
       Kind::SyncUnavailable},
      {"an applied change removed",
       [&](InMemorySyncBackend& bucket, const NoteSync&) { bucket.remove_object(first_change(bucket)); }, false,
       Kind::SyncUnavailable},
      {"an attachment removed",
       [&](InMemorySyncBackend& bucket, const NoteSync&) { bucket.remove_object(first_blob(bucket)); }, true,
       Kind::SyncUnavailable},
      {"an attachment truncated",
       [&](InMemorySyncBackend& bucket, const NoteSync&) {
         // One byte less is enough to fail. A fresh device has to download the blob, while B
         // already holds the picture.
         Bytes blob = *bucket.object(first_blob(bucket));
         blob.pop_back();
         bucket.put_object(first_blob(bucket), blob);
       },
       true, Kind::SyncInvalidRevision},
      {"an oversized change",
       [&](InMemorySyncBackend& bucket, const NoteSync&) {
         // One byte above the limit, the smallest size that must be refused.
         bucket.put_object(fake_change, Bytes(kChangeSizeLimit + 1, 0));
       },
       false, Kind::ObjectTooLarge},
      {"an authentic change whose parent is missing",
       [&](InMemorySyncBackend&, const NoteSync& engine) {
         // Sealed by the victim's own engine, so it opens correctly, but its parent is nowhere in
         // the bucket. Unlike an unreadable object it is not passed over: the whole run fails and
         // nothing is applied.
         ChangeRecord record{"orphan", std::string(64, 'c'), std::nullopt, make_note("orphan", "O", 1), std::nullopt};
         KnownNames known;
         ByteBudget budget(kDownloadBudget);
         (void)engine.publish_change(record, known, budget);
       },
       false, Kind::SyncUnavailable},
      {"the bucket offline", [](InMemorySyncBackend& bucket, const NoteSync&) { bucket.set_offline(true); }, false,
       Kind::Network},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto backend = std::make_shared<InMemorySyncBackend>();
    const NotebookVault vault = make_vault({make_note("s", "seed", 1)});
    SyncDevice a(backend, vault, kKey, plain({make_note("s", "seed", 1)}));
    SyncDevice b(backend, vault, kKey, plain({}));
    ASSERT_TRUE(a.sync());
    // A note with a picture and one without give the bucket two changes and one blob, which the
    // cases above damage.
    a.notebook().notes.push_back(make_note("p", "picture", 5, "<img src=\"" + kPng + "\">"));
    a.notebook().notes.push_back(make_note("q", "Q", 6));
    ASSERT_TRUE(a.sync());
    ASSERT_TRUE(b.sync());
    // Holds a note of its own and has not synced yet, so a failed first sync must leave that note
    // alone and set no cursor.
    SyncDevice fresh(backend, vault, kKey, plain({make_note("local", "mine", 7)}));
    SyncDevice& victim = c.fresh_device ? fresh : b;

    // Damage comes after the setup syncs and before the snapshots, so any difference found later
    // was made by the victim's sync.
    c.damage(*backend, victim.engine());
    const std::string before = victim.notes_json();
    // Keeps the cursor along with the notes. A failed run must not move the cursor either, or the
    // next run would start from changes that were not applied.
    const NotebookState state_before = victim.notebook();
    auto synced = victim.sync();
    if (synced && c.failure && !victim.damaged().empty()) {
      // A change object that cannot be read is never applied: the run goes on
      // past it, names it, and leaves the device marked as lacking changes.
      EXPECT_FALSE(victim.complete());
      // Just these kinds may be passed over. A missing object or an offline bucket has to fail the
      // run.
      EXPECT_TRUE(*c.failure == Kind::SyncInvalidRevision || *c.failure == Kind::Json ||
                  *c.failure == Kind::ObjectTooLarge);
      // What the device held stays as it was; the rest of the bucket's
      // notebook may arrive beside it.
      for (const Note& note : state_before.notes) {
        // The search compares whole notes, so one that was altered counts as lost.
        EXPECT_NE(std::ranges::find(victim.notebook().notes, note), victim.notebook().notes.end()) << *note.id;
      }
      // Skips the comparison at the end of the loop, which would fail when other notes have
      // rightly arrived.
      continue;
    } else if (c.failure) {
      ASSERT_FALSE(synced);
      EXPECT_EQ(synced.error().kind(), *c.failure) << synced.error().debug();
      EXPECT_TRUE(victim.notebook() == state_before);
    } else {
      ASSERT_TRUE(synced) << synced.error().debug();
    }
    EXPECT_EQ(victim.notes_json(), before);
  }
}

// ---- Receiving -----------------------------------------------------------------

TEST(ReceiveTest, RefusesStatesAndBucketsItCannotTrust) {
  auto backend = std::make_shared<InMemorySyncBackend>();
  const NotebookVault vault = make_vault({make_note("s", "seed", 1)});
  SyncDevice a(backend, vault, kKey, plain({make_note("s", "seed", 1)}));
  ASSERT_TRUE(a.sync());
  backend->reset_counters();
  auto no_cursor = a.engine().receive(plain({}), false);
  ASSERT_FALSE(no_cursor);
  EXPECT_EQ(no_cursor.error().kind(), Kind::SyncNoVault);
  // The missing cursor is noticed before the bucket is asked for anything.
  EXPECT_EQ(backend->counters().list_pages, 0u);

  // An applied change that the bucket no longer lists.
  NotebookState state = a.notebook();
  // An id that was not uploaded looks to the engine just like an applied change that has vanished.
  state.sync->applied.insert(std::string(64, 'd'));
  auto lost = a.engine().receive(state, false);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind(), Kind::SyncUnavailable);
  // Nor does a run that published nothing take a shorter way past it.
  auto lost_idle = a.engine().receive(state, true);
  ASSERT_FALSE(lost_idle);
  EXPECT_EQ(lost_idle.error().kind(), Kind::SyncUnavailable);
}

TEST(ReceiveTest, AnIdleRunStillSeesLostAndNewChanges) {
  auto backend = std::make_shared<InMemorySyncBackend>();
  const NotebookVault vault = make_vault({});
  SyncDevice a(backend, vault, kKey, plain({}));
  SyncDevice b(backend, vault, kKey, plain({}));
  ASSERT_TRUE(a.sync());
  a.notebook().notes = {make_note("n1", "One", 1), make_note("n2", "Two", 2)};
  ASSERT_TRUE(a.sync());
  ASSERT_TRUE(b.sync());

  // Another device's new change reaches a run that published nothing.
  a.notebook().notes[0].title = "One edited";
  ASSERT_TRUE(a.sync());
  // Calls the engine directly, with the flag for a run that published nothing, so B's stored
  // notebook keeps its old cursor.
  auto received = b.engine().receive(b.notebook(), true);
  ASSERT_TRUE(received) << received.error().debug();
  EXPECT_EQ(received->state.notes.at(0).title, "One edited");

  // A change this device applied that the bucket lost.
  std::string lost;
  // The loop ends with the last change by name. Which one it is does not matter, since the
  // received state has applied them all.
  for (const auto& [name, bytes] : backend->objects()) {
    if (name.ends_with(".quorinchange")) lost = name;
  }
  backend->remove_object(lost);
  auto after_loss = b.engine().receive(received->state, true);
  ASSERT_FALSE(after_loss);
  EXPECT_EQ(after_loss.error().kind(), Kind::SyncUnavailable);
}

TEST(ReceiveTest, KeepsTheProcessingBudgetAndCatchesUpInTheNextRun) {
  auto backend = std::make_shared<InMemorySyncBackend>();
  const NotebookVault vault = make_vault({});
  SyncDevice a(backend, vault, kKey, plain({}));
  ASSERT_TRUE(a.sync());
  // Seven notes of 15 MiB each: more than 96 MiB of new change records.
  for (int i = 0; i < 7; ++i) {
    // Seven bodies of 15 MiB make 105 MiB. Each is filled with another letter, so no two have the
    // same content.
    a.notebook().notes.push_back(make_note("big" + std::to_string(i), "big", 2, std::string(15 << 20, 'a' + i)));
  }
  ASSERT_TRUE(a.sync());
  SyncDevice b(backend, vault, kKey, plain({}));
  auto first = b.sync();
  ASSERT_TRUE(first) << first.error().debug();
  // Reaching the budget is no error: the run succeeds and reports that changes are left over.
  EXPECT_FALSE(b.complete());
  EXPECT_EQ(b.notebook().notes.size(), 6u);  // 90 MiB fit, the seventh waits
  // The cursor names just the six changes that were processed. If it named the seventh as well,
  // the next run would take it as done and the note would be missing.
  EXPECT_EQ(b.notebook().sync->applied.size(), 6u);
  auto second = b.sync();
  ASSERT_TRUE(second) << second.error().debug();
  EXPECT_TRUE(b.complete());
  // The same notes; the one that waited follows the others.
  auto by_id = [](std::vector<Note> notes) {
    std::sort(notes.begin(), notes.end(), [](const Note& x, const Note& y) { return x.id < y.id; });
    return notes;
  };
  EXPECT_TRUE(by_id(a.notebook().notes) == by_id(b.notebook().notes));
}

TEST(ReceiveTest, IdleRunsDownloadNothingAndKChangesCostKReads) {
  auto backend = std::make_shared<InMemorySyncBackend>();
  const NotebookVault vault = make_vault({});
  SyncDevice a(backend, vault, kKey, plain({}));
  SyncDevice b(backend, vault, kKey, plain({}));
  ASSERT_TRUE(a.sync());
  for (int i = 0; i < 50; ++i) a.notebook().notes.push_back(make_note("n" + std::to_string(i), "N", i + 1));
  ASSERT_TRUE(a.sync());
  ASSERT_TRUE(b.sync());
  backend->reset_counters();
  ASSERT_TRUE(b.sync());
  EXPECT_EQ(backend->counters().gets, 0u);
  EXPECT_EQ(backend->counters().puts, 0u);

  // Three edits are three new changes. B must read these and neither the checkpoint nor the 50
  // changes it has applied.
  for (int i = 0; i < 3; ++i) a.notebook().notes[static_cast<std::size_t>(i)].title = "edited";
  ASSERT_TRUE(a.sync());
  backend->reset_counters();
  ASSERT_TRUE(b.sync());
  EXPECT_EQ(backend->counters().gets, 3u);
  EXPECT_EQ(a.notes_by_id_json(), b.notes_by_id_json());
}

TEST(ReceiveTest, AnIdleRunNeedsOnlyTheCursorAndHashesNoNote) {
  auto backend = std::make_shared<InMemorySyncBackend>();
  const NotebookVault vault = make_vault({});
  SyncDevice a(backend, vault, kKey, plain({}));
  SyncDevice b(backend, vault, kKey, plain({}));
  ASSERT_TRUE(a.sync());
  for (int i = 0; i < 20; ++i) a.notebook().notes.push_back(make_note("n" + std::to_string(i), "N", i + 1));
  ASSERT_TRUE(a.sync());
  ASSERT_TRUE(b.sync());

  // Nothing new in the bucket, and notes known to match their versions:
  // neither half of the run hashes a note or copies the cursor.
  const std::uint64_t hashed = NoteSync::notes_hashed();
  backend->reset_counters();
  // The result has two layers: the outer one says whether listing worked, the inner one is empty
  // when the bucket holds exactly what the cursor has applied.
  auto beyond = b.engine().changes_beyond(*b.notebook().sync);
  ASSERT_TRUE(beyond) << beyond.error().debug();
  EXPECT_FALSE(*beyond);
  // AsLastSynced is the caller's word that no note changed, and publishing then skips the
  // comparison. For a notebook with edits the caller must not pass it.
  auto published = b.engine().publish(b.notebook(), NoteSync::LocalNotes::AsLastSynced);
  ASSERT_TRUE(published);
  EXPECT_TRUE(*published == b.notebook());
  EXPECT_EQ(NoteSync::notes_hashed(), hashed);
  // The one listing belongs to changes_beyond; publishing adds none.
  EXPECT_EQ(backend->counters().list_pages, 1u);
  EXPECT_EQ(backend->counters().gets, 0u);

  // A change of another device is in the listing changes_beyond hands back,
  // which receive reads instead of listing again.
  a.notebook().notes[3].title = "edited";
  ASSERT_TRUE(a.sync());
  backend->reset_counters();
  beyond = b.engine().changes_beyond(*b.notebook().sync);
  ASSERT_TRUE(beyond && *beyond);
  // The listing is moved into the call, so "beyond" has to be filled again before its next use.
  auto received = b.engine().receive(b.notebook(), true, std::move(**beyond));
  ASSERT_TRUE(received) << received.error().debug();
  EXPECT_FALSE(received->unchanged);
  EXPECT_EQ(received->state.notes[3].title, "edited");
  EXPECT_EQ(backend->counters().list_pages, 1u);

  // A bucket that lost an applied change is never idle; receiving refuses it.
  std::string lost;
  for (const auto& [name, bytes] : backend->objects()) {
    if (name.ends_with(".quorinchange")) lost = name;
  }
  backend->remove_object(lost);
  // Uses the cursor from the received state, because the direct receive call did not update B's
  // notebook.
  beyond = b.engine().changes_beyond(*received->state.sync);
  ASSERT_TRUE(beyond && *beyond);
  auto refused = b.engine().receive(received->state, true, std::move(**beyond));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::SyncUnavailable);
}

// ---- Golden objects ----------------------------------------------------------

// A bucket written once by this engine: the golden vault as checkpoint, one
// change that edits its note and adds an image, and that image's blob. It
// must keep opening: the labels, names, sealing and records of every bucket
// that exists depend on it. Written by running
//   QUORIN_WRITE_GOLDEN=1 build/tests/core/quorin_core_tests --gtest_filter=GoldenSync*
TEST(GoldenSyncTest, CommittedBucketStillOpens) {
  const fs::path folder = fs::path(QUORIN_TEST_DATA_DIR) / "golden-sync";
  std::ifstream vault_file(fs::path(QUORIN_TEST_DATA_DIR) / "golden-vault.quorinvault", std::ios::binary);
  // The empty braces are the end iterator, so this reads the file byte for byte; the checkpoint is
  // compared with this text further down.
  const std::string vault_text{std::istreambuf_iterator<char>(vault_file), {}};
  const NotebookVault vault = *NotebookVault::from_json_bytes(as_bytes(vault_text));
  const std::string edited_body = "<p>Synced once, received forever.</p><img src=\"" + kPng + "\">";

  if (std::getenv("QUORIN_WRITE_GOLDEN")) {
    auto backend = std::make_shared<InMemorySyncBackend>();
    auto state = NoteSync::state(vault.open(kKey)->span(), vault.id);
    // Starts from the vault's own note, so the first sync uploads the checkpoint without a change
    // and the edit below becomes the one change.
    SyncDevice writer(backend, vault, kKey, *state);
    ASSERT_TRUE(writer.sync());
    writer.notebook().notes[0].body = edited_body;
    // A fixed time and not the clock, because the reader below checks for this exact value.
    writer.notebook().notes[0].updated = 1700000000002;
    ASSERT_TRUE(writer.sync());
    // Objects from an earlier run may have other names and would stay beside the new ones, which
    // breaks the counts of one change and one blob.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : backend->objects()) {
      std::ofstream(folder / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }

  // A new bucket filled from the files, so even a run that has just written them checks what is on
  // disk.
  auto backend = std::make_shared<InMemorySyncBackend>();
  std::size_t changes = 0, blobs = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    const std::string name = entry.path().filename().string();
    changes += name.ends_with(".quorinchange");
    blobs += name.ends_with(".quorinblob");
    backend->put_object(name, to_bytes(bytes));
  }
  ASSERT_EQ(changes, 1u);
  ASSERT_EQ(blobs, 1u);
  EXPECT_EQ(as_text(*backend->object("Checkpoint.quorinvault")), vault_text);

  // Starts empty, so what it holds after the sync came out of the committed objects.
  SyncDevice reader(backend, vault, kKey, plain({}));
  auto synced = reader.sync();
  ASSERT_TRUE(synced) << synced.error().debug();
  ASSERT_EQ(reader.notebook().notes.size(), 1u);
  const Note& note = reader.notebook().notes[0];
  EXPECT_EQ(note.id, "golden");
  EXPECT_EQ(note.title, "Golden");
  // The image is back inside the body, which means the blob was found, opened and put in its
  // place.
  EXPECT_EQ(note.body, edited_body);
  EXPECT_EQ(note.updated, 1700000000002);
  EXPECT_EQ(backend->objects().size(), 3u);  // receiving wrote nothing
  // The name is worked out anew from the data URL and the kind and must match the committed file.
  // Otherwise the same attachment would get a second name in existing buckets.
  const std::string blob_id = reader.engine().file_id(as_bytes(kPng), kAttachmentKind);
  EXPECT_TRUE(backend->object(blob_id + ".quorinblob"));
}

}  // namespace
}  // namespace sync_engine_test
}  // namespace quorin::core::sync
