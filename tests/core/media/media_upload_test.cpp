/*
 * Drives upload_media against an in-memory bucket and a real MediaStore in a temporary folder, and
 * checks the exact order of bucket calls, the progress reports and the stored bytes. The fixture
 * writes a local file, opens the store and runs the upload; progress goes through a callback that
 * can also raise the stop flag. The store keeps the record of an unfinished upload and the bucket
 * keeps its parts, so a second run has to reconcile the two. Tests arrange a difference between
 * them after a first run, then clear the flag and the call log before resuming. The last tests
 * read objects back through RemoteMediaSource from the same kind of bucket.
 */
#include "core/media/media_upload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/media/media_constants.hpp"
#include "core/media/media_reader.hpp"
#include "core/media/remote_media_source.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace quorin::core {
namespace media_upload_test {
namespace {

namespace fs = std::filesystem;
using quorin::testing::put_file;
using quorin::testing::TempDir;
using testing::test_media_id;
using testing::test_media_key;
using testing::test_vault_id;
using testing::video_bytes;
using Kind = CoreError::Kind;

constexpr std::uint64_t kMiB = 1'048'576;

// A bucket in memory that behaves as the S3 backend promises: create-only
// objects, uploads whose parts can be listed, completion that checks every
// part's tag. It logs each call and can be told to fail or forget.
class MemoryBackend final : public MediaBackend {
 public:
  struct Part {
    std::string etag;
    Bytes bytes;
  };
  struct Upload {
    MediaId id;
    std::map<std::uint32_t, Part> parts;
  };

  std::map<MediaId, Bytes> objects;
  std::map<std::string, Upload> uploads;
  std::vector<std::string> calls;
  // Numbers of the parts that were stored; a part that failed appears in calls but not here.
  std::vector<std::uint32_t> parts_sent;
  // The list given to the latest completion, kept even when that completion fails. A single put
  // leaves it unchanged.
  std::vector<UploadedPart> completed_with;
  std::optional<std::uint32_t> fail_part;  // this part number fails once
  // Unlike fail_part, this stays in force until the test turns it off.
  bool fail_complete = false;
  // Changes applied to the next listing's parts.
  std::function<void(std::vector<UploadedPart>&)> edit_listing;

  CoreResult<std::optional<std::uint64_t>> media_head(const MediaId& id) override {
    calls.push_back("head");
    auto it = objects.find(id);
    // An absent object is a successful answer holding no size, not an error.
    if (it == objects.end()) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(it->second.size());
  }
  CoreResult<Bytes> media_read_range(const MediaId& id, std::uint64_t offset, std::uint64_t length) override {
    calls.push_back("range " + std::to_string(length));
    auto it = objects.find(id);
    if (it == objects.end()) return std::unexpected(Kind::SyncUnavailable);
    const Bytes& object = it->second;
    // Both ends are clamped to the object, so a range running past the end gives a shorter answer:
    // 200 bytes asked where 100 remain returns 100.
    const std::uint64_t from = std::min<std::uint64_t>(offset, object.size());
    const std::uint64_t to = std::min<std::uint64_t>(offset + length, object.size());
    return Bytes(object.begin() + static_cast<std::ptrdiff_t>(from), object.begin() + static_cast<std::ptrdiff_t>(to));
  }
  CoreResult<void> media_put(const MediaId& id, std::span<const std::uint8_t> bytes) override {
    calls.push_back("put");
    // try_emplace leaves an existing object as it was, which makes the put create-only, yet the
    // call still reports success.
    objects.try_emplace(id, bytes.begin(), bytes.end());
    return {};
  }
  CoreResult<std::string> media_create_upload(const MediaId& id) override {
    calls.push_back("create");
    const std::string upload_id = "upload-" + std::to_string(next_upload_++);
    uploads.emplace(upload_id, Upload{id, {}});
    return upload_id;
  }
  CoreResult<std::string> media_upload_part(const MediaId&, const std::string& upload_id, std::uint32_t number,
                                            std::span<const std::uint8_t> bytes) override {
    calls.push_back("part " + std::to_string(number));
    // An empty fail_part equals no number. It is cleared before the error returns, so the next
    // attempt at the same part goes through; the failed attempt stores nothing.
    if (fail_part == number) {
      fail_part.reset();
      return std::unexpected(CoreError::with_text(Kind::Network, "connection reset"));
    }
    auto it = uploads.find(upload_id);
    if (it == uploads.end()) return std::unexpected(CoreError::s3_http_failure(404, "NoSuchUpload"));
    // Tags come from a counter, not from the content, so sending a part again gives it a new tag
    // and a completion that names the old one is refused.
    const std::string etag = "\"etag-" + std::to_string(next_etag_++) + "\"";
    it->second.parts[number] = Part{etag, Bytes(bytes.begin(), bytes.end())};
    parts_sent.push_back(number);
    return etag;
  }
  CoreResult<std::optional<std::vector<UploadedPart>>> media_list_parts(const MediaId&,
                                                                        const std::string& upload_id) override {
    calls.push_back("list");
    auto it = uploads.find(upload_id);
    // An unknown upload is reported as a successful empty answer, which lets the caller tell a
    // forgotten upload from a failed request and start a new one.
    if (it == uploads.end()) return std::optional<std::vector<UploadedPart>>();
    std::vector<UploadedPart> parts;
    // The map iterates by part number, so the listing comes out in ascending order.
    for (const auto& [number, part] : it->second.parts) parts.push_back({number, part.etag, part.bytes.size()});
    // The exchange empties the hook before running it, so one listing is edited. The edit works on
    // the copy being returned and leaves the stored parts alone.
    if (edit_listing) std::exchange(edit_listing, nullptr)(parts);
    return std::optional(parts);
  }
  CoreResult<void> media_complete_upload(const MediaId& id, const std::string& upload_id,
                                         const std::vector<UploadedPart>& parts) override {
    calls.push_back("complete");
    completed_with = parts;
    // Failing here leaves the upload and its parts in place, so a later run can complete them
    // without sending anything.
    if (fail_complete) return std::unexpected(CoreError::with_text(Kind::Network, "timed out"));
    auto it = uploads.find(upload_id);
    if (it == uploads.end()) return std::unexpected(CoreError::s3_http_failure(404, "NoSuchUpload"));
    Bytes joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      auto part = it->second.parts.find(parts[i].part);
      // Parts must be numbered 1, 2, 3 and so on without gaps, and each must carry the tag of the
      // stored part. The end check has to come before the tag is read through the iterator.
      if (parts[i].part != i + 1 || part == it->second.parts.end() || part->second.etag != parts[i].etag) {
        return std::unexpected(CoreError::s3_http_failure(400, "InvalidPart"));
      }
      joined.insert(joined.end(), part->second.bytes.begin(), part->second.bytes.end());
    }
    objects.try_emplace(id, std::move(joined));
    // A completed upload is gone: listing its id afterwards gives the empty answer.
    uploads.erase(it);
    return {};
  }
  CoreResult<void> media_abort_upload(const MediaId&, const std::string& upload_id) override {
    calls.push_back("abort");
    uploads.erase(upload_id);
    return {};
  }

  std::size_t count(std::string_view call) const { return std::ranges::count(calls, call); }

 private:
  int next_upload_ = 1;
  int next_etag_ = 1;
};

// Each test gets a fresh folder and bucket, but the cases inside one test share them, so they need
// distinct ids.
class MediaUploadTest : public ::testing::Test {
 protected:
  // A local media file of `size` bytes (its content need not be a media file
  // here: the upload moves bytes as they are).
  void add_local_file(const MediaId& id, std::uint64_t size, std::uint32_t seed = 1) {
    file_ = video_bytes(static_cast<std::size_t>(size), seed);
    fs::create_directories(folder());
    // The file goes straight into the vault's folder before the store is opened, with no ingest
    // call. What earlier cases recorded in that folder is still there after reopening.
    put_file(folder() / id.file_name(), std::string(file_.begin(), file_.end()));
    store_ = *MediaStore::open(dir_.path(), test_vault_id());
  }
  fs::path folder() const { return dir_.path() / test_vault_id().lower(); }

  // Runs one upload and keeps that run's progress alone. When stop_when returns true the stop flag
  // is raised and stays raised, so a test must lower it before the next upload.
  CoreResult<void> upload(const MediaId& id, std::function<bool(std::uint64_t)> stop_when = nullptr) {
    progress_.clear();
    return upload_media(*store_, backend_, id, stop_, [&, stop_when](std::uint64_t done, std::uint64_t total) {
      progress_.emplace_back(done, total);
      if (stop_when && stop_when(done)) stop_ = true;
    });
  }

  // Declared first so that it is destroyed last, after the store that works inside it.
  TempDir dir_;
  std::shared_ptr<MediaStore> store_;
  MemoryBackend backend_;
  std::atomic<bool> stop_{false};
  // Content of the latest local file, for comparison with the object in the bucket.
  Bytes file_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
};

TEST_F(MediaUploadTest, OneRequestUpToSixteenMebibytesThenParts) {
  struct Case {
    std::uint64_t size;
    std::vector<std::string> calls;
    std::vector<std::uint64_t> progress;
  };
  const std::uint64_t k16 = 16 * kMiB;
  // The limit is inclusive: exactly 16 MiB is one put, one byte more makes two parts of 16 MiB and
  // 1 byte. 40 MiB splits into 16, 16 and 8 MiB, and progress counts the running total: 16, 32,
  // 40.
  const Case kCases[] = {
      {1076 + 16, {"head", "put"}, {1092}},
      {k16, {"head", "put"}, {k16}},
      {k16 + 1, {"head", "create", "part 1", "part 2", "complete"}, {k16, k16 + 1}},
      {40 * kMiB, {"head", "create", "part 1", "part 2", "part 3", "complete"}, {k16, 2 * k16, 40 * kMiB}},
  };
  std::uint8_t seed = 1;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    // The id takes the old seed and the content the incremented one, so both differ from case to
    // case.
    const MediaId id = test_media_id(seed++);
    add_local_file(id, c.size, seed);
    backend_.calls.clear();
    ASSERT_TRUE(upload(id));
    EXPECT_EQ(backend_.calls, c.calls);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
    for (auto done : c.progress) expected.emplace_back(done, c.size);
    EXPECT_EQ(progress_, expected);
    EXPECT_EQ(backend_.objects.at(id), file_);
    auto entry = store_->entry(id);
    EXPECT_TRUE(entry->uploaded);
    EXPECT_FALSE(entry->upload);
    // The reopened store also covers the earlier cases, so this shows their uploaded marks
    // survived as well.
    EXPECT_TRUE(store_->pending_uploads().empty());
  }
  // The last part of 16 MiB + 1 byte holds the one byte.
  EXPECT_EQ(backend_.completed_with.size(), 3u);
}

TEST_F(MediaUploadTest, StoppedAfterPartTwoResumesWithPartThree) {
  const MediaId id = test_media_id(1);
  add_local_file(id, 40 * kMiB);
  // Progress reads 16 MiB after part 1 and 32 MiB after part 2, so the flag goes up with part 3
  // still unsent.
  auto stopped = upload(id, [](std::uint64_t done) { return done == 32 * kMiB; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), Kind::Other);
  EXPECT_EQ(stopped.error().message(), "Cancelled.");
  auto pending = store_->entry(id)->upload;
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->parts.size(), 2u);
  EXPECT_FALSE(store_->entry(id)->uploaded);

  // A store opened afresh (as after a restart) carries the recorded upload.
  store_ = *MediaStore::open(dir_.path(), test_vault_id());
  // The flag is still raised from the first run and would cancel this one too.
  stop_ = false;
  backend_.calls.clear();
  backend_.parts_sent.clear();
  ASSERT_TRUE(upload(id));
  EXPECT_EQ(backend_.calls, (std::vector<std::string>{"head", "list", "part 3", "complete"}));
  // Parts already in the bucket are reported too, so progress climbs from 16 MiB instead of
  // jumping to the end.
  EXPECT_EQ(progress_, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                           {16 * kMiB, 40 * kMiB}, {32 * kMiB, 40 * kMiB}, {40 * kMiB, 40 * kMiB}}));
  std::vector<std::uint32_t> numbers;
  for (const auto& part : backend_.completed_with) numbers.push_back(part.part);
  // The completion must name the parts of the earlier run as well, since the bucket joins just the
  // parts it is given.
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(backend_.objects.at(id), file_);
  EXPECT_FALSE(store_->entry(id)->upload);
}

// On resuming, the bucket's listing decides which parts are sent again.
TEST_F(MediaUploadTest, TheBucketsListingIsTheTruthOnResuming) {
  struct Case {
    const char* what;
    // Turns the recorded state after parts 1 and 2 into the case's state.
    std::function<void(MediaStore&, MemoryBackend&, const MediaId&)> arrange;
    std::vector<std::string> calls;
  };
  // The bucket still holds part 2, so the upload takes its tag from the listing and goes on with
  // part 3.
  const auto record_only_part_one = [](MediaStore& store, MemoryBackend&, const MediaId& id) {
    auto upload = *store.entry(id)->upload;
    upload.parts.resize(1);
    ASSERT_TRUE(store.set_pending_upload(id, upload));
  };
  // The record claims part 2 but the bucket would refuse a completion naming it, so it has to be
  // sent again.
  const auto bucket_lost_part_two = [](MediaStore& store, MemoryBackend& backend, const MediaId& id) {
    backend.uploads.at(store.entry(id)->upload->upload_id).parts.erase(2);
  };
  // Builds an arrange step that installs the edit. The first run creates its upload without
  // listing, so the edit meets the resumed run's listing.
  const auto listing = [](std::function<void(std::vector<UploadedPart>&)> edit) {
    return [edit](MediaStore&, MemoryBackend& backend, const MediaId&) { backend.edit_listing = edit; };
  };
  // A part is kept if the listing shows it with the expected size and a tag. One byte less on part
  // 1 resends part 1 but not part 2. A 40 MiB file has three parts, so a listed part 7 must stay
  // out of the completion, where it would break the numbering.
  const Case kCases[] = {
      {"stored but not recorded", record_only_part_one, {"head", "list", "part 3", "complete"}},
      {"recorded but not stored", bucket_lost_part_two, {"head", "list", "part 2", "part 3", "complete"}},
      {"listed with another size",
       listing([](auto& parts) { parts[0].size -= 1; }),
       {"head", "list", "part 1", "part 3", "complete"}},
      {"listed without a tag",
       listing([](auto& parts) { parts[1].etag.clear(); }),
       {"head", "list", "part 2", "part 3", "complete"}},
      {"a part left from a larger attempt",
       listing([](auto& parts) {
         parts.push_back({7, "\"x\"", 16 * kMiB});
       }),
       {"head", "list", "part 3", "complete"}},
      {"the bucket forgot the upload",
       [](MediaStore& store, MemoryBackend& backend, const MediaId& id) {
         backend.uploads.erase(store.entry(id)->upload->upload_id);
       },
       {"head", "list", "create", "part 1", "part 2", "part 3", "complete"}},
  };
  std::uint8_t seed = 1;
  for (const auto& c : kCases) {
    const MediaId id = test_media_id(seed++);
    add_local_file(id, 40 * kMiB, seed);
    stop_ = false;
    ASSERT_FALSE(upload(id, [](std::uint64_t done) { return done == 32 * kMiB; })) << c.what;
    c.arrange(*store_, backend_, id);
    stop_ = false;
    backend_.calls.clear();
    auto resumed = upload(id);
    ASSERT_TRUE(resumed) << c.what << ": " << resumed.error().debug();
    EXPECT_EQ(backend_.calls, c.calls) << c.what;
    for (std::size_t i = 0; i < backend_.completed_with.size(); ++i) {
      // Parts sent again finish later than parts kept, yet the completion must still list them by
      // number.
      EXPECT_EQ(backend_.completed_with[i].part, i + 1) << c.what;
    }
    EXPECT_EQ(backend_.objects.at(id), file_) << c.what;
    EXPECT_TRUE(store_->entry(id)->uploaded) << c.what;
    // The log was cleared before resuming, so this covers the resumed run: even a forgotten upload
    // is replaced without an abort.
    EXPECT_EQ(backend_.count("abort"), 0u) << c.what;
  }
}

TEST_F(MediaUploadTest, FailuresKeepTheRecordedUploadForTheNextRun) {
  const MediaId id = test_media_id(1);
  add_local_file(id, 40 * kMiB);
  // Part 1 is stored and recorded, then part 2 fails. The failure clears itself, so the second run
  // sends parts 2 and 3 and gets as far as the completion.
  backend_.fail_part = 2;
  auto failed = upload(id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Kind::Network);
  EXPECT_EQ(store_->entry(id)->upload->parts.size(), 1u);

  backend_.fail_complete = true;
  failed = upload(id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "timed out");
  EXPECT_EQ(store_->entry(id)->upload->parts.size(), 3u);

  backend_.fail_complete = false;
  backend_.calls.clear();
  ASSERT_TRUE(upload(id));
  // All three parts were recorded and are still listed, so the completion alone is repeated.
  EXPECT_EQ(backend_.calls, (std::vector<std::string>{"head", "list", "complete"}));
  EXPECT_EQ(backend_.objects.at(id), file_);
}

TEST_F(MediaUploadTest, WhatTheStoreOrTheBucketAlreadyHolds) {
  const MediaId id = test_media_id(1);
  add_local_file(id, 3000);

  // The object is already complete in the bucket: recorded without a transfer.
  backend_.objects[id] = Bytes(3000, 1);
  ASSERT_TRUE(upload(id));
  EXPECT_EQ(backend_.calls, std::vector<std::string>{"head"});
  EXPECT_EQ(progress_, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3000, 3000}}));
  EXPECT_TRUE(store_->entry(id)->uploaded);

  // An entry marked uploaded returns at once, even with its file gone.
  fs::remove(store_->path(id));
  backend_.calls.clear();
  ASSERT_TRUE(upload(id));
  // Not even the head request is made, and no progress is reported.
  EXPECT_TRUE(backend_.calls.empty());
  EXPECT_TRUE(progress_.empty());

  // An object of another size: nothing is sent and the video keeps waiting.
  const MediaId other = test_media_id(2);
  add_local_file(other, 3000);
  // One byte shorter than the local file.
  backend_.objects[other] = Bytes(2999, 1);
  backend_.calls.clear();
  auto refused = upload(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::SyncInvalidRevision);
  EXPECT_EQ(backend_.calls, std::vector<std::string>{"head"});
  EXPECT_EQ(store_->pending_uploads(), std::vector<MediaId>{other});

  // No local file at all.
  auto missing = upload(test_media_id(3));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::Io);
}

TEST(RemoteMediaSourceTest, ReadsExactlyTheRangeAskedFor) {
  MemoryBackend backend;
  const MediaId id = test_media_id(1);
  // The object is 100 bytes longer than the largest read, so a full-size read fits at offset 50.
  backend.objects[id] = video_bytes(kMaxRemoteReadSize + 100);
  RemoteMediaSource source(backend, id);

  auto largest = source.read_at(50, kMaxRemoteReadSize);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), kMaxRemoteReadSize);
  EXPECT_EQ((*largest)[0], backend.objects[id][50]);

  backend.calls.clear();
  // One byte over the limit is refused before the bucket is asked.
  auto too_long = source.read_at(0, kMaxRemoteReadSize + 1);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind(), Kind::ObjectTooLarge);
  EXPECT_TRUE(backend.calls.empty());

  // The bucket answers with 100 bytes, and the source turns that into an error instead of passing
  // on a short result.
  auto short_answer = source.read_at(kMaxRemoteReadSize, 200);  // only 100 bytes remain
  ASSERT_FALSE(short_answer);
  EXPECT_EQ(short_answer.error().kind(), Kind::SyncInvalidRevision);

  RemoteMediaSource absent(backend, test_media_id(2));
  // The bucket's own error for an absent object comes through unchanged.
  EXPECT_EQ(absent.read_at(0, 10).error().kind(), Kind::SyncUnavailable);
}

// A video ingested, uploaded and evicted is read back from the bucket.
TEST_F(MediaUploadTest, AnEvictedVideoReadsBackFromTheBucket) {
  store_ = *MediaStore::open(dir_.path(), test_vault_id());
  const MediaId id = test_media_id(4);
  const Bytes video = video_bytes(20 * kMiB + 12345, 4);
  put_file(dir_.path() / "in.mp4", std::string(video.begin(), video.end()));
  ASSERT_TRUE(store_->ingest_file(dir_.path() / "in.mp4", test_media_key(id), id, {"video/mp4", "in.mp4"}, nullptr));
  ASSERT_TRUE(upload(id));
  // The video can be evicted because it has been uploaded; the result names the ids whose local
  // files were dropped.
  auto evicted = store_->evict(0, {});
  ASSERT_TRUE(evicted);
  EXPECT_EQ(*evicted, std::vector<MediaId>{id});
  ASSERT_FALSE(store_->has_local(id));

  RemoteMediaSource source(backend_, id);
  auto reader = MediaReader::from_source(source, test_media_key(id), id);
  ASSERT_TRUE(reader);
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
  };
  // The first byte, six bytes across the 1 MiB mark, 4 MiB from an uneven offset, and the last
  // five bytes of a video that does not end on a whole MiB.
  const Case kCases[] = {{0, 1}, {kMiB - 3, 6}, {10 * kMiB + 17, 4 * kMiB}, {video.size() - 5, 5}};
  for (const auto& c : kCases) {
    auto got = testing::read_video_range(*reader, source, c.offset, c.length);
    ASSERT_TRUE(got) << c.offset;
    EXPECT_TRUE(std::equal(got->begin(), got->end(), video.begin() + static_cast<std::ptrdiff_t>(c.offset)) &&
                got->size() == c.length)
        << c.offset;
  }
}

}  // namespace
}  // namespace media_upload_test
}  // namespace quorin::core
