/*
 * Tests the folder of encrypted videos kept for one vault, together with the JSON index that
 * records size, upload state, local presence and last access. The fixture lays out files and an
 * index, opens a MediaStore on them, and checks what the store reports as well as what is on disk.
 * Small MediaInput classes stand at the other end of an ingest and decide when and how its reads
 * succeed, fail or wait. An ingest writes to a .partial file that is gone once it ends, and
 * several cases check this after a failure. Opening the store reconciles the index with the
 * folder, so a test must prepare both before it calls open().
 */
#include "core/media/media_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/media/media_constants.hpp"
#include "core/media/media_reader.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace quorin::core {
namespace media_store_test {
namespace {

namespace fs = std::filesystem;
using quorin::testing::put_file;
using quorin::testing::read_file;
using quorin::testing::TempDir;
using testing::test_media_id;
using testing::test_media_key;
using testing::test_vault_id;
using testing::video_bytes;
using Kind = CoreError::Kind;

constexpr std::uint64_t kMiB = 1'048'576;

std::string hex(std::uint8_t seed) {
  return test_media_id(seed).to_hex();
}

// The mask drops the file type from the mode and leaves the permission bits, so the result
// compares directly with values such as 0600.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A store folder prepared before the store opens it.
class MediaStoreTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_->path(); }
  // The store makes its folder below the root, named by the vault id in lower case. Input files
  // are put in the root itself, where opening the store does not come across them.
  fs::path folder() const { return root() / test_vault_id().lower(); }
  // Starts a case of a table in an empty folder.
  void start_over() {
    dir_.reset();
    dir_.emplace();
  }
  fs::path index_path() const { return folder() / "media-index.json"; }

  // An empty index text means that no index file is written. The videos are filled with the letter
  // x and could not be decrypted, which is enough because opening the store goes by names and
  // sizes.
  void prepare(const std::string& index_json, std::initializer_list<std::pair<std::string, std::size_t>> files) {
    fs::create_directories(folder());
    if (!index_json.empty()) put_file(index_path(), index_json);
    for (const auto& [name, size] : files) put_file(folder() / name, std::string(size, 'x'));
  }

  // Gives null after a failed open, so a test can stop with ASSERT_TRUE. It may be called again on
  // the same folder to see what was saved.
  std::shared_ptr<MediaStore> open() {
    auto store = MediaStore::open(root(), test_vault_id());
    EXPECT_TRUE(store) << store.error().debug();
    return store ? *store : nullptr;
  }

  // Overwrites the index file so a test can tell whether the store wrote it since.
  void mark_index() { put_file(index_path(), "marker"); }
  // Holds only for a store that is already open. Opening one on the marker would treat it as an
  // index that is not JSON and write a new one.
  bool index_untouched() const { return read_file(index_path()) == "marker"; }

  std::optional<TempDir> dir_{std::in_place};
};

std::string entry_json(std::uint64_t size, bool uploaded, bool local, std::int64_t last_access) {
  return R"({"size":)" + std::to_string(size) + R"(,"uploaded":)" + (uploaded ? "true" : "false") + R"(,"local":)" +
         (local ? "true" : "false") + R"(,"lastAccess":)" + std::to_string(last_access) + "}";
}

TEST_F(MediaStoreTest, OpeningRepairsTheIndexFromTheFolder) {
  // Each file stands for one rule. Id 1 is recorded as local but has no file, id 2 has a file but
  // is recorded as not local, id 3 is an unfinished ingest, and id 4 is a video without an entry.
  // The last two names are not the store's own and must survive.
  prepare(R"({"entries":{")" + hex(1) + R"(":)" + entry_json(70, true, true, 5) + R"(,")" + hex(2) + R"(":)" +
              entry_json(80, true, false, 6) + "}}",
          {{hex(3) + ".partial", 10},
           {hex(2) + ".quorinmedia", 80},
           {hex(4) + ".quorinmedia", 123},
           {hex(5) + ".quorinmedia.tmp", 9},
           {"notes.txt", 3}});
  ::chmod(folder().c_str(), 0755);
  auto store = open();
  ASSERT_TRUE(store);

  EXPECT_FALSE(fs::exists(folder() / (hex(3) + ".partial")));
  EXPECT_TRUE(fs::exists(folder() / (hex(5) + ".quorinmedia.tmp")));
  EXPECT_TRUE(fs::exists(folder() / "notes.txt"));
  auto gone = store->entry(test_media_id(1));  // its file is missing
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->local);
  EXPECT_TRUE(gone->uploaded);
  EXPECT_TRUE(store->entry(test_media_id(2))->local);  // its file is back
  auto adopted = store->entry(test_media_id(4));
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->size, 123u);
  EXPECT_TRUE(adopted->local);
  EXPECT_FALSE(adopted->uploaded);
  EXPECT_GT(adopted->last_access, 0);
  EXPECT_FALSE(store->entry(test_media_id(5)));
  // An adopted video counts as not yet uploaded, so it is queued. Id 1 and id 2 are already
  // uploaded and stay out.
  EXPECT_EQ(store->pending_uploads(), std::vector<MediaId>{test_media_id(4)});
  // Id 1 keeps its entry of 70 bytes but has no file, so it is not counted.
  EXPECT_EQ(store->local_bytes(), 80u + 123u);

  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(index_path()), 0600u);
  // The saved index reads back as what the store holds.
  auto saved = MediaIndex::from_json(*read_file(index_path()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->entries.size(), 3u);
  EXPECT_EQ(saved->entries.at(hex(4)), *adopted);
}

TEST_F(MediaStoreTest, UnreadableIndexesStartEmptyAndAreRebuilt) {
  struct Case {
    const char* what;
    std::string index;
    std::size_t entries;
  };
  // The video of id 7 lies in the folder in each case and is adopted, which accounts for one
  // entry. A single bad entry discards the whole index, so id 8 is lost with it. Where the index
  // is valid, id 8 stays although its file is missing, and the count is 2.
  const Case kCases[] = {
      {"empty object", "{}", 1},
      {"not JSON", "{entries", 1},
      {"entry without lastAccess", R"({"entries":{")" + hex(8) + R"(":{"size":1}}})", 1},
      {"valid entry for a missing file", R"({"entries":{")" + hex(8) + R"(":)" + entry_json(1, true, true, 2) + "}}",
       2},
  };
  for (const auto& c : kCases) {
    start_over();
    prepare(c.index, {{hex(7) + ".quorinmedia", 50}});
    auto store = open();
    ASSERT_TRUE(store) << c.what;
    EXPECT_EQ(store->entries().size(), c.entries) << c.what;
    EXPECT_EQ(store->pending_uploads(), std::vector<MediaId>{test_media_id(7)}) << c.what;
  }
}

TEST_F(MediaStoreTest, AnIndexThatCannotBeReadFailsTheOpen) {
  fs::create_directories(index_path());  // a folder where the index belongs
  auto store = MediaStore::open(root(), test_vault_id());
  // A failed read is treated differently from contents that make no sense. Starting empty here
  // would drop the upload records of an index that may still be intact.
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), Kind::Io);
}

TEST(MediaIndexTest, ReadsAndWritesItsJson) {
  struct Case {
    const char* what;
    std::string json;
    bool ok;
  };
  const std::string id = hex(1);
  // The size and the last access are required, while the two flags, the upload and its list of
  // parts may be left out. Part number 4,294,967,296 is one more than 32 bits hold and is refused,
  // not cut to 0.
  const Case kCases[] = {
      {"flags default", R"({"entries":{")" + id + R"(":{"size":3,"lastAccess":4}}})", true},
      {"unknown keys", R"({"v":1,"entries":{")" + id + R"(":{"size":3,"x":[],"lastAccess":4}}})", true},
      {"upload null", R"({"entries":{")" + id + R"(":{"size":3,"lastAccess":4,"upload":null}}})", true},
      {"no parts", R"({"entries":{")" + id + R"(":{"size":3,"lastAccess":4,"upload":{"uploadId":"u"}}}})", true},
      {"key twice in an entry", R"({"entries":{")" + id + R"(":{"size":3,"size":3,"lastAccess":4}}})", false},
      {"entries twice", R"({"entries":{},"entries":{}})", false},
      {"negative size", R"({"entries":{")" + id + R"(":{"size":-3,"lastAccess":4}}})", false},
      {"upload without id", R"({"entries":{")" + id + R"(":{"size":3,"lastAccess":4,"upload":{}}}})", false},
      {"part without etag",
       R"({"entries":{")" + id +
           R"(":{"size":3,"lastAccess":4,"upload":{"uploadId":"u","parts":[{"part":1,"size":2}]}}}})",
       false},
      {"part number above 32 bits",
       R"({"entries":{")" + id +
           R"(":{"size":3,"lastAccess":4,"upload":{"uploadId":"u","parts":[{"part":4294967296,"etag":"e","size":2}]}}}})",
       false},
  };
  for (const auto& c : kCases) EXPECT_EQ(MediaIndex::from_json(c.json).has_value(), c.ok) << c.what;

  auto defaults = MediaIndex::from_json(kCases[0].json);
  // Left out, uploaded is false and local is true.
  EXPECT_EQ(defaults->entries.at(id), (MediaEntry{3, false, true, 4, std::nullopt}));
  // The same id twice under entries is accepted and the later one wins, unlike a field given twice
  // within one entry. The key also shows that parsing does not require a media id.
  auto twice = MediaIndex::from_json(R"({"entries":{"a":{"size":1,"lastAccess":1},"a":{"size":2,"lastAccess":2}}})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->entries.at("a").size, 2u);

  MediaIndex index;
  // Entered as b and then a, but written in key order, so the same entries give the same text. The
  // negative last access must survive the round trip, although a negative size is refused.
  index.entries["b"] = {7, true, false, -1, std::nullopt};
  index.entries["a"] = {1, false, true, 2, PendingUpload{"up\"1", {{1, "\"e1\"", 16}, {2, "e2", 3}}}};
  const std::string expected =
      R"({"entries":{"a":{"size":1,"uploaded":false,"local":true,"lastAccess":2,"upload":{"uploadId":"up\"1","parts":[)"
      R"({"part":1,"etag":"\"e1\"","size":16},{"part":2,"etag":"e2","size":3}]}},)"
      R"("b":{"size":7,"uploaded":true,"local":false,"lastAccess":-1}}})";
  EXPECT_EQ(std::string(index.to_json().view()), expected);
  EXPECT_EQ(*MediaIndex::from_json(expected), index);
}

TEST_F(MediaStoreTest, IngestEncryptsIntoTheStoreAndRecordsTheVideo) {
  auto store = open();
  const MediaId id = test_media_id(1);
  const Bytes video = video_bytes(2 * kMiB + kMiB / 2);
  put_file(root() / "input.mp4", std::string(video.begin(), video.end()));
  // The call succeeds without making an entry. If the record were kept, the new video would start
  // with an upload that belongs to something else; the check of entry->upload below covers this.
  ASSERT_TRUE(store->set_pending_upload(id, PendingUpload{"old", {}}));  // no entry yet: dropped

  std::vector<std::uint64_t> progress;
  auto size = store->ingest_file(root() / "input.mp4", test_media_key(id), id, {"video/mp4", "input.mp4"},
                                 [&](std::uint64_t taken) {
                                   progress.push_back(taken);
                                   return true;
                                 });
  ASSERT_TRUE(size) << size.error().debug();
  // Two and a half MiB take three chunks of 1 MiB, hence 48 bytes on top of the header and the
  // video.
  EXPECT_EQ(*size, kMediaHeaderSize + video.size() + 3 * 16);
  // Progress reports the plaintext taken so far, not the size of each piece, and the last call
  // gives the full length.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{kMiB, 2 * kMiB, video.size()}));
  EXPECT_EQ(fs::file_size(store->path(id)), *size);
  EXPECT_EQ(mode_of(store->path(id)), 0600u);
  EXPECT_FALSE(fs::exists(folder() / (id.to_hex() + ".partial")));
  auto entry = store->entry(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->size, *size);
  EXPECT_TRUE(entry->local);
  EXPECT_FALSE(entry->uploaded);
  EXPECT_FALSE(entry->upload);

  auto file = store->open_local(id);
  ASSERT_TRUE(file);
  auto reader = MediaReader::from_source(*file, test_media_key(id), id);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->header().meta.name, "input.mp4");
  EXPECT_EQ(*testing::read_video_range(*reader, *file, 0, video.size()), video);
}

// The key and the chunk nonces of a video follow from its id alone: a second
// content under a known id would be encrypted with the same keystream.
TEST_F(MediaStoreTest, AnIdAlreadyKnownIsNeverEncryptedAgain) {
  const Bytes first = video_bytes(4096, 1);
  const Bytes second = video_bytes(4096, 2);
  put_file(root() / "first.mp4", std::string(first.begin(), first.end()));
  put_file(root() / "second.mp4", std::string(second.begin(), second.end()));
  struct Case {
    const char* name;
    std::function<void(MediaStore&, const MediaId&)> known;
  };
  // Three ways for an id to be known: an entry with a file, an entry without one, and a file
  // without an entry. The last file is put there after the store was opened, so it was not
  // adopted, and the ingest has to look at the folder as well as at the index.
  const Case kCases[] = {
      {"ingested here",
       [&](MediaStore& store, const MediaId& id) {
         ASSERT_TRUE(store.ingest_file(root() / "first.mp4", test_media_key(id), id, {"video/mp4", "a"}, nullptr));
       }},
      {"in the bucket only", [](MediaStore& store, const MediaId& id) { ASSERT_TRUE(store.mark_uploaded(id, 5000)); }},
      {"a file left without an entry",
       [&](MediaStore& store, const MediaId& id) { put_file(store.path(id), "left over"); }},
  };
  // The cases share one folder, so each takes a new id: 10, 11 and 12. A repeated id would already
  // be known from the case before.
  std::uint8_t n = 10;
  for (const auto& c : kCases) {
    auto store = open();
    const MediaId id = test_media_id(n++);
    c.known(*store, id);
    // Compared again after the refusal. For the video that is in the bucket only, this also checks
    // that no local file appears.
    const auto before = read_file(store->path(id));
    auto again = store->ingest_file(root() / "second.mp4", test_media_key(id), id, {"video/mp4", "b"}, nullptr);
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(again.error().message(), "This video is already stored.") << c.name;
    EXPECT_EQ(read_file(store->path(id)), before) << c.name;
    EXPECT_FALSE(fs::exists(folder() / (id.to_hex() + ".partial"))) << c.name;
  }
}

// Holds the first read until the test lets it go.
class HeldInput final : public MediaInput {
 public:
  std::expected<std::size_t, int> read(std::span<std::uint8_t> out) override {
    // Waiting on the condition gives up the mutex, so release() can take it while a read is held.
    // If release() was called earlier, the predicate is already true and the read does not wait.
    std::unique_lock lock(mutex_);
    reading_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    // The second read reports 0 bytes, the end of the input, so the whole video is 100 bytes at
    // most.
    if (done_) return 0;
    done_ = true;
    const std::size_t n = std::min<std::size_t>(out.size(), 100);
    std::memset(out.data(), 1, n);
    return n;
  }
  void wait_until_reading() {
    // Returns once the ingest has asked for its first bytes. From then on that ingest is known to
    // be under way with its id.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reading_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reading_ = false;
  bool released_ = false;
  bool done_ = false;
};

TEST_F(MediaStoreTest, TwoIngestsOfOneIdNeverRunTogether) {
  auto store = open();
  const MediaId id = test_media_id(3);
  HeldInput held;
  // The launch policy forces a thread of its own. A deferred call would not start before get(),
  // and the wait for the first read would not end.
  auto first = std::async(std::launch::async, [&] {
    return store->ingest(held, test_media_key(id), id, {"video/mp4", "a"}, nullptr);
  });
  held.wait_until_reading();
  HeldInput other;
  // Released beforehand, so that a second ingest that did go on to read would finish and fail the
  // check, and not leave the test hanging.
  other.release();
  auto second = store->ingest(other, test_media_key(id), id, {"video/mp4", "b"}, nullptr);
  // Must come before the assertions. A failed ASSERT leaves the test, and the destructor of a
  // future from std::async waits for its thread, which would still be held in read().
  held.release();
  ASSERT_TRUE(first.get());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "This video is already stored.");
}

// Delivers a script of reads: byte counts, or errno values as negatives.
class ScriptedInput final : public MediaInput {
 public:
  explicit ScriptedInput(std::vector<long> script) : script_(std::move(script)) {}
  std::expected<std::size_t, int> read(std::span<std::uint8_t> out) override {
    // The end of the script is the end of the input, so a script need not finish with a 0.
    if (next_ == script_.size()) return 0;
    const long step = script_[next_++];
    // The sign only marks the step as an error. The ingest receives the positive errno value, as
    // from a real read.
    if (step < 0) return std::unexpected(static_cast<int>(-step));
    const auto n = std::min(out.size(), static_cast<std::size_t>(step));
    std::memset(out.data(), 0x5a, n);
    return n;
  }

 private:
  std::vector<long> script_;
  std::size_t next_ = 0;
};

TEST_F(MediaStoreTest, FailedOrCancelledIngestsLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::vector<long> script;
    int cancel_at_call;  // 0: never
    std::optional<Kind> error;
  };
  // The call number counts progress reports, not reads. In the second row the third report comes
  // with the last 5 bytes, after two full chunks were already taken. The interrupted row must end
  // with 700 + 300 bytes, neither losing nor repeating any.
  const Case kCases[] = {
      {"cancelled on the first progress call", {1000, 1000}, 1, Kind::Other},
      {"cancelled later", {1'048'576, 1'048'576, 5}, 3, Kind::Other},
      {"read failure", {1000, -EIO}, 0, Kind::Io},
      {"interrupted reads are retried", {-EINTR, 700, -EINTR, 300}, 0, std::nullopt},
  };
  auto store = open();
  for (const auto& c : kCases) {
    // The same id serves each case. That works only because a failed ingest leaves no entry or
    // file behind and the successful one is removed again; otherwise the next case would be
    // refused as already stored.
    const MediaId id = test_media_id(2);
    ScriptedInput input(c.script);
    int calls = 0;
    // Counting starts at 1, so a cancel number of 0 is not reached and the ingest runs to its end.
    auto size = store->ingest(input, test_media_key(id), id, {"video/mp4", "x"},
                              [&](std::uint64_t) { return ++calls != c.cancel_at_call; });
    EXPECT_FALSE(fs::exists(folder() / (id.to_hex() + ".partial"))) << c.what;
    if (!c.error) {
      ASSERT_TRUE(size) << c.what;
      EXPECT_EQ(*size, kMediaHeaderSize + 1000 + 16) << c.what;
      ASSERT_TRUE(store->remove(id));
      continue;
    }
    ASSERT_FALSE(size) << c.what;
    EXPECT_EQ(size.error().kind(), *c.error) << c.what;
    if (*c.error == Kind::Other) {
      EXPECT_EQ(size.error().message(), "Cancelled.") << c.what;
    }
    EXPECT_FALSE(fs::exists(store->path(id))) << c.what;
    EXPECT_FALSE(store->entry(id)) << c.what;
  }
}

// Hands out `video` in reads whose sizes cycle through `steps`.
class PiecewiseInput final : public MediaInput {
 public:
  PiecewiseInput(const Bytes& video, std::vector<std::size_t> steps) : video_(video), steps_(std::move(steps)) {}
  std::expected<std::size_t, int> read(std::span<std::uint8_t> out) override {
    // The read size is limited by the room, the current step and what is left. At the end nothing
    // is left and the result is 0. The steps themselves must not be 0, since that would be taken
    // for the end of the video.
    const std::size_t n = std::min({out.size(), steps_[next_++ % steps_.size()], video_.size() - offset_});
    std::memcpy(out.data(), video_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  // Held by reference, so the video must outlive the input.
  const Bytes& video_;
  std::vector<std::size_t> steps_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

// The file depends only on the key, the id, the metadata and the video, not
// on how the input came in pieces.
TEST_F(MediaStoreTest, ReadsOfAnySizeWriteTheSameFile) {
  const MediaId id = test_media_id(4);
  const Bytes video = video_bytes(3 * kMiB + 333, 4);
  put_file(root() / "in.mp4", std::string(video.begin(), video.end()));
  auto whole = open();
  ASSERT_TRUE(whole->ingest_file(root() / "in.mp4", test_media_key(id), id, {"video/mp4", "in"}, nullptr));
  // The sizes make reads end just short of a chunk, exactly on its edge, and at odd places inside
  // it. Chunks must therefore be filled across several reads, and a short read must not close a
  // chunk early.
  const std::vector<std::vector<std::size_t>> kSteps = {{700'001, 1}, {kMiB - 1, 2}, {kMiB, 17}, {3 * kMiB}};
  for (const auto& steps : kSteps) {
    // Each run has its own root, named by its first step, because one store would refuse the same
    // id a second time. The first steps all differ, so no two runs share a folder.
    auto other = MediaStore::open(root() / ("pieces-" + std::to_string(steps[0])), test_vault_id());
    ASSERT_TRUE(other);
    PiecewiseInput input(video, steps);
    ASSERT_TRUE((*other)->ingest(input, test_media_key(id), id, {"video/mp4", "in"}, nullptr)) << steps[0];
    EXPECT_EQ(read_file((*other)->path(id)), read_file(whole->path(id))) << steps[0];
  }
}

// Yields zero bytes in 1 MiB reads up to `total`.
class ZeroInput final : public MediaInput {
 public:
  explicit ZeroInput(std::uint64_t total) : left_(total) {}
  std::expected<std::size_t, int> read(std::span<std::uint8_t> out) override {
    // The minimum is taken in 64 bits before the value is narrowed, as the total may exceed 2 GiB.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, out.size()));
    std::memset(out.data(), 0, n);
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
};

TEST_F(MediaStoreTest, VideosUpToTwoGibibytes) {
  auto store = open();
  const MediaId id = test_media_id(3);
  // One byte over the limit: refused before anything is written...
  {
    auto file = create_private_file(root() / "big.mp4");
    // Extending the empty file sets its length without writing 2 GiB of data.
    ASSERT_EQ(::ftruncate(file->get(), static_cast<off_t>(kMaxMediaPlaintext + 1)), 0);
  }
  bool called = false;
  auto refused = store->ingest_file(root() / "big.mp4", test_media_key(id), id, {}, [&](std::uint64_t) {
    called = true;
    return true;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::ObjectTooLarge);
  // The size of a file is known beforehand, so the refusal comes before the first progress report.
  EXPECT_FALSE(called);
  EXPECT_FALSE(fs::exists(folder() / (id.to_hex() + ".partial")));

  // ...or, from a stream, as soon as the count passes it.
  ZeroInput too_long(kMaxMediaPlaintext + 1);
  // A stream does not state its size, so here the limit is met during the ingest. The partial file
  // must be removed at that point, and the id stays free for the ingest of exactly 2 GiB below.
  auto passed = store->ingest(too_long, test_media_key(id), id, {}, nullptr);
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().kind(), Kind::ObjectTooLarge);
  EXPECT_FALSE(fs::exists(folder() / (id.to_hex() + ".partial")));
  EXPECT_FALSE(store->entry(id));

  ZeroInput exact(kMaxMediaPlaintext);
  auto size = store->ingest(exact, test_media_key(id), id, {}, nullptr);
  ASSERT_TRUE(size) << size.error().debug();
  // At 1 MiB each, 2 GiB take 2,048 chunks, which add 32,768 bytes.
  EXPECT_EQ(*size, kMediaHeaderSize + kMaxMediaPlaintext + 2048 * 16);
  ASSERT_TRUE(store->remove(id));
}

TEST_F(MediaStoreTest, TwoIngestsAtOnce) {
  auto store = open();
  const Bytes a = video_bytes(3 * kMiB, 1);
  const Bytes b = video_bytes(2 * kMiB + 1, 2);
  std::thread other([&] {
    put_file(root() / "b", std::string(b.begin(), b.end()));
    EXPECT_TRUE(store->ingest_file(root() / "b", test_media_key(test_media_id(2)), test_media_id(2), {}, nullptr));
  });
  put_file(root() / "a", std::string(a.begin(), a.end()));
  EXPECT_TRUE(store->ingest_file(root() / "a", test_media_key(test_media_id(1)), test_media_id(1), {}, nullptr));
  // The second ingest must have ended before the results are counted.
  other.join();
  EXPECT_EQ(store->pending_uploads().size(), 2u);
  // Opened anew, the store reads what is on disk. Both entries must be there, so neither ingest
  // may have saved an index without the other's entry.
  auto reopened = open();
  EXPECT_EQ(reopened->entries().size(), 2u);
}

TEST_F(MediaStoreTest, EvictionRemovesUploadedCopiesOldestFirst) {
  // Sizes 100 each; ids 1..5 uploaded with these last accesses; 6 not uploaded.
  const std::string index =
      R"({"entries":{")" + hex(1) + R"(":)" + entry_json(100, true, true, 30) + R"(,")" + hex(2) + R"(":)" +
      entry_json(100, true, true, 10) + R"(,")" + hex(3) + R"(":)" + entry_json(100, true, true, 20) + R"(,")" +
      hex(4) + R"(":)" + entry_json(100, true, true, 20) + R"(,")" + hex(5) + R"(":)" + entry_json(100, true, true, 5) +
      R"(,")" + hex(6) + R"(":)" + entry_json(100, false, true, 1) + "}}";
  struct Case {
    const char* what;
    std::uint64_t limit;
    std::set<std::uint8_t> protected_seeds;
    std::vector<std::uint8_t> removed;
  };
  // hex(3) sorts before hex(4)? Equal times keep key order, whatever it is.
  const bool three_first = hex(3) < hex(4);
  const std::uint8_t first_of_pair = three_first ? 3 : 4;
  const std::uint8_t second_of_pair = three_first ? 4 : 3;
  // The six files make 600 bytes. For a limit of 300, the ones last used at 5, 10 and 20 go. At
  // 599 a whole file goes for one byte. Id 6 is not uploaded and stays although it is the oldest.
  // With 5 and 2 protected, 300 bytes remain against a limit of 200, and the call still succeeds.
  const Case kCases[] = {
      {"limit above the local bytes", 600, {}, {}},
      {"limit at the local bytes", 600, {}, {}},
      {"one over", 599, {}, {5}},
      {"down to 300", 300, {}, {5, 2, first_of_pair}},
      {"equal times in key order", 200, {}, {5, 2, first_of_pair, second_of_pair}},
      {"protected ones stay", 200, {5, 2}, {first_of_pair, second_of_pair, 1}},
      {"everything protected", 0, {1, 2, 3, 4, 5}, {}},
      {"down to nothing", 0, {}, {5, 2, first_of_pair, second_of_pair, 1}},
  };
  for (const auto& c : kCases) {
    start_over();
    prepare(index, {{hex(1) + ".quorinmedia", 100},
                    {hex(2) + ".quorinmedia", 100},
                    {hex(3) + ".quorinmedia", 100},
                    {hex(4) + ".quorinmedia", 100},
                    {hex(5) + ".quorinmedia", 100},
                    {hex(6) + ".quorinmedia", 100}});
    auto store = open();
    // Placed after open(), which may save the index itself, so that a later change can only come
    // from evict().
    mark_index();
    std::set<MediaId> protected_ids;
    for (auto seed : c.protected_seeds) protected_ids.insert(test_media_id(seed));
    auto removed = store->evict(c.limit, protected_ids);
    ASSERT_TRUE(removed) << c.what;
    std::vector<MediaId> expected;
    for (auto seed : c.removed) expected.push_back(test_media_id(seed));
    EXPECT_EQ(*removed, expected) << c.what;
    // The index is saved exactly when something was removed.
    EXPECT_EQ(index_untouched(), expected.empty()) << c.what;
    for (std::uint8_t seed = 1; seed <= 6; ++seed) {
      const bool gone = std::ranges::find(c.removed, seed) != c.removed.end();
      EXPECT_EQ(store->has_local(test_media_id(seed)), !gone) << c.what << " " << int(seed);
      // An evicted video keeps its entry, marked as not local, so it is still known to be in the
      // bucket.
      EXPECT_EQ(store->entry(test_media_id(seed))->local, !gone) << c.what << " " << int(seed);
    }
    EXPECT_EQ(store->local_bytes(), 600 - 100 * c.removed.size()) << c.what;
  }
}

TEST_F(MediaStoreTest, UploadRecordsAndRemoval) {
  prepare(R"({"entries":{")" + hex(1) + R"(":)" + entry_json(100, false, true, 30) + R"(,"not-an-id":)" +
              entry_json(5, false, true, 1) + "}}",
          {{hex(1) + ".quorinmedia", 100}, {hex(2) + ".quorinmedia", 40}});
  auto store = open();
  // Keys that are not media ids are kept but never listed or counted as local.
  EXPECT_EQ(store->entries().size(), 2u);
  // The 100 and 40 bytes of the two files. The 5 bytes under the key that is not an id are left
  // out.
  EXPECT_EQ(store->local_bytes(), 140u);

  const PendingUpload upload{"u-1", {{1, "\"a\"", 16}}};
  ASSERT_TRUE(store->set_pending_upload(test_media_id(1), upload));
  EXPECT_EQ(store->entry(test_media_id(1))->upload, upload);

  mark_index();
  ASSERT_TRUE(store->set_pending_upload(test_media_id(9), upload));  // no entry: nothing made
  EXPECT_FALSE(store->entry(test_media_id(9)));
  EXPECT_FALSE(index_untouched());  // but the index is saved

  ASSERT_TRUE(store->mark_uploaded(test_media_id(1), 999));  // existing entry: size kept
  // The size stays 100 and not the 999 passed in, the last access stays 30, and the pending upload
  // is cleared because it has been completed.
  EXPECT_EQ(store->entry(test_media_id(1)), (MediaEntry{100, true, true, 30, std::nullopt}));
  ASSERT_TRUE(store->mark_uploaded(test_media_id(9), 555));  // new entry, no local file
  auto made = store->entry(test_media_id(9));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size, 555u);
  EXPECT_TRUE(made->uploaded);
  EXPECT_FALSE(made->local);

  const std::int64_t before = store->entry(test_media_id(2))->last_access;
  ::usleep(2000);
  store->touch(test_media_id(2));
  // The comparison is strict, and the short pause before touch() gives the clock time to move on.
  EXPECT_GT(store->entry(test_media_id(2))->last_access, before);

  fs::remove(store->path(test_media_id(2)));  // already deleted
  // A file that is already gone does not make the removal fail; its entry is dropped all the same.
  ASSERT_TRUE(store->remove(test_media_id(2)));
  EXPECT_FALSE(store->entry(test_media_id(2)));
  ASSERT_TRUE(store->remove(test_media_id(1)));
  EXPECT_FALSE(store->has_local(test_media_id(1)));
  // Read back from disk, id 9 is what remains of the listed entries, so the removals were saved
  // too.
  EXPECT_EQ(open()->entries().size(), 1u);  // only the uploaded one without a local file
}

}  // namespace
}  // namespace media_store_test
}  // namespace quorin::core
