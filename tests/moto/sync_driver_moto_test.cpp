// The desktop's sync end to end with real parts: two controllers, each with
// its own data folder, share one vault through one bucket of moto's S3 server
// (request authentication on), over the production HTTP transport and the
// monotonic clock. What one saves reaches the other's vault file; concurrent
// edits converge; uploads are counted in each settings file; bad buckets
// leave vault and editor as they were; and the cost of one save on a large
// vault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "core/base64.hpp"
#include "core/s3/default_s3_transport.hpp"
#include "core/s3/s3_sync_backend.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/vault_store.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "support/controller_test_access.hpp"
#include "support/moto_server.hpp"
#include "support/note_fixtures.hpp"
#include "support/sync_test_device.hpp"
#include "support/trickling_proxy.hpp"

namespace quorin::desktop {
namespace sync_driver_moto_test {
namespace {

using namespace std::chrono_literals;
using core::Note;
using core::NotebookState;
using core::NotebookVault;
using Outcome = BackgroundApplyOutcome;
using quorin::testing::eventually;
using quorin::testing::make_note;
using quorin::testing::MotoServer;
using quorin::testing::SyncTestDevice;

std::string notes_by_id(NotebookState state) {
  std::sort(state.notes.begin(), state.notes.end(), [](const Note& a, const Note& b) { return a.id < b.id; });
  state.sync.reset();
  return std::string(core::to_compact_json(state).view());
}

class SyncDriverMotoTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { server_ = new MotoServer(QUORIN_MOTO_LAUNCHER); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->ready()) << server_->failure();
    static std::atomic<int> next{0};
    bucket_ = "quorin-driver-" + std::to_string(++next);
    ASSERT_TRUE(server_->create_bucket(bucket_));
  }
  void TearDown() override {
    first_.reset();
    second_.reset();
    runtime_.shutdown();
  }

  core::sync::S3SyncConfig config() const {
    core::sync::S3SyncConfig config = server_->config(bucket_);
    config.notify_url = "off";
    return config;
  }
  std::unique_ptr<SyncTestDevice> device(const NotebookVault& vault, core::sync::S3SyncConfig settings,
                                         std::string secret) {
    return std::make_unique<SyncTestDevice>(
        runtime_, vault, key_,
        SyncTestDevice::Options{transport_, std::move(settings), std::move(secret), nullptr, nullptr});
  }
  std::unique_ptr<SyncTestDevice> device(const NotebookVault& vault) {
    return device(vault, config(), server_->secret_access_key());
  }
  core::s3::S3SyncBackend backend(const NotebookVault& vault) const {
    return core::s3::S3SyncBackend(server_->config(bucket_), core::SecretString(server_->secret_access_key()), vault.id,
                                   transport_);
  }
  std::vector<core::sync::RemoteSyncObject> objects(const NotebookVault& vault) const {
    auto listed = backend(vault).list(core::sync::ListScope::WholeVault);
    return listed ? *listed : std::vector<core::sync::RemoteSyncObject>{};
  }
  std::size_t change_objects(const NotebookVault& vault) const {
    auto all = objects(vault);
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [](const auto& object) { return object.name.ends_with(".quorinchange"); }));
  }
  // A background pull that the page takes whole.
  void pull(SyncTestDevice& device) {
    device.editor().background_answers.push_back({Outcome::Kind::Applied, ""});
    ASSERT_TRUE(device.cycle(runtime_, true, false, true));
    ASSERT_TRUE(device.idle());
  }
  // A save, then the publish one second later.
  void save_and_publish(SyncTestDevice& device, const std::vector<Note>& notes) {
    const int runs = device.secrets().loads.load();
    device.save_all(notes);
    ASSERT_TRUE(device.saves_written(runtime_));
    ASSERT_TRUE(eventually([&] {
      return device.secrets().loads.load() > runs &&
             !quorin::testing::ControllerTestAccess(device.controller()).is_sync_in_flight();
    }));
    ASSERT_EQ(device.editor().last_status(), "Local changes saved to S3 / R2");
  }

  static MotoServer* server_;
  Runtime runtime_{3, 3};
  std::shared_ptr<core::s3::DefaultS3Transport> transport_ = std::make_shared<core::s3::DefaultS3Transport>();
  std::string bucket_;
  core::VaultKey key_ = *core::VaultKey::generate();
  NotebookVault vault_ = *NotebookVault::new_without_recovery_backup(
      core::to_compact_json(NotebookState{{make_note("a", "A", 1), make_note("b", "B", 2)}, "updated", std::nullopt})
          .span(),
      key_);
  std::unique_ptr<SyncTestDevice> first_;
  std::unique_ptr<SyncTestDevice> second_;
};

MotoServer* SyncDriverMotoTest::server_ = nullptr;

TEST_F(SyncDriverMotoTest, ANoteSavedOnOneDeviceReachesTheOthersVaultFile) {
  first_ = device(vault_);
  second_ = device(vault_);  // the same vault, as after pairing
  ASSERT_TRUE(first_->cycle(runtime_, true, true, false));
  ASSERT_TRUE(second_->cycle(runtime_, true, true, false));
  ASSERT_TRUE(first_->idle() && second_->idle());

  const std::vector<Note> notes{make_note("a", "A", 1), make_note("b", "B", 2), make_note("c", "C written first", 3)};
  save_and_publish(*first_, notes);
  pull(*second_);
  EXPECT_EQ(notes_by_id(second_->vault_file_state()), notes_by_id(first_->vault_file_state()));
  EXPECT_EQ(second_->vault_file_state().notes.back().title, "C written first");

  // The second device writes back, and each settings file counts what that
  // device uploaded, object by object, with the sizes the bucket reports.
  save_and_publish(*second_, {make_note("a", "A from the second", 4), notes[1], notes[2]});
  pull(*first_);
  EXPECT_EQ(first_->vault_file_state().notes[0].title, "A from the second");
  std::map<std::string, std::int64_t> sizes;
  for (const auto& object : objects(vault_)) sizes[object.name] = object.size;
  struct Expected {
    SyncTestDevice* device;
    bool checkpoint;
  };
  for (const Expected& e : {Expected{first_.get(), true}, Expected{second_.get(), false}}) {
    auto stored = core::sync::VaultSyncSettings::decode_stored(core::as_bytes(e.device->settings_file()));
    ASSERT_TRUE(stored && *stored);
    ASSERT_TRUE((*stored)->usage);
    const auto& usage = *(*stored)->usage;
    const auto published = e.device->relay().published_ids();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(usage.change_count, 1);
    EXPECT_EQ(usage.changes_bytes, sizes.at(published[0] + ".quorinchange"));
    EXPECT_EQ(usage.checkpoint_bytes, e.checkpoint ? sizes.at("Checkpoint.quorinvault") : 0);
    EXPECT_EQ(usage.total_bytes, usage.changes_bytes + usage.checkpoint_bytes);
  }
}

// A note holding an image and an attached file, as the editor writes them,
// reaches the other device through the bucket (the files travel as blobs),
// and the file exported there is the file that was attached, byte for byte.
TEST_F(SyncDriverMotoTest, AnAttachmentSyncedToTheOtherDeviceExportsUnchanged) {
  first_ = device(vault_);
  second_ = device(vault_);
  ASSERT_TRUE(first_->cycle(runtime_, true, true, false));
  ASSERT_TRUE(second_->cycle(runtime_, true, true, false));
  ASSERT_TRUE(first_->idle() && second_->idle());

  std::vector<std::uint8_t> file(2u << 20);
  std::uint32_t x = 88172645u;
  for (auto& byte : file) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  const std::string url = "data:application/octet-stream;base64," + core::base64_encode(file);
  const std::string image =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAMAAAABCAIAAACUgoPjAAAADklEQVR4nGP4z8DAAMYADvsC/"
      "gkcFjQAAAAASUVORK5CYII=";
  Note attached = make_note("c", "Survey", 3);
  attached.body = "<p>see <a href=\"" + url + "\" data-attachment=\"survey.bin\">\u21b3 survey.bin</a></p><img src=\"" +
                  image + "\" alt=\"dot.png\">";
  save_and_publish(*first_, {make_note("a", "A", 1), make_note("b", "B", 2), attached});
  const auto listed = objects(vault_);
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const auto& o) {
    return o.name.find("blob") != std::string::npos;
  })) << "the attachment travels as a blob of its own";
  pull(*second_);

  const auto notes = second_->vault_file_state().notes;
  const auto received = std::find_if(notes.begin(), notes.end(), [](const Note& n) { return n.title == "Survey"; });
  ASSERT_NE(received, notes.end());
  EXPECT_EQ(received->body, attached.body);
  // What the page there hands over when the chip is clicked: its href.
  const auto href = received->body.find("href=\"") + 6;
  const std::string received_url = received->body.substr(href, received->body.find('"', href) - href);
  auto exported = second_->controller().validate_and_decode_attachment("survey.bin", received_url);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(exported->file_name, "survey.bin");
  EXPECT_TRUE(std::equal(exported->bytes.begin(), exported->bytes.end(), file.begin(), file.end()));
}

TEST_F(SyncDriverMotoTest, ConcurrentEditsOfOneNoteConverge) {
  first_ = device(vault_);
  second_ = device(vault_);
  ASSERT_TRUE(first_->cycle(runtime_, true, true, false));
  ASSERT_TRUE(second_->cycle(runtime_, true, true, false));
  ASSERT_TRUE(first_->idle() && second_->idle());

  save_and_publish(*first_, {make_note("a", "A on the first", 100), make_note("b", "B", 2)});
  save_and_publish(*second_, {make_note("a", "A on the second", 200), make_note("b", "B", 2)});
  for (int round = 0; round < 3 && notes_by_id(first_->vault_file_state()) != notes_by_id(second_->vault_file_state());
       ++round) {
    pull(*first_);
    pull(*second_);
  }
  const NotebookState merged = first_->vault_file_state();
  EXPECT_EQ(notes_by_id(merged), notes_by_id(second_->vault_file_state()));
  // The newer edit leads; the other stays in the note's history.
  EXPECT_EQ(merged.notes[0].title, "A on the second");
  ASSERT_TRUE(merged.notes[0].history);
  const auto& history = *merged.notes[0].history;
  EXPECT_NE(std::find_if(history.begin(), history.end(),
                         [](const core::NoteVersion& version) { return version.title == "A on the first"; }),
            history.end());
}

TEST_F(SyncDriverMotoTest, StatusLineTellsEachStep) {
  first_ = device(vault_);
  first_->editor().begin_pull_answers.push_back(true);
  quorin::testing::run_task(runtime_, [](SyncTestDevice* device) -> Task<void> {
    device->editor().can_reload_answers.push_back(true);
    co_await sync_driver(device->controller()).sync_now();
  }(first_.get()));
  ASSERT_TRUE(first_->idle());
  first_->save_all({make_note("a", "A edited", 5), make_note("b", "B", 2)});
  ASSERT_TRUE(first_->saves_written(runtime_));
  ASSERT_TRUE(eventually([&] { return first_->editor().last_status() == "Local changes saved to S3 / R2"; }));
  EXPECT_EQ(first_->editor().status_texts(),
            (std::vector<std::string>{"Syncing notes…", "S3 / R2 sync up to date", "Saved locally",
                                      "Local changes saved to S3 / R2"}));
}

TEST_F(SyncDriverMotoTest, BadBucketsLeaveVaultAndEditorAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(SyncDriverMotoTest&, core::sync::S3SyncConfig&, std::string&)> arrange;
    std::string message;  // the status line after "S3 / R2 sync error: "
    // A damaged change: the status names it and the vault takes a cursor
    // marked incomplete, but keeps its notes as they were.
    bool damaged = false;
  };
  const quorin::testing::ClosedTcpPort closed;  // held for the whole table, so no other program takes it
  std::string damaged_name;                     // the change the damaged case alters
  const Case kCases[] = {
      {"bucket unreachable",
       [&closed](SyncDriverMotoTest&, core::sync::S3SyncConfig& settings, std::string&) {
         settings.endpoint = "http://127.0.0.1:" + std::to_string(closed.port());
       },
       ""},
      {"wrong secret", [](SyncDriverMotoTest&, core::sync::S3SyncConfig&, std::string& secret) { secret += "x"; },
       // The first request lists the checkpoints, whose answer names the S3 error code.
       "Access denied by S3 / R2 (SignatureDoesNotMatch). Check your access keys and bucket permissions."},
      {"tampered change object",
       [&damaged_name](SyncDriverMotoTest& test, core::sync::S3SyncConfig&, std::string&) {
         // Another device publishes; its change object is then altered in the bucket.
         auto other = test.device(test.vault_);
         ASSERT_TRUE(other->cycle(test.runtime_, true, true, false));
         test.save_and_publish(*other, {make_note("a", "A elsewhere", 9), make_note("b", "B", 2)});
         const std::string name = other->relay().published_ids().at(0) + ".quorinchange";
         damaged_name = name;
         auto bucket = test.backend(test.vault_);
         auto original = bucket.read(name, 1 << 20);
         ASSERT_TRUE(original);
         (*original)[original->size() / 2] ^= 0x01;
         auto put = bucket.send("PUT", *bucket.s3_key(name), {}, {}, *original);
         ASSERT_TRUE(put && put->status == 200);
       },
       "", true},
      {"checkpoint of another vault",
       [](SyncDriverMotoTest& test, core::sync::S3SyncConfig&, std::string&) {
         const NotebookVault foreign =
             *NotebookVault::new_without_recovery_backup(core::as_bytes("{}"), *core::VaultKey::generate());
         auto bucket = test.backend(test.vault_);
         auto put = bucket.send("PUT", *bucket.s3_key("Checkpoint.quorinvault"), {}, {},
                                foreign.to_canonical_json_bytes()->span());
         ASSERT_TRUE(put && put->status == 200);
       },
       "This S3 / R2 location contains a different QuorinNote vault. Use a bucket or prefix dedicated to this "
       "vault."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a bucket of its own
    core::sync::S3SyncConfig settings = config();
    std::string secret = server_->secret_access_key();
    c.arrange(*this, settings, secret);
    first_ = device(vault_, settings, secret);
    const std::string file = first_->vault_file();
    first_->editor().begin_pull_answers.push_back(true);
    ASSERT_TRUE(first_->cycle(runtime_, true, false, false));
    ASSERT_TRUE(first_->idle());
    const std::string status = first_->editor().last_status();
    if (c.damaged) {
      EXPECT_EQ(status, "S3 / R2 sync is incomplete: the change \"" + damaged_name +
                            "\" in the bucket is damaged and cannot be read. Edits of existing notes stay on this "
                            "device. To go on, choose Publish Fresh Checkpoint in Settings → Sync on a device that "
                            "holds the notebook.");
      const NotebookState stored = first_->vault_file_state();
      EXPECT_EQ(notes_by_id(stored), notes_by_id(*VaultStore::decode(vault_, key_, vault_.id)));
      ASSERT_TRUE(stored.sync);
      EXPECT_TRUE(stored.sync->incomplete);
    } else if (c.message.empty()) {
      EXPECT_TRUE(status.starts_with("S3 / R2 sync error: ")) << status;
    } else {
      EXPECT_EQ(status, "S3 / R2 sync error: " + c.message);
    }
    if (!c.damaged) {
      EXPECT_EQ(first_->vault_file(), file);
    }
    EXPECT_EQ(first_->editor().request_names(), std::vector<std::string>{"beginPull"});
    EXPECT_EQ(first_->editor().reloads, 0);
    first_.reset();
  }
}

// One save on a synced vault of 10,000 notes publishes one change object.
// Prints the time from the save to the object in the bucket, the share of
// the sync run, and one PUT of the same object as the floor.
TEST_F(SyncDriverMotoTest, OneSaveOnALargeVaultPublishesOneObject) {
  constexpr int kNotes = 10'000;
  std::vector<Note> notes;
  notes.reserve(kNotes);
  for (int i = 0; i < kNotes; ++i) {
    notes.push_back(make_note("note-" + std::to_string(i), "Note " + std::to_string(i) + " with a short body", i));
  }
  const NotebookVault large = *NotebookVault::new_without_recovery_backup(
      core::to_compact_json(NotebookState{notes, "updated", std::nullopt}).span(), key_);
  first_ = device(large);
  ASSERT_TRUE(first_->cycle(runtime_, true, true, false));
  ASSERT_TRUE(first_->idle());
  const std::size_t before = change_objects(large);

  Note edited = notes[kNotes / 2];
  edited.title = "Edited once";
  edited.updated = kNotes + 1;
  const auto saved_at = std::chrono::steady_clock::now();
  first_->save(edited);
  ASSERT_TRUE(first_->saves_written(runtime_));
  const auto written_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return change_objects(large) == before + 1; }, 60s));
  const auto visible_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(first_->idle());
  EXPECT_EQ(change_objects(large), before + 1);

  const auto run = first_->gate().last_put_done() - first_->secrets().last_load();
  const auto total = visible_at - saved_at;
  // The floor: one PUT of an object of the same size.
  auto all = objects(large);
  std::int64_t size = 0;
  for (const auto& object : all) size = object.name.ends_with(".quorinchange") ? object.size : size;
  const core::Bytes body(static_cast<std::size_t>(size), 0x5a);
  auto bucket = backend(large);
  const auto put_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(bucket.send("PUT", "floor-object", {}, {}, body));
  const auto floor = std::chrono::steady_clock::now() - put_started;
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf(
      "[cost] 10,000 notes: save -> change object in bucket %.1f ms (the save written after %.1f ms, "
      "then the 1 s debounce); sync run %.1f ms (%.0f%% of the time outside the debounce); one PUT of "
      "%lld bytes %.1f ms (run = %.1f x PUT)\n",
      ms(total), ms(written_at - saved_at), ms(run), 100.0 * ms(run) / std::max(1.0, ms(total) - 1000.0),
      static_cast<long long>(size), ms(floor), ms(run) / std::max(0.001, ms(floor)));
  RecordProperty("save_to_object_ms", static_cast<int>(ms(total)));
  RecordProperty("sync_run_ms", static_cast<int>(ms(run)));
}

// A slow bucket: its answers come back a few bytes at a time, so each
// request of a background poll lasts a while. A publish (a note made during
// the poll) and the next poll, both arriving while it runs, make one rerun
// that stays in the background: editing is never taken away, and the note
// still goes out.
TEST_F(SyncDriverMotoTest, EditingStaysEnabledWhileABackgroundRunsRequestsTrickle) {
  // The bucket holds the vault already (another device opened it): the note goes out as a change.
  second_ = device(vault_);
  pull(*second_);
  quorin::testing::TricklingProxy proxy(server_->port(), 8, std::chrono::milliseconds(4));
  core::sync::S3SyncConfig slow = config();
  slow.endpoint = proxy.endpoint();
  first_ = device(vault_, slow, server_->secret_access_key());
  AppController& controller = first_->controller();
  // The page would take the notes in the background, and (with no edit open)
  // would hand editing over to a foreground pull.
  for (int answer = 0; answer < 2; ++answer) {
    first_->editor().background_answers.push_back({Outcome::Kind::Applied, ""});
    first_->editor().begin_pull_answers.push_back(true);
    first_->editor().apply_answers.push_back(true);
  }

  ASSERT_TRUE(controller.request_sync({.pull = true, .background = true})) << "a background poll starts";
  EXPECT_FALSE(controller.request_sync({})) << "the publish waits for the poll";
  EXPECT_FALSE(controller.request_sync({.pull = true, .background = true})) << "the next poll waits for it too";
  first_->save_all({make_note("a", "A", 1), make_note("b", "B", 2), make_note("c", "Made during the poll", 3)});
  ASSERT_TRUE(first_->saves_written(runtime_));
  EXPECT_TRUE(quorin::testing::ControllerTestAccess(controller).is_sync_in_flight()) << "the poll was still trickling";

  ASSERT_TRUE(eventually([&] { return change_objects(vault_) > 0 && first_->idle(); }, std::chrono::seconds(60)))
      << "the note made during the poll is published; " << objects(vault_).size() << " objects, status "
      << first_->editor().last_status();
  EXPECT_GT(proxy.trickled(), 0u);
  const auto asked = first_->editor().request_names();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "beginPull"), 0) << "a foreground pull asked for the editor";
  std::lock_guard lock(first_->editor().mutex);
  ASSERT_FALSE(first_->editor().progress.empty());
  for (const auto& progress : first_->editor().progress) {
    EXPECT_FALSE(progress.block_editing) << "editing was taken away by background work";
  }
}

}  // namespace
}  // namespace sync_driver_moto_test
}  // namespace quorin::desktop
