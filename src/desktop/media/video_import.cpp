// Video import, status and export: files are encrypted into the media store
// under new ids, the page asks where each video can be played from, and a
// video is saved back as a plain file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/media/mp4_boxes.hpp"
#include "core/posix_file.hpp"
#include "core/text.hpp"
#include "desktop/media/export_journal.hpp"
#include "desktop/media/media_runtime.hpp"
#include "desktop/media/video_mime.hpp"

namespace quorin::desktop {
namespace video_import {
namespace {

using Clock = std::chrono::steady_clock;

// Inclusive: a file of exactly this size is accepted.
constexpr std::uint64_t kMaxVideoBytes = 2147483648ULL;
constexpr auto kProgressInterval = std::chrono::milliseconds(150);
// Applies only to a "not in the bucket" answer; a positive one has no expiry in media_status.
constexpr auto kMissingProbeLifetime = std::chrono::seconds(20);
constexpr std::string_view kPartialExtension = export_journal::kPartialExtension;
constexpr std::string_view kIncompleteVideo = "This video is incomplete or damaged and cannot play.";

// The file name as text, bad UTF-8 replaced; empty when the path has none.
std::string display_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return core::to_utf8_lossy(name);
}

std::string system_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

// Whether an MPEG-4 file (MP4, M4V, MOV) is whole: a movie box, and no box
// running past its end. A video cut short would become a note that never
// plays; a WebM file is taken as it is.
bool mpeg4_file_is_whole(const std::filesystem::path& path, std::string_view mime, std::uint64_t size) {
  if (mime == "video/webm") return true;
  auto file = core::open_regular_file(path);
  if (!file) return false;
  // Only the number is borrowed: `file` owns the descriptor and must outlive the reads below.
  const int fd = file->get();
  // The parser fetches the ranges it wants through the callback, so the video is not loaded whole.
  // A failed read comes back as an error and makes the file count as not whole.
  auto boxes = core::read_mp4_boxes(
      [fd](std::uint64_t offset, std::size_t length) -> core::CoreResult<core::Bytes> {
        core::Bytes bytes(length);
        if (auto read = core::read_exact_at(fd, offset, bytes); !read) return std::unexpected(read.error());
        return bytes;
      },
      size);
  return boxes && core::has_movie_box(*boxes);
}

}  // namespace
}  // namespace video_import

// Refuses by type and size before it needs an open vault, and walks the boxes before anything is
// encrypted. `token` is echoed in the progress events so the page can match them to its request;
// `cancel` must not be null.
std::expected<MediaInfo, std::string> MediaRuntime::ingest_video_path(
    const std::filesystem::path& path, std::uint64_t token, const std::shared_ptr<std::atomic<bool>>& cancel) {
  using namespace video_import;
  const auto mime = media_flows::video_mime_for(path);
  if (!mime) return std::unexpected(std::string("Choose an MP4, MOV, M4V, or WebM video."));
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected("Could not read the video: " + error.message());
  if (size > kMaxVideoBytes) return std::unexpected(std::string("Videos must be 2 GB or smaller."));
  auto context = media_context();
  if (!context) return std::unexpected(media_error_text(context.error()));
  if (!mpeg4_file_is_whole(path, *mime, size)) return std::unexpected(std::string(kIncompleteVideo));
  const MediaContext& ctx = **context;

  std::string name = display_name(path);
  if (name.empty()) name = "Video";
  // Each import draws a new id, so the same file imported twice becomes two videos.
  auto id = core::MediaId::generate();
  if (!id) return std::unexpected("Could not encrypt the video: " + id.error().message());
  const core::MediaMeta meta{std::string(*mime), name};
  // The id takes part in the derivation, which ties the key to this one video.
  const core::MediaKey key = core::MediaKey::derive(ctx.vault_key, ctx.vault_id, *id);

  // The first report goes out at once, the later ones at most every 150 ms.
  auto last_report = Clock::now() - std::chrono::seconds(1);
  const std::string token_text = std::to_string(token);
  auto editor = deps_.editor;
  // Does two jobs: reports are throttled, but the cancel flag is read on each call. Returning
  // false tells the store to stop, which comes back below as the "Cancelled." error.
  const core::IngestProgress progress = [&](std::uint64_t done) {
    const auto now = Clock::now();
    if (now - last_report >= kProgressInterval) {
      last_report = now;
      if (editor)
        editor->emit_media_event({{"kind", "ingest"}, {"token", token_text}, {"done", done}, {"total", size}});
    }
    return !cancel->load();
  };
  auto stored = ctx.store->ingest_file(path, key, *id, meta, progress);
  if (!stored) {
    // The store applies a size limit of its own; the user sees the same text as for the check
    // above.
    if (stored.error().kind() == core::CoreError::Kind::ObjectTooLarge) {
      return std::unexpected(std::string("Videos must be 2 GB or smaller."));
    }
    // A cancel has no error kind of its own and is told apart by its exact text. If the store's
    // wording changes, this comparison must follow, or a cancel is shown as an encryption failure.
    if (stored.error().kind() == core::CoreError::Kind::Other && stored.error().text() == "Cancelled.") {
      return std::unexpected(std::string("Video import canceled."));
    }
    return std::unexpected("Could not encrypt the video: " + stored.error().message());
  }
  kick_media_uploads();
  return MediaInfo{id->to_hex(), name, std::string(*mime), size};
}

// Ids that do not parse are skipped, so the result can be shorter than the request and must be
// matched by id, not position. It may wait on the bucket once for each video without a usable
// cached answer, so it does not belong on a thread that must not block.
std::vector<MediaStatus> MediaRuntime::media_status(const std::vector<std::string>& ids) {
  using namespace video_import;
  std::vector<MediaStatus> out;
  auto context = media_context();
  if (!context) return out;
  const MediaContext& ctx = **context;
  const auto backend = media_backend(ctx.vault_id);
  std::optional<std::pair<core::MediaId, double>> uploading;
  {
    std::lock_guard lock(media_.upload_mutex);
    // Copied once, so the upload thread is not held up while the loop below asks the bucket.
    uploading = media_.current_upload;
  }
  for (const std::string& text : ids) {
    const auto id = core::MediaId::parse(text);
    if (!id) continue;
    MediaStatus status{id->to_hex(), "", std::nullopt};
    {
      std::lock_guard lock(media_.reader_mutex);
      // Independent of the state: a damaged video still gets one of the states below.
      status.damaged = media_.damaged.contains(*id);
    }
    const auto entry = ctx.store->entry(*id);
    // Tested before the local copy; otherwise the video now being sent would show as queued at 0.0
    // instead of its real progress.
    if (uploading && uploading->first == *id) {
      status.state = "uploading";
      status.progress = uploading->second;
    } else if (ctx.store->has_local(*id)) {
      // Without a bucket a local copy is all there can be, so it is not shown as waiting to be
      // sent.
      if ((entry && entry->uploaded) || !backend) {
        status.state = "local";
      } else {
        status.state = "uploading";
        status.progress = 0.0;
      }
    } else if (!backend) {
      status.state = "unavailable";
    } else {
      std::optional<bool> known;
      {
        std::lock_guard lock(media_.probe_mutex);
        if (auto found = media_.probe_cache.find(*id); found != media_.probe_cache.end()) {
          if (found->second.exists) {
            // A missing answer 19 seconds old is still used; at 20 seconds `known` stays empty and
            // the bucket is asked again.
            known = true;
          } else if (Clock::now() - found->second.checked < kMissingProbeLifetime) {
            known = false;
          }
        }
      }
      if (!known) {
        // Asked with no lock held, since the upload thread needs probe_mutex to record what it has
        // sent.
        auto head = backend->media_head(*id);
        // A failed request counts as missing and is cached like one, so an unreachable bucket is
        // asked about this video at most about every 20 seconds by a polling page.
        known = head && head->has_value();
        std::lock_guard lock(media_.probe_mutex);
        media_.probe_cache.insert_or_assign(*id, MediaState::Probe{*known, Clock::now()});
      }
      status.state = *known ? "remote" : "waiting";
    }
    out.push_back(std::move(status));
  }
  return out;
}

std::expected<core::MediaMeta, std::string> MediaRuntime::media_meta(const core::MediaId& id) {
  // Made for its side effect: the read leaves a reader in the cache, whose header holds the name
  // and type. The data itself is dropped.
  auto first = read_media(id, 0, 0);
  if (!first) return std::unexpected(media_error_text(first.error()));
  std::lock_guard lock(media_.reader_mutex);
  auto found = media_.reader_cache.find(id);
  // The lock was not held since the read, so the entry may have been cleared in between.
  if (found == media_.reader_cache.end()) return std::unexpected(std::string("Video unavailable."));
  return found->second->header().meta;
}

// Writes the plain video beside the target and renames it into place at the end, so the target
// name never shows a half-written copy.
std::expected<void, std::string> MediaRuntime::export_media(const core::MediaId& id,
                                                            const std::filesystem::path& target) {
  using namespace video_import;
  std::filesystem::path partial = target;
  // The first character is cut because replace_extension supplies the dot itself.
  partial.replace_extension(kPartialExtension.substr(1));
  // Noted first: an export killed midway leaves a plain copy that the next
  // start removes.
  auto noted = export_journal::note(paths_.root(), partial);
  if (!noted) return std::unexpected("Could not save the video: " + noted.error());
  // Its destructor runs on every return below, after the rename or the removal, so the journal
  // still names the plain copy while it is being written.
  struct Forget {
    std::filesystem::path entry;
    ~Forget() { export_journal::forget(entry); }
  } forget{*noted};
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected("Could not save the video: " + system_text(errno));

  std::optional<std::string> cause;
  std::uint64_t offset = 0;
  while (!cause) {
    // With no end given, read_media decides how much to return, and the offset moves by what
    // arrived.
    auto slice = read_media(id, offset, std::nullopt);
    if (!slice) {
      // Past the start, an invalid range means the data has ended; at offset 0 it is a real
      // failure.
      if (!(offset > 0 && slice.error().kind == MediaReadError::Kind::InvalidRange)) {
        cause = media_error_text(slice.error());
      }
      break;
    }
    if (auto written = core::write_all(fd, slice->data.span()); !written) {
      cause = written.error().io_code().message();
      break;
    }
    offset += slice->data.size();
    // For a total of 10, slices of 6 and 4 bring the offset to 10 and stop without another read.
    // An empty slice must stop too, as the offset would no longer move.
    if (slice->data.empty() || offset >= slice->total) break;
  }
  // Flushed before the rename, so the final name is not given to data still waiting to reach the
  // disk.
  if (!cause && ::fsync(fd) != 0) cause = system_text(errno);
  // Closes on failure as well, but the first cause is the one reported.
  if (::close(fd) != 0 && !cause) cause = system_text(errno);
  // A decrypted copy must never stay behind: the temporary file goes on
  // every failure, the final rename's included.
  if (cause) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return std::unexpected("Could not save the video: " + *cause);
  }
  std::error_code renamed;
  // Both names share a directory, so this is a plain rename that replaces an existing target in
  // one step.
  std::filesystem::rename(partial, target, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return std::unexpected(renamed.message());
  }
  return {};
}

}  // namespace quorin::desktop
