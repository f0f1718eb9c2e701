#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/state.hpp"
#include "core/sync/note_sync.hpp"
#include "desktop/app/window_events.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/save_batch.hpp"
#include "desktop/runtime/with_timeout.hpp"
#include "platform/atomic_file.hpp"
#include "support/controller_test_access.hpp"
#include "support/fake_editor_client.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace save_queue_test {
namespace {

using namespace std::chrono_literals;
using core::VaultRole;
using quorin::testing::FakeEditorClient;
using quorin::testing::run_task;

constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

nlohmann::json note_json(const std::string& id, const std::string& body, std::int64_t updated = 2) {
  nlohmann::json note = {{"title", "T " + id}, {"body", body}, {"created", 1}, {"updated", updated}};
  if (!id.empty()) note["id"] = id;
  return note;
}

nlohmann::json note_update(const std::string& id, const std::string& body) {
  return {{"note", note_json(id, body)}, {"sort", "title"}};
}

nlohmann::json snapshot(std::vector<nlohmann::json> notes) {
  return {{"notes", notes}, {"sort", "updated"}};
}

// A controller over a temporary data folder with an unlocked vault on disk.
class SaveQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    editor_ = std::make_shared<FakeEditorClient>();
    HostDeps deps;
    deps.app_root = root_;
    deps.editor = editor_;
    controller_ = AppController::create(std::move(deps), true, runtime_);
  }
  void TearDown() override {
    controller_->shutdown();
    EXPECT_TRUE(quorin::testing::wait_until_sole_owner(controller_));
    runtime_.shutdown();
  }

  // Creates a vault holding `notes`, writes it to the role's file and installs it.
  core::NotebookVault open_vault(VaultRole role, const std::string& notebook_json,
                                 std::optional<core::sync::VaultSyncSettings> settings = std::nullopt) {
    key_ = *core::VaultKey::generate();
    auto vault = core::NotebookVault::create(core::as_bytes(notebook_json), *key_, kPhrase);
    EXPECT_TRUE(vault);
    write_vault(role, *vault);
    controller_->install_unlocked_vault_for_role(role, *vault, *key_, settings);
    return *vault;
  }

  void write_vault(VaultRole role, const core::NotebookVault& vault) {
    auto path = role == VaultRole::Decoy ? controller_->paths().decoy_vault_path() : controller_->paths().vault_path();
    EXPECT_TRUE(platform::write_atomic(path, vault.to_canonical_json_bytes()->span(), true));
  }

  // The notebook in the role's vault file, read back from disk with the key.
  core::NotebookState on_disk(VaultRole role = VaultRole::Main) {
    auto path = role == VaultRole::Decoy ? controller_->paths().decoy_vault_path() : controller_->paths().vault_path();
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto vault = core::NotebookVault::from_json_bytes(core::as_bytes(bytes));
    EXPECT_TRUE(vault) << path;
    auto plain = vault->open(*key_);
    EXPECT_TRUE(plain);
    auto state = core::read_notebook_state(plain->span());
    EXPECT_TRUE(state);
    return *state;
  }

  bool wait(bool kick = false) { return run_task(runtime_, controller_->wait_for_saves(kick)); }

  // Blocks until `count` callers wait for the queue (spawned waiters register
  // on a pool thread); fails the test after 10 s.
  void wait_for_waiters(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (quorin::testing::ControllerTestAccess(*controller_).save_waiter_count() < count) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waiters did not register";
      std::this_thread::sleep_for(1ms);
    }
  }

  quorin::testing::TempDir dir_;
  const std::filesystem::path root_ = dir_.path();
  Runtime runtime_{4, 2};
  std::shared_ptr<FakeEditorClient> editor_;
  std::shared_ptr<AppController> controller_;
  std::optional<core::VaultKey> key_;
};

constexpr const char* kTwoNotes =
    R"({"notes":[{"id":"a","title":"A","body":"<p>a</p>","created":1,"updated":1},{"id":"b","title":"B","body":"<p>b</p>","created":1,"updated":1}],"sort":"updated"})";

TEST_F(SaveQueueTest, NotesReachTheVaultFileSanitisedAndReplacedAtomically) {
  open_vault(VaultRole::Main, kTwoNotes);
  struct stat before {};
  ASSERT_EQ(::stat(controller_->paths().vault_path().c_str(), &before), 0);

  controller_->handle_save(note_update("a", "<p onclick=\"steal()\">new <script>x()</script>text</p>"), true);
  ASSERT_TRUE(wait());
  auto state = on_disk();
  ASSERT_EQ(state.notes.size(), 2u);
  EXPECT_EQ(state.notes[0].body.find("onclick"), std::string::npos) << state.notes[0].body;
  EXPECT_EQ(state.notes[0].body.find("script"), std::string::npos) << state.notes[0].body;
  EXPECT_NE(state.notes[0].body.find("new"), std::string::npos);
  EXPECT_EQ(state.notes[1].body, "<p>b</p>");
  EXPECT_EQ(state.sort, "title");
  EXPECT_EQ(editor_->last_status(), "Saved locally");

  struct stat after {};
  ASSERT_EQ(::stat(controller_->paths().vault_path().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the file must be replaced by a rename, not rewritten in place";
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  // The controller holds exactly the vault it wrote, so the next save starts from the file's contents.
  const auto held = controller_->current_vault()->to_canonical_json_bytes();
  ASSERT_TRUE(held);
  EXPECT_EQ(quorin::testing::read_file(controller_->paths().vault_path()), std::string(held->view()));
  EXPECT_TRUE(controller_->current_vault()->open(*key_)->view().find("new") != std::string_view::npos);
}

TEST_F(SaveQueueTest, SavesWithoutAnOpenVaultAreDropped) {
  controller_->handle_save(note_update("a", "x"), true);
  EXPECT_TRUE(wait());
  EXPECT_TRUE(editor_->status_texts().empty());
  EXPECT_FALSE(std::filesystem::exists(controller_->paths().vault_path()));
}

TEST_F(SaveQueueTest, FullSnapshotSupersedesQueuedUpdatesAndKeepsTheCursor) {
  open_vault(VaultRole::Main, R"({"notes":[],"sort":"updated","sync":{"checkpoint":"c","notes":{},"applied":["x"]}})");
  {
    // Hold the writer lock so the loop cannot take the queue yet.
    auto writer = run_task(runtime_, controller_->lock_vault_writer());
    controller_->handle_save(note_update("missing-1", "one"), true);
    controller_->handle_save(note_update("missing-2", "two"), true);
    controller_->handle_save(snapshot({note_json("s", "<p>snap</p>")}), false);
  }
  ASSERT_TRUE(wait());
  auto state = on_disk();
  ASSERT_EQ(state.notes.size(), 1u);
  EXPECT_EQ(state.notes[0].id, "s");
  ASSERT_TRUE(state.sync);
  EXPECT_EQ(state.sync->checkpoint, "c");
}

// A whole-notebook save only cleans the notes the page changed or added; a
// note the page sent back as stored is kept as it is. A note that changed
// under a known id is cleaned like a new one.
TEST_F(SaveQueueTest, AWholeNotebookSaveSanitisesEveryNoteItChanges) {
  open_vault(VaultRole::Main, kTwoNotes);
  const auto stored_a = on_disk().notes.at(0);
  controller_->handle_save(snapshot({core::to_json_value(stored_a),
                                     note_json("b", "<p onclick=\"steal()\">b <script>x()</script>changed</p>"),
                                     note_json("c", "<p>new <img src=x onerror=\"steal()\"></p>")}),
                           false);
  ASSERT_TRUE(wait());
  auto state = on_disk();
  ASSERT_EQ(state.notes.size(), 3u);
  EXPECT_EQ(state.notes[0], stored_a);
  for (const auto& note : state.notes) {
    SCOPED_TRACE(note.body);
    EXPECT_EQ(note.body.find("onclick"), std::string::npos);
    EXPECT_EQ(note.body.find("onerror"), std::string::npos);
    EXPECT_EQ(note.body.find("script"), std::string::npos);
  }
  EXPECT_NE(state.notes[1].body.find("changed"), std::string::npos);
}

// The page sends a version's copy of its note's attachment as a reference:
// the vault holds it whole again (shared in the file as before), from this
// note's attachments only, in a typing save and in a whole-notebook save.
TEST_F(SaveQueueTest, AttachmentReferencesFromThePageComeBackFromTheSameNoteOnly) {
  const auto file = [](char fill) { return "data:image/png;base64," + std::string(70000, fill); };
  const auto ref = [](const std::string& uri) {
    return "quorinsame:" + core::hex_lower(core::sha256(core::as_bytes(uri)));
  };
  const auto img = [](const std::string& src) { return "<img src=\"" + src + "\">"; };
  const std::string mine = file('A');
  const std::string earlier = file('B');  // only an old version of this note holds it
  const std::string theirs = file('C');   // another note's
  nlohmann::json a = note_json("a", "<p>a</p>" + img(mine));
  a["history"] = nlohmann::json::array({{{"title", "A"}, {"body", "<p>e</p>" + img(earlier)}, {"date", 1}}});
  const nlohmann::json b = note_json("b", "<p>b</p>" + img(theirs));
  open_vault(VaultRole::Main, snapshot({a, b}).dump());

  const auto version = [](const std::string& body, int date) {
    return nlohmann::json{{"title", "A"}, {"body", body}, {"date", date}};
  };
  nlohmann::json sent = note_json("a", "<p>a typed</p>" + img(mine), 3);
  sent["history"] =
      nlohmann::json::array({version("<p>a</p>" + img(ref(mine)), 2), version("<p>e</p>" + img(ref(earlier)), 1),
                             version("<p>x</p>" + img(ref(theirs)), 0)});
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole notebook" : "one note");
    if (whole)
      controller_->handle_save(snapshot({sent, b}), false);
    else
      controller_->handle_save({{"note", sent}, {"sort", "updated"}}, true);
    ASSERT_TRUE(wait());
    auto plain = controller_->current_vault()->open(*key_);
    ASSERT_TRUE(plain);
    auto state = core::sync::NoteSync::state(plain->span(), controller_->current_vault()->id);
    ASSERT_TRUE(state);
    const core::Note& saved = state->notes.at(0);
    ASSERT_EQ(saved.history->size(), 3u);
    EXPECT_EQ((*saved.history)[0].body, "<p>a</p>" + img(mine));
    EXPECT_EQ((*saved.history)[1].body, "<p>e</p>" + img(earlier));
    const std::string& foreign = (*saved.history)[2].body;
    EXPECT_EQ(foreign.find(theirs), std::string::npos);
    EXPECT_EQ(foreign.find("quorinsame:"), std::string::npos) << foreign;
    // The file keeps the version's copy once.
    EXPECT_LT(plain->size(), 2 * mine.size() + earlier.size() + theirs.size());
  }
}

TEST_F(SaveQueueTest, SingleNoteIntoAnEmptyNotebookBecomesItsOnlyNote) {
  open_vault(VaultRole::Main, "");
  controller_->handle_save(note_update("first", "<p>hi</p>"), true);
  ASSERT_TRUE(wait());
  auto state = on_disk();
  ASSERT_EQ(state.notes.size(), 1u);
  EXPECT_EQ(state.notes[0].id, "first");
}

// A note the page made while its whole-notebook save waited for the bodies
// of a large notebook comes alone, marked as added: it joins the stored
// notes at the end (and a later save of it replaces it there), while the
// stored notes stay as they were.
TEST_F(SaveQueueTest, ANoteMarkedAsAddedJoinsTheNotebookOnce) {
  open_vault(VaultRole::Main, kTwoNotes);
  auto added = note_update("new", "<p>typed</p>");
  added["added"] = true;
  controller_->handle_save(added, true);
  ASSERT_TRUE(wait());
  added["note"]["body"] = "<p>typed more</p>";
  controller_->handle_save(added, true);
  ASSERT_TRUE(wait());
  const auto state = on_disk();
  ASSERT_EQ(state.notes.size(), 3u);
  EXPECT_EQ(state.notes[0].body, "<p>a</p>");
  EXPECT_EQ(state.notes[2].id, "new");
  EXPECT_EQ(state.notes[2].body, "<p>typed more</p>");
}

// A single note the vault does not hold, not marked as added, was deleted
// meanwhile (by a whole-notebook save, or by a sync merge while it was open
// here): it is left out and the failure shown, the rest of its batch is
// saved, and the saves after it are not held back.
TEST_F(SaveQueueTest, AnUnknownNoteIsLeftOutAndHoldsNoSaveBack) {
  open_vault(VaultRole::Main, kTwoNotes);
  std::optional<TaskHandle<bool>> waiter;
  {
    auto writer = run_task(runtime_, controller_->lock_vault_writer());
    controller_->handle_save(note_update("a", "<p>a1</p>"), true);
    controller_->handle_save(note_update("nope", "x"), true);
    controller_->handle_save(note_update("b", "<p>b1</p>"), true);
    waiter = spawn(runtime_.tasks(), controller_->wait_for_saves(false));
    wait_for_waiters(1);
  }
  EXPECT_FALSE(run_task(runtime_, waiter->join()).value()) << "the unknown note's edit did not reach the vault";
  EXPECT_EQ(editor_->last_status(), "Could not save notes. Your edits are still open.");
  auto state = on_disk();
  ASSERT_EQ(state.notes.size(), 2u);
  EXPECT_EQ(state.notes[0].body, "<p>a1</p>");
  EXPECT_EQ(state.notes[1].body, "<p>b1</p>");
  // Nothing was left queued: the next single-note save goes through at once.
  controller_->handle_save(note_update("a", "<p>a2</p>"), true);
  EXPECT_TRUE(wait());
  EXPECT_EQ(editor_->last_status(), "Saved locally");
  EXPECT_EQ(on_disk().notes.at(0).body, "<p>a2</p>");
}

// A note marked as added comes back neither when its save arrives after the
// whole-notebook save that removed it, in the same batch or a later one,
// nor into a notebook that save emptied; a note the page adds after that
// still joins.
TEST_F(SaveQueueTest, ANoteRemovedByAWholeSaveIsNotBroughtBackByALateAddedSave) {
  // Queues `saves` while the loop waits for the writer lock, and answers
  // whether the batch they make was saved whole.
  auto batch = [&](std::vector<std::pair<nlohmann::json, bool>> saves) {
    std::optional<TaskHandle<bool>> waiter;
    {
      auto writer = run_task(runtime_, controller_->lock_vault_writer());
      for (auto& [payload, incremental] : saves) controller_->handle_save(payload, incremental);
      waiter = spawn(runtime_.tasks(), controller_->wait_for_saves(false));
      wait_for_waiters(1);
    }
    return run_task(runtime_, waiter->join()).value();
  };
  auto late = note_update("b", "<p>late</p>");
  late["added"] = true;
  auto fresh = note_update("c", "<p>new</p>");
  fresh["added"] = true;
  const auto whole = snapshot({note_json("a", "<p>a</p>")});
  for (bool same_batch : {true, false}) {
    SCOPED_TRACE(same_batch ? "same batch" : "later batch");
    open_vault(VaultRole::Main, kTwoNotes);
    if (same_batch) {
      EXPECT_FALSE(batch({{whole, false}, {late, true}, {fresh, true}}));
    } else {
      EXPECT_TRUE(batch({{whole, false}}));
      EXPECT_FALSE(batch({{late, true}, {fresh, true}}));
    }
    auto state = on_disk();
    ASSERT_EQ(state.notes.size(), 2u);
    EXPECT_EQ(state.notes[0].id, "a");
    EXPECT_EQ(state.notes[1].id, "c");
  }
  open_vault(VaultRole::Main, kTwoNotes);
  EXPECT_TRUE(batch({{snapshot({}), false}}));
  EXPECT_FALSE(batch({{note_update("a", "<p>late</p>"), true}}));
  EXPECT_TRUE(on_disk().notes.empty());
}

TEST_F(SaveQueueTest, UnreadablePayloadsAreDroppedTheRestIsSavedAndTheFailureShown) {
  open_vault(VaultRole::Main, kTwoNotes);
  std::optional<TaskHandle<bool>> waiter;
  {
    auto writer = run_task(runtime_, controller_->lock_vault_writer());
    controller_->handle_save({{"note", "not a note"}, {"sort", "x"}}, true);
    controller_->handle_save(note_update("", "no id"), true);
    controller_->handle_save(note_update("b", "<p>kept</p>"), true);
    waiter = spawn(runtime_.tasks(), controller_->wait_for_saves(false));
    wait_for_waiters(1);  // the waiter registers while the loop waits for the lock
  }
  EXPECT_FALSE(run_task(runtime_, waiter->join()).value()) << "dropped edits did not reach the vault";
  EXPECT_EQ(on_disk().notes[1].body, "<p>kept</p>");
  auto statuses = editor_->status_texts();
  EXPECT_EQ(statuses.back(), "Could not save notes. Your edits are still open.");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Saved locally"), 0);
  // The dropped items are gone: the next wait finds an empty queue.
  EXPECT_TRUE(wait());
}

TEST_F(SaveQueueTest, SavesForAVaultNoLongerOpenAreNotApplied) {
  open_vault(VaultRole::Main, kTwoNotes);
  core::VaultKey first_key = *key_;
  std::optional<TaskHandle<bool>> waiter;
  {
    auto writer = run_task(runtime_, controller_->lock_vault_writer());
    controller_->handle_save(note_update("a", "<p>meant for the first vault</p>"), true);
    open_vault(VaultRole::Decoy, kTwoNotes);  // another vault is installed before the loop runs
    waiter = spawn(runtime_.tasks(), controller_->wait_for_saves(false));
    wait_for_waiters(1);
  }
  EXPECT_FALSE(run_task(runtime_, waiter->join()).value());
  EXPECT_EQ(editor_->last_status(), "Could not save notes. Your edits are still open.");
  EXPECT_EQ(on_disk(VaultRole::Decoy).notes[0].body, "<p>a</p>");
  key_ = first_key;
  EXPECT_EQ(on_disk(VaultRole::Main).notes[0].body, "<p>a</p>");
}

TEST_F(SaveQueueTest, SaveArrivingWhileAnotherWriterIsMidFlightIsOnDiskAfterwards) {
  open_vault(VaultRole::Main, kTwoNotes);
  // A flow replaces the vault: copy -> change -> persist -> install, under the
  // writer lock. It says when it holds the lock with its copy taken, and goes
  // on only once the test has queued a save.
  std::promise<void> copied;
  auto [resume, resumed] = make_one_shot<bool>();
  // The coroutine takes what it uses as parameters: a lambda's captures die
  // with the lambda object, before a spawned coroutine has finished.
  auto flow = spawn(runtime_.tasks(),
                    [](AppController* controller, core::VaultKey key, std::promise<void>* lock_taken,
                       OneShotReceiver<bool> go_on) -> Task<void> {
                      auto writer = co_await controller->lock_vault_writer();
                      auto vault = *controller->current_vault();
                      auto state = *core::read_notebook_state(vault.open(key)->span());
                      lock_taken->set_value();
                      auto go = co_await go_on.receive();
                      EXPECT_TRUE(go.has_value());
                      state.notes[1].body = "<p>changed by the flow</p>";
                      auto written = controller->persist_vault_state_for_role(VaultRole::Main, vault, key, state);
                      EXPECT_TRUE(written);
                      controller->install_unlocked_vault_for_role(VaultRole::Main, *written, key, std::nullopt);
                    }(controller_.get(), *key_, &copied, std::move(resumed)));
  ASSERT_EQ(copied.get_future().wait_for(10s), std::future_status::ready) << "the flow never took the lock";
  controller_->handle_save(note_update("a", "<p>saved meanwhile</p>"), true);
  // The save waits for the writer lock: nothing reaches the file while the flow holds it.
  EXPECT_EQ(on_disk().notes[0].body, "<p>a</p>");
  resume.send(true);
  EXPECT_TRUE(run_task(runtime_, flow.join()).has_value());
  ASSERT_TRUE(run_task(runtime_, with_timeout(controller_->wait_for_saves(false), 5s)).value_or(false));
  auto state = on_disk();
  EXPECT_EQ(state.notes[0].body, "<p>saved meanwhile</p>");
  EXPECT_EQ(state.notes[1].body, "<p>changed by the flow</p>");
  auto held = *core::read_notebook_state(controller_->current_vault()->open(*key_)->span());
  EXPECT_EQ(held.notes[0].body, "<p>saved meanwhile</p>");
  EXPECT_EQ(held.notes[1].body, "<p>changed by the flow</p>");
}

// The loop keeps the notebook it wrote for its next batch; a vault that
// another writer installs in between (a sync result, a replacement) is what
// the next batch changes, never the kept notebook.
TEST_F(SaveQueueTest, TheNextSaveStartsFromAVaultAnotherWriterInstalled) {
  open_vault(VaultRole::Main, kTwoNotes);
  controller_->handle_save(note_update("a", "<p>first</p>"), true);
  ASSERT_TRUE(wait());
  ASSERT_EQ(on_disk().notes[0].body, "<p>first</p>");

  // Another writer installs a vault with other notes.
  constexpr const char* kTheirs =
      R"({"notes":[{"id":"a","title":"A","body":"<p>theirs</p>","created":1,"updated":5},{"id":"c","title":"C","body":"<p>c</p>","created":1,"updated":5}],"sort":"title"})";
  {
    auto writer = run_task(runtime_, controller_->lock_vault_writer());
    auto theirs = core::NotebookVault::create(core::as_bytes(kTheirs), *key_, kPhrase);
    ASSERT_TRUE(theirs);
    write_vault(VaultRole::Main, *theirs);
    controller_->install_unlocked_vault_for_role(VaultRole::Main, *theirs, *key_, std::nullopt);
  }
  controller_->handle_save(note_update("c", "<p>second</p>"), true);
  ASSERT_TRUE(wait());
  auto state = on_disk();
  ASSERT_EQ(state.notes.size(), 2u);
  EXPECT_EQ(state.notes[0].id, "a");
  EXPECT_EQ(state.notes[0].body, "<p>theirs</p>");
  EXPECT_EQ(state.notes[1].id, "c");
  EXPECT_EQ(state.notes[1].body, "<p>second</p>");
}

TEST_F(SaveQueueTest, ManyWaitersShareOneAnswer) {
  open_vault(VaultRole::Main, kTwoNotes);
  std::vector<TaskHandle<bool>> waiters;
  {
    auto writer = run_task(runtime_, controller_->lock_vault_writer());
    controller_->handle_save(note_update("a", "<p>1</p>"), true);
    for (int i = 0; i < 5; ++i) waiters.push_back(spawn(runtime_.tasks(), controller_->wait_for_saves(false)));
    wait_for_waiters(5);
  }
  for (auto& waiter : waiters) EXPECT_EQ(run_task(runtime_, waiter.join()).value_or(false), true);
}

TEST_F(SaveQueueTest, WaitWithAnEmptyQueueAnswersAtOnceWithoutTouchingTheStatus) {
  open_vault(VaultRole::Main, kTwoNotes);
  EXPECT_TRUE(wait(false));
  EXPECT_TRUE(wait(true));
  EXPECT_TRUE(editor_->status_texts().empty());
}

TEST_F(SaveQueueTest, OnlyMainVaultSavesStartAPublish) {
  std::atomic<int> publishes{0};
  quorin::testing::ControllerTestAccess(*controller_).set_publish_observer([&](VaultRole role) {
    EXPECT_EQ(role, VaultRole::Main);
    ++publishes;
  });
  core::sync::VaultSyncSettings settings;
  // Settings handed to a decoy vault are discarded, and its saves never publish.
  auto decoy = open_vault(VaultRole::Decoy, kTwoNotes, settings);
  controller_->handle_save(note_update("a", "<p>decoy</p>"), true);
  ASSERT_TRUE(wait());
  EXPECT_EQ(editor_->last_status(), "Saved locally");
  EXPECT_EQ(publishes.load(), 0);

  auto main = open_vault(VaultRole::Main, kTwoNotes);
  settings.vault_id = main.id;
  controller_->install_unlocked_vault_for_role(VaultRole::Main, main, *key_, settings);
  controller_->handle_save(note_update("a", "<p>main</p>"), true);
  ASSERT_TRUE(wait());
  EXPECT_EQ(publishes.load(), 1);
}

// The exit handler runs right after the editor's last saves were queued: none
// of them may be abandoned when the runtime stops.
TEST_F(SaveQueueTest, ExitRightAfterSavesLosesNone) {
  constexpr int kSaves = 20;
  std::vector<nlohmann::json> notes;
  for (int i = 0; i < kSaves; ++i) notes.push_back(note_json("n" + std::to_string(i), "<p>old</p>", 1));
  open_vault(VaultRole::Main, snapshot(notes).dump());
  DesktopState state;
  state.controller = controller_;
  state.dialog_rpc = std::make_shared<DialogRpcRegistry>();
  state.sensitive = std::make_shared<SensitiveWindowState>();

  for (int i = 0; i < kSaves; ++i) controller_->handle_save(note_update("n" + std::to_string(i), "<p>new</p>"), true);
  run_exit_steps(state);
  runtime_.shutdown();

  const auto saved = on_disk();
  ASSERT_EQ(saved.notes.size(), static_cast<std::size_t>(kSaves));
  for (const auto& note : saved.notes) EXPECT_EQ(note.body, "<p>new</p>") << *note.id;
}

TEST_F(SaveQueueTest, ExitDrainReportsASaveThatCannotBeWritten) {
  open_vault(VaultRole::Main, kTwoNotes);
  // A folder where the vault file stands: no write can replace it, whether
  // the save loop has run before the drain starts or not.
  const auto vault_path = controller_->paths().vault_path();
  std::filesystem::remove(vault_path);
  std::filesystem::create_directory(vault_path);
  controller_->handle_save(note_update("a", "<p>edited</p>"), true);
  auto drained = controller_->drain_saves_before_exit(10s);
  ASSERT_FALSE(drained);
  EXPECT_EQ(drained.error(), "a queued save could not be written to the vault file.");
}

}  // namespace
}  // namespace save_queue_test
}  // namespace quorin::desktop
