// The controller's sync driver over the real sync run and S3 backend on the
// in-memory S3 endpoint: requests and their rerun, the publish debounce and
// polling on a clock the tests move, the generation that retires a stale
// cycle, the idle wait, the relay, the settings loader and the usage record.
// How results are applied (the decision table and saves that land meanwhile)
// is in apply_sync_results_test.cpp.
#include "desktop/sync/sync_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>

#include "core/crypto.hpp"
#include "core/s3/self_test_s3_transport.hpp"
#include "platform/atomic_file.hpp"
#include "support/controller_test_access.hpp"
#include "support/manual_sync_clock.hpp"
#include "support/note_fixtures.hpp"
#include "support/sync_test_device.hpp"

namespace quorin::desktop {
namespace sync_driver_test {
namespace {

using namespace std::chrono_literals;
using core::Note;
using core::NotebookState;
using core::NotebookVault;
using core::s3::SelfTestS3Transport;
using quorin::testing::eventually;
using quorin::testing::make_note;
using quorin::testing::ManualSyncClock;
using quorin::testing::run_task;
using quorin::testing::SyncTestDevice;

// Fixture for tests that need a live controller. Devices made by make_device share one manual
// clock, one bucket, one key and the same starting vault, so a second device stands in for another
// machine holding the same notebook. device_ is the one most tests drive. A test that replaces
// bucket_ must do so before it makes the device, because the device is handed the pointer current
// at that moment.
class SyncDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { device_ = make_device("off"); }
  // The device goes first, while the runtime still works, so that the controller ends before its
  // pools stop. One test has already done both steps itself by the time it gets here, so both have
  // to stand being repeated.
  void TearDown() override {
    device_.reset();
    runtime_.shutdown();
  }

  // An empty relay leaves the address to the built-in default, while "off" turns instant sync off.
  // write_file replaces the function that writes the vault file, which lets a test hold such a
  // write.
  std::unique_ptr<SyncTestDevice> make_device(std::optional<std::string> relay, VaultFileWrite write_file = {}) {
    core::sync::S3SyncConfig config = SelfTestS3Transport::s3_config();
    config.notify_url = std::move(relay);
    return std::make_unique<SyncTestDevice>(
        runtime_, vault_, key_,
        SyncTestDevice::Options{bucket_, config, std::string(SelfTestS3Transport::kSecretAccessKey), clock_, nullptr},
        std::move(write_file));
  }
  // The device's first cycle binds its vault to the (empty) bucket.
  void bind() {
    // This is the opening pull. It asks the page nothing, so no answer has to be queued for it,
    // and later checks on the page's requests start from an empty list.
    ASSERT_TRUE(device_->cycle(runtime_, true, true, false));
    // Tests take their counts right after binding, so the cycle has to be over by then. A failed
    // assertion here returns from this helper and not from the calling test.
    ASSERT_TRUE(device_->idle());
  }
  // A device of its own whose requests go through `bucket` (a bucket the
  // test can make misbehave), bound to it.
  void bind_through(std::shared_ptr<core::s3::S3HttpTransport> bucket) {
    // The fixture's bucket_ stays in place. The wrappers below pass requests on to it, so it still
    // holds what the device uploads.
    device_ = std::make_unique<SyncTestDevice>(
        runtime_, vault_, key_,
        SyncTestDevice::Options{std::move(bucket), SelfTestS3Transport::s3_config(),
                                std::string(SelfTestS3Transport::kSecretAccessKey), clock_, nullptr});
    bind();
  }
  // A run is counted by its load of the secret key. A request that is refused, or a cycle that
  // ends while the page is still being asked, loads nothing and so does not count.
  int runs() { return device_->secrets().loads.load(); }
  std::size_t change_objects() {
    // Sync threads may be adding objects while the test counts, so the map is walked under its
    // lock.
    std::lock_guard lock(bucket_->objects_mutex);
    std::size_t count = 0;
    for (const auto& [key, bytes] : bucket_->objects) count += key.ends_with(".quorinchange") ? 1 : 0;
    return count;
  }
  // Advances the clock after the `count`-th sleep has begun.
  void advance_after_sleep(std::uint64_t count, SyncClock::Duration step) {
    // The wait has to come first. If the clock moved before the sleep had begun, the sleep would
    // be measured from the later time and would still be going on after the step. The count runs
    // from the clock's creation, so callers add to a sleeps_started() value they read earlier.
    ASSERT_TRUE(clock_->wait_for_sleeps(count));
    clock_->advance(step);
  }

  // Members are destroyed in reverse order, so being declared first makes the runtime outlive the
  // clock, the bucket and the device that use it.
  Runtime runtime_{3, 3};
  std::shared_ptr<ManualSyncClock> clock_ = std::make_shared<ManualSyncClock>();
  std::shared_ptr<SelfTestS3Transport> bucket_ = std::make_shared<SelfTestS3Transport>();
  core::VaultKey key_ = *core::VaultKey::generate();
  // Notes "a" and "b" exist from the start, so saving either of them is an edit, while "c" in a
  // later test is a new note.
  NotebookVault vault_ = *NotebookVault::new_without_recovery_backup(
      core::to_compact_json(NotebookState{{make_note("a", "A"), make_note("b", "B")}, "updated", std::nullopt}).span(),
      key_);
  std::unique_ptr<SyncTestDevice> device_;
};

// Checks the merge on its own, without a controller. A pull wins over a publish, and the result
// stays in the background unless one of the pulls merged into it was a foreground one. A publish
// has no say in that, as it carries no pull.
TEST(SyncRerunTest, OneRerunRemembersEveryRequest) {
  const SyncRequest publish{};
  const SyncRequest foreground{.pull = true};
  const SyncRequest background{.pull = true, .background = true};
  // The expected merge of this one is plain `foreground`: the opening flag is dropped once the
  // request has become a rerun.
  const SyncRequest opening{.pull = true, .opening = true};
  struct Case {
    const char* name;
    // The rerun already noted when the request arrives, or empty when there is none yet.
    std::optional<SyncRequest> recorded;
    SyncRequest request;
    SyncRequest merged;
  };
  // For example, a recorded publish {pull=false} and a background poll {pull=true,
  // background=true} give {pull=true, background=true}. A recorded Sync Now {pull=true} and a
  // publish stay {pull=true, background=false}. Several pairs appear in both orders, since the
  // outcome must not depend on which came first.
  const Case kCases[] = {
      {"first request is kept as it is", std::nullopt, background, background},
      {"first publish", std::nullopt, publish, publish},
      {"an opening pull reruns as a foreground pull", std::nullopt, opening, foreground},
      {"background poll after a background poll", background, background, background},
      {"Sync Now brings a background pull to the foreground", background, foreground, foreground},
      {"a publish keeps a background pull in the background", background, publish, background},
      {"a background poll after a publish stays in the background", publish, background, background},
      {"Sync Now after a publish", publish, foreground, foreground},
      {"a publish after Sync Now", foreground, publish, foreground},
      {"publish after publish", publish, publish, publish},
  };
  for (const auto& c : kCases) {
    const SyncRequest merged = merge_sync_rerun(c.recorded, c.request);
    EXPECT_EQ(merged, c.merged) << c.name;
  }
}

TEST_F(SyncDriverTest, RequestsArrivingDuringACycleRunOnceAfterIt) {
  bind();
  const int before = runs();
  // A publish is running; a background poll, Sync Now and a publish arrive.
  device_->gate().hold();
  ASSERT_TRUE(device_->controller().request_sync({}));
  // Once the gate holds the run, the cycle cannot end by itself, so the next three requests are
  // certain to arrive during it.
  ASSERT_TRUE(device_->gate().wait_until_held());
  // A request that meets a cycle in flight returns nothing to join. It is recorded and merged into
  // the single rerun.
  EXPECT_FALSE(device_->controller().request_sync({.pull = true, .background = true}));
  EXPECT_FALSE(device_->controller().request_sync({.pull = true}));
  EXPECT_FALSE(device_->controller().request_sync({}));
  // The answer is queued before the release, because the rerun may ask the page as soon as the
  // held run has ended.
  device_->editor().begin_pull_answers.push_back(true);
  device_->gate().release();

  // One rerun followed: a foreground pull, which asks the page first.
  ASSERT_TRUE(eventually([&] {
    // The held publish is one run and the merged rerun the second, so three waiting requests add
    // one run and not three. The count alone could be reached while the rerun is still going,
    // hence the second condition.
    return runs() == before + 2 && !quorin::testing::ControllerTestAccess(device_->controller()).is_sync_in_flight();
  }));
  auto requests = device_->editor().request_names();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "beginPull"), 1);
  EXPECT_EQ(device_->editor().last_status(), "S3 / R2 sync up to date");
}

// A note made during a run queues a publish; a background poll arriving
// meanwhile makes the one rerun a background pull, never a foreground one
// that would take New note, Edit and Delete away for the life of a slow
// request.
TEST_F(SyncDriverTest, APublishAndABackgroundPollQueuedDuringARunNeverHoldTheEditor) {
  bind();
  const int before = runs();
  device_->gate().hold();
  ASSERT_TRUE(device_->controller().request_sync({.pull = true, .background = true}));
  ASSERT_TRUE(device_->gate().wait_until_held());
  EXPECT_FALSE(device_->controller().request_sync({}));
  EXPECT_FALSE(device_->controller().request_sync({.pull = true, .background = true}));
  device_->gate().release();
  // Two runs again: the held poll, and one rerun for both the publish and the second poll.
  ASSERT_TRUE(eventually([&] {
    return runs() == before + 2 && !quorin::testing::ControllerTestAccess(device_->controller()).is_sync_in_flight();
  }));
  auto requests = device_->editor().request_names();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "beginPull"), 0);
  std::vector<quorin::testing::FakeEditorClient::Progress> progress;
  {
    // The list is copied under the editor's lock, and the lock is released before the copy is
    // examined.
    std::lock_guard lock(device_->editor().mutex);
    progress = device_->editor().progress;
  }
  EXPECT_TRUE(std::none_of(progress.begin(), progress.end(), [](const auto& p) { return p.block_editing; }))
      << "editing was blocked by background work";
}

// Each row gives one reason for refusal. The decoy vault does have sync settings, so its role
// alone must stop the request, and the main vault lacks nothing but the settings.
TEST_F(SyncDriverTest, RefusedRequestsStartNothing) {
  struct Case {
    const char* name;
    core::VaultRole role;
    bool settings;
  };
  const Case kCases[] = {{"decoy vault", core::VaultRole::Decoy, true},
                         {"no sync settings", core::VaultRole::Main, false}};
  for (const auto& c : kCases) {
    auto payload = vault_.open(key_);
    std::optional<core::sync::VaultSyncSettings> settings;
    if (c.settings) settings = device_->settings();
    // The vault is installed again in the same controller, so the second row replaces the decoy
    // role of the first.
    device_->controller().install_unlocked_vault_for_role(c.role, vault_, key_, settings);
    const auto progress_before = device_->editor().progress.size();
    EXPECT_FALSE(device_->controller().request_sync({.pull = true})) << c.name;
    EXPECT_FALSE(quorin::testing::ControllerTestAccess(device_->controller()).is_sync_in_flight()) << c.name;
    // The page must not even see a progress message for a request that is refused.
    EXPECT_EQ(device_->editor().progress.size(), progress_before) << c.name;
  }
  // No test step binds the device here, so the count covers the whole test and has to be zero.
  EXPECT_EQ(runs(), 0);
}

// A save starts a debounce of one second, and a save during that second replaces it. The rows
// place the second save on both sides of the moment the first debounce ends.
TEST_F(SyncDriverTest, SaveBurstsPublishOnceASecondAfterTheLastSave) {
  struct Case {
    std::chrono::milliseconds gap;  // between the two saves
    int runs_when_the_second_debounce_ends;
    int runs_just_before;
  };
  // With a gap of 999 ms the first debounce is replaced 1 ms before its end, and a single run
  // follows at 1999 ms. With 1000 ms it has just ended, so one run is already there, and the
  // second debounce adds another at 2000 ms.
  const Case kCases[] = {{500ms, 1, 0}, {999ms, 1, 0}, {1000ms, 2, 1}, {1500ms, 2, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.gap.count());
    device_ = make_device("off");
    bind();
    const int before = runs();
    // The clock is shared by all rows and goes on counting, so each row measures from its own
    // starting value.
    const std::uint64_t sleeps = clock_->sleeps_started();
    device_->save(make_note("a", "A once"));
    ASSERT_TRUE(device_->saves_written(runtime_));
    // The first save's debounce is sleep number sleeps + 1. Once it has begun, the clock moves by
    // the gap, which ends that sleep in the rows of 1000 ms and more.
    advance_after_sleep(sleeps + 1, c.gap);
    device_->save(make_note("a", "A twice"));
    ASSERT_TRUE(device_->saves_written(runtime_));
    ASSERT_TRUE(clock_->wait_for_sleeps(sleeps + 2));
    // Only the second save's debounce sleeps (the first one's has ended), and
    // just short of a second after that save it sleeps on.
    ASSERT_TRUE(clock_->wait_for_live_sleeps(1));
    // advance() tells how many sleeps it ended. None may end at 999 ms after the second save.
    EXPECT_EQ(clock_->advance(999ms), 0u);
    // In the rows with the longer gap the first publish may still be on its way on another thread,
    // so the count is awaited. It is checked again once the device is idle, which would show a run
    // too many.
    ASSERT_TRUE(eventually([&] { return runs() == before + c.runs_just_before; }));
    ASSERT_TRUE(device_->idle());
    EXPECT_EQ(runs(), before + c.runs_just_before);
    // This completes the 1000 ms, and exactly the second save's debounce ends.
    EXPECT_EQ(clock_->advance(1ms), 1u);
    ASSERT_TRUE(eventually([&] {
      return runs() == before + c.runs_when_the_second_debounce_ends &&
             !quorin::testing::ControllerTestAccess(device_->controller()).is_sync_in_flight();
    }));
    EXPECT_EQ(device_->editor().last_status(), "Local changes saved to S3 / R2");
    EXPECT_EQ(device_->vault_file_state().notes[0].title, "A twice");
  }
}

// A vault that has not changed must cost no hashing, yet an edit must be noticed whichever way it
// was written. The clock stands still here, so the debounced publishes do not fire and the uploads
// come from the explicit cycles.
TEST_F(SyncDriverTest, IdleCyclesHashNothingAndEveryWritersEditIsPublished) {
  struct Case {
    const char* name;
    std::function<void()> write;  // edits the notebook through one writer
    std::size_t changes;          // the change objects the next cycle uploads
  };
  quorin::testing::TempDir exports("quorin-idle-exports");
  // The whole-list save gives "a" back unchanged, edits "b" and adds "c", so 2 change objects are
  // expected and not 3.
  const Case kCases[] = {
      {"the save of one note", [&] { device_->save(make_note("a", "A edited")); }, 1},
      {"the save of the whole list",
       [&] {
         device_->save_all({make_note("a", "A"), make_note("b", "B edited"), make_note("c", "C")});
       },
       2},
      {"an Evernote import",
       [&] {
         const auto path = exports.path() / "export.enex";
         quorin::testing::put_file(path,
                                   "<?xml version=\"1.0\"?><en-export><note><title>Imported</title><content><![CDATA["
                                   "<en-note>from Evernote</en-note>]]></content></note></en-export>");
         {
           std::lock_guard lock(device_->editor().mutex);
           // The import asks the page before it changes the notebook, so a consenting answer has
           // to be ready.
           device_->editor().begin_pull_answers.push_back(true);
         }
         auto imported = run_task(runtime_, device_->controller().import_evernote_from_path(path));
         ASSERT_TRUE(imported) << imported.error();
       },
       1},
  };
  // A background pull also uploads local edits, so this one kind of cycle serves both the idle
  // checks and the publishing below.
  auto background_pull = [&] { return device_->cycle(runtime_, true, false, true); };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh bucket and device let each row start from the fixture's two notes. The bucket comes
    // first, because make_device passes on the current pointer.
    bucket_ = std::make_shared<SelfTestS3Transport>();
    device_ = make_device("off");
    bind();
    // The first idle cycle hashes the notes once; the next ones none.
    ASSERT_TRUE(background_pull());
    // The counter is shared by all devices and goes on rising, so it is compared with an earlier
    // reading and not with zero.
    std::uint64_t hashed = core::sync::NoteSync::notes_hashed();
    ASSERT_TRUE(background_pull());
    ASSERT_TRUE(background_pull());
    EXPECT_EQ(core::sync::NoteSync::notes_hashed(), hashed);

    const std::size_t before = change_objects();
    c.write();
    // The cycle below has to find the edit in the saved vault, so the save must have been written
    // first.
    ASSERT_TRUE(device_->saves_written(runtime_));
    ASSERT_TRUE(background_pull());
    EXPECT_EQ(change_objects(), before + c.changes);

    // Once a cycle has found the new vault idle, cycles hash nothing again.
    ASSERT_TRUE(background_pull());
    hashed = core::sync::NoteSync::notes_hashed();
    ASSERT_TRUE(background_pull());
    EXPECT_EQ(core::sync::NoteSync::notes_hashed(), hashed);
    // The extra cycles must not upload the same edit a second time.
    EXPECT_EQ(change_objects(), before + c.changes);
  }
}

TEST(SyncPollingTest, IntervalFollowsTheRelayAndTheLastActivity) {
  struct Case {
    core::sync::RelayClientState relay;
    std::chrono::milliseconds since_activity;
    std::chrono::seconds interval;
  };
  using State = core::sync::RelayClientState;
  // A connected relay gives 30 s however long ago the last activity was. Otherwise the interval is
  // 3 s up to 59999 ms and 10 s from exactly 60000 ms. Connecting counts as not connected.
  const Case kCases[] = {
      {State::Connected, 0ms, 30s},      {State::Connected, 600000ms, 30s}, {State::Stopped, 0ms, 3s},
      {State::Stopped, 59999ms, 3s},     {State::Stopped, 60000ms, 10s},    {State::Connecting, 10000ms, 3s},
      {State::Connecting, 61000ms, 10s},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(polling_interval_for(c.relay, c.since_activity), c.interval)
        << static_cast<int>(c.relay) << " " << c.since_activity.count();
  }
}

TEST_F(SyncDriverTest, PollingFollowsFocusActivityAndTheRelay) {
  device_ = make_device("ws://127.0.0.1:9");
  // The relay's change of state below has to reach the controller, and these callbacks carry it
  // there.
  connect_relay_callbacks(device_->shared());
  bind();
  const int before = runs();
  std::uint64_t sleeps = clock_->sleeps_started();

  // Focus: a background pull at once, the relay started, polling every 3 s.
  device_->controller().set_window_focused(true);
  // The loop's first sleep shows that polling has started. The pull made at once on focus is a
  // separate matter and is awaited through the run count.
  ASSERT_TRUE(clock_->wait_for_sleeps(sleeps + 1));
  EXPECT_EQ(clock_->durations().back(), 3s);
  ASSERT_TRUE(eventually([&] { return runs() == before + 1; }));
  auto rooms = device_->relay().rooms();
  ASSERT_FALSE(rooms.empty());
  EXPECT_TRUE(rooms.back().starts_with("ws://127.0.0.1:9/v1/room/")) << rooms.back();

  // Each tick pulls in the background; a minute after the activity the loop
  // restarts at 10 s.
  for (int tick = 1; tick <= 20; ++tick) {
    // The previous pull has to end before the next tick, or the tick's request would merely be
    // recorded as a rerun.
    ASSERT_TRUE(device_->idle());
    advance_after_sleep(sleeps + static_cast<std::uint64_t>(tick), 3s);
  }
  ASSERT_TRUE(clock_->wait_for_sleeps(sleeps + 21));
  EXPECT_EQ(clock_->durations().back(), 10s);
  EXPECT_TRUE(device_->editor().request_names().empty());  // background pulls never ask the page

  // The relay connects: 30 s.
  device_->relay().change_state(core::sync::RelayClientState::Connected);
  // The clock has not moved since sleep 21 began, so a new sleep can come only from the loop being
  // restarted by the change of state.
  ASSERT_TRUE(clock_->wait_for_sleeps(sleeps + 22));
  EXPECT_EQ(clock_->durations().back(), 30s);

  // Blur: polling and the relay stop; time passing starts nothing.
  ASSERT_TRUE(device_->idle());
  const int stops = device_->relay().stops.load();
  device_->controller().set_window_focused(false);
  // The relay is stopped within the call itself, so nothing has to be awaited here.
  EXPECT_EQ(device_->relay().stops.load(), stops + 1);
  const int runs_at_blur = runs();
  // 120 s is four times the 30 s interval, so a loop still alive would have woken.
  clock_->advance(120s);
  ASSERT_TRUE(clock_->wait_for_live_sleeps(0)) << "the polling loop sleeps on";
  ASSERT_TRUE(device_->idle());
  EXPECT_EQ(runs(), runs_at_blur);
  // The count is the same as before the blur: the loop did not go to sleep once more either.
  EXPECT_EQ(clock_->sleeps_started(), sleeps + 22);
}

// A cycle whose generation has been retired may finish its requests but must not apply, store,
// announce or report anything. The rows retire it at the two points where it waits: for the page
// and for the bucket.
TEST_F(SyncDriverTest, AStaleCycleLeavesVaultRelayAndEditorAlone) {
  struct Case {
    const char* name;
    bool pull, background;
    bool during_begin_pull;  // else during the run
  };
  const Case kCases[] = {
      {"background pull, generation moved during the run", true, true, false},
      {"foreground pull, generation moved while the page was asked", true, false, true},
      {"foreground pull, generation moved during the run", true, false, false},
      {"publish, generation moved during the run", false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    device_.reset();
    bucket_ = std::make_shared<SelfTestS3Transport>();
    device_ = make_device("ws://127.0.0.1:9");
    bind();
    // Taken after binding, as later the relay must know exactly these changes and no more.
    const auto known = device_->relay().known_ids();
    // Another device's change waits in the bucket, and a local edit waits to be published.
    auto other = make_device("off");
    ASSERT_TRUE(other->cycle(runtime_, true, true, false));
    ASSERT_TRUE(other->idle());
    other->save(make_note("b", "B elsewhere"));
    ASSERT_TRUE(other->saves_written(runtime_));
    ASSERT_TRUE(other->cycle(runtime_, false, false, false));
    ASSERT_TRUE(other->idle());
    device_->save(make_note("a", "A here"));
    ASSERT_TRUE(device_->saves_written(runtime_));

    // The copies are taken after the local save, so they hold "A here", and a later difference can
    // come only from the cycle.
    const std::string file = device_->vault_file();
    const std::string settings_file = device_->settings_file();
    const auto statuses = device_->editor().status_texts().size();
    // The page is willing in every row, so a missing change cannot be explained by a refusal.
    device_->editor().begin_pull_answers.push_back(true);
    device_->editor().can_reload_answers.push_back(true);
    if (c.during_begin_pull) {
      // Called while the page is being asked, so the generation moves before the cycle gets its
      // answer and before a run has begun.
      device_->editor().on_request = [&](const std::string&) {
        quorin::testing::ControllerTestAccess(device_->controller()).cancel_pending_publish_and_sync();
      };
    } else {
      device_->gate().hold();
    }
    const int before = runs();
    ASSERT_TRUE(device_->controller().request_sync({.pull = c.pull, .background = c.background}));
    if (!c.during_begin_pull) {
      ASSERT_TRUE(device_->gate().wait_until_held());
      // The run is held at this point, so its result is certain to arrive for a generation that
      // has gone.
      quorin::testing::ControllerTestAccess(device_->controller()).cancel_pending_publish_and_sync();
      device_->gate().release();
    }
    ASSERT_TRUE(device_->idle());
    device_->editor().on_request = nullptr;

    // A cycle retired while the page was asked starts no run. One retired during the run has
    // counted it already, and only its result is dropped.
    EXPECT_EQ(runs(), before + (c.during_begin_pull ? 0 : 1));
    EXPECT_EQ(device_->vault_file(), file);
    EXPECT_EQ(device_->settings_file(), settings_file);
    EXPECT_EQ(device_->relay().known_ids(), known);
    EXPECT_TRUE(device_->relay().published_ids().empty());
    auto requests = device_->editor().request_names();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "applySyncedNotes") +
                  std::count(requests.begin(), requests.end(), "applyBackgroundSyncedNotes"),
              0);
    auto texts = device_->editor().status_texts();
    // The message from the cycle's start is allowed, but neither a success nor an error may follow
    // it.
    for (std::size_t i = statuses; i < texts.size(); ++i) EXPECT_EQ(texts[i], "Syncing notes…");
    // The vault in memory is compared as well, since a result applied there without being written
    // would not show in the file.
    EXPECT_EQ(device_->controller().current_vault()->to_canonical_json_bytes()->view(), file);
  }
}

TEST_F(SyncDriverTest, WaitUntilIdleHearsTheEndOfTheLastCycleWithoutLooking) {
  bind();
  // Idle: at once.
  auto idle = quorin::testing::start_task(runtime_, device_->controller().wait_until_sync_idle());
  // These waits run on real time and not on the manual clock, so 10 s is just an upper limit for a
  // slow machine.
  EXPECT_EQ(idle.wait_for(10s), std::future_status::ready);

  // A cycle and the rerun recorded during it: the waiter is told once both
  // have ended.
  device_->gate().hold();
  ASSERT_TRUE(device_->controller().request_sync({}));
  ASSERT_TRUE(device_->gate().wait_until_held());
  EXPECT_FALSE(device_->controller().request_sync({}));  // recorded as the rerun
  auto waiting = quorin::testing::start_task(runtime_, device_->controller().wait_until_sync_idle());
  // With the gate held the cycle cannot end, so the waiter must still be waiting after a short
  // real delay.
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  device_->gate().release();
  // The driver's clock never moves here: only the signal can end the wait.
  EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(quorin::testing::ControllerTestAccess(device_->controller()).is_sync_in_flight());
}

TEST_F(SyncDriverTest, SyncNowAsksThePageFirst) {
  bind();
  const int before = runs();
  // sync_now asks whether the page can reload before it requests a cycle. A refusal ends it there
  // with a message and no run.
  device_->editor().can_reload_answers.push_back(false);
  run_task(runtime_, sync_driver(device_->controller()).sync_now());
  EXPECT_EQ(device_->editor().last_status(), "Finish editing before pulling changes");
  EXPECT_FALSE(quorin::testing::ControllerTestAccess(device_->controller()).is_sync_in_flight());

  // Two questions need an answer on the way to a run: the reload check of sync_now, then beginPull
  // from the foreground cycle itself.
  device_->editor().can_reload_answers.push_back(true);
  device_->editor().begin_pull_answers.push_back(true);
  run_task(runtime_, sync_driver(device_->controller()).sync_now());
  ASSERT_TRUE(device_->idle());
  // One run in total for both calls, which also shows that the refused one started none.
  EXPECT_EQ(runs(), before + 1);
  auto texts = device_->editor().status_texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "Syncing notes…");
  EXPECT_EQ(texts.back(), "S3 / R2 sync up to date");
}

// The refusal takes away the pull but not the publish, so saved edits still reach the bucket while
// the user goes on editing.
TEST_F(SyncDriverTest, APullRefusedByThePageStillPublishesTheSavedEdits) {
  bind();
  device_->save(make_note("a", "A edited"));
  ASSERT_TRUE(device_->saves_written(runtime_));
  const std::size_t changes = change_objects();
  const int before = runs();
  device_->editor().begin_pull_answers.push_back(false);
  ASSERT_TRUE(device_->controller().request_sync({.pull = true}));
  ASSERT_TRUE(eventually([&] {
    return runs() == before + 1 && !quorin::testing::ControllerTestAccess(device_->controller()).is_sync_in_flight();
  }));
  EXPECT_EQ(change_objects(), changes + 1);
  auto texts = device_->editor().status_texts();
  // The refusal is searched for in the whole list, because the publish that follows puts its own
  // message after it.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Finish editing before pulling changes"), texts.end());
  EXPECT_EQ(texts.back(), "Local changes saved to S3 / R2");
}

TEST_F(SyncDriverTest, RelayHearsOfUploadsAndOfChangesAlreadyApplied) {
  device_ = make_device("ws://127.0.0.1:9");
  connect_relay_callbacks(device_->shared());
  bind();
  auto other = make_device("off");
  ASSERT_TRUE(other->cycle(runtime_, true, true, false));
  ASSERT_TRUE(other->idle());
  other->save(make_note("b", "B elsewhere"));
  ASSERT_TRUE(other->saves_written(runtime_));
  ASSERT_TRUE(other->cycle(runtime_, false, false, false));

  // The relay asks for a pull: a background cycle takes the other device's change.
  device_->editor().background_answers.push_back({BackgroundApplyOutcome::Kind::Applied, ""});
  const int before = runs();
  // The request goes through the callbacks connected above and ends in an ordinary background
  // cycle.
  device_->relay().request_pull();
  ASSERT_TRUE(eventually([&] {
    return runs() == before + 1 && !quorin::testing::ControllerTestAccess(device_->controller()).is_sync_in_flight();
  }));
  // The relay is told of the change just received, so it counts as known. It must not be among the
  // published ones, or devices would announce each other's changes back and forth.
  ASSERT_EQ(device_->relay().known_ids().size(), 1u);
  EXPECT_EQ(device_->vault_file_state().notes[1].title, "B elsewhere");
  EXPECT_TRUE(device_->relay().published_ids().empty());

  // A publish announces exactly its change object.
  device_->save(make_note("a", "A here"));
  ASSERT_TRUE(device_->saves_written(runtime_));
  // The cycle is started by hand. The save's own debounce does not end, as the clock stands still.
  ASSERT_TRUE(device_->cycle(runtime_, false, false, false));
  auto published = device_->relay().published_ids();
  ASSERT_EQ(published.size(), 1u);
  std::lock_guard lock(bucket_->objects_mutex);
  std::size_t matches = 0;
  // The relay gets the object's name without its ending, so the ending is added back. The key may
  // have a prefix in front, hence the comparison from the end.
  for (const auto& [key, bytes] : bucket_->objects) matches += key.ends_with(published[0] + ".quorinchange") ? 1 : 0;
  EXPECT_EQ(matches, 1u);
}

// The setting is judged before the relay's state: "off", an invalid address and the missing
// default give their text even where the relay says it is connected. " OFF " shows that spaces and
// case do not matter.
TEST_F(SyncDriverTest, InstantSyncStatusText) {
  using State = core::sync::RelayClientState;
  struct Case {
    std::optional<std::string> relay;
    State state;
    const char* text;
    // Turns the text for a connecting relay into "no relay reachable", as the last row for the
    // local address shows.
    bool unreachable = false;
  };
  const Case kCases[] = {
      {"off", State::Connected, "Instant sync: off — checking every few seconds"},
      {" OFF ", State::Stopped, "Instant sync: off — checking every few seconds"},
      {"http://relay.example", State::Stopped, "Instant sync: invalid relay URL — checking every few seconds"},
      {"ws://127.0.0.1:9", State::Connected, "Instant sync: connected"},
      {"ws://127.0.0.1:9", State::Connecting, "Instant sync: connecting…"},
      {"ws://127.0.0.1:9", State::Stopped, "Instant sync: reconnecting…"},
      {"ws://127.0.0.1:9", State::Connecting, "Instant sync: no relay reachable — checking every few seconds", true},
      // The built-in default names no relay that runs.
      {std::nullopt, State::Connected, "Instant sync: no relay set — checking every few seconds"},
  };
  for (const auto& c : kCases) {
    device_ = make_device(c.relay);
    // The state is set without a callback, which is enough because the text is worked out at the
    // moment it is asked for.
    device_->relay().current_state = c.state;
    device_->relay().current_unreachable = c.unreachable;
    EXPECT_EQ(sync_driver(device_->controller()).instant_sync_status_text(), c.text) << c.relay.value_or("(default)");
  }
}

TEST_F(SyncDriverTest, ALockStopsPollingAndTheRelayAndForgetsTheBucket) {
  device_ = make_device("ws://127.0.0.1:9");
  bind();
  std::uint64_t sleeps = clock_->sleeps_started();
  device_->controller().set_window_focused(true);
  ASSERT_TRUE(clock_->wait_for_sleeps(sleeps + 1));  // polling runs
  ASSERT_FALSE(device_->relay().rooms().empty());
  // The pull made on focus has to be over before the counts below are taken.
  ASSERT_TRUE(device_->idle());
  sleeps = clock_->sleeps_started();
  const int stops = device_->relay().stops.load();

  run_task(runtime_, device_->controller().lock_vault_interactive());
  ASSERT_TRUE(device_->controller().is_composing_at_launch());
  // The lock may stop the relay more than once, so the test asks for at least one further stop and
  // not for an exact number.
  EXPECT_GT(device_->relay().stops.load(), stops);
  EXPECT_FALSE(device_->controller().menu_enable_state().sync_configured);
  EXPECT_FALSE(device_->controller().request_sync({.pull = true}));
  // The polling loop has ended: time passing pulls nothing and sleeps no more.
  const int runs_at_lock = runs();
  clock_->advance(120s);
  ASSERT_TRUE(clock_->wait_for_live_sleeps(0)) << "the polling loop sleeps on";
  ASSERT_TRUE(device_->idle());
  EXPECT_EQ(runs(), runs_at_lock);
  // One more sleep is tolerated, as the loop may have been about to begin it when the vault was
  // locked.
  EXPECT_LE(clock_->sleeps_started(), sleeps + 1);
}

// The bucket, until the test turns its listings endless: then every listing
// page brings one more key and a fresh token, as a broken server might.
class EndlessListingBucket final : public core::s3::S3HttpTransport {
 public:
  explicit EndlessListingBucket(std::shared_ptr<core::s3::S3HttpTransport> inner) : inner_(std::move(inner)) {}
  core::CoreResult<core::s3::S3HttpResponse> perform(const core::s3::S3HttpRequest& request) override {
    // Other requests, and listings before the switch, go to the real bucket, so a device can still
    // be bound through this one.
    if (!endless || request.method != "GET" || !request.url.query.value_or("").contains("list-type=2")) {
      return inner_->perform(request);
    }
    // fetch_add returns the count before this call, so the pages bring k0 with T0, then k1 with
    // T1, and so on. As no token comes twice, a check for repeated tokens would not end the
    // listing.
    const std::string n = std::to_string(listings.fetch_add(1));
    const std::string body = "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>T" + n +
                             "</NextContinuationToken><Contents><Key>k" + n + "</Key></Contents></ListBucketResult>";
    return core::s3::S3HttpResponse{200, {}, core::to_bytes(body)};
  }
  // Both are atomic because the test sets and reads them while requests run on other threads.
  std::atomic<bool> endless{false};
  std::atomic<std::uint64_t> listings{0};

 private:
  std::shared_ptr<core::s3::S3HttpTransport> inner_;
};

TEST_F(SyncDriverTest, LockAndQuitEndARunWhoseListingNeverEnds) {
  struct Case {
    const char* name;
    std::function<void(SyncTestDevice&)> end;
  };
  const Case kCases[] = {
      {"lock", [&](SyncTestDevice& device) { run_task(runtime_, device.controller().lock_vault_interactive()); }},
      {"quit", [](SyncTestDevice& device) { device.controller().shutdown(); }},
  };
  for (const auto& c : kCases) {
    auto bucket = std::make_shared<EndlessListingBucket>(bucket_);
    bind_through(bucket);
    bucket->endless = true;
    // A background pull needs no answer from the page and goes straight to its listing.
    ASSERT_TRUE(device_->controller().request_sync({.pull = true, .background = true})) << c.name;
    // Three pages show that the run is well inside the endless listing before it is ended.
    ASSERT_TRUE(eventually([&] { return bucket->listings.load() >= 3; })) << c.name;

    c.end(*device_);
    // Read after the lock or shutdown has returned. One request may have passed the check for the
    // end just before, hence the allowance of one below.
    const std::uint64_t ended = bucket->listings.load();
    ASSERT_TRUE(device_->idle()) << c.name << ": the run is still going";
    // The run stopped at its next request, not at the listing's ceiling.
    EXPECT_LE(bucket->listings.load(), ended + 1) << c.name;
  }
}

// The usage card's re-measurement in the background, which the video upload
// thread may ask for at any time: it shows the bucket's figure; one under
// way at shutdown ends at its next request, so that a slow bucket does not
// hold the blocking pool; and none starts after shutdown, when the
// runtime's pools may be stopped already (a task handed to them then would
// keep the controller for ever, or find them gone).
TEST_F(SyncDriverTest, TheBackgroundUsageMeasurementEndsWithTheController) {
  auto bucket = std::make_shared<EndlessListingBucket>(bucket_);
  bind_through(bucket);
  // The reference stays good until device_ is reset at the end, because the device keeps the
  // controller alive after its shutdown.
  SyncDriver& driver = sync_driver(device_->controller());
  // A card measured at or after this time must come from the call below and not from an earlier
  // measurement.
  const std::int64_t before = core::current_time_millis();
  driver.measure_bucket_usage_again();
  ASSERT_TRUE(eventually([&] {
    const nlohmann::json card = device_->dialogs().last_usage_card();
    return card.is_object() && card["measuredAt"].is_number() && card["measuredAt"].get<std::int64_t>() >= before;
  })) << device_->dialogs().last_usage_card().dump();

  bucket->endless = true;
  driver.measure_bucket_usage_again();
  ASSERT_TRUE(eventually([&] { return bucket->listings.load() >= 3; }));
  device_->controller().shutdown();
  const std::uint64_t ended = bucket->listings.load();
  // A running measurement holds a share of the controller, so the device being its sole owner
  // shows that the task has ended.
  EXPECT_TRUE(quorin::testing::wait_until_sole_owner(device_->shared())) << "the measurement goes on";
  EXPECT_LE(bucket->listings.load(), ended + 1);

  // The runtime stops as at the program's end; the upload thread, still
  // finishing, asks for a measurement.
  runtime_.shutdown();
  driver.measure_bucket_usage_again();
  device_.reset();  // fails when a task holds the controller
}

// The bucket, whose listings the test can make fail while reads and writes
// still work: receiving is blocked, publishing is not.
class ListingFailsBucket final : public core::s3::S3HttpTransport {
 public:
  explicit ListingFailsBucket(std::shared_ptr<core::s3::S3HttpTransport> inner) : inner_(std::move(inner)) {}
  core::CoreResult<core::s3::S3HttpResponse> perform(const core::s3::S3HttpRequest& request) override {
    // Listings alone fail. An upload does not need one to succeed, which is why the step that
    // publishes while they fail gets through.
    if (listings_fail && request.method == "GET" && request.url.query.value_or("").contains("list-type=2")) {
      return core::s3::S3HttpResponse{500, {}, core::to_bytes("<Error><Message>Listing broke</Message></Error>")};
    }
    return inner_->perform(request);
  }
  std::atomic<bool> listings_fail{false};

 private:
  std::shared_ptr<core::s3::S3HttpTransport> inner_;
};

// The steps build on each other and must stay in order. The status line shows the state of
// receiving, so a successful publish may replace a success message but must not hide that pulls
// fail.
TEST_F(SyncDriverTest, BackgroundRunsKeepTheStatusLineTrue) {
  auto bucket = std::make_shared<ListingFailsBucket>(bucket_);
  bind_through(bucket);
  ASSERT_EQ(device_->editor().last_status(), "S3 / R2 sync up to date");
  struct Step {
    const char* name;
    bool unreachable;
    bool listings_fail;
    bool pull;  // a background pull; otherwise an edit and its publish
    const char* status;
  };
  // In the fourth step the publish works but the listing error from the third remains, because no
  // pull has succeeded since. After the fifth step's pull the same kind of publish shows its own
  // message.
  const Step kSteps[] = {
      {"the bucket goes down", true, false, true, "S3 / R2 sync error: Could not connect to server"},
      {"the bucket is back", false, false, true, "S3 / R2 sync up to date"},
      {"receiving is blocked", false, true, true, "S3 / R2 sync error: S3 error (500): Listing broke"},
      {"a publish does not mend receiving", false, true, false, "S3 / R2 sync error: S3 error (500): Listing broke"},
      {"receiving works again", false, false, true, "S3 / R2 sync up to date"},
      {"a publish after that", false, false, false, "Local changes saved to S3 / R2"},
  };
  int edits = 0;
  for (const auto& step : kSteps) {
    device_->gate().set_unreachable(step.unreachable);
    bucket->listings_fail = step.listings_fail;
    if (!step.pull) {
      // The running number makes each title new, so that every publishing step has something to
      // upload.
      device_->save(make_note("a", "A edit " + std::to_string(++edits)));
      ASSERT_TRUE(device_->saves_written(runtime_)) << step.name;
    }
    // The step's flag serves twice: a pull is made as a background pull, and a publish is neither.
    ASSERT_TRUE(device_->cycle(runtime_, step.pull, false, step.pull)) << step.name;
    EXPECT_EQ(device_->editor().last_status(), step.status) << step.name;
  }
}

TEST_F(SyncDriverTest, RelayRunsOnlyForAFocusedVaultWithAUsableRelaySetting) {
  struct Case {
    std::optional<std::string> relay;
    bool focused;
    bool started;
  };
  // The relay starts when both conditions hold: the window has the focus and the address is
  // usable. The first row meets both, and each of the others breaks one.
  const Case kCases[] = {
      {"ws://127.0.0.1:9", true, true},
      {"ws://127.0.0.1:9", false, false},
      {"off", true, false},
      {"ws://relay.example", true, false},  // plain ws only to this machine
  };
  for (const auto& c : kCases) {
    device_ = make_device(c.relay);
    if (c.focused) device_->controller().set_window_focused(true);
    // Called in every row, so that the unfocused one also reaches a decision and is not merely
    // left alone.
    sync_driver(device_->controller()).update_notify_relay();
    EXPECT_EQ(!device_->relay().rooms().empty(), c.started) << c.relay.value_or("") << " focused " << c.focused;
    // Focusing also starts a pull, which has to end before the next row replaces the device.
    ASSERT_TRUE(device_->idle());
  }
}

TEST_F(SyncDriverTest, UploadsCountOnlyForTheCurrentGeneration) {
  // One change object of 300 bytes and one blob of 1000, told apart by their endings.
  const std::vector<UploadedObject> uploaded{{std::string(64, 'a') + ".quorinchange", 300},
                                             {std::string(64, 'b') + ".quorinblob", 1000}};
  quorin::testing::ControllerTestAccess(device_->controller()).cancel_pending_publish_and_sync();  // generation 1
  // Generation 0 is over, so these uploads are dropped: no usage appears in memory, and the
  // settings file is not even created.
  sync_driver(device_->controller()).record_uploaded_objects(uploaded, 0);
  EXPECT_FALSE(device_->controller().current_sync_settings()->usage);
  EXPECT_EQ(device_->settings_file(), "");
  sync_driver(device_->controller()).record_uploaded_objects(uploaded, 1);
  auto usage = device_->controller().current_sync_settings()->usage;
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->change_count, 1);
  EXPECT_EQ(usage->changes_bytes, 300);
  EXPECT_EQ(usage->blob_count, 1);
  // The total covers both kinds: 300 + 1000 = 1300.
  EXPECT_EQ(usage->total_bytes, 1300);
  auto stored = core::sync::VaultSyncSettings::decode_stored(core::as_bytes(device_->settings_file()));
  // Two checks, since decoding can fail and can also succeed without finding settings.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->usage, usage);
}

TEST_F(SyncDriverTest, SelfTestHookInstallsSettingsAndRetiresRunningCycles) {
  const std::vector<UploadedObject> uploaded{{std::string(64, 'c') + ".quorinchange", 10}};
  core::sync::VaultSyncSettings settings = device_->settings();
  settings.config.bucket = "self-test-bucket";
  // Installing settings stores them and also moves the generation on, which the upload check below
  // relies on.
  ASSERT_TRUE(quorin::testing::ControllerTestAccess(device_->controller()).set_sync_state(settings));
  auto stored = core::sync::VaultSyncSettings::decode_stored(core::as_bytes(device_->settings_file()));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->config.bucket, "self-test-bucket");
  // A cycle of the generation before (0) no longer counts its uploads.
  sync_driver(device_->controller()).record_uploaded_objects(uploaded, 0);
  EXPECT_FALSE(device_->controller().current_sync_settings()->usage);

  // Installing nothing clears the settings in memory and removes the file, after which requests
  // are refused.
  ASSERT_TRUE(quorin::testing::ControllerTestAccess(device_->controller()).set_sync_state(std::nullopt));
  EXPECT_FALSE(device_->controller().current_sync_settings());
  EXPECT_FALSE(std::filesystem::exists(device_->controller().paths().sync_settings_path()));
  EXPECT_FALSE(device_->controller().request_sync({}));
}

TEST(SyncSettingsLoaderTest, ReadsTheFileAndMigratesTheOlderOne) {
  core::sync::VaultSyncSettings primary{*core::Uuid::new_v4(), SelfTestS3Transport::s3_config(), std::nullopt};
  // The two differ in the bucket's name alone, so the loaded name tells which file was used.
  core::sync::VaultSyncSettings legacy = primary;
  legacy.config.bucket = "legacy-bucket";
  const std::string primary_json(core::sync::to_compact_json(primary).view());
  const std::string legacy_json(core::sync::to_compact_json(legacy).view());
  struct Case {
    const char* name;
    std::optional<std::string> primary_file, legacy_file;
    // What load_sync_settings returns: true when it removed settings of a kind no longer
    // supported, false in the other rows, even where an older file was moved.
    bool removed_obsolete;
    std::optional<std::string> bucket;  // of the loaded settings
    std::optional<std::string> primary_after, legacy_after;
    std::optional<std::string> status;
  };
  // The migrated file keeps its text exactly. An obsolete kind is deleted without a message, while
  // a file that cannot be read stays as it is and is reported, so the user's settings are not
  // lost.
  const Case kCases[] = {
      {"primary only", primary_json, std::nullopt, false, "my-bucket", primary_json, std::nullopt, std::nullopt},
      {"older file only: migrated", std::nullopt, legacy_json, false, "legacy-bucket", legacy_json, std::nullopt,
       std::nullopt},
      {"both: the primary wins, the older goes", primary_json, legacy_json, false, "my-bucket", primary_json,
       std::nullopt, std::nullopt},
      {"obsolete kind: removed", R"({"kind":"folder","path":"/x"})", std::nullopt, true, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {"unreadable: kept", "{not json", std::nullopt, false, std::nullopt, "{not json", std::nullopt,
       "Could not read sync settings"},
  };
  for (const auto& c : kCases) {
    Runtime runtime(1, 1);
    testing::TempDir root("quorin-settings-loader");
    platform::AppPaths paths(root.path());
    auto write = [](const std::filesystem::path& path, const std::string& text) {
      ASSERT_TRUE(platform::write_atomic(path, core::as_bytes(text), true));
    };
    auto read = [](const std::filesystem::path& path) -> std::optional<std::string> {
      std::ifstream file(path, std::ios::binary);
      // A missing file gives an empty optional and not an empty string, so "removed" and "left
      // empty" stay apart in the checks below.
      if (!file) return std::nullopt;
      return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    if (c.primary_file) write(paths.sync_settings_path(), *c.primary_file);
    if (c.legacy_file) write(paths.legacy_sync_settings_path(), *c.legacy_file);
    HostDeps deps;
    // The controller keeps its files under the temporary folder, where the same AppPaths find
    // them.
    deps.app_root = root.path();
    auto controller = AppController::create(std::move(deps), true, runtime);
    EXPECT_EQ(sync_driver(*controller).load_sync_settings(), c.removed_obsolete) << c.name;
    auto loaded = controller->current_sync_settings();
    EXPECT_EQ(loaded ? std::optional<std::string>(loaded->config.bucket) : std::nullopt, c.bucket) << c.name;
    EXPECT_EQ(read(paths.sync_settings_path()), c.primary_after) << c.name;
    EXPECT_EQ(read(paths.legacy_sync_settings_path()), c.legacy_after) << c.name;
    EXPECT_EQ(controller->current_status_message(), c.status) << c.name;
    runtime.shutdown();
  }
}

TEST_F(SyncDriverTest, AnUnreachableBucketReportsAndChangesNothing) {
  bind();
  const std::string file = device_->vault_file();
  device_->gate().set_unreachable(true);
  // The page is asked before the bucket is contacted, so it has to agree for the cycle to get as
  // far as the failure.
  device_->editor().begin_pull_answers.push_back(true);
  ASSERT_TRUE(device_->cycle(runtime_, true, false, false));
  const std::string text = device_->editor().last_status();
  EXPECT_TRUE(text.starts_with("S3 / R2 sync error: ")) << text;
  EXPECT_EQ(device_->vault_file(), file);
  // Nothing after beginPull: with no result there are no notes to hand to the page.
  EXPECT_EQ(device_->editor().request_names(), std::vector<std::string>{"beginPull"});
}

// A save loop that ends after the controller was shut down (its waiters may
// be answered before it schedules the publish) starts no debounce: one
// started then would sleep for ever and keep the controller alive.
TEST_F(SyncDriverTest, NoPublishIsScheduledAfterShutdown) {
  bind();
  std::atomic<int> scheduled = 0;
  // Counts publishes at the moment they are scheduled, so one would be seen even if its sleep had
  // not begun.
  quorin::testing::ControllerTestAccess(device_->controller()).set_publish_observer([&](core::VaultRole) {
    ++scheduled;
  });
  const std::uint64_t sleeps = clock_->sleeps_started();
  device_->controller().shutdown();
  device_->save(make_note("a", "A edited", 10));
  ASSERT_TRUE(device_->saves_written(runtime_));
  // The save itself must still reach the file after the shutdown. Only the publish that would
  // follow it is left out.
  EXPECT_EQ(device_->vault_file_state().notes.front().title, "A edited");
  EXPECT_EQ(scheduled.load(), 0);
  EXPECT_EQ(clock_->sleeps_started(), sleeps);
}

// Vault file writes that wait, once armed, until the test opens them.
struct HeldWrites {
  std::atomic<bool> armed = false;
  std::atomic<int> waiting = 0;
  std::promise<void> gate;
  // Shared, so that several writes can wait for the one promise. It stays ready once opened, and a
  // later write passes at once.
  std::shared_future<void> opened = gate.get_future().share();
  std::once_flag once;

  void open() {
    // A promise can be fulfilled only once. open() is called by the test and again when its scope
    // ends, so the second call has to do nothing.
    std::call_once(once, [this] { gate.set_value(); });
  }
};

// A publish-only cycle waits for the save queue once, before its run. A save
// batch still being written when the run ends is not waited for a second
// time: the vault-writer lock orders the cursor's write after it, so both the
// edit and the published cursor reach the vault file.
TEST_F(SyncDriverTest, APublishWaitsForTheSaveQueueOnlyBeforeItsRun) {
  auto writes = std::make_shared<HeldWrites>();
  // Opens the gate even when an assertion leaves the test early. Without it the held write would
  // go on waiting and the teardown could not finish.
  struct OpenAtEnd {
    std::shared_ptr<HeldWrites> writes;
    ~OpenAtEnd() { writes->open(); }
  } open_at_end{writes};
  device_ =
      make_device("off", [writes](const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool create) {
        if (writes->armed) {
          // Counted before the wait, which is how the test learns that the write has arrived here.
          ++writes->waiting;
          writes->opened.wait();
        }
        return platform::write_atomic(path, bytes, create);
      });
  bind();
  device_->save(make_note("a", "A edited", 10));
  ASSERT_TRUE(device_->saves_written(runtime_));
  // The cursor is read with the edit of "a" saved but not yet published, so the publish must
  // change it.
  const auto cursor_before = device_->vault_file_state().sync;

  // The run holds at the bucket while a save batch starts and holds at its write.
  device_->gate().hold();
  auto cycle = device_->controller().request_sync({});
  ASSERT_TRUE(cycle);
  ASSERT_TRUE(device_->gate().wait_until_held());
  // Armed only now, when the earlier writes are done and the run is held at the bucket, so the
  // first write to be caught is the save of "b".
  writes->armed = true;
  device_->save(make_note("b", "B edited", 11));
  ASSERT_TRUE(eventually([&] { return writes->waiting.load() == 1; }));
  device_->gate().release();

  // The result goes straight to the vault-writer lock the batch holds.
  quorin::testing::ControllerTestAccess access(device_->controller());
  // The one waiter is the cycle with its finished result. No waiter on the save queue shows that
  // it did not go back to wait for the batch.
  ASSERT_TRUE(eventually([&] { return access.vault_writer_waiter_count() == 1; }));
  EXPECT_EQ(access.save_waiter_count(), 0U);

  // Disarmed before the gate opens, so the cycle's own write of the cursor is not counted or held.
  writes->armed = false;
  writes->open();
  ASSERT_TRUE(run_task(runtime_, cycle->join()));
  ASSERT_TRUE(device_->saves_written(runtime_));
  const NotebookState written = device_->vault_file_state();
  std::vector<std::string> titles;
  for (const auto& note : written.notes) titles.push_back(note.title);
  // The check is about which notes survive, so the titles are sorted and the order in the file
  // does not matter.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"A edited", "B edited"}));
  EXPECT_TRUE(written.sync);
  // A changed cursor together with both titles shows that neither write replaced the other's work.
  EXPECT_NE(written.sync, cursor_before);
}

}  // namespace
}  // namespace sync_driver_test
}  // namespace quorin::desktop
