// Media uploads and ranged reads against moto's S3 server (request
// authentication on): a multipart upload whose process is killed after its
// second part and resumed from the bucket's own list of parts, single
// uploads, and the answers moto gives for uploads it no longer knows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "core/media/media_constants.hpp"
#include "core/media/media_upload.hpp"
#include "core/media/remote_media_source.hpp"
#include "core/s3/default_s3_transport.hpp"
#include "core/s3/s3_sync_backend.hpp"
#include "support/killed_child.hpp"
#include "support/media_fixtures.hpp"
#include "support/moto_bucket_test.hpp"
#include "support/recording_s3_transport.hpp"
#include "support/temp_dir.hpp"

namespace quorin::core::s3 {
namespace media_moto_test {
namespace {

using Kind = CoreError::Kind;

constexpr std::uint64_t kMiB = 1'048'576;

// Moto takes well under a second over a part of several megabytes, and more
// than the usual minute on a loaded machine; these tests are not about
// time-outs.
std::shared_ptr<DefaultS3Transport> patient_transport() {
  return std::make_shared<DefaultS3Transport>(S3TransportTimeouts{std::chrono::minutes(5), std::chrono::minutes(5)});
}

using RecordingTransport = quorin::testing::RecordingS3Transport;

class MediaMotoTest : public quorin::testing::MotoBucketTest {
 protected:
  void SetUp() override {
    MotoBucketTest::SetUp();
    if (HasFatalFailure()) return;
    auto store = MediaStore::open(dir_.path() / "media", vault_);
    ASSERT_TRUE(store) << store.error().debug();
    store_ = *store;
  }

  S3SyncBackend backend(std::shared_ptr<S3HttpTransport> transport) const {
    return S3SyncBackend(server_->config(bucket_), SecretString(server_->secret_access_key()), vault_,
                         std::move(transport));
  }

  // Encrypts `video` into the store as a new video.
  MediaId ingest(const Bytes& video) {
    const MediaId id = *MediaId::generate();
    const auto input = dir_.path() / "input.mp4";
    platform_put(input, video);
    auto size = store_->ingest_file(input, key(id), id, {"video/mp4", "clip.mp4"}, nullptr);
    EXPECT_TRUE(size) << size.error().debug();
    return id;
  }
  MediaKey key(const MediaId& id) const { return MediaKey::derive_raw(core::testing::kTestVaultKey, vault_, id); }

  static void platform_put(const std::filesystem::path& path, const Bytes& bytes) {
    auto file = create_private_file(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(write_all(file->get(), bytes));
  }

  ::quorin::testing::TempDir dir_{"quorin-media-moto"};
  Uuid vault_ = *Uuid::new_v4();
  std::shared_ptr<MediaStore> store_;
};

// The child uploads until its second part is recorded, tells the parent, and
// waits to be killed; anything else it reports with another byte.
[[noreturn]] void upload_until_killed(const std::filesystem::path& media_folder, const Uuid& vault, const MediaId& id,
                                      S3SyncBackend backend, int report) {
  auto store = MediaStore::open(media_folder, vault);
  if (!store) ::_exit(2);
  std::atomic<bool> stop{false};
  auto uploaded = upload_media(**store, backend, id, stop, [&](std::uint64_t done, std::uint64_t) {
    if (done == 2 * kUploadPartSize) {
      (void)::write(report, "P", 1);
      for (;;) ::pause();
    }
  });
  (void)::write(report, uploaded ? "D" : "E", 1);
  ::_exit(1);
}

TEST_F(MediaMotoTest, AMultipartUploadKilledAfterItsSecondPartResumesAndReadsBackByRange) {
  const Bytes video = core::testing::video_bytes(40 * kMiB, 40);
  const MediaId id = ingest(video);
  const std::uint64_t file_size = store_->entry(id)->size;
  ASSERT_EQ(file_size, kMediaHeaderSize + 40 * kMiB + 40 * 16);

  // 1. A child process uploads and receives SIGKILL once part 2 is stored.
  const auto child = quorin::testing::kill_child_when_reported([&](int report) {
    upload_until_killed(dir_.path() / "media", vault_, id, backend(patient_transport()), report);
  });
  ASSERT_EQ(child.report, 'P') << "the child reported '" << child.report << "'";
  ASSERT_TRUE(child.killed);

  // 2. The killed run left its upload recorded with two parts.
  store_ = *MediaStore::open(dir_.path() / "media", vault_);
  auto pending = store_->entry(id)->upload;
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->parts.size(), 2u);
  EXPECT_EQ(store_->pending_uploads(), std::vector<MediaId>{id});

  // 3. Resumed: one listing, part 3 only, then the completion.
  auto recording = std::make_shared<RecordingTransport>(patient_transport());
  S3SyncBackend resumed = backend(recording);
  std::vector<std::uint64_t> progress;
  std::atomic<bool> stop{false};
  auto uploaded = upload_media(*store_, resumed, id, stop, [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(total, file_size);
    progress.push_back(done);
  });
  ASSERT_TRUE(uploaded) << uploaded.error().debug();
  EXPECT_EQ(recording->take(),
            (std::vector<std::string>{"HEAD  -> 404", "GET uploadId=" + pending->upload_id + " -> 200",
                                      "PUT partNumber=3&uploadId=" + pending->upload_id + " -> 200",
                                      "POST uploadId=" + pending->upload_id + " -> 200"}));
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{kUploadPartSize, 2 * kUploadPartSize, file_size}));
  EXPECT_TRUE(store_->entry(id)->uploaded);
  EXPECT_FALSE(store_->entry(id)->upload);
  EXPECT_EQ(*resumed.media_head(id), file_size);
  recording->take();

  // 4. With the local copy gone, ranged reads (206) give back the video.
  ASSERT_EQ(*store_->evict(0, {}), std::vector<MediaId>{id});
  RemoteMediaSource source(resumed, id);
  auto reader = MediaReader::from_source(source, key(id), id);
  ASSERT_TRUE(reader) << reader.error().debug();
  EXPECT_EQ(reader->header().plaintext_length, video.size());
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
  };
  // Part 1 ends inside the 16th chunk; the video's last chunk is in part 3.
  const Case kCases[] = {{0, 100}, {16 * kMiB - 2000, 4000}, {20 * kMiB + 3, 4 * kMiB}, {40 * kMiB - 10, 10}};
  for (const auto& c : kCases) {
    auto got = core::testing::read_video_range(*reader, source, c.offset, c.length);
    ASSERT_TRUE(got) << c.offset << ": " << got.error().debug();
    EXPECT_TRUE(got->size() == c.length &&
                std::equal(got->begin(), got->end(), video.begin() + static_cast<std::ptrdiff_t>(c.offset)))
        << c.offset;
  }
  const auto reads = recording->take();
  EXPECT_EQ(reads.size(), 1 + std::size(kCases));  // the header, then one request per range
  for (const auto& exchange : reads) EXPECT_EQ(exchange, "GET  -> 206");
}

TEST_F(MediaMotoTest, SmallVideosGoInOneRequestAndAreFoundAgain) {
  const Bytes video = core::testing::video_bytes(3 * kMiB + 5, 3);
  const MediaId id = ingest(video);
  auto recording = std::make_shared<RecordingTransport>(patient_transport());
  S3SyncBackend client = backend(recording);
  std::atomic<bool> stop{false};
  ASSERT_TRUE(upload_media(*store_, client, id, stop, nullptr));
  EXPECT_EQ(recording->take(), (std::vector<std::string>{"HEAD  -> 404", "PUT  -> 200"}));

  // A second put of the same name leaves the object as it is.
  ASSERT_TRUE(client.media_put(id, to_bytes("other bytes")));
  EXPECT_EQ(*client.media_head(id), store_->entry(id)->size);

  // A lost index: the store lists the file again, and the upload finds the
  // object complete in the bucket without sending it.
  std::filesystem::remove(dir_.path() / "media" / vault_.lower() / "media-index.json");
  store_ = *MediaStore::open(dir_.path() / "media", vault_);
  EXPECT_EQ(store_->pending_uploads(), std::vector<MediaId>{id});
  recording->take();
  ASSERT_TRUE(upload_media(*store_, client, id, stop, nullptr));
  EXPECT_EQ(recording->take(), std::vector<std::string>{"HEAD  -> 200"});
  EXPECT_TRUE(store_->entry(id)->uploaded);

  auto missing = client.media_read_range(*MediaId::generate(), 0, 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::SyncUnavailable);
  EXPECT_EQ(*client.media_head(*MediaId::generate()), std::nullopt);
}

TEST_F(MediaMotoTest, AnUploadTheBucketNoLongerKnows) {
  S3SyncBackend client = backend(patient_transport());
  const MediaId id = *MediaId::generate();
  auto upload_id = client.media_create_upload(id);
  ASSERT_TRUE(upload_id) << upload_id.error().debug();
  auto etag = client.media_upload_part(id, *upload_id, 1, to_bytes("part one"));
  ASSERT_TRUE(etag) << etag.error().debug();
  auto listed = client.media_list_parts(id, *upload_id);
  ASSERT_TRUE(listed && *listed);
  EXPECT_EQ(**listed, (std::vector<UploadedPart>{{1, *etag, 8}}));

  ASSERT_TRUE(client.media_abort_upload(id, *upload_id));
  auto forgotten = client.media_list_parts(id, *upload_id);
  ASSERT_TRUE(forgotten) << forgotten.error().debug();
  EXPECT_FALSE(*forgotten);
  EXPECT_TRUE(client.media_abort_upload(id, *upload_id));  // 404 counts as done
}

}  // namespace
}  // namespace media_moto_test
}  // namespace quorin::core::s3
