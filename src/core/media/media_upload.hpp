// Bringing one media file of the local store into the bucket: one request up
// to 16 MiB, otherwise a multipart upload of 16 MiB parts whose progress is
// kept in the media index, so it resumes after a stop, a failure or a crash.
// The bucket's own list of parts is the truth on resuming: a part stored but
// not yet recorded is not sent again, one recorded but missing is.
//
// Runs on one thread per video at a time (the desktop keeps a single upload
// thread); the stop flag may be set from any other thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/error.hpp"
#include "core/media/media_backend.hpp"
#include "core/media/media_store.hpp"
#include "core/media_id.hpp"

namespace quorin::core {

// Called with (bytes done, total bytes of the local media file).
using UploadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Returns at once for an entry already uploaded. Marks the entry uploaded when
// the bucket already holds an object of the local file's size; fails with
// SyncInvalidRevision, sending nothing, when it holds one of another size.
// Other "Cancelled." when `stop` is set before a part (the recorded upload
// stays for the next run). Backend and store failures are returned as they
// are; nothing is retried here.
[[nodiscard]] CoreResult<void> upload_media(MediaStore& store, MediaBackend& backend, const MediaId& id,
                                            const std::atomic<bool>& stop, const UploadProgress& progress);

// Starts a new multipart upload and records it with no parts.
[[nodiscard]] CoreResult<PendingUpload> fresh_upload(MediaStore& store, MediaBackend& backend, const MediaId& id);

}  // namespace quorin::core
