// Readers of the XML documents an S3 server answers with: ListObjectsV2
// listing pages, single values (an upload id, an entity tag) and error
// documents.
//
// The documents come from the network and are untrusted. They are read with
// libxml2's pull reader with DTD loading, entity substitution and network
// access off; a document that declares a document type (the only place
// entities can be declared) is refused outright, so entity expansion tricks
// never run, and libxml2's own depth and text-size limits stay in force.
// Elements are matched by their local name (after the first ":").
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quorin::core::s3 {

struct ListedObject {
  std::string key;
  std::int64_t size = 0;  // 0 when the size is missing or not a number
  std::optional<std::string> etag;

  friend bool operator==(const ListedObject&, const ListedObject&) = default;
};

struct ListPage {
  std::vector<ListedObject> objects;
  std::vector<std::string> common_prefixes;
  std::optional<std::string> next_continuation_token;
  bool is_truncated = false;
};

// One ListObjectsV2 response body. S3InvalidXml for a body that is not
// well-formed XML or declares a document type. A page holding more than
// `max_objects` objects stops the read with SyncBudgetExceeded, so a hostile
// page never holds more in memory than its caller would accept.
[[nodiscard]] CoreResult<ListPage> parse_list_xml(std::span<const std::uint8_t> body,
                                                  std::size_t max_objects = std::numeric_limits<std::size_t>::max());

// The trimmed text of the first element named `element`; none when there is
// none or the body does not read.
[[nodiscard]] std::optional<std::string> xml_text(std::span<const std::uint8_t> body, std::string_view element);

// The "Code" and "Message" of an S3 error document (the last non-empty one of
// each). Reading stops at the first XML error, keeping what was found; an
// unreadable body is no error here. (libxml2 reports an error before the
// nodes of the block it found it in, so a document broken near its end may
// give nothing.)
struct S3ErrorDocument {
  std::optional<std::string> code;
  std::optional<std::string> message;
};
[[nodiscard]] S3ErrorDocument read_s3_error(std::span<const std::uint8_t> body);

// A number of a header or element: the trimmed text as a decimal integer with
// an optional sign; 0 for anything else, an overflow or no text.
[[nodiscard]] std::int64_t parse_s3_number(std::string_view text);

}  // namespace quorin::core::s3
