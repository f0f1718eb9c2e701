// Converting one note's ENML (the markup inside an Evernote export's
// `content`) into note HTML of the vocabulary the sanitizer keeps: the plain
// formatting elements, raster images and other files of the note's resources
// as data URLs, checkboxes as ballot characters, encrypted sections kept as
// attachments. Attributes are never carried over; links and image sources are
// kept only for safe schemes.
//
// Pure functions on the caller's data; any thread. An EnmlConverter and a
// NoteResources each belong to one conversion at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/evernote/output_budget.hpp"
#include "core/evernote/xml_pull_reader.hpp"

namespace quorin::core::evernote {

// The media type of a resource that names none the notes can carry.
inline constexpr std::string_view kDefaultResourceMime = "application/octet-stream";

// One embedded file of a note. Its data stays as the export wrote it (base64
// wrapped in lines): a view into the export, or a text of its own where the
// export split it; the blanks go as it is written into a body.
struct EvernoteResource {
  std::string mime;  // as resource_mime gives it
  std::string file_name;
  std::string_view data_view;  // when the data is in the export as one piece
  std::string data_owned;      // else
  bool owns_data = false;
  std::size_t data_size = 0;  // the base64 without its blanks, in characters
  bool referenced = false;    // an en-media element of the note showed it

  [[nodiscard]] std::string_view data_text() const { return owns_data ? std::string_view(data_owned) : data_view; }
};

// The resources of one note in file order, found by the lower-case
// hexadecimal MD5 digest of their bytes.
class NoteResources {
 public:
  // A resource whose bytes are already here replaces the earlier one in its place.
  void put(std::string digest, EvernoteResource resource);
  [[nodiscard]] EvernoteResource* find(const std::string& digest);
  [[nodiscard]] std::vector<EvernoteResource>& in_file_order() { return entries_; }
  [[nodiscard]] bool empty() const { return entries_.empty(); }

 private:
  std::vector<EvernoteResource> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// What converting one note's ENML found; the HTML went to the caller's string.
struct EnmlConversion {
  std::size_t unconverted = 0;  // images not embedded, media without a resource
  bool encrypted = false;       // at least one encrypted section
  bool failed = false;          // the markup could not be read; nothing was written
  bool over_budget = false;     // the import's output budget is spent; the HTML is incomplete
  // Something was written that the sanitizer rewrites (an image of a type it
  // does not show inline, an attachment of a type it does not accept), so the
  // note must go through it; otherwise the HTML is already what it keeps.
  bool needs_sanitizing = false;
  // Images of more pixels than a note shows: the sanitizer attaches them as
  // files (each also sets needs_sanitizing).
  std::size_t oversized_images = 0;
};

// Converts the markup of note after note, keeping its working buffers from
// one note to the next, so a long export does not allocate them per note.
// One converter belongs to one thread.
class EnmlConverter {
 public:
  // Appends the HTML of `enml` (already trimmed) to `out` and marks the
  // resources it showed as referenced. When the markup cannot be read, `out`
  // is left as it was. `out` grows only as far as `allowance` allows: past
  // that the conversion stops, over budget.
  [[nodiscard]] EnmlConversion convert(std::string_view enml, NoteResources& resources, std::string& out,
                                       BodyAllowance& allowance);

 private:
  XmlPullReader reader_{std::string_view()};
  std::vector<std::string_view> end_texts_;  // one per open element, all static texts
  std::vector<XmlRawAttribute> attributes_;  // of the current start tag
  std::string scratch_;                      // an attribute value with its references resolved
  std::string text_;                         // a text with its references resolved
  std::string encrypted_;                    // the encrypted section being captured
  std::vector<std::size_t> order_;           // attributes of an encrypted section in name order
};

// Whether `text` is an absolute URL with the scheme http, https, mailto or tel
// (in any case).
[[nodiscard]] bool is_safe_url(std::string_view text);

// The start of a link to `href` (a safe URL) as the sanitizer leaves it:
// <a href="href">, escaped, when the sanitizer keeps that address, else <a>.
void append_link_start(std::string& out, std::string_view href);

// <a data-attachment="name" href="data:mime;base64,data">↳ name</a>, name and
// mime escaped.
void append_attachment_link(std::string& out, std::string_view file_name, std::string_view mime,
                            std::string_view data_base64);
// Whether the sanitizer keeps an attachment link of this media type as
// append_attachment_link writes it.
[[nodiscard]] bool sanitizer_keeps_attachment(std::string_view mime);
// What append_resource wrote, as the sanitizer sees it.
enum class ResourceHtml : std::uint8_t {
  Kept,            // the sanitizer keeps it as it is
  Rewritten,       // the sanitizer rewrites it (an attachment of a type it does not carry)
  OversizedImage,  // an image of more pixels than a note shows, which the sanitizer attaches as a file
};
// A resource as an en-media element shows it: an inline image for the six
// raster image types, else an attachment link.
[[nodiscard]] ResourceHtml append_resource(std::string& out, const EvernoteResource& resource);
// How many bytes append_resource writes for `resource`, at most.
[[nodiscard]] std::size_t resource_html_size(const EvernoteResource& resource);

// A resource's media type as the notes use it: the type and subtype of the
// export's text without parameters and blanks, in lower case
// ("Text/Plain; charset=utf-8" is "text/plain"); "application/octet-stream"
// for a text that names no type the note's attachment links can carry, so
// the bytes are kept whatever the export called them.
[[nodiscard]] std::string resource_mime(std::string_view text);

}  // namespace quorin::core::evernote
