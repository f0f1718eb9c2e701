// Background video uploads from the controller to moto's S3 server: a video
// imported on one device is sent by the upload thread that the import starts,
// reported to the page, and then streamed by a second device of the same
// vault, which has no local copy. (Resuming a multipart upload after the
// process was killed is the core's media_moto_test.)
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/controller/controller.hpp"
#include "platform/in_memory_keychain.hpp"
#include "support/controller_test_access.hpp"
#include "support/fake_dialog_host.hpp"
#include "support/fake_editor_client.hpp"
#include "support/media_fixtures.hpp"
#include "support/moto_bucket_test.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace media_uploads_moto_test {
namespace {

// One device: its own data folder, controller and page, the shared vault open.
struct Device {
  Device(const core::NotebookVault& vault, const core::VaultKey& key, core::sync::S3SyncConfig config,
         const std::string& secret) {
    HostDeps deps;
    deps.app_root = folder.path();
    auto secrets = std::make_shared<platform::InMemoryS3SecretStore>();
    EXPECT_TRUE(secrets->save_secret(vault.id, secret));
    deps.s3_secret_store = secrets;
    deps.editor = editor;
    deps.dialogs = std::make_shared<quorin::testing::FakeDialogHost>();
    controller = AppController::create(std::move(deps), true, runtime);
    controller->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key, std::nullopt);
    EXPECT_TRUE(quorin::testing::ControllerTestAccess(*controller)
                    .set_sync_state(core::sync::VaultSyncSettings{vault.id, std::move(config), std::nullopt}));
  }
  ~Device() {
    controller->shutdown();
    runtime.shutdown();
  }

  quorin::testing::TempDir folder;
  Runtime runtime{2, 2};
  std::shared_ptr<quorin::testing::FakeEditorClient> editor = std::make_shared<quorin::testing::FakeEditorClient>();
  std::shared_ptr<AppController> controller;
};

class MediaUploadsMotoTest : public quorin::testing::MotoBucketTest {};

TEST_F(MediaUploadsMotoTest, AnImportedVideoUploadsAndAnotherDeviceStreamsIt) {
  const core::VaultKey key = *core::VaultKey::generate();
  const auto vault =
      core::NotebookVault::create(core::as_bytes(R"({"notes":[],"sort":"updated"})"), key,
                                  "legal winner thank year wave sausage worth useful legal winner thank yellow");
  ASSERT_TRUE(vault);
  Device first(*vault, key, server_->config(bucket_), server_->secret_access_key());
  Device second(*vault, key, server_->config(bucket_), server_->secret_access_key());

  // A file with an MP4 box header and 3 MiB of content: encrypted, then sent.
  core::Bytes video = core::testing::video_bytes(3u << 20);
  std::memcpy(video.data() + 4, "ftyp", 4);
  const auto path = first.folder / "clip.mp4";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(video.data()), std::streamsize(video.size()));
  auto [ingest, cancel] = first.controller->media_runtime().new_ingest_token();
  auto info = first.controller->ingest_video_path(path, 1, cancel);
  ASSERT_TRUE(info) << info.error();

  const auto uploaded = first.editor->wait_for_media_event("uploaded", 0, std::chrono::seconds(120));
  ASSERT_FALSE(uploaded.is_null()) << "the import's kick started an upload";
  EXPECT_EQ(uploaded["id"], info->id);
  EXPECT_FALSE(first.editor->wait_for_media_event("upload").is_null()) << "progress was reported";
  EXPECT_EQ(first.controller->media_status({info->id}).front().state, "local") << "here and uploaded";

  // The second device has no copy: it finds the video in the bucket and reads it from there.
  const auto remote = second.controller->media_status({info->id});
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote.front().state, "remote");
  const auto id = *core::MediaId::parse(info->id);
  auto slice = second.controller->read_media(id, (1u << 20) - 2, (1u << 20) + 1);
  ASSERT_TRUE(slice) << media_error_text(slice.error());
  EXPECT_TRUE(std::equal(slice->data.span().begin(), slice->data.span().end(), video.begin() + (1u << 20) - 2));
  EXPECT_EQ(slice->total, video.size());
}

}  // namespace
}  // namespace media_uploads_moto_test
}  // namespace quorin::desktop
