// What a sync cycle's result does to the open vault and the editor page: the
// decision between keeping the local notes, taking the pulled ones, moving
// only the cursor and offering them to the page, with each of the page's
// answers; and edits saved while the result is being applied.
#include <gtest/gtest.h>

#include "core/s3/self_test_s3_transport.hpp"
#include "desktop/sync/sync_apply.hpp"
#include "support/controller_test_access.hpp"
#include "support/manual_sync_clock.hpp"
#include "support/note_fixtures.hpp"
#include "support/sync_test_device.hpp"

namespace quorin::desktop {
namespace apply_sync_results_test {
namespace {

using namespace std::chrono_literals;
using core::Note;
using core::NotebookState;
using core::NotebookVault;
using core::s3::SelfTestS3Transport;
using Outcome = BackgroundApplyOutcome;
using quorin::testing::make_note;
using quorin::testing::run_task;
using quorin::testing::SyncTestDevice;

std::vector<std::string> titles(const NotebookState& state) {
  std::vector<std::string> out;
  for (const auto& note : state.notes) out.push_back(note.title);
  return out;
}

// In both modes a local change wins over everything else. After that the foreground keeps the
// local notes only when the incoming ones differ and the page cannot reload, while the background
// ignores can_reload: differing notes go to the page, equal ones move just the cursor. For example
// (true, false, true, false) gives OfferToPage, and the same row with background false gives
// KeepLocal.
TEST(PulledResultDecisionTest, FirstMatchingRowWins) {
  using A = PulledResultAction;
  struct Case {
    bool background, local_changed, incoming_differs, can_reload;
    A action;
  };
  const Case kCases[] = {
      {false, true, true, true, A::KeepLocal},       {false, true, false, true, A::KeepLocal},
      {false, false, true, false, A::KeepLocal},     {false, false, true, true, A::TakeIncoming},
      {false, false, false, false, A::TakeIncoming}, {true, true, true, true, A::KeepLocal},
      {true, true, false, false, A::KeepLocal},      {true, false, false, true, A::TakeCursorOnly},
      {true, false, true, false, A::OfferToPage},    {true, false, true, true, A::OfferToPage},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(decide_pulled_result(c.background, c.local_changed, c.incoming_differs, c.can_reload), c.action)
        << c.background << c.local_changed << c.incoming_differs << c.can_reload;
  }
}

class ApplySyncResultsTest : public ::testing::Test {
 protected:
  // The device was built on runtime_, so it is destroyed before that runtime is shut down.
  void TearDown() override {
    device_.reset();
    runtime_.shutdown();
  }

  // Every device made here shares the fixture's vault, key, clock and current bucket_, so two
  // calls give two devices that sync the same notebook with each other.
  std::unique_ptr<SyncTestDevice> make_device() {
    core::sync::S3SyncConfig config = SelfTestS3Transport::s3_config();
    config.notify_url = "off";
    return std::make_unique<SyncTestDevice>(
        runtime_, vault_, key_,
        SyncTestDevice::Options{bucket_, config, std::string(SelfTestS3Transport::kSecretAccessKey), clock_, nullptr});
  }
  // The device bound to the bucket, and another device's changes waiting in it.
  void start(const std::vector<std::pair<std::string, std::string>>& remote) {
    // The old device goes before the bucket it was bound to is replaced. A new bucket per call
    // keeps one case's remote changes out of the next.
    device_.reset();
    bucket_ = std::make_shared<SelfTestS3Transport>();
    device_ = make_device();
    ASSERT_TRUE(device_->cycle(runtime_, true, true, false));
    ASSERT_TRUE(device_->idle());
    // Without remote changes the bucket stays as device_ left it, which is how a case gets a pull
    // that brings nothing new.
    if (remote.empty()) return;
    auto other = make_device();
    // Bound first: a device publishes edits of the bucket's notes only once
    // it has received them.
    ASSERT_TRUE(other->cycle(runtime_, true, true, false));
    ASSERT_TRUE(other->idle());
    for (const auto& [id, title] : remote) other->save(make_note(id, title, 20));
    ASSERT_TRUE(other->saves_written(runtime_));
    ASSERT_TRUE(other->cycle(runtime_, false, false, false));
    // Proves that the other device really published. Otherwise a case that expects the local
    // titles could pass just because nothing was waiting.
    ASSERT_EQ(other->editor().last_status(), "Local changes saved to S3 / R2");
  }
  // Returns the page requests recorded after the first count of them, so the setup cycles in
  // start() drop out. count must be an earlier size of the same editor's list, since a larger one
  // would put the start past the end.
  std::vector<std::string> requests_since(std::size_t count) {
    auto all = device_->editor().request_names();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(count), all.end());
  }

  // Members are destroyed in reverse order, so being declared first keeps the runtime alive until
  // everything below is gone.
  Runtime runtime_{3, 3};
  std::shared_ptr<quorin::testing::ManualSyncClock> clock_ = std::make_shared<quorin::testing::ManualSyncClock>();
  std::shared_ptr<SelfTestS3Transport> bucket_ = std::make_shared<SelfTestS3Transport>();
  core::VaultKey key_ = *core::VaultKey::generate();
  // The initializer reads key_, so this member must be declared after it. The last field of the
  // state, the sync cursor, is empty: the vault has not been synced yet.
  NotebookVault vault_ = *NotebookVault::new_without_recovery_backup(
      core::to_compact_json(NotebookState{{make_note("a", "A"), make_note("b", "B")}, "updated", std::nullopt}).span(),
      key_);
  std::unique_ptr<SyncTestDevice> device_;
};

// Each case builds a bound device, queues the page's answers, notes the requests and status so
// far, runs one cycle and compares the vault file, status, requests, reloads and publish debounces
// with the row.
TEST_F(ApplySyncResultsTest, DecisionTableWithThePagesAnswers) {
  struct Case {
    const char* name;
    bool background;
    std::vector<std::pair<std::string, std::string>> remote;  // notes changed on the other device
    bool save_during_run;                                     // "a" saved here while the run is going
    std::deque<bool> can_reload, apply;                       // the page's answers in the foreground
    std::optional<Outcome> page;                              // its answer in the background
    std::vector<std::string> titles;                          // of the vault file afterwards
    std::string status;                                       // last status text; empty: unchanged
    std::vector<std::string> requests;
    int reloads;
    int publishes;  // publish debounces started during the cycle
  };
  const std::vector<std::string> kLocal{"A", "B"};
  // Also the result of the partial case, where the other device changed both notes: the page keeps
  // a, so "A remote" is left out and only "B remote" lands.
  const std::vector<std::string> kPulled{"A", "B remote"};
  // An edit of a alone holds back the whole pull: the remote change to b is missing here although
  // the two changes touch different notes.
  const std::vector<std::string> kEdited{"A local", "B"};
  const std::string kPending = "Incoming changes pending. Finish editing and run Sync Now.";
  // In the foreground beginPull and canReload are asked even if an edit was saved meanwhile, and
  // applySyncedNotes only once the result is to be taken. The background sends a single request,
  // and none at all when an edit was saved or nothing is new. An answer of Deferred or Failed, or
  // a Partial whose id is empty or unknown, leaves both notes and status alone.
  const Case kCases[] = {
      {"foreground: taken and shown live",
       false,
       {{"b", "B remote"}},
       false,
       {true},
       {true},
       std::nullopt,
       kPulled,
       "S3 / R2 sync up to date",
       {"beginPull", "canReload", "applySyncedNotes"},
       0,
       0},
      {"foreground: a page that cannot take them live reloads",
       false,
       {{"b", "B remote"}},
       false,
       {true},
       {false},
       std::nullopt,
       kPulled,
       "S3 / R2 sync up to date",
       {"beginPull", "canReload", "applySyncedNotes"},
       1,
       0},
      {"foreground: a page that may not reload keeps the local notes",
       false,
       {{"b", "B remote"}},
       false,
       {false},
       {},
       std::nullopt,
       kLocal,
       kPending,
       {"beginPull", "canReload"},
       0,
       0},
      {"foreground: an edit saved during the run is kept and published",
       false,
       {{"b", "B remote"}},
       true,
       {true},
       {},
       std::nullopt,
       kEdited,
       kPending,
       {"beginPull", "canReload"},
       0,
       2},
      {"background: an edit saved during the run is kept and published",
       true,
       {{"b", "B remote"}},
       true,
       {},
       {},
       std::nullopt,
       kEdited,
       "Saved locally",
       {},
       0,
       2},
      {"background: nothing new moves only the cursor", true, {}, false, {}, {}, std::nullopt, kLocal, "", {}, 0, 0},
      {"background: applied",
       true,
       {{"b", "B remote"}},
       false,
       {},
       {},
       Outcome{Outcome::Kind::Applied, ""},
       kPulled,
       "S3 / R2 sync up to date",
       {"applyBackgroundSyncedNotes"},
       0,
       0},
      {"background: partial keeps the note being edited",
       true,
       {{"a", "A remote"}, {"b", "B remote"}},
       false,
       {},
       {},
       Outcome{Outcome::Kind::Partial, "a"},
       kPulled,
       "Updated other notes while editing",
       {"applyBackgroundSyncedNotes"},
       0,
       0},
      {"background: deferred",
       true,
       {{"b", "B remote"}},
       false,
       {},
       {},
       Outcome{Outcome::Kind::Deferred, ""},
       kLocal,
       "",
       {"applyBackgroundSyncedNotes"},
       0,
       0},
      {"background: partial without an id counts as deferred",
       true,
       {{"b", "B remote"}},
       false,
       {},
       {},
       Outcome{Outcome::Kind::Partial, ""},
       kLocal,
       "",
       {"applyBackgroundSyncedNotes"},
       0,
       0},
      {"background: partial naming no local note",
       true,
       {{"b", "B remote"}},
       false,
       {},
       {},
       Outcome{Outcome::Kind::Partial, "zzz"},
       kLocal,
       "",
       {"applyBackgroundSyncedNotes"},
       0,
       0},
      {"background: no answer",
       true,
       {{"b", "B remote"}},
       false,
       {},
       {},
       Outcome{Outcome::Kind::Failed, ""},
       kLocal,
       "",
       {"applyBackgroundSyncedNotes"},
       0,
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    start(c.remote);
    auto& editor = device_->editor();
    editor.begin_pull_answers.push_back(true);
    editor.can_reload_answers = c.can_reload;
    editor.apply_answers = c.apply;
    if (c.page) editor.background_answers.push_back(*c.page);
    // Taken after start(), whose own cycles may already have left requests and a status text
    // behind.
    const std::size_t requests = editor.request_names().size();
    const std::string status_before = editor.last_status();
    std::atomic<int> publishes{0};
    quorin::testing::ControllerTestAccess(device_->controller()).set_publish_observer([&](core::VaultRole) {
      ++publishes;
    });

    // The gate closes before the sync is requested, so the run cannot get past it before the edit
    // below is saved.
    if (c.save_during_run) device_->gate().hold();
    auto handle = device_->controller().request_sync({.pull = true, .background = c.background});
    ASSERT_TRUE(handle);
    if (c.save_during_run) {
      // Waiting for the hold puts the save after the run has begun, and saves_written gets it into
      // the vault file before the run goes on. The result then meets a vault that changed since
      // the run started.
      ASSERT_TRUE(device_->gate().wait_until_held());
      device_->save(make_note("a", "A local", 30));
      ASSERT_TRUE(device_->saves_written(runtime_));
      device_->gate().release();
    }
    ASSERT_TRUE(run_task(runtime_, handle->join()));
    ASSERT_TRUE(device_->idle());

    EXPECT_EQ(titles(device_->vault_file_state()), c.titles);
    EXPECT_EQ(editor.last_status(), c.status.empty() ? status_before : c.status);
    EXPECT_EQ(requests_since(requests), c.requests);
    EXPECT_EQ(editor.reloads, c.reloads);
    EXPECT_EQ(publishes.load(), c.publishes);
    // The observer refers to publishes, which ends with this iteration, while the device lives on
    // until the next start().
    quorin::testing::ControllerTestAccess(device_->controller()).set_publish_observer(nullptr);
    // The controller holds what the file holds.
    EXPECT_EQ(device_->controller().current_vault()->to_canonical_json_bytes()->view(), device_->vault_file());
  }
}

// Deferring must leave the cursor where it was. Had it moved, the second pull would count "B
// remote" as known and not offer it, and the title would stay "B".
TEST_F(ApplySyncResultsTest, ADeferredPullIsOfferedAgainByTheNextOne) {
  start({{"b", "B remote"}});
  device_->editor().background_answers.push_back({Outcome::Kind::Deferred, ""});
  ASSERT_TRUE(device_->cycle(runtime_, true, false, true));
  ASSERT_TRUE(device_->idle());
  ASSERT_EQ(titles(device_->vault_file_state()), (std::vector<std::string>{"A", "B"}));
  device_->editor().background_answers.push_back({Outcome::Kind::Applied, ""});
  ASSERT_TRUE(device_->cycle(runtime_, true, false, true));
  ASSERT_TRUE(device_->idle());
  EXPECT_EQ(titles(device_->vault_file_state()), (std::vector<std::string>{"A", "B remote"}));
}

// A save that reaches the controller while the page is being asked to take
// the pulled notes is written after them, never under them.
TEST_F(ApplySyncResultsTest, AnEditSavedWhileThePageIsAskedIsNeverOverwritten) {
  struct Case {
    const char* name;
    bool background;
    const char* request;
    std::optional<Outcome> page;
    std::deque<bool> apply;
  };
  const Case kCases[] = {
      {"background, taken by the page", true, "applyBackgroundSyncedNotes", Outcome{Outcome::Kind::Applied, ""}, {}},
      {"background, around the open note",
       true,
       "applyBackgroundSyncedNotes",
       Outcome{Outcome::Kind::Partial, "a"},
       {}},
      {"foreground, shown live", false, "applySyncedNotes", std::nullopt, {true}},
      {"foreground, the page reloads", false, "applySyncedNotes", std::nullopt, {false}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    start({{"b", "B remote"}});
    auto& editor = device_->editor();
    editor.begin_pull_answers.push_back(true);
    editor.can_reload_answers.push_back(true);
    editor.apply_answers = c.apply;
    if (c.page) editor.background_answers.push_back(*c.page);
    SyncTestDevice* device = device_.get();
    editor.on_request = [device, request = std::string(c.request)](const std::string& name) {
      // Only the request under test saves. An edit made earlier could count as a local change and
      // turn the case into the keep-local one of the table above.
      if (name != request) return;
      // This must not wait for the save to be written: the write needs the lock that the
      // application holds while it waits for the page's answer.
      device->save(make_note("a", "A typed meanwhile", 40));
      // The save loop has taken the edit and waits for the lock the
      // application holds: the save lands inside the window, not after it.
      ASSERT_TRUE(quorin::testing::eventually([device] {
        return quorin::testing::ControllerTestAccess(device->controller()).vault_writer_waiter_count() > 0;
      }));
    };
    ASSERT_TRUE(device_->cycle(runtime_, true, false, c.background));
    ASSERT_TRUE(device_->idle());
    ASSERT_TRUE(device_->saves_written(runtime_));
    editor.on_request = nullptr;

    // Both changes survive: b comes from the pull, and the edit of a is laid over it.
    EXPECT_EQ(titles(device_->vault_file_state()), (std::vector<std::string>{"A typed meanwhile", "B remote"}));
    EXPECT_EQ(device_->controller().current_vault()->to_canonical_json_bytes()->view(), device_->vault_file());
  }
}

}  // namespace
}  // namespace apply_sync_results_test
}  // namespace quorin::desktop
