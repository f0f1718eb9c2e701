// MediaState: the run-time state of video notes, one per controller: the
// binding to the open vault's media store (MediaContext), the caches of
// parsed headers, bucket probes and decrypted chunks, the bucket client, the staged batch of
// picked, pasted or dropped files, the running imports' cancel flags, the videos playing, the
// upload in progress and the open camera recorder. MediaRuntime
// (media_runtime.hpp) works on it.
//
// Threads: any. Every member has a mutex of its own, and each operation
// holds one of them at a time, never across a call into the store, the
// bucket or the page (media_context alone holds `context` while it opens a
// store and empties the reader cache: lock order context → reader_cache).
// None is ever taken while a controller owner's lock is held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/media/media_backend.hpp"
#include "core/media/media_reader.hpp"
#include "core/media/media_store.hpp"
#include "core/media/mp4_boxes.hpp"
#include "core/media_id.hpp"
#include "core/s3/s3_http.hpp"
#include "core/secret.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"
#include "desktop/commands/staged_files.hpp"
#include "desktop/controller/media_control.hpp"
#include "platform/video_recorder.hpp"

namespace quorin::desktop {

// A chunk's decrypted bytes, shared by the cache and the readers serving it.
using SharedChunk = std::shared_ptr<const core::SecretBytes>;

// The most recently served decrypted chunks, least recently used first.
// Callers hold the runtime's `chunks` lock.
class ChunkCache {
 public:
  static constexpr std::size_t kCapacity = 32;
  using Key = std::pair<core::MediaId, std::uint64_t>;

  // A share of the chunk, which becomes the most recently used; none on a miss.
  [[nodiscard]] SharedChunk get(const Key& key);
  // A new key goes to the back; a known one keeps its place with the new
  // bytes. The front is dropped while more than kCapacity are kept.
  void insert(const Key& key, SharedChunk chunk);
  void reset();
  [[nodiscard]] std::size_t size() const { return map_.size(); }

 private:
  std::deque<Key> order_;
  std::map<Key, SharedChunk> map_;
};

// The open camera recorder and the recording it feeds, if one runs.
struct ActiveRecording {
  // The bounded queue between the recorder's segment callback and the
  // thread that encrypts the recording into the store.
  class SegmentChannel;
  std::unique_ptr<platform::RecorderHandle> handle;
  // The sending end of the running recording; empty while none runs.
  struct Sender {
    std::mutex mutex;
    std::shared_ptr<SegmentChannel> channel;  // guarded by mutex
  };
  std::shared_ptr<Sender> segments;
  std::shared_ptr<std::atomic<bool>> discarded;
};

class ActiveRecording::SegmentChannel {
 public:
  static constexpr std::size_t kCapacity = 64;
  // Waits while kCapacity segments are queued; false once the receiving side
  // has gone (the segment is dropped).
  bool send(core::Bytes segment);
  // Ends the stream: the receiver sees the end after the queued segments.
  void close();
  // The next segment; none at the end of the stream.
  std::optional<core::Bytes> receive();
  // The receiver is gone: senders stop waiting.
  void abandon();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<core::Bytes> queue_;  // guarded by mutex_
  bool closed_ = false;            // guarded by mutex_
  bool abandoned_ = false;         // guarded by mutex_
};

struct MediaState {
  using Clock = std::chrono::steady_clock;

  // Stages a batch of files under a new token, forgetting any earlier batch.
  [[nodiscard]] std::uint64_t stage_paths(std::vector<std::filesystem::path> paths);
  // Removes and answers the batch of `token`; none when unknown.
  [[nodiscard]] std::optional<std::vector<std::filesystem::path>> take_staged(std::uint64_t token);
  // A new ingest id and its cancel flag (false), registered until finish_ingest.
  [[nodiscard]] std::pair<std::uint64_t, std::shared_ptr<std::atomic<bool>>> new_ingest_token();
  void finish_ingest(std::uint64_t id);
  void cancel_ingests();
  void set_playing(const core::MediaId& id, bool playing);
  [[nodiscard]] std::set<core::MediaId> playing_copy();
  // Back to idle: uploads told to stop, imports to cancel, the recording
  // discarded, the context and every cache and the staged batch dropped.
  // The videos playing and the upload in progress stay as they are.
  void clear();
  // Takes the recording out of its slot and throws it away.
  void discard_recording();

  std::mutex reader_mutex;
  std::map<core::MediaId, std::shared_ptr<const core::MediaReader>> reader_cache;  // guarded by reader_mutex
  // Videos whose stored bytes failed their check when read (a damaged header
  // or a chunk that does not authenticate): the player's failure is then
  // damage, not a format this engine lacks.
  std::set<core::MediaId> damaged;  // guarded by reader_mutex
  // How each video is served to the player (its front-index view, or none).
  std::map<core::MediaId, std::shared_ptr<const std::optional<core::Mp4FrontIndex>>> served;  // guarded by reader_mutex

  struct Probe {
    bool exists = false;
    Clock::time_point checked;
  };
  std::mutex probe_mutex;
  std::map<core::MediaId, Probe> probe_cache;  // guarded by probe_mutex

  std::mutex ingest_mutex;
  std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> ingests;  // guarded by ingest_mutex

  // Picked attachments, pasted and dropped videos alike: one batch at most.
  StagedFiles staged;

  std::mutex playing_mutex;
  std::set<core::MediaId> playing;  // guarded by playing_mutex

  std::mutex chunk_mutex;
  ChunkCache chunks;  // guarded by chunk_mutex

  std::mutex upload_mutex;
  std::optional<std::pair<core::MediaId, double>> current_upload;  // guarded by upload_mutex

  std::mutex recording_mutex;
  std::optional<ActiveRecording> recording;  // guarded by recording_mutex

  std::mutex context_mutex;
  std::shared_ptr<const MediaContext> context;  // guarded by context_mutex

  // The open vault's bucket as video reads and uploads use it, kept between
  // requests: every slice of a remote video shares one pool of connections,
  // and the secret is read from the keychain once per settings rather than
  // once per slice. A saved or deleted secret drops it (forget_bucket), and
  // so does clear(); a bucket built while it was dropped is not kept.
  struct Bucket {
    core::Uuid vault_id;
    core::sync::S3SyncConfig config;
    std::shared_ptr<core::MediaBackend> backend;
  };
  void forget_bucket();
  std::mutex bucket_mutex;
  std::optional<Bucket> bucket;                                 // guarded by bucket_mutex
  std::uint64_t bucket_generation = 0;                          // guarded by bucket_mutex
  std::shared_ptr<core::s3::S3HttpTransport> bucket_transport;  // guarded by bucket_mutex; kept by clear()

  std::atomic<std::uint64_t> next_token{0};
  std::atomic<bool> upload_busy{false};
  std::atomic<bool> stopped{false};
};

// Stops a recording: without `keep` its stream ends at once and it is thrown
// away; with `keep` the recorder finishes the file first. Never fails.
void stop_recording(ActiveRecording recording, bool keep);

}  // namespace quorin::desktop
