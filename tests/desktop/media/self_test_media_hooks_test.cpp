// The controller's hooks for the self-test's video check, on the sample clip
// stored in the program: the upload pass run on the caller's thread, the
// eviction of every uploaded local copy, and switching sync on and off.
#include <gtest/gtest.h>

#include "core/media/mp4_boxes.hpp"
#include "core/media_id.hpp"
#include "core/s3/self_test_s3_transport.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/media/media_runtime.hpp"
#include "desktop/self_test/sample_video.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "support/gst_video.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace self_test_media_hooks_test {
namespace {

using core::s3::SelfTestS3Transport;
using quorin::testing::VaultFlowTest;

// The fixture gives the controller a bucket the tests can look into and opens an empty Main vault,
// so no test needs a network. Tests then go through a fixed order: import, save the secret, switch
// sync on, upload, evict. Uploading without a bucket fails, and evicting before an upload removes
// nothing.
class SelfTestMediaHooksTest : public VaultFlowTest {
 protected:
  void SetUp() override {
    // The hook is assigned before the base SetUp so that it is in place when the dependencies are
    // built. It also keeps the controller's own secret store, so a secret saved by a test is one
    // the controller can find.
    adjust_deps_ = [this](HostDeps& deps) {
      deps.s3_transport = bucket_;
      secrets_ = deps.s3_secret_store;
    };
    VaultFlowTest::SetUp();
    // Kept as a member because the vault's id is part of the local media folder, the bucket key
    // and the sync settings.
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
    // Called before the result is checked, so a failed import ends its token too.
    media_runtime(*controller_).state().finish_ingest(token);
    // EXPECT rather than ASSERT, because ASSERT can only return from a void function. A failure
    // comes back as an empty id, which the caller has to check.
    EXPECT_TRUE(info) << info.error();
    if (!info) return "";
    EXPECT_EQ(info->mime, "video/mp4");
    EXPECT_EQ(info->size, clip.size());
    return info->id;
  }

  // Gives an empty string when no status comes back, which matches neither "local" nor "remote".
  std::string state_of(const std::string& id) {
    auto statuses = media_runtime(*controller_).media_status({id});
    return statuses.empty() ? "" : statuses.front().state;
  }

  core::sync::VaultSyncSettings mock_bucket_settings() {
    return {vault_.id, SelfTestS3Transport::s3_config(), std::nullopt};
  }

  // Created with the fixture, so it already exists when SetUp hands it over. The controller shares
  // this same object, and that is why a test can read the uploaded objects directly.
  std::shared_ptr<SelfTestS3Transport> bucket_ = std::make_shared<SelfTestS3Transport>();
  std::shared_ptr<platform::S3SecretStore> secrets_;
  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_;
};

TEST_F(SelfTestMediaHooksTest, UploadEvictAndStreamBackTheSampleClip) {
  const std::string id = import_sample();
  ASSERT_FALSE(id.empty());
  const auto local = folder_.path() / "media" / vault_.id.lower() / (id + ".quorinmedia");
  // Read now because the eviction below deletes the file. The bucket object is compared with these
  // stored bytes, not with the clip, so the upload must send the file unchanged.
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
  // Switching sync on writes the settings file as well as changing the state in memory.
  EXPECT_TRUE(std::filesystem::exists(paths().sync_settings_path()));
  ASSERT_TRUE(media_runtime(*controller_).upload_media_now_for_self_test());
  {
    const std::string key = "notes-root/quorin-v1/" + vault_.id.lower() + "/media/" + id + ".quorinmedia";
    // The lock covers both the lookup and the comparison, and the block releases it before the
    // export turns to the bucket again.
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
  // A count of 1 here would mean that the export had put a local copy back.
  EXPECT_EQ(media_runtime(*controller_).evict_media_for_self_test(), 0u) << "nothing local is left";
}

// A video whose index follows its media data, streamed from the bucket by a
// device without its file (as a second device does): the player is served
// the same bytes with the index in front, while its export stays the file.
TEST_F(SelfTestMediaHooksTest, AStreamedVideoWithItsIndexLastIsServedWithTheIndexInFront) {
  const auto source = quorin::testing::make_video(folder_.path(), "camera.mp4");
  const std::string original = quorin::testing::file_text(source);
  auto [token, cancel] = media_runtime(*controller_).state().new_ingest_token();
  auto info = media_runtime(*controller_).ingest_video_path(source, token, cancel);
  media_runtime(*controller_).state().finish_ingest(token);
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(secrets_->save_secret(vault_.id, SelfTestS3Transport::kSecretAccessKey));
  ASSERT_TRUE(sync_driver(*controller_).set_sync_state_for_self_test(mock_bucket_settings()));
  ASSERT_TRUE(media_runtime(*controller_).upload_media_now_for_self_test());
  EXPECT_EQ(media_runtime(*controller_).evict_media_for_self_test(), 1u);
  ASSERT_EQ(state_of(info->id), "remote");

  const auto id = *core::MediaId::parse(info->id);
  std::string served;
  while (served.size() < original.size()) {
    // One read may return less than the rest of the file, so each round continues at the number of
    // bytes already received.
    auto slice = media_runtime(*controller_).read_served(id, served.size(), std::nullopt);
    ASSERT_TRUE(slice) << media_error_text(slice.error());
    // An empty slice would leave the offset where it is and the loop would never end.
    ASSERT_FALSE(slice->data.empty());
    // Moving the index changes the order of the bytes but not their number.
    EXPECT_EQ(slice->total, original.size());
    served += slice->data.view();
  }
  const auto types = [](const std::string& file) {
    auto boxes = core::read_mp4_boxes(
        [&file](std::uint64_t offset, std::size_t length) -> core::CoreResult<core::Bytes> {
          // substr shortens a read that runs past the end of the file instead of failing.
          const std::string piece = file.substr(static_cast<std::size_t>(offset), length);
          return core::Bytes(piece.begin(), piece.end());
        },
        file.size());
    std::string out;
    // The type is four characters with no terminator to rely on, hence the explicit length.
    // Unreadable boxes give an empty string, which fails both comparisons below.
    for (const auto& box : boxes.value_or(std::vector<core::Mp4Box>{})) out += std::string(box.type.data(), 4) + " ";
    return out;
  };
  EXPECT_EQ(types(original), "ftyp free mdat moov ");
  EXPECT_EQ(types(served), "ftyp free moov mdat ");
  // The media data itself is the file's, byte for byte, only later in the view.
  const auto media_at = original.find("mdat") - 4;
  // The search starts at the index so that it finds the media box behind it. Four bytes are taken
  // off because a box begins with its size, ahead of its type.
  const auto moved_media_at = served.find("mdat", served.find("moov")) - 4;
  // The media box is last in the served view, so the rest of that view is its whole length. If it
  // is 1000 bytes long, 1000 bytes are also taken from the original, which stops just before the
  // index there.
  EXPECT_EQ(served.substr(moved_media_at, served.size() - moved_media_at),
            original.substr(media_at, served.size() - moved_media_at));
  const auto target = folder_.path() / "exported.mp4";
  ASSERT_TRUE(media_runtime(*controller_).export_media(id, target));
  EXPECT_EQ(quorin::testing::file_text(target), original) << "the export is the file as imported";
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
  // Only the fixed start is compared, as the text after it can differ.
  EXPECT_TRUE(failed.error().starts_with("Could not save sync settings: ")) << failed.error();
  // The settings in memory must not run ahead of the file: after a failed write the controller
  // still reports no sync.
  EXPECT_FALSE(controller_->current_sync_settings());
}

}  // namespace
}  // namespace self_test_media_hooks_test
}  // namespace quorin::desktop
