// MediaRuntime: video notes at run time. It binds the open vault's media
// store, reads and decrypts video slices, imports and exports videos,
// reports their availability, records from the camera and uploads videos to
// the bucket in the background. Its state is a MediaState; it reaches the
// controller only through the parts it is made with (MediaRuntimeParts in
// controller/media_control.hpp).
//
// Threads: any, as noted per operation; the state's members each have a
// mutex of their own, never taken while a controller owner's lock is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/media/media_backend.hpp"
#include "core/media_id.hpp"
#include "core/uuid.hpp"
#include "desktop/controller/media_control.hpp"
#include "desktop/media/media_state.hpp"

namespace quorin::desktop {

class AppController;

class MediaRuntime final : public MediaControl {
 public:
  explicit MediaRuntime(MediaRuntimeParts parts);
  MediaRuntime(const MediaRuntime&) = delete;
  MediaRuntime& operator=(const MediaRuntime&) = delete;

  // The staged batch, imports, videos playing and caches.
  [[nodiscard]] MediaState& state() { return media_; }

  void clear() override { media_.clear(); }
  void forget_bucket() override { media_.forget_bucket(); }

  // ---- reading (media_reading.cpp) ----
  // The media store of the open vault with its key, built on first use and
  // again when another vault is open; Locked while no vault's library is open.
  [[nodiscard]] std::expected<std::shared_ptr<const MediaContext>, MediaReadError> media_context();
  [[nodiscard]] std::shared_ptr<core::MediaBackend> media_backend(const core::Uuid& vault_id) override;
  // Up to 4 MiB of the decrypted video from `start` (to `end` inclusive),
  // decrypting only the chunks not cached. Blocking.
  [[nodiscard]] std::expected<MediaSlice, MediaReadError> read_media(const core::MediaId& id, std::uint64_t start,
                                                                     std::optional<std::uint64_t> end);
  // The same as the player is served it: an MPEG-4 video whose index follows
  // its media data reads with the index moved in front (the stored file and
  // its export are unchanged), so a player reading it front to back need
  // not hold the whole video before it can start. Blocking.
  [[nodiscard]] std::expected<MediaSlice, MediaReadError> read_served(const core::MediaId& id, std::uint64_t start,
                                                                      std::optional<std::uint64_t> end);

  // ---- importing and exporting (video_import.cpp) ----
  // Encrypts one video file into the media store, reporting "ingest"
  // progress under `token`. Blocking.
  [[nodiscard]] std::expected<MediaInfo, std::string> ingest_video_path(
      const std::filesystem::path& path, std::uint64_t token, const std::shared_ptr<std::atomic<bool>>& cancel);
  [[nodiscard]] std::vector<MediaStatus> media_status(const std::vector<std::string>& ids) override;
  [[nodiscard]] std::expected<core::MediaMeta, std::string> media_meta(const core::MediaId& id);
  // Decrypts the video to `target` through a temporary file beside it,
  // which never outlives a failure. Blocking.
  [[nodiscard]] std::expected<void, std::string> export_media(const core::MediaId& id,
                                                              const std::filesystem::path& target);

  // ---- the camera (camera_recording.cpp) ----
  // Open (previews flow), start a recording into a new video, stop keeping
  // or discarding it. Called on the main thread.
  [[nodiscard]] std::expected<void, std::string> record_open();
  [[nodiscard]] std::expected<void, std::string> record_start();
  void record_stop(bool keep);

  // ---- uploads (media_uploads.cpp) ----
  void kick_media_uploads() override;
  void recheck_media_uploads() override;
  // One upload pass on the calling thread.
  void run_media_uploads();
  // The self-test's upload: one pass on the calling thread (whether or not
  // the upload thread runs), then "Video upload did not finish." while any
  // video still waits for the bucket. Blocking.
  [[nodiscard]] std::expected<void, std::string> upload_media_now_for_self_test();
  // The self-test's eviction: every uploaded video's local copy is removed,
  // playing or not, and the decrypted caches are emptied; answers how many
  // were removed. Blocking.
  [[nodiscard]] std::expected<std::size_t, std::string> evict_media_for_self_test();

 private:
  // The controller (and this runtime) kept alive for a thread.
  [[nodiscard]] std::shared_ptr<MediaRuntime> self();
  // Remembers `id` as damaged when `error` is a failed check of its bytes.
  void note_if_damaged(const core::MediaId& id, const core::CoreError& error);
  // How `id` is served: its front-index view, or none to serve it as stored.
  [[nodiscard]] std::expected<std::shared_ptr<const std::optional<core::Mp4FrontIndex>>, MediaReadError> served_layout(
      const core::MediaId& id);

  VaultSession& session_;
  SyncDriverState& sync_;
  const HostDeps& deps_;
  const platform::AppPaths& paths_;
  std::function<std::shared_ptr<void>()> keep_alive_;
  std::function<void()> videos_uploaded_;
  MediaState media_;
};

// The controller's media runtime.
[[nodiscard]] MediaRuntime& media_runtime(AppController& controller);

}  // namespace quorin::desktop
