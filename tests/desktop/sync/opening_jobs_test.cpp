// The two blocking jobs the vault flows await: the local unlock key read
// (with the prompt's reason text, off the task threads) and the launch sync
// of a vault opened from the launch draft.
#include "desktop/sync/opening_jobs.hpp"

#include <gtest/gtest.h>

#include "core/s3/self_test_s3_transport.hpp"
#include "support/note_fixtures.hpp"
#include "support/sync_test_device.hpp"

namespace quorin::desktop {
namespace opening_jobs_test {
namespace {

using core::Note;
using core::NotebookState;
using core::NotebookVault;
using core::s3::SelfTestS3Transport;
using quorin::testing::make_note;
using quorin::testing::run_task;
using quorin::testing::SyncTestDevice;

// A key store that remembers how it was asked and answers as told.
class ScriptedUnlockStore final : public platform::LocalUnlockStore {
 public:
  explicit ScriptedUnlockStore(Runtime& runtime) : runtime_(runtime) {}
  bool is_biometric_available() override { return true; }
  bool has_unlock_key(const core::Uuid&) override { return answer.has_value(); }
  platform::PlatformResult<core::VaultKey> load_unlock_key(const core::Uuid& vault_id,
                                                           std::string_view reason) override {
    asked_for = vault_id;
    asked_reason = std::string(reason);
    asked_on_task_thread = runtime_.on_task_thread();
    return answer;
  }
  platform::PlatformResult<void> configure_unlock_key(const core::Uuid&, const core::VaultKey&, bool) override {
    return {};
  }
  platform::PlatformResult<void> delete_unlock_key(const core::Uuid&) override { return {}; }

  platform::PlatformResult<core::VaultKey> answer = std::unexpected(platform::PlatformError::Kind::NotFound);
  std::optional<core::Uuid> asked_for;
  std::string asked_reason;
  bool asked_on_task_thread = true;

 private:
  Runtime& runtime_;
};

TEST(LocalUnlockKeyReadTest, HandsBackTheStoresAnswer) {
  const core::VaultKey stored = *core::VaultKey::generate();
  struct Case {
    const char* name;
    platform::PlatformResult<core::VaultKey> answer;
  };
  const Case kCases[] = {
      {"stored key", stored},
      {"no key", std::unexpected(platform::PlatformError::Kind::NotFound)},
      {"prompt cancelled", std::unexpected(platform::PlatformError::Kind::UserCanceled)},
      {"bad item", std::unexpected(platform::PlatformError::message("Keychain item had invalid key length."))},
  };
  for (const auto& c : kCases) {
    Runtime runtime(1, 1);
    auto store = std::make_shared<ScriptedUnlockStore>(runtime);
    store->answer = c.answer;
    const core::Uuid vault_id = *core::Uuid::new_v4();
    // The key is not default-constructible, which a spawned task's value must be.
    auto read = run_task(runtime,
                         [](Executor blocking, std::shared_ptr<ScriptedUnlockStore> from,
                            core::Uuid id) -> Task<std::optional<platform::PlatformResult<core::VaultKey>>> {
                           auto reading = read_local_unlock_key(std::move(blocking), std::move(from), id);
                           auto outcome = co_await std::move(reading);
                           if (!outcome) co_return std::nullopt;
                           co_return std::move(*outcome);
                         }(runtime.blocking(), store, vault_id));
    ASSERT_TRUE(read) << c.name;
    ASSERT_EQ(read->has_value(), c.answer.has_value()) << c.name;
    if (c.answer) {
      EXPECT_EQ(**read, *c.answer) << c.name;
    } else {
      EXPECT_EQ(read->error().kind(), c.answer.error().kind()) << c.name;
      EXPECT_EQ(read->error().message(), c.answer.error().message()) << c.name;
    }
    EXPECT_EQ(store->asked_for, vault_id) << c.name;
    EXPECT_EQ(store->asked_reason, "Unlock your QuorinNote vault") << c.name;
    EXPECT_FALSE(store->asked_on_task_thread) << c.name;
    runtime.shutdown();
  }
}

// A vault never synced on this device (just joined) opens at once; its
// opening pull takes the bucket's notes, never blocks editing, and offers
// them to the page to merge around an edit.
TEST(OpeningSyncTest, ANeverSyncedVaultTakesTheBucketsNotesInItsOpeningPull) {
  Runtime runtime(2, 2);
  auto bucket = std::make_shared<SelfTestS3Transport>();
  const core::VaultKey key = *core::VaultKey::generate();
  const NotebookVault vault = *NotebookVault::new_without_recovery_backup(
      core::to_compact_json(NotebookState{{make_note("a", "A", 1)}, "updated", std::nullopt}).span(), key);
  core::sync::S3SyncConfig config = SelfTestS3Transport::s3_config();
  config.notify_url = "off";
  const SyncTestDevice::Options options{bucket, config, std::string(SelfTestS3Transport::kSecretAccessKey), nullptr,
                                        nullptr};
  {
    // Another device already synced this vault and added a note.
    SyncTestDevice other(runtime, vault, key, options);
    ASSERT_TRUE(other.cycle(runtime, true, true, false));
    other.save_all({make_note("a", "A", 1), make_note("b", "B from the other device", 2)});
    ASSERT_TRUE(other.saves_written(runtime));
    ASSERT_TRUE(other.cycle(runtime, false, false, false));
  }
  {
    SyncTestDevice device(runtime, vault, key, options);
    device.editor().background_answers.push_back({BackgroundApplyOutcome::Kind::Applied, ""});
    // The run waits at the bucket: the page shows the sync but may edit.
    device.gate().hold();
    auto handle = device.controller().request_sync({.pull = true, .opening = true});
    ASSERT_TRUE(handle);
    ASSERT_TRUE(device.gate().wait_until_held());
    {
      std::lock_guard lock(device.editor().mutex);
      ASSERT_FALSE(device.editor().progress.empty());
      EXPECT_TRUE(device.editor().progress.back().syncing);
      EXPECT_FALSE(device.editor().progress.back().block_editing);
    }
    EXPECT_EQ(device.editor().last_status(), "Syncing notes…");
    device.gate().release();
    EXPECT_TRUE(run_task(runtime, handle->join()));
    const NotebookState stored = device.vault_file_state();
    ASSERT_EQ(stored.notes.size(), 2u);
    EXPECT_EQ(stored.notes[1].title, "B from the other device");
    EXPECT_TRUE(stored.sync);
    auto requests = device.editor().request_names();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "applyBackgroundSyncedNotes"), 1);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "beginPull"), 0);
  }
  runtime.shutdown();
}

}  // namespace
}  // namespace opening_jobs_test
}  // namespace quorin::desktop
