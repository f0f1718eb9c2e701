// Damaged and lost sync history end to end: controllers with data folders of
// their own share one vault through one bucket of moto's S3 server (request
// authentication on), over the production HTTP transport. A change damaged
// in the bucket leaves a joining device saying that its notebook is
// incomplete and which object is damaged, and its edit of the note that the
// change hides never replaces that note on the other device; a fresh
// checkpoint published from the first device gets it receiving again. An
// emptied bucket is left the same way, every device keeping its own notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "core/crypto.hpp"
#include "core/s3/default_s3_transport.hpp"
#include "core/s3/s3_sync_backend.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "support/controller_test_access.hpp"
#include "support/moto_server.hpp"
#include "support/note_fixtures.hpp"
#include "support/sync_test_device.hpp"

namespace quorin::desktop {
namespace fresh_checkpoint_moto_test {
namespace {

using core::Note;
using core::NotebookState;
using core::NotebookVault;
using Outcome = BackgroundApplyOutcome;
using quorin::testing::eventually;
using quorin::testing::make_note;
using quorin::testing::MotoServer;
using quorin::testing::SyncTestDevice;

const Note* find(const NotebookState& state, const std::string& id) {
  for (const auto& note : state.notes) {
    if (note.id == id) return &note;
  }
  return nullptr;
}

bool in_history(const Note& note, const std::string& title) {
  return note.history && std::any_of(note.history->begin(), note.history->end(),
                                     [&](const core::NoteVersion& version) { return version.title == title; });
}

class FreshCheckpointMotoTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { server_ = new MotoServer(QUORIN_MOTO_LAUNCHER); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->ready()) << server_->failure();
    static std::atomic<int> next{0};
    bucket_ = "quorin-fresh-" + std::to_string(++next);
    ASSERT_TRUE(server_->create_bucket(bucket_));
  }
  void TearDown() override {
    first_.reset();
    second_.reset();
    runtime_.shutdown();
  }

  std::unique_ptr<SyncTestDevice> device(const NotebookVault& vault) {
    core::sync::S3SyncConfig config = server_->config(bucket_);
    config.notify_url = "off";
    return std::make_unique<SyncTestDevice>(
        runtime_, vault, key_,
        SyncTestDevice::Options{transport_, std::move(config), server_->secret_access_key(), nullptr, nullptr});
  }
  std::string vault_folder() const { return "quorin-v1/" + vault_.id.lower() + "/"; }
  // The bucket key of a logical name of the vault folder's own history, or
  // of its list of fresh checkpoints.
  std::string key_of(const std::string& name) const {
    if (name == "Checkpoint.quorinvault") return vault_folder() + "checkpoint.quorinvault";
    if (name.ends_with(".quorinepoch")) return vault_folder() + "checkpoints/" + name;
    return vault_folder() + (name.ends_with(".quorinblob") ? "blobs/" : "changes/") + name;
  }
  // The usage card for what the vault folder holds now, as a fresh
  // measurement shows it (its time left out).
  nlohmann::json bucket_usage_card() const {
    core::s3::S3SyncBackend backend(server_->config(bucket_), core::SecretString(server_->secret_access_key()),
                                    vault_.id, transport_);
    auto usage = backend.compute_usage(server_->config(bucket_).soft_quota_bytes);
    if (!usage) return nullptr;
    nlohmann::json card = nlohmann::json::parse(to_compact_json(UsageViewDto::from_bucket_usage(*usage)).view());
    card.erase("measuredAt");
    return card;
  }
  // Whether the device's settings window shows the bucket's usage, measured at `since` or later.
  bool shows_bucket_usage(SyncTestDevice& device, std::int64_t since) const {
    nlohmann::json shown = device.dialogs().last_usage_card();
    if (!shown.is_object() || !shown["measuredAt"].is_number() || shown["measuredAt"].get<std::int64_t>() < since) {
      return false;
    }
    shown.erase("measuredAt");
    return shown == bucket_usage_card();
  }
  // The logical names of the vault folder's objects, as the bucket lists them.
  std::set<std::string> keys() const {
    core::s3::S3SyncBackend backend(server_->config(bucket_), core::SecretString(server_->secret_access_key()),
                                    vault_.id, transport_);
    std::set<std::string> names;
    auto listed = backend.list(core::sync::ListScope::WholeVault);
    if (listed) {
      for (const auto& object : *listed) names.insert(object.name);
    }
    return names;
  }
  // A sync of the device (its publish, then a pull the page takes whole,
  // merged around the open note) run to its end, once a cycle the device
  // started on its own (the publish after a save or a merge) has ended;
  // false when none could start.
  bool sync(SyncTestDevice& device) {
    device.editor().background_answers.push_back({Outcome::Kind::Applied, ""});
    return eventually([&] { return device.idle() && device.cycle(runtime_, true, false, true); }) && device.idle();
  }
  void pull(SyncTestDevice& device) { ASSERT_TRUE(sync(device)) << "a sync that could start and end"; }
  // The opening pull of a vault just opened.
  void open(SyncTestDevice& device) {
    device.editor().background_answers.push_back({Outcome::Kind::Applied, ""});
    ASSERT_TRUE(device.cycle(runtime_, true, true, false));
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
    })) << "the publish after the save";
  }
  void publish_fresh_checkpoint(SyncTestDevice& device) {
    quorin::testing::run_task(runtime_, sync_driver(device.controller()).publish_fresh_checkpoint_interactive());
    ASSERT_TRUE(device.idle());
    ASSERT_EQ(device.editor().last_status(),
              "Published a fresh checkpoint. Other devices move to it at their next sync, keeping their notes.");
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

MotoServer* FreshCheckpointMotoTest::server_ = nullptr;

TEST_F(FreshCheckpointMotoTest, ADamagedChangeIsNamedAndAFreshCheckpointGetsTheJoiningDeviceReceiving) {
  first_ = device(vault_);
  open(*first_);
  save_and_publish(*first_, {make_note("a", "A with its newest edit", 10), make_note("b", "B", 2)});
  const std::set<std::string> before = keys();
  save_and_publish(*first_, {make_note("a", "A with its newest edit", 10), make_note("b", "B edited", 20)});
  std::string damaged;
  for (const auto& name : keys()) {
    if (!before.contains(name)) damaged = name;
  }
  ASSERT_TRUE(damaged.ends_with(".quorinchange")) << damaged;
  const std::string key = key_of(damaged);
  auto stored = server_->object(bucket_, key);
  ASSERT_TRUE(stored);
  (*stored)[stored->size() / 2] ^= 0x01;
  ASSERT_TRUE(server_->put_object(bucket_, key, *stored));

  // A device joins (the vault as pairing gives it): it says that the
  // notebook is incomplete and names the damaged object.
  second_ = device(vault_);
  open(*second_);
  EXPECT_NE(second_->editor().last_status().find(damaged), std::string::npos) << second_->editor().last_status();
  EXPECT_TRUE(second_->editor().current_sync_notice());
  NotebookState joined = second_->vault_file_state();
  ASSERT_TRUE(joined.sync);
  EXPECT_TRUE(joined.sync->incomplete);

  // Its edit of the note the damaged change hides never replaces that note
  // on the first device, however new.
  Note typed = make_note("b", "B typed on the joining device", 1000);
  save_and_publish(*second_, {*find(joined, "a"), typed});
  pull(*second_);
  pull(*first_);
  EXPECT_EQ(find(first_->vault_file_state(), "b")->title, "B edited");

  // The way out: a fresh checkpoint from the first device. The joining
  // device moves to it, complete, the edit kept beside the note's newest.
  publish_fresh_checkpoint(*first_);
  pull(*second_);
  for (int run = 0; run < 3 && second_->vault_file_state().sync->incomplete; ++run) pull(*second_);
  const NotebookState moved = second_->vault_file_state();
  ASSERT_TRUE(moved.sync);
  EXPECT_FALSE(moved.sync->incomplete);
  EXPECT_EQ(find(moved, "b")->title, "B edited");
  EXPECT_TRUE(in_history(*find(moved, "b"), "B typed on the joining device"));
  EXPECT_FALSE(second_->editor().current_sync_notice());

  // Edits flow both ways again: the joining device publishes the kept edit at
  // its next sync, and the first device receives it at its own.
  EXPECT_TRUE(eventually(
      [&] {
        return sync(*second_) && sync(*first_) &&
               in_history(*find(first_->vault_file_state(), "b"), "B typed on the joining device");
      },
      std::chrono::seconds(60)))
      << "the first device receiving the edit the joining device kept in the note's history";
  save_and_publish(*second_, {make_note("a", "A after the move", 2000), *find(moved, "b")});
  pull(*first_);
  EXPECT_EQ(find(first_->vault_file_state(), "a")->title, "A after the move");
}

TEST_F(FreshCheckpointMotoTest, AnEmptiedBucketIsLeftWithEveryDevicesNotes) {
  first_ = device(vault_);
  second_ = device(vault_);
  open(*first_);
  open(*second_);
  save_and_publish(*first_, {make_note("a", "A", 1), make_note("b", "B", 2), make_note("c", "C", 3)});
  pull(*second_);
  ASSERT_EQ(second_->vault_file_state().notes.size(), 3u);

  // The bucket loses every object of the vault.
  for (const auto& name : keys()) ASSERT_TRUE(server_->send_delete(bucket_, key_of(name))) << name;
  ASSERT_TRUE(keys().empty());

  // Each device writes a note of its own meanwhile; a sync now says what is
  // wrong and what to do.
  save_and_publish(*second_, {make_note("a", "A", 1), make_note("b", "B", 2), make_note("c", "C", 3),
                              make_note("s", "Written on the second", 40)});
  pull(*second_);
  EXPECT_NE(second_->editor().last_status().find("Publish Fresh Checkpoint"), std::string::npos)
      << second_->editor().last_status();
  save_and_publish(*first_, {make_note("a", "A", 1), make_note("b", "B", 2), make_note("c", "C", 3),
                             make_note("f", "Written on the first", 50)});

  // The first device publishes a fresh checkpoint; both then hold every
  // note. Its usage card is measured from the bucket again: the objects the
  // bucket lost are no longer counted.
  const std::int64_t before_checkpoint = core::current_time_millis();
  publish_fresh_checkpoint(*first_);
  EXPECT_TRUE(eventually([&] { return shows_bucket_usage(*first_, before_checkpoint); }))
      << first_->dialogs().last_usage_card().dump() << " shown, the bucket holds " << bucket_usage_card().dump();
  pull(*second_);
  pull(*first_);
  pull(*second_);
  for (SyncTestDevice* device : {first_.get(), second_.get()}) {
    const NotebookState state = device->vault_file_state();
    for (const char* id : {"a", "b", "c", "s", "f"}) EXPECT_TRUE(find(state, id)) << id;
    ASSERT_TRUE(state.sync);
    EXPECT_FALSE(state.sync->incomplete);
  }
  EXPECT_EQ(second_->editor().last_status().find("error"), std::string::npos) << second_->editor().last_status();
}

}  // namespace
}  // namespace fresh_checkpoint_moto_test
}  // namespace quorin::desktop
