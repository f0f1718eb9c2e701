// MediaStore: the encrypted media files of one vault in a folder of their own
// ("media/<vault id>", mode 0700), with the index "media-index.json" (mode
// 0600, replaced atomically) recording each video's size, whether a local
// copy exists, whether it is in the bucket, when it was last used and the
// progress of an unfinished multipart upload.
//
// Any thread may call it. One mutex guards the index; it is held for each
// lookup or change and while the index file is written, so the file always
// matches some state of the map. File work happens outside it, so two ingests
// of different ids run at the same time; path, has_local and open_local never
// take it. The store never talks to the bucket.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/media/media_index.hpp"
#include "core/media/media_key.hpp"
#include "core/media/media_meta.hpp"
#include "core/media/media_source.hpp"
#include "core/media_id.hpp"
#include "core/uuid.hpp"

namespace quorin::core {

// A stream of video bytes for ingest.
class MediaInput {
 public:
  virtual ~MediaInput() = default;
  // Up to `out.size()` bytes; 0 at the end of the input. On failure the errno
  // value (EINTR is retried by the caller).
  [[nodiscard]] virtual std::expected<std::size_t, int> read(std::span<std::uint8_t> out) = 0;
};

// Called with the count of video bytes taken so far; answers whether to go on.
using IngestProgress = std::function<bool(std::uint64_t taken)>;

class MediaStore {
 public:
  // Prepares "<media folder>/<vault id>" (created, mode 0700), loads the index
  // (an unreadable one starts empty), deletes "*.partial" files, lists media
  // files that the index lacks as waiting for upload, recomputes every
  // entry's "local" flag from the disk and saves the index. Io when the folder
  // cannot be prepared, the index cannot be read for another reason than its
  // absence, or the index cannot be saved.
  [[nodiscard]] static CoreResult<std::shared_ptr<MediaStore>> open(const std::filesystem::path& media_folder,
                                                                    const Uuid& vault_id);

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  // "<id>.quorinmedia" in the folder, whether or not it exists.
  [[nodiscard]] std::filesystem::path path(const MediaId& id) const;
  // A new handle on the media file; Io when it cannot be opened.
  [[nodiscard]] CoreResult<MediaFile> open_local(const MediaId& id) const;
  // Whether the media file exists as a regular file (the disk, not the index).
  [[nodiscard]] bool has_local(const MediaId& id) const;

  [[nodiscard]] std::optional<MediaEntry> entry(const MediaId& id) const;
  // Every entry whose key is a media id, in key order.
  [[nodiscard]] std::vector<std::pair<MediaId, MediaEntry>> entries() const;
  // The sum of "size" over the local entries.
  [[nodiscard]] std::uint64_t local_bytes() const;
  // Local entries not yet uploaded, in key order.
  [[nodiscard]] std::vector<MediaId> pending_uploads() const;

  // Encrypts the video file at `path`: Io when it cannot be opened or
  // measured or is no regular file, ObjectTooLarge above 2 GiB before
  // anything is written; then
  // as ingest. Returns the size of the new media file.
  [[nodiscard]] CoreResult<std::uint64_t> ingest_file(const std::filesystem::path& path, const MediaKey& key,
                                                      const MediaId& id, const MediaMeta& meta,
                                                      const IngestProgress& progress);
  // Encrypts `input` into "<id>.partial" (read 1 MiB at a time), renames it to
  // the media file and records it as local and not uploaded. The key and the
  // chunk nonces follow from the id alone, so an id already known (in the
  // index, on disk or being ingested) is refused with Other "This video is
  // already stored.": a second content under it would reuse the keystream.
  // ObjectTooLarge past 2 GiB; Other "Cancelled." when
  // `progress` answers false; Io for read and write failures. On a failure
  // before the rename the partial file is deleted and the index is untouched.
  [[nodiscard]] CoreResult<std::uint64_t> ingest(MediaInput& input, const MediaKey& key, const MediaId& id,
                                                 const MediaMeta& meta, const IngestProgress& progress);

  // Sets "lastAccess" to now and saves the index; failures are ignored.
  void touch(const MediaId& id);
  // Records that the complete object is in the bucket (making an entry of
  // `size` when there is none) and drops its pending upload.
  [[nodiscard]] CoreResult<void> mark_uploaded(const MediaId& id, std::uint64_t size);
  // Counts every local video as not uploaded again, so that the next upload
  // pass looks for it in the bucket and sends it when the bucket lacks it
  // (a bucket emptied, or moved to a fresh checkpoint). Answers how many.
  [[nodiscard]] CoreResult<std::size_t> recheck_uploads();
  // Stores or clears the upload in progress of an existing entry; the index
  // is saved either way.
  [[nodiscard]] CoreResult<void> set_pending_upload(const MediaId& id, std::optional<PendingUpload> upload);
  // Deletes local copies of uploaded, unprotected videos, oldest use first,
  // until the local bytes are at most `limit`. Returns the ids removed.
  [[nodiscard]] CoreResult<std::vector<MediaId>> evict(std::uint64_t limit, const std::set<MediaId>& protected_ids);
  // Deletes the video's file (a missing file counts as deleted) and its entry.
  [[nodiscard]] CoreResult<void> remove(const MediaId& id);

 private:
  explicit MediaStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Writes the index to the temporary name, flushes it and renames it over
  // the index. Called with `mutex_` held.
  [[nodiscard]] CoreResult<void> save_locked() const;
  [[nodiscard]] std::filesystem::path partial_path(const MediaId& id) const;

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  MediaIndex index_;  // guarded by mutex_
  // Ids whose ingest is under way, as hex; guarded by mutex_.
  std::set<std::string> ingesting_;
};

}  // namespace quorin::core
