// The controller's hooks for the self-test's video check, on the sample clip
// stored in the program: the upload pass run on the caller's thread, the
// eviction of every uploaded local copy, and switching sync on and off.
#include <gtest/gtest.h>

#include "core/media_id.hpp"
#include "core/s3/self_test_s3_transport.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/media/media_runtime.hpp"
#include "desktop/self_test/sample_video.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace self_test_media_hooks_test {
namespace {

using core::s3::SelfTestS3Transport;
using quorin::testing::VaultFlowTest;

class SelfTestMediaHooksTest : public VaultFlowTest {
 protected:
  void SetUp() override {
    adjust_deps_ = [this](HostDeps& deps) {
      deps.s3_transport = bucket_;
      secrets_ = deps.s3_secret_store;
    };
    VaultFlowTest::SetUp();
    vault_ = write_vault(key_, R"({"notes":[],"sort":"updated"})");
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, std::nullopt);
  }

  // The sample clip imported as a video note; its id.
  std::string import_sample() {
    const auto path = folder_.path() / "Sample clip.mp4";
    const auto clip = self_test::sample_video();
    EXPECT_TRUE(platform::write_atomic(path, clip, false));
    auto [token, cancel] = media_runtime(*controller_).state().new_ingest_token();
    auto info = media_runtime(*controller_).ingest_video_path(path, token, cancel);
    media_runtime(*controller_).state().finish_ingest(token);
    EXPECT_TRUE(info) << info.error();
    if (!info) return "";
    EXPECT_EQ(info->mime, "video/mp4");
    EXPECT_EQ(info->size, clip.size());
    return info->id;
  }

  std::string state_of(const std::string& id) {
    auto statuses = media_runtime(*controller_).media_status({id});
    return statuses.empty() ? "" : statuses.front().state;
  }

  core::sync::VaultSyncSettings mock_bucket_settings() {
    return {vault_.id, SelfTestS3Transport::s3_config(), std::nullopt};
  }

  std::shared_ptr<SelfTestS3Transport> bucket_ = std::make_shared<SelfTestS3Transport>();
  std::shared_ptr<platform::S3SecretStore> secrets_;
  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_;
};

TEST_F(SelfTestMediaHooksTest, UploadEvictAndStreamBackTheSampleClip) {
  const std::string id = import_sample();
  ASSERT_FALSE(id.empty());
  const auto local = folder_.path() / "media" / vault_.id.lower() / (id + ".quorinmedia");
  const std::string stored = quorin::testing::file_text(local);
  ASSERT_NE(stored, "<missing>");
  EXPECT_EQ(state_of(id), "local");

  // Without a bucket nothing leaves and nothing is removed.
  EXPECT_EQ(media_runtime(*controller_).upload_media_now_for_self_test(),
            std::unexpected(std::string("Video upload did not finish.")));
  EXPECT_EQ(media_runtime(*controller_).evict_media_for_self_test(), 0u);
  EXPECT_EQ(state_of(id), "local");

  ASSERT_TRUE(secrets_->save_secret(vault_.id, SelfTestS3Transport::kSecretAccessKey));
  ASSERT_TRUE(sync_driver(*controller_).set_sync_state_for_self_test(mock_bucket_settings()));
  EXPECT_TRUE(std::filesystem::exists(paths().sync_settings_path()));
  ASSERT_TRUE(media_runtime(*controller_).upload_media_now_for_self_test());
  {
    const std::string key = "notes-root/quorin-v1/" + vault_.id.lower() + "/media/" + id + ".quorinmedia";
    std::lock_guard lock(bucket_->objects_mutex);
    auto object = bucket_->objects.find(key);
    ASSERT_NE(object, bucket_->objects.end()) << key;
    EXPECT_EQ(std::string(object->second.begin(), object->second.end()), stored);
  }

  EXPECT_EQ(media_runtime(*controller_).evict_media_for_self_test(), 1u);
  EXPECT_FALSE(std::filesystem::exists(local));
  EXPECT_EQ(state_of(id), "remote");
  // The decrypted export now reads the bucket and gives back the clip.
  const auto target = folder_.path() / "exported-video";
  ASSERT_TRUE(media_runtime(*controller_).export_media(*core::MediaId::parse(id), target));
  const auto clip = self_test::sample_video();
  EXPECT_EQ(quorin::testing::file_text(target), std::string(clip.begin(), clip.end()));
  EXPECT_EQ(media_runtime(*controller_).evict_media_for_self_test(), 0u) << "nothing local is left";
}

TEST_F(SelfTestMediaHooksTest, SyncSwitchesOnAndOffAndAFailedWriteChangesNothing) {
  ASSERT_TRUE(sync_driver(*controller_).set_sync_state_for_self_test(mock_bucket_settings()));
  ASSERT_TRUE(controller_->current_sync_settings());
  EXPECT_EQ(controller_->current_sync_settings()->vault_id, vault_.id);

  ASSERT_TRUE(sync_driver(*controller_).set_sync_state_for_self_test(std::nullopt));
  EXPECT_FALSE(controller_->current_sync_settings());
  EXPECT_FALSE(std::filesystem::exists(paths().sync_settings_path()));
  ASSERT_TRUE(sync_driver(*controller_).set_sync_state_for_self_test(std::nullopt))
      << "no file to remove is no failure";

  // A folder where the file belongs: the write fails and sync stays off.
  std::filesystem::create_directories(paths().sync_settings_path() / "blocker");
  auto failed = sync_driver(*controller_).set_sync_state_for_self_test(mock_bucket_settings());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not save sync settings: ")) << failed.error();
  EXPECT_FALSE(controller_->current_sync_settings());
}

}  // namespace
}  // namespace self_test_media_hooks_test
}  // namespace quorin::desktop
