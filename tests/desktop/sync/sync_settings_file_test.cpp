/*
 * Exercises saving the sync settings at two levels: the bare atomic file writer, and the sync
 * driver of a real controller. The first test checks the bytes, the permissions and a refused
 * write in a temporary folder. The fixture hands the controller an in-memory secret store that the
 * test also holds, so the settings file, the settings in use and the stored secrets can be
 * compared after each save. The second test depends on its order: a good save, a blocked one, the
 * old file put back, then the blocked save repeated.
 */
#include "desktop/sync/sync_settings_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/controller/controller.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "platform/in_memory_keychain.hpp"
#include "support/fake_editor_client.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace sync_settings_file_test {
namespace {

core::sync::VaultSyncSettings settings_for(const core::Uuid& vault, std::string bucket) {
  core::sync::VaultSyncSettings settings;
  settings.vault_id = vault;
  settings.config.endpoint = "https://s3.example.com";
  settings.config.bucket = std::move(bucket);
  settings.config.access_key_id = "AK";
  return settings;
}

// Binary mode keeps the bytes as stored, so comparisons are exact. A file that cannot be opened
// reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes `path` impossible to replace by a rename: a folder that is not empty.
void block(const std::filesystem::path& path) {
  // A plain file at this path would make create_directories fail, so it goes first; a missing path
  // is no error here.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "occupied");
}

TEST(SyncSettingsFileTest, WritesTheFileWholeOrNotAtAll) {
  quorin::testing::TempDir dir;
  const auto settings = settings_for(*core::Uuid::new_v4(), "b");
  // The folder "made" does not exist yet, so the save has to create it.
  const auto path = dir.path() / "made" / "sync-settings.json";
  ASSERT_TRUE(save_sync_settings_atomic(path, settings));
  EXPECT_EQ(read_text(path), core::sync::to_compact_json(settings).view());
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The result has two layers: the outer one is empty if decoding failed, the inner one if it
  // yielded no settings.
  auto back = core::sync::VaultSyncSettings::decode_stored(core::as_bytes(read_text(path)));
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, settings);

  // A target that cannot be replaced: the caller gets the text, the old state stays.
  const auto blocked = dir.path() / "blocked.json";
  block(blocked);
  auto failed = save_sync_settings_atomic(blocked, settings);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not save sync settings: ")) << failed.error();
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "occupied"));
  // The scan is not recursive, but the blocked target lies directly in this folder, so a temporary
  // file left beside it would show up.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

class PersistSyncStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    secrets_ = std::make_shared<platform::InMemoryS3SecretStore>();
    HostDeps deps;
    deps.app_root = dir_.path();
    deps.editor = std::make_shared<quorin::testing::FakeEditorClient>();
    deps.s3_secret_store = secrets_;
    controller_ = AppController::create(std::move(deps), false, runtime_);
  }
  // Runs before the members are destroyed, so the runtime stops while the controller still exists.
  void TearDown() override { runtime_.shutdown(); }

  quorin::testing::TempDir dir_;
  Runtime runtime_{1, 1};
  std::shared_ptr<platform::InMemoryS3SecretStore> secrets_;
  std::shared_ptr<AppController> controller_;
  // Must stay declared before vault_, whose initialiser uses it.
  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_ = *core::NotebookVault::new_without_recovery_backup(core::as_bytes("{}"), key_);
};

TEST_F(PersistSyncStateTest, OldSecretGoesOnlyAfterTheNewFileIsWritten) {
  const auto old_settings = settings_for(vault_.id, "old-bucket");
  ASSERT_TRUE(secrets_->save_secret(vault_.id, "old-secret"));
  controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, old_settings);
  ASSERT_TRUE(sync_driver(*controller_).persist_sync_state(old_settings));
  const std::string file_before = read_text(controller_->paths().sync_settings_path());

  const core::Uuid joined = *core::Uuid::new_v4();
  ASSERT_TRUE(secrets_->save_secret(joined, "new-secret"));
  const auto new_settings = settings_for(joined, "new-bucket");

  // The write fails: the settings in use, the file and the old secret all stay.
  const auto path = controller_->paths().sync_settings_path();
  // The good file is moved aside because block() would delete it.
  const auto kept = dir_.path() / "kept.json";
  std::filesystem::rename(path, kept);
  block(path);
  auto failed = sync_driver(*controller_).persist_sync_state(new_settings);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not save sync settings: ")) << failed.error();
  EXPECT_EQ(controller_->current_sync_settings(), old_settings);
  // Sync counts as configured here because the settings kept in use still name the open vault.
  EXPECT_TRUE(controller_->menu_enable_state().sync_configured);
  ASSERT_TRUE(secrets_->load_secret(vault_.id));
  EXPECT_EQ(secrets_->load_secret(vault_.id)->view(), "old-secret");
  // The blocking folder is not empty, so it takes remove_all to clear the path for the rename.
  std::filesystem::remove_all(path);
  std::filesystem::rename(kept, path);
  EXPECT_EQ(read_text(path), file_before);

  // The write succeeds: the new settings are in use and the old vault's secret is gone.
  ASSERT_TRUE(sync_driver(*controller_).persist_sync_state(new_settings));
  EXPECT_EQ(controller_->current_sync_settings(), new_settings);
  EXPECT_EQ(read_text(path), core::sync::to_compact_json(new_settings).view());
  EXPECT_FALSE(secrets_->load_secret(vault_.id));
  ASSERT_TRUE(secrets_->load_secret(joined));
  EXPECT_EQ(secrets_->load_secret(joined)->view(), "new-secret");
  // Settings of another vault than the open one: sync is not configured for it.
  EXPECT_FALSE(controller_->menu_enable_state().sync_configured);

  // New settings of the same vault keep its secret.
  ASSERT_TRUE(sync_driver(*controller_).persist_sync_state(settings_for(joined, "renamed-bucket")));
  // Only the bucket changed and the vault id is the same, so a save that dropped the previous
  // secret regardless of the id would fail here.
  EXPECT_TRUE(secrets_->load_secret(joined));
}

}  // namespace
}  // namespace sync_settings_file_test
}  // namespace quorin::desktop
