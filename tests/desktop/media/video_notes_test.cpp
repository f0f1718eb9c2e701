// Video notes through the controller on real files: importing MP4 and WebM
// files that GStreamer makes here, their status, byte ranges, export (whose
// temporary file never outlives a failure), the media runtime's bookkeeping,
// and recording from GStreamer's test sources into the encrypted store.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "desktop/controller/controller.hpp"
#include "desktop/media/media_commands.hpp"
#include "desktop/media/media_runtime.hpp"
#include "platform/linux/gst_video_recorder.hpp"
#include "support/gst_video.hpp"
#include "support/vault_flow_fixture.hpp"
#include "support/wait_until.hpp"

namespace quorin::desktop {
namespace video_notes_test {
namespace {

using quorin::testing::VaultFlowTest;

constexpr const char* kNotes = R"({"notes":[],"sort":"updated"})";
constexpr const char* kNotAVideo = "Choose an MP4, MOV, M4V, or WebM video.";
constexpr const char* kLocked = "Unlock the vault to play videos.";

using quorin::testing::make_video;

class VideoNotesTest : public VaultFlowTest {
 protected:
  void open_vault() {
    auto vault = write_vault(key_, kNotes);
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key_, std::nullopt);
  }
  std::expected<MediaInfo, std::string> import(const std::filesystem::path& path) {
    auto [ingest, cancel] = media_runtime(*controller_).state().new_ingest_token();
    auto info = media_runtime(*controller_).ingest_video_path(path, 7, cancel);
    media_runtime(*controller_).state().finish_ingest(ingest);
    return info;
  }
  // No export is noted as under way in the data folder.
  bool no_export_noted() {
    std::error_code error;
    std::filesystem::directory_iterator notes(folder_.path() / "exports-in-progress", error);
    return error || notes == std::filesystem::directory_iterator();
  }
  std::string state_of(const std::string& id) {
    auto statuses = media_runtime(*controller_).media_status({id});
    return statuses.empty() ? "" : statuses.front().state;
  }

  core::VaultKey key_ = *core::VaultKey::generate();
};

TEST_F(VideoNotesTest, ImportedVideosPlayFromHereAndExportByteForByte) {
  open_vault();
  for (const std::string name : {"clip.mp4", "clip.webm"}) {
    SCOPED_TRACE(name);
    const auto source = make_video(folder_.path(), name);
    const std::string original = quorin::testing::file_text(source);
    ASSERT_FALSE(original.empty());
    auto info = import(source);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->name, name);
    EXPECT_EQ(info->mime, name.ends_with(".webm") ? "video/webm" : "video/mp4");
    EXPECT_EQ(info->size, original.size());
    EXPECT_EQ(state_of(info->id), "local") << "no bucket: the video stays here";

    const auto id = *core::MediaId::parse(info->id);
    auto meta = media_runtime(*controller_).media_meta(id);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->name, name);

    // The export goes through a temporary file that does not stay; a target
    // without an extension included.
    for (const std::string& target_name : {"out-" + name, std::string("out-plain")}) {
      const auto target = folder_.path() / "exports" / target_name;
      std::filesystem::create_directories(target.parent_path());
      auto exported = media_runtime(*controller_).export_media(id, target);
      ASSERT_TRUE(exported) << exported.error();
      EXPECT_EQ(quorin::testing::file_text(target), original);
      for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
        EXPECT_EQ(entry.path().string().find("quorin-export-partial"), std::string::npos) << entry.path();
      }
      EXPECT_TRUE(no_export_noted()) << "a finished export forgets its note";
    }
  }
  const auto progress = editor_->wait_for_media_event("ingest");
  EXPECT_EQ(progress.value("token", ""), "7");
}

TEST_F(VideoNotesTest, FilesThatAreNotVideosAndImportsWithoutAVaultAreRefused) {
  const auto mp4 = make_video(folder_.path(), "ok.mp4");
  EXPECT_EQ(import(mp4).error(), kLocked);
  open_vault();
  struct Case {
    std::string_view name;
    std::string bytes;
  };
  const Case kCases[] = {
      {"short.mp4", std::string("\0\0\0\x18"
                                "ft",
                                6)},  // truncated before its first box type
      {"webm-inside.mp4",
       "\x1a\x45\xdf\xa3"
       " webm bytes"},                      // the extension does not match the contents
      {"movie.avi", std::string(64, 'x')},  // not a type we play
      {"garbage.webm", std::string(64, '\x7f')},
  };
  for (const Case& c : kCases) {
    const auto path = folder_.path() / std::string(c.name);
    std::ofstream(path, std::ios::binary) << c.bytes;
    auto info = import(path);
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error(), kNotAVideo) << c.name;
  }
}

// Every file under `folder`, with its size.
std::map<std::filesystem::path, std::uintmax_t> files_in(const std::filesystem::path& folder) {
  std::map<std::filesystem::path, std::uintmax_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file()) found[entry.path()] = entry.file_size();
  }
  return found;
}

// An MP4 cut short (half of it, all but its last byte, everything before its
// index) never plays anywhere: it is refused with a text that says so, and
// nothing is stored.
TEST_F(VideoNotesTest, AnMp4CutShortIsRefusedAndNothingIsStored) {
  open_vault();
  const auto whole_path = make_video(folder_.path(), "whole.mp4");
  ASSERT_TRUE(import(whole_path)) << "the whole file imports";
  const std::string whole = quorin::testing::file_text(whole_path);
  // The index: the movie box (its type's first appearance; the media data before it is a few frames of a test pattern).
  const auto movie = whole.find("moov");
  ASSERT_NE(movie, std::string::npos);
  ASSERT_GT(movie, whole.size() / 2) << "mp4mux writes its index after the media data";
  struct Case {
    std::string_view name;
    std::size_t length;
  };
  const Case kCases[] = {
      {"half.mp4", whole.size() / 2},
      {"last-byte-missing.mp4", whole.size() - 1},
      {"no-index.mp4", movie - 4},
  };
  const auto media = folder_.path() / "media";
  const auto before = files_in(media);
  for (const Case& c : kCases) {
    const auto path = folder_.path() / std::string(c.name);
    std::ofstream(path, std::ios::binary) << whole.substr(0, c.length);
    auto info = import(path);
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error(), "This video is incomplete or damaged and cannot play.") << c.name;
  }
  EXPECT_EQ(files_in(media), before) << "a refused video leaves nothing in the store";
}

// A stored video whose bytes are damaged later (on this disk, or in the
// bucket) fails its read, and its status says it is damaged, so the player's
// failure is not taken for a format this engine lacks.
TEST_F(VideoNotesTest, AStoredVideoDamagedLaterIsReportedDamaged) {
  open_vault();
  const auto source = make_video(folder_.path(), "clip.mp4");
  auto damaged = import(source);
  auto intact = import(source);
  ASSERT_TRUE(damaged && intact);
  const auto id = *core::MediaId::parse(damaged->id);
  std::filesystem::path stored;
  for (const auto& [path, size] : files_in(folder_.path() / "media")) {
    if (path.filename().string().find(damaged->id) != std::string::npos) stored = path;
  }
  ASSERT_FALSE(stored.empty());
  {
    std::fstream file(stored, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(stored) - 40));
    file.put('\x5a').put('\xa5');
  }
  auto read = media_runtime(*controller_).read_media(id, 0, std::nullopt);
  EXPECT_FALSE(read) << "a damaged chunk does not decrypt";
  ASSERT_TRUE(media_runtime(*controller_).read_media(*core::MediaId::parse(intact->id), 0, std::nullopt));
  const auto statuses = media_runtime(*controller_).media_status({damaged->id, intact->id});
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_TRUE(statuses[0].damaged);
  EXPECT_EQ(commands::media_status_json(statuses[0]).dump(),
            R"({"id":")" + damaged->id + R"(","state":"local","damaged":true})");
  EXPECT_FALSE(statuses[1].damaged);
  EXPECT_FALSE(commands::media_status_json(statuses[1]).contains("damaged"));
}

TEST_F(VideoNotesTest, RangesReadOnlyWhatWasAskedAndExportFailuresLeaveNoPlainCopy) {
  open_vault();
  const auto source = make_video(folder_.path(), "clip.mp4");
  const std::string original = quorin::testing::file_text(source);
  auto info = import(source);
  ASSERT_TRUE(info);
  const auto id = *core::MediaId::parse(info->id);

  struct Range {
    std::uint64_t start;
    std::optional<std::uint64_t> end;
  };
  const std::uint64_t size = original.size();
  const Range kRanges[] = {{0, 0}, {0, std::nullopt}, {10, 99}, {size - 5, std::nullopt}, {3, size + 100}};
  for (const Range& r : kRanges) {
    auto slice = media_runtime(*controller_).read_media(id, r.start, r.end);
    ASSERT_TRUE(slice) << r.start;
    const std::uint64_t last = std::min<std::uint64_t>(r.end.value_or(size - 1), size - 1);
    EXPECT_EQ(slice->total, size);
    EXPECT_EQ(slice->mime, "video/mp4");
    EXPECT_EQ(std::string(slice->data.view()), original.substr(r.start, last - r.start + 1)) << r.start;
  }
  auto beyond = media_runtime(*controller_).read_media(id, size, std::nullopt);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(media_error_text(beyond.error()), "Invalid video range.");

  // The final rename fails (the target is a folder that is not empty): the
  // decrypted temporary file must not stay beside it.
  const auto blocked = folder_.path() / "blocked.mp4";
  std::filesystem::create_directories(blocked / "inside");
  auto exported = media_runtime(*controller_).export_media(id, blocked);
  EXPECT_FALSE(exported);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "blocked.quorin-export-partial"));
  // An unknown video fails before any byte is written, and leaves nothing either.
  auto unknown = media_runtime(*controller_).export_media(core::MediaId({}), folder_.path() / "none.mp4");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            "Could not save the video: This video is not on this device yet. Set up S3 / R2 "
            "sync to stream it.");
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "none.quorin-export-partial"));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "none.mp4"));
  EXPECT_TRUE(no_export_noted()) << "a failed export forgets its note";
}

TEST_F(VideoNotesTest, StatusAnswersEachParsedIdAndNothingWithoutAVault) {
  EXPECT_TRUE(media_runtime(*controller_).media_status({std::string(32, 'a')}).empty());
  open_vault();
  const std::string missing(32, 'b');
  auto statuses = media_runtime(*controller_).media_status({std::string(32, 'A'), "short", missing});
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].id, missing);
  EXPECT_EQ(statuses[0].state, "unavailable");
  EXPECT_FALSE(statuses[0].progress);
}

// Another vault installed while the media context is made (the decoy
// unlocked right after a lock, an imported vault replacing the open one) never
// leaves one vault's id paired with the other's key: its videos would be
// sealed with a key their own vault never derives, in the other's store.
TEST_F(VideoNotesTest, TheMediaContextPairsEachVaultWithItsOwnKey) {
  const core::VaultKey decoy_key = *core::VaultKey::generate();
  const core::NotebookVault main_vault = write_vault(key_, kNotes);
  const core::NotebookVault decoy_vault = write_vault(decoy_key, kNotes, core::VaultRole::Decoy);
  VaultSession session(false);
  SyncDriverState sync;
  HostDeps deps;
  MediaRuntime media(MediaRuntimeParts{session, sync, deps, paths(), [] { return std::shared_ptr<void>(); }, {}});
  session.lock()->install(core::VaultRole::Main, main_vault, key_);

  std::atomic<bool> done = false;
  std::thread swapping([&] {
    for (bool decoy = true; !done.load(); decoy = !decoy) {
      if (decoy) {
        session.lock()->install(core::VaultRole::Decoy, decoy_vault, decoy_key);
      } else {
        session.lock()->install(core::VaultRole::Main, main_vault, key_);
      }
    }
  });
  int made = 0;
  int mismatched = 0;
  for (int i = 0; i < 2000; ++i) {
    auto context = media.media_context();
    if (!context) continue;
    ++made;
    const core::VaultKey& own = (*context)->vault_id == main_vault.id ? key_ : decoy_key;
    if (!((*context)->vault_key == own)) ++mismatched;
  }
  done.store(true);
  swapping.join();
  EXPECT_EQ(made, 2000) << "a vault is installed throughout";
  EXPECT_EQ(mismatched, 0);
}

TEST_F(VideoNotesTest, RuntimeTokensStagingChunkCacheAndClear) {
  MediaState& runtime = media_runtime(*controller_).state();
  const std::uint64_t first = runtime.stage_paths({"/a.mp4"});
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(runtime.new_ingest_token().first, 2u);
  const std::uint64_t second = runtime.stage_paths({"/b.mp4", "/c.webm"});
  EXPECT_FALSE(runtime.take_staged(first)) << "a newer staging forgets the older batch";
  EXPECT_EQ(runtime.take_staged(second)->size(), 2u);
  EXPECT_FALSE(runtime.take_staged(second)) << "a token is taken once";

  ChunkCache cache;
  auto chunk = std::make_shared<const core::SecretBytes>(std::string_view("x"));
  const core::MediaId id({});
  for (std::uint64_t i = 0; i < ChunkCache::kCapacity; ++i) cache.insert({id, i}, chunk);
  EXPECT_TRUE(cache.get({id, 0})) << "touching the oldest saves it";
  cache.insert({id, 1}, chunk);  // known: keeps its place
  cache.insert({id, 99}, chunk);
  EXPECT_EQ(cache.size(), ChunkCache::kCapacity);
  EXPECT_TRUE(cache.get({id, 0}));
  EXPECT_FALSE(cache.get({id, 1})) << "the least recently used goes";

  runtime.set_playing(id, true);
  const std::uint64_t staged = runtime.stage_paths({"/d.mp4"});
  runtime.clear();
  EXPECT_FALSE(runtime.take_staged(staged));
  EXPECT_EQ(runtime.playing_copy().size(), 1u) << "what plays is not forgotten";
  open_vault();
  ASSERT_TRUE(media_runtime(*controller_).media_context());
  EXPECT_FALSE(runtime.stopped.load()) << "a new context lifts the stop";
}

// The camera recorder, counting the segments it hands out. The first comes
// once the muxer has a fragment, so frames have reached the encoder: a stop
// before that has nothing to keep, whatever the preview showed.
class SegmentCountingRecorder final : public platform::VideoRecorder {
 public:
  explicit SegmentCountingRecorder(std::shared_ptr<platform::VideoRecorder> inner) : inner_(std::move(inner)) {}
  bool is_supported() override { return inner_->is_supported(); }
  platform::PlatformResult<std::unique_ptr<platform::RecorderHandle>> open(
      platform::RecorderCallbacks callbacks) override {
    // The pipeline's threads may outlive this object; the count they add to
    // lives as long as they do.
    callbacks.on_segment = [count = segments_, next = std::move(callbacks.on_segment)](const core::Bytes& segment) {
      count->fetch_add(1);
      if (next) next(segment);
    };
    return inner_->open(std::move(callbacks));
  }
  std::size_t segments() const { return segments_->load(); }

 private:
  std::shared_ptr<platform::VideoRecorder> inner_;
  std::shared_ptr<std::atomic<std::size_t>> segments_ = std::make_shared<std::atomic<std::size_t>>(0);
};

class RecordingTest : public VideoNotesTest {
 protected:
  void SetUp() override {
    recorder_ = std::make_shared<SegmentCountingRecorder>(
        std::make_shared<platform::GstVideoRecorder>(platform::RecorderSources{
            platform::pipeline_camera_source("videotestsrc is-live=true ! capsfilter "
                                             "caps=video/x-raw,width=160,height=120,framerate=15/1"),
            platform::pipeline_camera_source("audiotestsrc is-live=true")}));
    adjust_deps_ = [recorder = recorder_](HostDeps& deps) { deps.recorder = recorder; };
    VideoNotesTest::SetUp();
  }
  std::shared_ptr<SegmentCountingRecorder> recorder_;
  std::vector<core::MediaId> stored_ids() {
    std::vector<core::MediaId> ids;
    auto context = media_runtime(*controller_).media_context();
    if (context) {
      for (const auto& [id, entry] : (*context)->store->entries()) ids.push_back(id);
    }
    return ids;
  }
};

TEST_F(RecordingTest, TheCameraNeedsAVaultAndAnOpenRecorder) {
  EXPECT_EQ(media_runtime(*controller_).record_open().error(), kLocked);
  open_vault();
  EXPECT_EQ(media_runtime(*controller_).record_start().error(), "The camera is not open.");
}

TEST_F(RecordingTest, AKeptRecordingIsStoredEncryptedAndADiscardedOneLeavesNothing) {
  open_vault();
  struct Case {
    bool keep;
    std::string_view event;
  };
  const Case kCases[] = {{true, "recorded"}, {false, "record-discarded"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.event);
    const std::size_t from = editor_->media_event_count();
    ASSERT_TRUE(media_runtime(*controller_).record_open());
    ASSERT_FALSE(editor_->wait_for_media_event("record-preview", from).is_null());
    const std::size_t segments = recorder_->segments();
    ASSERT_TRUE(media_runtime(*controller_).record_start());
    ASSERT_TRUE(quorin::testing::wait_until([&] { return recorder_->segments() > segments; }, std::chrono::seconds(90)))
        << "no segment of the recording came from the muxer in 90 s";
    const auto before = stored_ids();
    media_runtime(*controller_).record_stop(c.keep);
    // Finishing runs the end of stream through both encoders and the muxer,
    // then seals the file: seconds on a loaded machine.
    const auto outcome = editor_->wait_for_media_event(c.event, from, std::chrono::seconds(90));
    ASSERT_FALSE(outcome.is_null()) << "the events since the camera opened:\n" << editor_->media_events_since(from);
    if (c.keep) {
      const auto& info = outcome["info"];
      EXPECT_EQ(info["mime"], "video/mp4");
      const std::string name = info["name"];
      EXPECT_TRUE(name.starts_with("Recording ") && name.ends_with(".mp4")) << name;
      const auto id = *core::MediaId::parse(info["id"].get<std::string>());
      EXPECT_EQ(info["size"].get<std::uint64_t>(),
                std::filesystem::file_size((*media_runtime(*controller_).media_context())->store->path(id)));
      auto head = media_runtime(*controller_).read_media(id, 4, 7);
      ASSERT_TRUE(head);
      EXPECT_EQ(std::string(head->data.view()), "ftyp") << "the store holds the recorded MP4";
    } else {
      EXPECT_EQ(stored_ids(), before) << "no file or index entry for a discarded recording";
    }
  }
}

TEST_F(RecordingTest, LockingTheVaultWhileRecordingDiscardsTheRecording) {
  open_vault();
  ASSERT_TRUE(media_runtime(*controller_).record_open());
  ASSERT_TRUE(media_runtime(*controller_).record_start());
  ASSERT_FALSE(editor_->wait_for_media_event("record-preview").is_null());
  media_runtime(*controller_).state().clear();
  EXPECT_FALSE(editor_->wait_for_media_event("record-discarded").is_null());
  open_vault();
  EXPECT_TRUE(stored_ids().empty());
}

}  // namespace
}  // namespace video_notes_test
}  // namespace quorin::desktop
