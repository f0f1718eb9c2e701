/*
 * Sends one local media file to the bucket and records the result in the store. An entry already
 * marked uploaded ends the work at once; otherwise the bucket is asked for the object, and only
 * when it is absent is the file sent, in one put or in numbered parts depending on its size. The
 * multipart path saves its upload id in the index, so a later call can ask the bucket which parts
 * it holds and send just the rest.
 */
#include "core/media/media_upload.hpp"

#include <algorithm>

#include "core/media/media_constants.hpp"

namespace quorin::core {
namespace {

void report(const UploadProgress& progress, std::uint64_t done, std::uint64_t total) {
  // Calling an empty std::function would throw, so a missing callback is skipped.
  if (progress) progress(done, total);
}

CoreResult<void> put_whole_file(MediaStore& store, MediaBackend& backend, const MediaId& id, MediaFile& file,
                                std::uint64_t size, const UploadProgress& progress) {
  // Holds the whole file in memory; upload_media calls this only up to kMaxSinglePutSize.
  Bytes bytes(static_cast<std::size_t>(size));
  if (auto read = file.read_into(0, bytes); !read) return read;
  if (auto put = backend.media_put(id, bytes); !put) return put;
  if (auto marked = store.mark_uploaded(id, size); !marked) return marked;
  report(progress, size, size);
  return {};
}

// The recorded upload when the bucket still knows it, with the bucket's parts
// as the parts done; otherwise a fresh one.
CoreResult<PendingUpload> resumed_or_fresh_upload(MediaStore& store, MediaBackend& backend, const MediaId& id) {
  auto entry = store.entry(id);
  if (!entry || !entry->upload) return fresh_upload(store, backend, id);
  auto listed = backend.media_list_parts(id, entry->upload->upload_id);
  // A failed listing is returned instead of starting afresh, so the recorded upload id stays for a
  // later try.
  if (!listed) return std::unexpected(listed.error());
  // An upload the bucket forgot (expired or aborted) is dropped without an abort.
  if (!*listed) return fresh_upload(store, backend, id);
  return PendingUpload{entry->upload->upload_id, std::move(**listed)};
}

// A part counts as done only with the expected length and an etag; otherwise it is sent again.
bool holds_part(const std::vector<UploadedPart>& parts, std::uint32_t number, std::uint64_t length) {
  return std::ranges::any_of(parts, [&](const UploadedPart& part) {
    return part.part == number && part.size == length && !part.etag.empty();
  });
}

CoreResult<void> upload_in_parts(MediaStore& store, MediaBackend& backend, const MediaId& id, MediaFile& file,
                                 std::uint64_t size, const std::atomic<bool>& stop, const UploadProgress& progress) {
  // Rounds up: a file of two and a half part sizes gives 3 parts, the last one half full.
  const auto part_count = static_cast<std::uint32_t>((size + kUploadPartSize - 1) / kUploadPartSize);
  auto upload = resumed_or_fresh_upload(store, backend, id);
  if (!upload) return std::unexpected(upload.error());

  Bytes buffer;
  for (std::uint32_t number = 1; number <= part_count; ++number) {
    if (stop.load()) return std::unexpected(CoreError::other("Cancelled."));
    // Part numbers start at 1 and offsets at 0, so part 3 begins two part sizes into the file.
    const std::uint64_t offset = (number - 1) * kUploadPartSize;
    const std::uint64_t length = std::min(kUploadPartSize, size - offset);
    if (holds_part(upload->parts, number, length)) {
      report(progress, offset + length, size);
      continue;
    }
    buffer.resize(static_cast<std::size_t>(length));
    if (auto read = file.read_into(offset, buffer); !read) return read;
    auto etag = backend.media_upload_part(id, upload->upload_id, number, buffer);
    if (!etag) return std::unexpected(etag.error());
    // Drops an unusable earlier record of this number, so that the list does not name the part
    // twice.
    std::erase_if(upload->parts, [&](const UploadedPart& part) { return part.part == number; });
    upload->parts.push_back(UploadedPart{number, std::move(*etag), length});
    if (auto recorded = store.set_pending_upload(id, *upload); !recorded) return recorded;
    report(progress, offset + length, size);
  }

  // Parts numbered above the count come from an earlier, larger attempt.
  std::vector<UploadedPart> parts = std::move(upload->parts);
  // A resumed upload can fill gaps out of order: if the bucket held 1 and 3, sending 2 gives 1, 3,
  // 2, while completion expects ascending numbers.
  std::ranges::stable_sort(parts, {}, &UploadedPart::part);
  std::erase_if(parts, [&](const UploadedPart& part) { return part.part > part_count; });
  if (auto completed = backend.media_complete_upload(id, upload->upload_id, parts); !completed) return completed;
  return store.mark_uploaded(id, size);
}

}  // namespace

CoreResult<PendingUpload> fresh_upload(MediaStore& store, MediaBackend& backend, const MediaId& id) {
  auto upload_id = backend.media_create_upload(id);
  if (!upload_id) return std::unexpected(upload_id.error());
  PendingUpload upload{std::move(*upload_id), {}};
  // Recorded before any part is sent, so an interrupted upload can be found again by its id.
  if (auto recorded = store.set_pending_upload(id, upload); !recorded) return std::unexpected(recorded.error());
  return upload;
}

CoreResult<void> upload_media(MediaStore& store, MediaBackend& backend, const MediaId& id,
                              const std::atomic<bool>& stop, const UploadProgress& progress) {
  if (auto entry = store.entry(id); entry && entry->uploaded) return {};
  auto file = store.open_local(id);
  if (!file) return std::unexpected(file.error());
  auto size = file->length();
  if (!size) return std::unexpected(size.error());

  auto remote = backend.media_head(id);
  if (!remote) return std::unexpected(remote.error());
  if (*remote) {
    // An object of another size is neither overwritten nor recorded as uploaded. With equal sizes
    // only the index is updated, which covers an earlier run that ended before marking.
    if (**remote != *size) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
    if (auto marked = store.mark_uploaded(id, *size); !marked) return marked;
    report(progress, *size, *size);
    return {};
  }
  if (*size <= kMaxSinglePutSize) return put_whole_file(store, backend, id, *file, *size, progress);
  return upload_in_parts(store, backend, id, *file, *size, stop, progress);
}

}  // namespace quorin::core
