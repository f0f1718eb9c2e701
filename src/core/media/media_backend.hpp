// MediaBackend: the operations on media objects in the sync bucket that the
// media code needs, each naming the object by its MediaId (the S3 backend
// maps it to "media/<id>.quorinmedia" in the vault's folder). Every operation
// is synchronous and blocks; implementations say which threads may share one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/media/media_index.hpp"
#include "core/media_id.hpp"

namespace quorin::core {

class MediaBackend {
 public:
  virtual ~MediaBackend() = default;

  // The object's size when it exists; none when it does not.
  [[nodiscard]] virtual CoreResult<std::optional<std::uint64_t>> media_head(const MediaId& id) = 0;
  // The object's bytes from `offset`, as many as `length` asks (the caller checks).
  [[nodiscard]] virtual CoreResult<Bytes> media_read_range(const MediaId& id, std::uint64_t offset,
                                                           std::uint64_t length) = 0;
  // Stores the whole object in one request.
  [[nodiscard]] virtual CoreResult<void> media_put(const MediaId& id, std::span<const std::uint8_t> bytes) = 0;
  // Starts a multipart upload; returns its upload id.
  [[nodiscard]] virtual CoreResult<std::string> media_create_upload(const MediaId& id) = 0;
  // Stores part `part_number` (from 1); returns its entity tag.
  [[nodiscard]] virtual CoreResult<std::string> media_upload_part(const MediaId& id, const std::string& upload_id,
                                                                  std::uint32_t part_number,
                                                                  std::span<const std::uint8_t> bytes) = 0;
  // The parts the bucket holds for the upload; none when it no longer knows it.
  [[nodiscard]] virtual CoreResult<std::optional<std::vector<UploadedPart>>> media_list_parts(
      const MediaId& id, const std::string& upload_id) = 0;
  // Joins the parts (ascending part numbers) into the object.
  [[nodiscard]] virtual CoreResult<void> media_complete_upload(const MediaId& id, const std::string& upload_id,
                                                               const std::vector<UploadedPart>& parts) = 0;
  // Discards the upload and its parts.
  [[nodiscard]] virtual CoreResult<void> media_abort_upload(const MediaId& id, const std::string& upload_id) = 0;
};

}  // namespace quorin::core
