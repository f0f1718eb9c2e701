// Background video uploads from the controller to moto's S3 server: a video
// imported on one device is sent by the upload thread that the import starts,
// reported to the page, and then streamed by a second device of the same
// vault, which has no local copy. A program killed in the middle of an
// upload: the next program on the same data folder resumes it from its sync
// cycle without sending a finished part again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/media/media_constants.hpp"
#include "core/s3/default_s3_transport.hpp"
#include "core/s3/s3_sync_backend.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/media/media_runtime.hpp"
#include "support/controller_test_access.hpp"
#include "support/fake_dialog_host.hpp"
#include "support/fake_editor_client.hpp"
#include "support/killed_child.hpp"
#include "support/media_fixtures.hpp"
#include "support/moto_bucket_test.hpp"
#include "support/recording_s3_transport.hpp"
#include "support/run_task.hpp"
#include "support/sync_test_device.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace media_uploads_moto_test {
namespace {

// One device: its own data folder (or `root`, one that another program
// used), controller and page, the shared vault open; `transport` carries its
// requests to the bucket when given.
struct Device {
  Device(const core::NotebookVault& vault, const core::VaultKey& key, core::sync::S3SyncConfig config,
         const std::string& secret, const std::filesystem::path& root = {},
         std::shared_ptr<core::s3::S3HttpTransport> transport = nullptr) {
    HostDeps deps;
    deps.app_root = root.empty() ? folder.path() : root;
    deps.s3_transport = std::move(transport);
    EXPECT_TRUE(secrets->save_secret(vault.id, secret));
    deps.s3_secret_store = secrets;
    deps.editor = editor;
    deps.dialogs = dialogs;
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
  std::shared_ptr<quorin::testing::CountingSecretStore> secrets =
      std::make_shared<quorin::testing::CountingSecretStore>();
  Runtime runtime{2, 2};
  std::shared_ptr<quorin::testing::FakeEditorClient> editor = std::make_shared<quorin::testing::FakeEditorClient>();
  std::shared_ptr<quorin::testing::FakeDialogHost> dialogs = std::make_shared<quorin::testing::FakeDialogHost>();
  std::shared_ptr<AppController> controller;
};

// The usage card of what the vault's folder in the bucket holds now, its time left out.
nlohmann::json bucket_usage_card(const quorin::testing::MotoServer& server, const std::string& bucket,
                                 const core::Uuid& vault_id, std::int64_t* blobs = nullptr) {
  core::s3::S3SyncBackend backend(server.config(bucket), core::SecretString(server.secret_access_key()), vault_id,
                                  std::make_shared<core::s3::DefaultS3Transport>());
  auto usage = backend.compute_usage(server.config(bucket).soft_quota_bytes);
  if (!usage) return nullptr;
  if (blobs) *blobs = usage->blob_count;
  nlohmann::json card = nlohmann::json::parse(to_compact_json(UsageViewDto::from_bucket_usage(*usage)).view());
  card.erase("measuredAt");
  return card;
}

core::CoreResult<core::NotebookVault> empty_vault(const core::VaultKey& key) {
  return core::NotebookVault::create(core::as_bytes(R"({"notes":[],"sort":"updated"})"), key,
                                     "legal winner thank year wave sausage worth useful legal winner thank yellow");
}

class MediaUploadsMotoTest : public quorin::testing::MotoBucketTest {};

TEST_F(MediaUploadsMotoTest, AnImportedVideoUploadsAndAnotherDeviceStreamsIt) {
  const core::VaultKey key = *core::VaultKey::generate();
  const auto vault = empty_vault(key);
  ASSERT_TRUE(vault);
  Device first(*vault, key, server_->config(bucket_), server_->secret_access_key());
  Device second(*vault, key, server_->config(bucket_), server_->secret_access_key());

  // A whole MP4's boxes around 3 MiB of content: encrypted, then sent.
  core::Bytes video = core::testing::video_bytes(3u << 20);
  core::testing::shape_as_mp4(video);
  const auto path = first.folder / "clip.mp4";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(video.data()), std::streamsize(video.size()));
  auto [ingest, cancel] = media_runtime(*first.controller).state().new_ingest_token();
  auto info = media_runtime(*first.controller).ingest_video_path(path, 1, cancel);
  ASSERT_TRUE(info) << info.error();

  const auto uploaded = first.editor->wait_for_media_event("uploaded", 0, std::chrono::seconds(120));
  ASSERT_FALSE(uploaded.is_null()) << "the import's kick started an upload";
  EXPECT_EQ(uploaded["id"], info->id);
  EXPECT_FALSE(first.editor->wait_for_media_event("upload").is_null()) << "progress was reported";
  EXPECT_EQ(media_runtime(*first.controller).media_status({info->id}).front().state, "local") << "here and uploaded";
  // The settings window's usage card follows the upload: measured from the
  // bucket, the video among its files.
  std::int64_t blobs = 0;
  EXPECT_TRUE(quorin::testing::eventually([&] {
    nlohmann::json shown = first.dialogs->last_usage_card();
    if (!shown.is_object() || !shown["measuredAt"].is_number()) return false;
    shown.erase("measuredAt");
    return shown == bucket_usage_card(*server_, bucket_, vault->id, &blobs);
  })) << first.dialogs->last_usage_card().dump();
  EXPECT_EQ(blobs, 1);

  // The second device has no copy: it finds the video in the bucket and reads it from there.
  const auto remote = media_runtime(*second.controller).media_status({info->id});
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote.front().state, "remote");
  const auto id = *core::MediaId::parse(info->id);
  auto slice = media_runtime(*second.controller).read_media(id, (1u << 20) - 2, (1u << 20) + 1);
  ASSERT_TRUE(slice) << media_error_text(slice.error());
  EXPECT_TRUE(std::equal(slice->data.span().begin(), slice->data.span().end(), video.begin() + (1u << 20) - 2));
  EXPECT_EQ(slice->total, video.size());

  // Later slices go out through the same bucket client: the keychain is not
  // asked again for each one. Dropping the decrypted chunks makes every read
  // below fetch from the bucket.
  auto& media = media_runtime(*second.controller).state();
  auto fetch = [&](std::uint64_t start) {
    {
      std::lock_guard lock(media.chunk_mutex);
      media.chunks.reset();
    }
    return media_runtime(*second.controller).read_media(id, start, start + 15);
  };
  const int loads = second.secrets->loads.load();
  for (std::uint64_t start : {std::uint64_t{2} << 20, std::uint64_t{5}, std::uint64_t{(1u << 20) + 7}}) {
    auto later = fetch(start);
    ASSERT_TRUE(later) << start << ": " << media_error_text(later.error());
    EXPECT_TRUE(
        std::equal(later->data.span().begin(), later->data.span().end(), video.begin() + std::ptrdiff_t(start)));
  }
  EXPECT_EQ(second.secrets->loads.load(), loads) << "the secret was read again for a slice";

  // A secret saved anew is what the next request signs with.
  ASSERT_TRUE(second.secrets->save_secret(vault->id, "not-the-secret"));
  media.forget_bucket();
  EXPECT_FALSE(fetch(3)) << "a request signed with the replaced secret was accepted";
  ASSERT_TRUE(second.secrets->save_secret(vault->id, server_->secret_access_key()));
  media.forget_bucket();
  EXPECT_TRUE(fetch(3));
}

// Carries requests on until the third part of a multipart upload: then
// tells the test through `report` and holds that request (and with it the
// upload) until the process is killed.
class StopAtThirdPart final : public core::s3::S3HttpTransport {
 public:
  explicit StopAtThirdPart(int report) : report_(report) {}
  core::CoreResult<core::s3::S3HttpResponse> perform(const core::s3::S3HttpRequest& request) override {
    if (request.method == "PUT" && request.url.query.value_or("").starts_with("partNumber=3&")) {
      (void)::write(report_, "P", 1);
      for (;;) ::pause();
    }
    return inner_.perform(request);
  }

 private:
  int report_;
  core::s3::DefaultS3Transport inner_{std::chrono::seconds(300)};
};

// The exchanges of multipart uploads (creating, listing, parts, completing).
std::vector<std::string> upload_exchanges(const std::vector<std::string>& exchanges) {
  std::vector<std::string> out;
  for (const auto& exchange : exchanges) {
    if (exchange.find("upload") != std::string::npos) out.push_back(exchange);
  }
  return out;
}

TEST_F(MediaUploadsMotoTest, AnUploadKilledInTheMiddleResumesFromTheNextProgramsSyncCycle) {
  const core::VaultKey key = *core::VaultKey::generate();
  const auto vault = empty_vault(key);
  ASSERT_TRUE(vault);
  core::sync::S3SyncConfig config = server_->config(bucket_);
  config.notify_url = "off";
  quorin::testing::TempDir data("quorin-media-resume");

  // Three parts: the last one is never sent by the first program.
  core::Bytes video = core::testing::video_bytes(2 * core::kUploadPartSize + (3u << 20), 11);
  core::testing::shape_as_mp4(video);
  const auto path = data / "clip.mp4";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(video.data()), std::streamsize(video.size()));

  // 1. A program imports the video, and its upload thread is killed once two parts are in the bucket.
  const auto child = quorin::testing::kill_child_when_reported([&](int report) {
    Device program(*vault, key, config, server_->secret_access_key(), data.path(),
                   std::make_shared<StopAtThirdPart>(report));
    auto [ingest, cancel] = media_runtime(*program.controller).state().new_ingest_token();
    auto info = media_runtime(*program.controller).ingest_video_path(path, 1, cancel);
    if (info) program.editor->wait_for_media_event("uploaded", 0, std::chrono::seconds(300));
    (void)::write(report, info ? "D" : "E", 1);
    ::_exit(1);
  });
  ASSERT_EQ(child.report, 'P') << "the child reported '" << child.report << "'";
  ASSERT_TRUE(child.killed);

  // 2. The next program on that folder: its sync cycle's end resumes the upload.
  auto recording = std::make_shared<quorin::testing::RecordingS3Transport>(
      std::make_shared<core::s3::DefaultS3Transport>(std::chrono::seconds(300)));
  std::string id;
  {
    Device program(*vault, key, config, server_->secret_access_key(), data.path(), recording);
    auto store = core::MediaStore::open(data / "media", vault->id);
    ASSERT_TRUE(store);
    const auto pending = (*store)->pending_uploads();
    ASSERT_EQ(pending.size(), 1u);
    id = pending.front().to_hex();
    const auto upload = (*store)->entry(pending.front())->upload;
    ASSERT_TRUE(upload);
    EXPECT_EQ(media_runtime(*program.controller).media_status({id}).front().state, "uploading");

    auto cycle = program.controller->request_sync({});
    ASSERT_TRUE(cycle) << "a publish cycle starts";
    EXPECT_TRUE(quorin::testing::run_task(program.runtime, cycle->join()));
    const auto uploaded = program.editor->wait_for_media_event("uploaded", 0, std::chrono::seconds(300));
    ASSERT_FALSE(uploaded.is_null()) << "the cycle's end resumed the upload";
    EXPECT_EQ(uploaded["id"], id);
    // The bucket's list of parts, the third part, the completion: parts 1 and 2 are not sent again.
    EXPECT_EQ(upload_exchanges(recording->take()),
              (std::vector<std::string>{"GET uploadId=" + upload->upload_id + " -> 200",
                                        "PUT partNumber=3&uploadId=" + upload->upload_id + " -> 200",
                                        "POST uploadId=" + upload->upload_id + " -> 200"}));
    EXPECT_EQ(media_runtime(*program.controller).media_status({id}).front().state, "local");
  }

  // 3. Another device, with no copy, saves the video from the bucket as the original bytes.
  Device other(*vault, key, config, server_->secret_access_key());
  const auto saved = other.folder / "saved.mp4";
  auto exported = media_runtime(*other.controller).export_media(*core::MediaId::parse(id), saved);
  ASSERT_TRUE(exported) << exported.error();
  std::ifstream file(saved, std::ios::binary);
  const std::string read_back((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string original(reinterpret_cast<const char*>(video.data()), video.size());
  EXPECT_TRUE(read_back == original) << "the video reads back byte for byte";
}

}  // namespace
}  // namespace media_uploads_moto_test
}  // namespace quorin::desktop
