// The seam between the controller and the media runtime (desktop/media/),
// which sits above it: the values video notes are read and reported in, and
// MediaControl, what the controller's own flows ask of the media runtime
// (dropping it all when the vault locks, forgetting the bucket, starting
// uploads, the bucket and the videos' state for an export). The runtime is
// made by make_media_runtime, which the media folder defines; the
// controller holds it for its whole life.
//
// Threads: any; the runtime's members each have a mutex of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/media/media_backend.hpp"
#include "core/media/media_reader.hpp"
#include "core/media/media_store.hpp"
#include "core/media_id.hpp"
#include "core/s3/s3_http.hpp"
#include "core/secret.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"
#include "desktop/controller/host_deps.hpp"
#include "desktop/controller/sync_driver_state.hpp"
#include "desktop/controller/vault_session.hpp"
#include "platform/app_paths.hpp"

namespace quorin::desktop {

// The media subsystem bound to one open vault; immutable once built.
struct MediaContext {
  std::shared_ptr<core::MediaStore> store;
  core::Uuid vault_id;
  core::VaultKey vault_key;  // wiped when the last holder lets go
};

// Why a video's bytes could not be read.
struct MediaReadError {
  enum class Kind : std::uint8_t { Locked, NotLocal, InvalidRange, Other };
  Kind kind = Kind::Other;
  std::string cause;  // for Other: the core's or the store's text
};

// A decrypted byte range of a video, at most kMaxSliceBytes.
struct MediaSlice {
  static constexpr std::uint64_t kMaxSliceBytes = 4u << 20;
  core::SecretBytes data;
  std::string mime;
  std::uint64_t start = 0;
  std::uint64_t total = 0;  // the video's plaintext length
};

// An imported or recorded video as the page keeps it in the note.
struct MediaInfo {
  std::string id;  // 32 lower-case hex digits
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
};

// Whether a video plays from here: "uploading", "local", "remote", "waiting"
// or "unavailable"; progress only while uploading.
struct MediaStatus {
  std::string id;
  std::string state;
  std::optional<double> progress;
  // Its stored bytes failed their check when last read.
  bool damaged = false;
};

// The user's text for a read error.
[[nodiscard]] std::string media_error_text(const MediaReadError& error);

// The media runtime's operations that the controller's own flows call.
class MediaControl {
 public:
  virtual ~MediaControl() = default;

  // Back to idle: uploads told to stop, imports to cancel, the recording
  // discarded, the store binding and every cache and the staged batch dropped.
  virtual void clear() = 0;
  // Drops the kept bucket client (the secret or the settings changed).
  virtual void forget_bucket() = 0;
  // Starts the upload thread when videos wait for the bucket (or the local
  // copies need trimming) and none runs; returns at once.
  virtual void kick_media_uploads() = 0;
  // Counts every local video of the open vault as not uploaded, so the next
  // upload pass sends those the bucket lacks. Blocking for one index write.
  virtual void recheck_media_uploads() = 0;
  // The bucket that holds this vault's videos, when sync is set up for it
  // with a stored secret; none otherwise (the videos stay local).
  [[nodiscard]] virtual std::shared_ptr<core::MediaBackend> media_backend(const core::Uuid& vault_id) = 0;
  // The availability of each id that parses, in order; [] without a vault. Blocking.
  [[nodiscard]] virtual std::vector<MediaStatus> media_status(const std::vector<std::string>& ids) = 0;
};

// The controller's pieces the media runtime works on; each outlives it.
struct MediaRuntimeParts {
  VaultSession& session;
  SyncDriverState& sync;
  const HostDeps& deps;
  const platform::AppPaths& paths;
  // Keeps the controller (and with it the runtime) alive for a thread the
  // runtime starts.
  std::function<std::shared_ptr<void>()> keep_alive;
  // Told from the upload thread after a pass that sent at least one video
  // to the bucket.
  std::function<void()> videos_uploaded;
};

// Defined by the media runtime (desktop/media/media_runtime.cpp).
[[nodiscard]] std::unique_ptr<MediaControl> make_media_runtime(MediaRuntimeParts parts);

}  // namespace quorin::desktop
