// One sync run: its refusals before any request, a first run on an empty
// bucket, publish-only and pulling runs between two devices, and runs that
// fail part way (what they report, and what they keep).
#include "desktop/sync/sync_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "core/hex.hpp"
#include "core/s3/default_s3_transport.hpp"
#include "core/s3/self_test_s3_transport.hpp"
#include "core/sync/in_memory_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "core/sync/notify_relay.hpp"
#include "desktop/controller/vault_store.hpp"
#include "platform/in_memory_keychain.hpp"
#include "support/note_fixtures.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace sync_run_test {
namespace {

using core::Note;
using core::NotebookState;
using core::NotebookVault;
using core::sync::InMemorySyncBackend;
using quorin::testing::make_note;

const core::VaultKey kKey =
    *core::VaultKey::from_bytes(*core::hex_decode("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
const std::string kUnavailable = "Sync storage is unavailable. Local changes are saved on this device.";

NotebookVault make_vault(const NotebookState& state) {
  return *NotebookVault::new_without_recovery_backup(core::to_compact_json(state).span(), kKey);
}

// The vault after the controller stored `state` in it.
NotebookVault with_state(const NotebookVault& vault, const NotebookState& state) {
  return *vault.updated(core::to_compact_json(state).span(), kKey);
}

std::vector<std::string> names_of(const std::vector<UploadedObject>& uploaded) {
  std::vector<std::string> names;
  for (const auto& object : uploaded) names.push_back(object.name);
  return names;
}

// A secret store that counts how often it was asked.
class CountingSecretStore final : public platform::S3SecretStore {
 public:
  explicit CountingSecretStore(std::optional<std::string> secret) : secret_(std::move(secret)) {}
  platform::PlatformResult<void> save_secret(const core::Uuid&, std::string_view) override { return {}; }
  std::optional<core::SecretString> load_secret(const core::Uuid&) override {
    ++loads;
    if (!secret_) return std::nullopt;
    return core::SecretString(*secret_);
  }
  void delete_secret(const core::Uuid&) override {}
  std::atomic<int> loads{0};

 private:
  std::optional<std::string> secret_;
};

TEST(SyncRunTest, RefusesBeforeAnyRequest) {
  struct Case {
    const char* name;
    bool other_vault;
    std::optional<std::string> secret;
    const char* message;
    int secret_loads;
  };
  const Case kCases[] = {
      {"settings of another vault", true, "secret", "S3 / R2 bucket belongs to a different vault.", 0},
      {"no secret", false, std::nullopt, "Missing S3 credentials. Open File → Sync Settings…", 1},
      {"empty secret", false, "", "Missing S3 credentials. Open File → Sync Settings…", 1},
  };
  const NotebookVault vault = make_vault(NotebookState{{make_note("a", "A", 1)}, "updated", std::nullopt});
  for (const auto& c : kCases) {
    auto transport = std::make_shared<core::s3::SelfTestS3Transport>();
    core::sync::VaultSyncSettings settings{
        c.other_vault ? *core::Uuid::parse("00000000-0000-4000-8000-000000000001") : vault.id,
        core::s3::SelfTestS3Transport::s3_config(), std::nullopt};
    CountingSecretStore secrets(c.secret);
    SyncRunResult result = perform_sync(settings, vault, kKey, secrets, true, std::nullopt, transport);
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(secrets.loads.load(), c.secret_loads) << c.name;
    EXPECT_FALSE(result.state_before || result.state_after_publish || result.final_state || result.cursor) << c.name;
    EXPECT_TRUE(result.uploaded.empty()) << c.name;
    std::lock_guard lock(transport->objects_mutex);
    EXPECT_TRUE(transport->objects.empty()) << c.name;
  }
}

TEST(SyncRunTest, FirstRunOnAnEmptyBucketUploadsTheCheckpointFirst) {
  // Through the real S3 backend on the in-memory endpoint.
  auto transport = std::make_shared<core::s3::SelfTestS3Transport>();
  const NotebookVault vault =
      make_vault(NotebookState{{make_note("a", "A", 1), make_note("b", "B", 2)}, "updated", std::nullopt});
  core::sync::VaultSyncSettings settings{vault.id, core::s3::SelfTestS3Transport::s3_config(), std::nullopt};
  platform::InMemoryS3SecretStore secrets;
  ASSERT_TRUE(secrets.save_secret(vault.id, core::s3::SelfTestS3Transport::kSecretAccessKey));
  testing::TempDir cache("quorin-run-cache");

  SyncRunResult result = perform_sync(settings, vault, kKey, secrets, false, cache.path(), transport);
  EXPECT_EQ(result.message, "Local changes saved to S3 / R2");
  ASSERT_TRUE(result.cursor);
  EXPECT_EQ(result.cursor->notes.size(), 2u);
  // The notes are in the checkpoint itself; its entry in the list of
  // checkpoints follows it.
  ASSERT_EQ(result.uploaded.size(), 2u);
  EXPECT_EQ(result.uploaded[0].name, "Checkpoint.quorinvault");
  EXPECT_TRUE(result.uploaded[1].name.ends_with(".quorinepoch"));
  EXPECT_GT(result.uploaded[0].size, 0);
  EXPECT_TRUE(core::sync::NotifyRelay::notices_for_uploaded_names(names_of(result.uploaded)).empty());
  {
    std::lock_guard lock(transport->objects_mutex);
    EXPECT_EQ(transport->objects.size(), 2u);
  }

  // Nothing changed since: a second publish creates nothing and keeps the cursor.
  const NotebookVault synced =
      with_state(vault, NotebookState{{make_note("a", "A", 1), make_note("b", "B", 2)}, "updated", result.cursor});
  SyncRunResult again = perform_sync(settings, synced, kKey, secrets, false, cache.path(), transport);
  EXPECT_EQ(again.message, "Local changes saved to S3 / R2");
  EXPECT_FALSE(again.cursor);
  EXPECT_TRUE(again.uploaded.empty());

  // An edit publishes one change object, which yields one relay notice.
  NotebookState edited{{make_note("a", "A edited", 3), make_note("b", "B", 2)}, "updated", result.cursor};
  SyncRunResult publish =
      perform_sync(settings, with_state(vault, edited), kKey, secrets, false, cache.path(), transport);
  ASSERT_TRUE(publish.cursor);
  ASSERT_EQ(publish.uploaded.size(), 1u);
  EXPECT_TRUE(publish.uploaded[0].name.ends_with(".quorinchange"));
  auto notices = core::sync::NotifyRelay::notices_for_uploaded_names(names_of(publish.uploaded));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].id, publish.uploaded[0].name.substr(0, 64));
  EXPECT_FALSE(publish.final_state || publish.state_before);
}

// Two devices of one vault over one in-memory bucket.
class TwoDeviceRunTest : public ::testing::Test {
 protected:
  // Runs a device's vault and stores what a successful run returns in it, as
  // the controller would.
  SyncRunResult run(NotebookVault& vault, bool pull, const std::optional<std::filesystem::path>& cache = std::nullopt) {
    SyncRunResult result = perform_sync_with_backend(backend_, vault, kKey, pull, cache);
    if (result.final_state) vault = with_state(vault, *result.final_state);
    if (result.cursor) {
      NotebookState state = *VaultStore::decode(vault, kKey, vault.id);
      state.sync = result.cursor;
      vault = with_state(vault, state);
    }
    return result;
  }
  NotebookState state_of(const NotebookVault& vault) { return *VaultStore::decode(vault, kKey, vault.id); }

  std::shared_ptr<InMemorySyncBackend> backend_ = std::make_shared<InMemorySyncBackend>();
  NotebookVault first_ = make_vault(NotebookState{{make_note("a", "A", 1)}, "updated", std::nullopt});
  // The second device holds the same vault document, as after pairing.
  NotebookVault second_ = first_;
};

TEST_F(TwoDeviceRunTest, APullBringsTheOtherDevicesChangeAndNamesItAsNewlyApplied) {
  ASSERT_EQ(run(first_, true).message, "S3 / R2 sync up to date");
  ASSERT_EQ(run(second_, true).message, "S3 / R2 sync up to date");

  NotebookState edited = state_of(first_);
  edited.notes.push_back(make_note("b", "B", 5));
  first_ = with_state(first_, edited);
  SyncRunResult published = run(first_, false);
  ASSERT_EQ(published.uploaded.size(), 1u);
  const std::string change_id = published.uploaded[0].name.substr(0, 64);

  SyncRunResult pulled = run(second_, true);
  EXPECT_EQ(pulled.message, "S3 / R2 sync up to date");
  EXPECT_FALSE(pulled.cursor);  // a pulling run's cursor travels in its final state
  ASSERT_TRUE(pulled.state_before && pulled.state_after_publish && pulled.final_state);
  EXPECT_EQ(pulled.state_before->notes.size(), 1u);
  EXPECT_EQ(pulled.final_state->notes.size(), 2u);
  EXPECT_EQ(pulled.newly_applied, std::set<std::string>{change_id});
  EXPECT_TRUE(pulled.uploaded.empty());

  // Nothing new: the next pull applies nothing and says so.
  SyncRunResult idle = run(second_, true);
  EXPECT_TRUE(idle.newly_applied.empty());
  EXPECT_EQ(idle.message, "S3 / R2 sync up to date");
  ASSERT_TRUE(idle.idle);
  EXPECT_FALSE(idle.final_state);
  EXPECT_TRUE(idle.idle->payload.shares_buffer_with(second_.payload));
  EXPECT_EQ(idle.idle->cursor, *pulled.final_state->sync);
}

TEST_F(TwoDeviceRunTest, ARunOnTheIdlePayloadReadsOnlyTheCheckpointAndTheListing) {
  // The second device keeps its objects in a cache of its own, as the app does.
  testing::TempDir cache("quorin-idle-cache");
  ASSERT_TRUE(run(first_, true).final_state);
  ASSERT_TRUE(run(second_, true, cache.path()).final_state);
  const SyncRunResult full = run(second_, true, cache.path());
  ASSERT_TRUE(full.idle);

  for (const bool pull : {true, false}) {
    backend_->reset_counters();
    const std::uint64_t hashed = core::sync::NoteSync::notes_hashed();
    SyncRunResult again = perform_sync_with_backend(backend_, second_, kKey, pull, cache.path(), full.idle);
    EXPECT_EQ(again.idle, full.idle) << pull;
    EXPECT_EQ(core::sync::NoteSync::notes_hashed(), hashed) << pull;
    EXPECT_FALSE(again.state_before || again.final_state || again.cursor) << pull;
    // The list of checkpoints is listed, since another device may have
    // published a fresh one; its one entry (the first checkpoint's) never
    // changes under its name and comes from the cache.
    EXPECT_EQ(backend_->counters().gets, 0u) << pull;
    EXPECT_EQ(backend_->counters().puts, 0u) << pull;
    // Whether the checkpoint is still there.
    EXPECT_EQ(backend_->counters().heads, 1u) << pull;
    // The list of checkpoints, then, when pulling, the listing of changes.
    EXPECT_EQ(backend_->counters().list_pages, pull ? 2u : 1u) << pull;
    EXPECT_EQ(again.message, pull ? "S3 / R2 sync up to date" : "Local changes saved to S3 / R2") << pull;
  }
}

TEST_F(TwoDeviceRunTest, NoChangeHidesBehindAnIdlePayload) {
  struct Case {
    const char* name;
    // Changes the second device's vault or the bucket after its idle run.
    std::function<void()> change;
    bool publishes;  // the run uploads a change of the second device
    bool receives;   // the run brings the first device's edit
  };
  const Case kCases[] = {
      {"a local edit seals a new payload",
       [this] {
         NotebookState edited = state_of(second_);
         edited.notes[0].title = "A edited on the second device";
         second_ = with_state(second_, edited);
       },
       true, false},
      {"the same bytes in another buffer are read in full",
       [this] { second_.payload = core::SharedBytes(second_.payload.span()); }, false, false},
      {"another device's change is received",
       [this] {
         NotebookState edited = state_of(first_);
         edited.notes[0].title = "A edited on the first device";
         first_ = with_state(first_, edited);
         ASSERT_EQ(run(first_, false).uploaded.size(), 1u);
       },
       false, true},
  };
  for (const auto& c : kCases) {
    backend_ = std::make_shared<InMemorySyncBackend>();
    first_ = make_vault(NotebookState{{make_note("a", "A", 1)}, "updated", std::nullopt});
    second_ = first_;
    ASSERT_TRUE(run(first_, true).final_state) << c.name;
    ASSERT_TRUE(run(second_, true).final_state) << c.name;
    const SyncRunResult full = run(second_, true);
    ASSERT_TRUE(full.idle) << c.name;
    c.change();

    backend_->reset_counters();
    const std::uint64_t hashed = core::sync::NoteSync::notes_hashed();
    SyncRunResult result = perform_sync_with_backend(backend_, second_, kKey, true, std::nullopt, full.idle);
    EXPECT_EQ(result.message, "S3 / R2 sync up to date") << c.name;
    EXPECT_GT(core::sync::NoteSync::notes_hashed(), hashed) << c.name;
    EXPECT_EQ(result.uploaded.size(), c.publishes ? 1u : 0u) << c.name;
    // The list of checkpoints and the listing of changes are each read
    // once, also when the idle check hands them on to the rest of the run.
    EXPECT_EQ(backend_->counters().list_pages, 2u) << c.name;
    if (c.receives) {
      ASSERT_TRUE(result.final_state) << c.name;
      EXPECT_EQ(result.final_state->notes[0].title, "A edited on the first device") << c.name;
      EXPECT_EQ(result.newly_applied.size(), 1u) << c.name;
    }
    // Only a run that neither published nor received leaves an idle payload.
    EXPECT_EQ(result.idle != nullptr, !c.publishes && !c.receives) << c.name;
  }
}

TEST_F(TwoDeviceRunTest, ADamagedChangeIsNeverAppliedAndTheRunKeepsWhatThePublishDid) {
  ASSERT_TRUE(run(first_, true).final_state);
  ASSERT_TRUE(run(second_, true).final_state);
  NotebookState edited = state_of(first_);
  edited.notes[0].title = "A on the first device";
  first_ = with_state(first_, edited);
  SyncRunResult published = run(first_, false);
  ASSERT_EQ(published.uploaded.size(), 1u);
  // The first device's change object is damaged in the bucket.
  core::Bytes damaged = *backend_->object(published.uploaded[0].name);
  damaged[damaged.size() / 2] ^= 0x01;
  backend_->put_object(published.uploaded[0].name, damaged);

  NotebookState local = state_of(second_);
  local.notes.push_back(make_note("c", "C", 7));
  second_ = with_state(second_, local);
  SyncRunResult result = run(second_, true);
  EXPECT_EQ(result.message, "S3 / R2 sync is incomplete: the change \"" + published.uploaded[0].name +
                                "\" in the bucket is damaged and cannot be read. Edits of existing notes stay on this "
                                "device. To go on, choose Publish Fresh Checkpoint in Settings → Sync on a device "
                                "that holds the notebook.");
  EXPECT_TRUE(result.failed);
  EXPECT_TRUE(result.incomplete);
  EXPECT_EQ(result.damaged, std::vector<std::string>{published.uploaded[0].name});
  ASSERT_TRUE(result.state_before);
  ASSERT_TRUE(result.state_after_publish);
  EXPECT_EQ(result.state_before->notes, local.notes);
  // The change object this run published before it met the damaged one.
  ASSERT_EQ(result.uploaded.size(), 1u);
  EXPECT_TRUE(result.uploaded[0].name.ends_with(".quorinchange"));
  EXPECT_TRUE(result.newly_applied.empty());
  // The vault keeps every note as it was, the damaged edit not applied, and
  // a cursor that says receiving is not complete.
  ASSERT_TRUE(result.final_state);
  const NotebookState stored = state_of(second_);
  EXPECT_EQ(stored.notes, local.notes);
  ASSERT_TRUE(stored.sync);
  EXPECT_TRUE(stored.sync->incomplete);
  EXPECT_FALSE(stored.sync->applied.contains(published.uploaded[0].name.substr(0, 64)));
}

TEST_F(TwoDeviceRunTest, BadInputEndsInTheErrorText) {
  struct Case {
    const char* name;
    std::function<void(InMemorySyncBackend&, NotebookVault&)> arrange;
    std::string message;
    bool state_before;          // the run decoded the vault before failing
    bool synced_before = true;  // the vault has a cursor from an earlier run
  };
  const Case kCases[] = {
      {"vault key does not open the vault",
       [](InMemorySyncBackend&, NotebookVault& vault) {
         core::VaultKey other = *core::VaultKey::generate();
         vault = *NotebookVault::new_without_recovery_backup(core::as_bytes("{}"), other);
       },
       "", false},
      {"bucket lost its checkpoint under a cursor",
       [](InMemorySyncBackend& bucket, NotebookVault&) { bucket.remove_object("Checkpoint.quorinvault"); },
       "S3 / R2 sync error: " + kUnavailable +
           " To sync again, choose Publish Fresh Checkpoint in Settings → Sync on a device that holds the notebook.",
       true},
      {"checkpoint of another vault",
       [](InMemorySyncBackend& bucket, NotebookVault&) {
         const NotebookVault foreign = make_vault(NotebookState{{make_note("x", "X", 1)}, "updated", std::nullopt});
         bucket.put_object("Checkpoint.quorinvault", core::to_bytes(foreign.to_canonical_json_bytes()->view()));
       },
       "S3 / R2 sync error: " + core::CoreError(core::CoreError::Kind::SyncMultipleVaults).message(), true, false},
      {"bucket unreachable", [](InMemorySyncBackend& bucket, NotebookVault&) { bucket.set_offline(true); }, "", true},
  };
  for (const auto& c : kCases) {
    backend_ = std::make_shared<InMemorySyncBackend>();
    NotebookVault vault = first_;
    if (c.synced_before) {
      ASSERT_TRUE(run(vault, true).final_state) << c.name;
    }
    c.arrange(*backend_, vault);
    SyncRunResult result = perform_sync_with_backend(backend_, vault, kKey, true, std::nullopt);
    EXPECT_TRUE(result.message.starts_with("S3 / R2 sync error: ")) << c.name << ": " << result.message;
    if (!c.message.empty()) {
      EXPECT_EQ(result.message, c.message) << c.name;
    }
    EXPECT_EQ(result.state_before.has_value(), c.state_before) << c.name;
    EXPECT_FALSE(result.final_state || result.cursor) << c.name;
    EXPECT_TRUE(result.uploaded.empty()) << c.name;
  }
}

// A server that answers every request, but trickles each body slowly enough
// that no single request stalls or falls below the transport's floor (a
// checkpoint of megabytes at 10 KB/s): the run ends at its time limit, says
// why, and does not take the minutes the body would.
TEST(SyncRunTest, AServerThatTricklesCannotHoldARunPastItsLimit) {
  const auto checkpoint = std::make_shared<const std::string>(4'000'000, 'c');
  quorin::testing::ScriptedHttpServer server([&](const quorin::testing::ReceivedRequest& request) {
    quorin::testing::ScriptedReply reply;
    if (request.method == "HEAD") return quorin::testing::ScriptedReply::http(200, "");
    reply.head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(checkpoint->size()) + "\r\nConnection: close\r\n\r\n";
    reply.body = checkpoint;
    reply.chunk_size = 1'000;
    reply.chunk_pause = std::chrono::milliseconds(100);
    return reply;
  });
  const NotebookVault vault = make_vault(NotebookState{{make_note("a", "A", 1)}, "updated", std::nullopt});
  core::sync::S3SyncConfig config;
  config.endpoint = server.endpoint();
  config.bucket = "b";
  config.path_style = true;
  config.access_key_id = "AKID";
  const core::sync::VaultSyncSettings settings{vault.id, config, std::nullopt};
  CountingSecretStore secrets("secret");
  const auto started = std::chrono::steady_clock::now();
  SyncRunResult result =
      perform_sync(settings, vault, kKey, secrets, true, std::nullopt, std::make_shared<core::s3::DefaultS3Transport>(),
                   {}, {}, std::chrono::seconds(3));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.message,
            "S3 / R2 sync error: The S3 / R2 server is too slow: the request was stopped and is tried again later.");
  // The whole body would take 400 s; the run ends soon after its limit.
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_FALSE(result.final_state);
}

TEST(RecordingSyncBackendTest, NotesOnlyObjectsItCreated) {
  auto inner = std::make_shared<InMemorySyncBackend>();
  RecordingSyncBackend recorder(inner);
  const std::string name = std::string(64, 'a') + ".quorinblob";
  const core::Bytes bytes = core::to_bytes("sealed bytes");
  ASSERT_TRUE(recorder.write_once(name, bytes)->created);
  EXPECT_FALSE(recorder.write_once(name, bytes)->created);
  EXPECT_FALSE(recorder.write_once("not a sync name", bytes));
  auto created = recorder.take_created();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0], (UploadedObject{name, static_cast<std::int64_t>(bytes.size())}));
  EXPECT_TRUE(recorder.take_created().empty());
}

}  // namespace
}  // namespace sync_run_test
}  // namespace quorin::desktop
