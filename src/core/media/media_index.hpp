// The records of the media store's index, "media-index.json": one MediaEntry
// per video (by its 32-digit id), with the progress of an unfinished
// multipart upload, and their compact JSON form in field order. Plain values;
// safe to copy between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/secret.hpp"

namespace quorin::core {

// A part of a multipart upload that the bucket holds.
struct UploadedPart {
  std::uint32_t part = 0;  // counted from 1
  std::string etag;        // as the bucket returned it, quotes included
  std::uint64_t size = 0;
  friend bool operator==(const UploadedPart&, const UploadedPart&) = default;
};

struct PendingUpload {
  std::string upload_id;
  std::vector<UploadedPart> parts;
  friend bool operator==(const PendingUpload&, const PendingUpload&) = default;
};

struct MediaEntry {
  std::uint64_t size = 0;        // of the encrypted file, not of the video
  bool uploaded = false;         // the object is complete in the bucket
  bool local = true;             // the file is in the store's folder
  std::int64_t last_access = 0;  // milliseconds since the Unix epoch
  std::optional<PendingUpload> upload;
  friend bool operator==(const MediaEntry&, const MediaEntry&) = default;
};

struct MediaIndex {
  // By media id text, in byte order of the keys.
  std::map<std::string, MediaEntry, std::less<>> entries;

  // Json when the text is not a MediaIndex. "entries" may be missing; a key
  // given twice inside it keeps the last value; in every record unknown keys
  // are ignored and a key given twice is an error.
  [[nodiscard]] static CoreResult<MediaIndex> from_json(std::string_view text);
  [[nodiscard]] SecretBytes to_json() const;

  friend bool operator==(const MediaIndex&, const MediaIndex&) = default;
};

}  // namespace quorin::core
