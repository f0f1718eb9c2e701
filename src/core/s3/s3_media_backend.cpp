// The MediaBackend operations of S3SyncBackend: each media object is
// "media/<id>.quorinmedia" in the vault's folder, and its bytes pass through
// as they are (they were encrypted when the video was stored).
#include <algorithm>

#include "core/s3/s3_constants.hpp"
#include "core/s3/s3_sync_backend.hpp"
#include "core/s3/s3_xml.hpp"
#include "core/sync/sync_settings.hpp"

namespace quorin::core::s3 {
namespace {

// The most parts a listing collects before it stops paging.
constexpr std::size_t kMaxListedParts = 10'000;

// Built on first use and then shared by every caller, so it must stay const; media_put copies it
// before adding its condition.
const HeaderMap& octet_stream() {
  static const HeaderMap kHeaders = {{"Content-Type", std::string(kObjectContentType)}};
  return kHeaders;
}

// The entity tag as XML text: "&" first, then "<", ">" and the quotation mark.
std::string escaped_etag(std::string_view etag) {
  std::string out;
  // An entity tag normally stands between two quotation marks. Each grows from 1 to 6 bytes, 10
  // more in all, so 12 spare bytes cover the usual tag without a second allocation.
  out.reserve(etag.size() + 12);
  for (char c : etag) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes the parts in the order given and does not sort them. S3 wants ascending part numbers, so
// the caller has to pass them that way.
Bytes completion_document(const std::vector<UploadedPart>& parts) {
  std::string text = "<CompleteMultipartUpload>";
  for (const UploadedPart& part : parts) {
    text += "<Part><PartNumber>" + std::to_string(part.part) + "</PartNumber><ETag>" + escaped_etag(part.etag) +
            "</ETag></Part>";
  }
  text += "</CompleteMultipartUpload>";
  return to_bytes(text);
}

// A completion answered 200 may still carry an error document.
bool reports_error(const S3HttpResponse& response) {
  return xml_text(response.body, "Code").has_value();
}

}  // namespace

// An empty optional means that no object was found, while an error means that the question was not
// answered; media_put relies on the difference.
CoreResult<std::optional<std::uint64_t>> S3SyncBackend::media_head(const MediaId& id) {
  auto response = send("HEAD", media_key(id), {}, {}, {});
  if (!response) return std::unexpected(response.error());
  if (response->status == 404) return std::optional<std::uint64_t>();
  if (response->status != 200) return std::unexpected(map_error(*response));
  // A length that does not read counts as no object; the create-only write
  // that follows then finds out.
  const auto length = sync::find_header(response->headers, "content-length");
  if (!length) return std::optional<std::uint64_t>();
  return parse_s3_unsigned(*length, UINT64_MAX);
}

CoreResult<Bytes> S3SyncBackend::media_read_range(const MediaId& id, std::uint64_t offset, std::uint64_t length) {
  // Both ends of an HTTP byte range are included: offset 100 and length 50 ask for
  // "bytes=100-149". Length 0 would ask for "bytes=100-99", an end before its start, so it is
  // answered here without a request.
  if (length == 0) return Bytes{};
  const HeaderMap range = {{"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1)}};
  auto response = send("GET", media_key(id), {}, range, {});
  if (!response) return std::unexpected(response.error());
  switch (response->status) {
    case 206: return std::move(response->body);
    case 200: {
      // The store ignored the range and sent the whole object.
      Bytes& whole = response->body;
      // Compared in two steps so that offset + length is not formed before it is known to fit. For
      // a body of 1000 bytes, offset 900 and length 200, 100 bytes remain, fewer than 200, and the
      // read is refused.
      if (whole.size() < offset || whole.size() - offset < length) {
        return std::unexpected(CoreError::Kind::SyncInvalidRevision);
      }
      return Bytes(whole.begin() + static_cast<std::ptrdiff_t>(offset),
                   whole.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    case 404: return std::unexpected(CoreError::Kind::SyncUnavailable);
    // 416 means that the range lies outside the stored object, so the object is not the size the
    // caller took it to be.
    case 416: return std::unexpected(CoreError::Kind::SyncInvalidRevision);
    default: return std::unexpected(map_error(*response));
  }
}

// Creates the object if the name is free and also reports success when it was taken, so repeating
// an upload after a lost answer does no harm. The caller is not told which of the two happened.
CoreResult<void> S3SyncBackend::media_put(const MediaId& id, std::span<const std::uint8_t> bytes) {
  const std::string key = media_key(id);
  HeaderMap create_only = octet_stream();
  create_only["If-None-Match"] = "*";
  auto put = send("PUT", key, {}, std::move(create_only), bytes);
  if (!put) return std::unexpected(put.error());
  // 412: an object of that name is already there and stays as it is.
  if (put->status == 200 || put->status == 201 || put->status == 412) return {};
  if (put->status != 501) return std::unexpected(map_error(*put));
  // The store has no conditional writes: look first, then a plain PUT.
  auto existing = media_head(id);
  // A failed lookup must end the call: taking it for "no object" would let the plain PUT replace
  // one that exists.
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return {};
  auto plain = send("PUT", key, {}, octet_stream(), bytes);
  if (!plain) return std::unexpected(plain.error());
  if (plain->status == 200 || plain->status == 201) return {};
  return std::unexpected(map_error(*plain));
}

CoreResult<std::string> S3SyncBackend::media_create_upload(const MediaId& id) {
  auto response = send("POST", media_key(id), {{"uploads", ""}}, octet_stream(), {});
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) return std::unexpected(map_error(*response));
  // Every later step of the upload names this id, so an answer without one, or with an empty one,
  // is useless even with status 200.
  auto upload_id = xml_text(response->body, "UploadId");
  if (!upload_id || upload_id->empty()) return std::unexpected(CoreError::Kind::S3InvalidXml);
  return std::move(*upload_id);
}

CoreResult<std::string> S3SyncBackend::media_upload_part(const MediaId& id, const std::string& upload_id,
                                                         std::uint32_t part_number,
                                                         std::span<const std::uint8_t> bytes) {
  const QueryPairs query = {{"partNumber", std::to_string(part_number)}, {"uploadId", upload_id}};
  auto response = send("PUT", media_key(id), query, {}, bytes);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) return std::unexpected(map_error(*response));
  // The tag is returned as the server wrote it, quotation marks included; completion_document
  // escapes it when it is sent back.
  auto etag = sync::find_header(response->headers, "etag");
  if (!etag) return std::unexpected(CoreError::Kind::S3InvalidXml);
  return std::move(*etag);
}

// An empty optional means that the store does not know the upload (404); an empty list means that
// the upload exists but has no parts yet.
CoreResult<std::optional<std::vector<UploadedPart>>> S3SyncBackend::media_list_parts(const MediaId& id,
                                                                                     const std::string& upload_id) {
  std::vector<UploadedPart> collected;
  std::optional<std::string> marker;
  while (true) {
    QueryPairs query = {{"uploadId", upload_id}};
    if (marker) query.emplace_back("part-number-marker", *marker);
    auto response = send("GET", media_key(id), query, {}, {});
    if (!response) return std::unexpected(response.error());
    if (response->status == 404) return std::optional<std::vector<UploadedPart>>();
    if (response->status != 200) return std::unexpected(map_error(*response));
    auto page = parse_list_parts_xml(response->body);
    if (!page) return std::unexpected(page.error());
    const bool added = !page->parts.empty();
    collected.insert(collected.end(), std::make_move_iterator(page->parts.begin()),
                     std::make_move_iterator(page->parts.end()));
    // The ceiling is tested after a whole page was added, so the list can hold somewhat more than
    // 10,000 parts. Passing it ends the paging with the parts collected so far, not with an error.
    if (!page->is_truncated || !page->next_marker || collected.size() > kMaxListedParts) {
      return std::optional(std::move(collected));
    }
    // A truncated page that moves nothing forward would be asked for again
    // and again.
    if (!added || page->next_marker == marker) return std::unexpected(CoreError::Kind::S3InvalidXml);
    marker = std::move(page->next_marker);
  }
}

CoreResult<void> S3SyncBackend::media_complete_upload(const MediaId& id, const std::string& upload_id,
                                                      const std::vector<UploadedPart>& parts) {
  const std::string key = media_key(id);
  const Bytes document = completion_document(parts);
  const QueryPairs query = {{"uploadId", upload_id}};
  const HeaderMap xml = {{"Content-Type", "application/xml"}};
  HeaderMap create_only = xml;
  create_only["If-None-Match"] = "*";
  auto response = send("POST", key, query, std::move(create_only), document);
  if (!response) return std::unexpected(response.error());
  if (response->status == 200) {
    // S3 can send status 200 before it has finished joining the parts, and then report a failure
    // in the body. The status alone therefore does not prove success.
    if (reports_error(*response)) return std::unexpected(map_error(*response));
    return {};
  }
  // The result of the abort is dropped: the object exists, so the completion counts as done even
  // when the parts could not be removed.
  if (response->status == 412) {
    // An object of that name is already there; the parts are not needed.
    (void)media_abort_upload(id, upload_id);
    return {};
  }
  if (response->status != 501) return std::unexpected(map_error(*response));
  // The same query and document go out again without the condition, and send signs this second
  // request separately. Its body needs the same check for an error document.
  auto plain = send("POST", key, query, xml, document);
  if (!plain) return std::unexpected(plain.error());
  if (plain->status == 200 && !reports_error(*plain)) return {};
  return std::unexpected(map_error(*plain));
}

CoreResult<void> S3SyncBackend::media_abort_upload(const MediaId& id, const std::string& upload_id) {
  auto response = send("DELETE", media_key(id), {{"uploadId", upload_id}}, {}, {});
  if (!response) return std::unexpected(response.error());
  // 404 means that the upload is already gone, which is what the caller wanted, so an abort can be
  // repeated.
  if (response->status == 200 || response->status == 204 || response->status == 404) return {};
  return std::unexpected(map_error(*response));
}

}  // namespace quorin::core::s3
