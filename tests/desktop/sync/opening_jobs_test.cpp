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

TEST(LaunchSyncTest, ANeverSyncedVaultTakesTheBucketsNotesFirst) {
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
    auto synced = run_task(runtime, device.controller().run_launch_sync(device.settings(), vault, key));
    ASSERT_TRUE(synced);
    ASSERT_TRUE(*synced);
    ASSERT_EQ((*synced)->notes.size(), 2u);
    EXPECT_EQ((*synced)->notes[1].title, "B from the other device");
    EXPECT_TRUE((*synced)->sync);

    // A run that cannot reach the bucket gives its notebook states when it has them, else nothing.
    device.gate().set_unreachable(true);
    auto unreachable = run_task(runtime, device.controller().run_launch_sync(device.settings(), vault, key));
    ASSERT_TRUE(unreachable);
    EXPECT_FALSE(*unreachable);
  }
  runtime.shutdown();
}

}  // namespace
}  // namespace opening_jobs_test
}  // namespace quorin::desktop
