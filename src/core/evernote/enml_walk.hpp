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
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/evernote/xml_pull_reader.hpp"

namespace quorin::core::evernote {

// One embedded file of a note.
struct EvernoteResource {
  std::string mime;
  std::string file_name;
  std::string data_base64;  // standard base64 with padding
  bool referenced = false;  // an en-media element of the note showed it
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
  // Something was written that the sanitizer rewrites (an image of a type it
  // does not show inline, an attachment of a type it does not accept), so the
  // note must go through it; otherwise the HTML is already what it keeps.
  bool needs_sanitizing = false;
};

// Converts the markup of note after note, keeping its working buffers from
// one note to the next, so a long export does not allocate them per note.
// One converter belongs to one thread.
class EnmlConverter {
 public:
  // Appends the HTML of `enml` (already trimmed) to `out` and marks the
  // resources it showed as referenced. When the markup cannot be read, `out`
  // is left as it was.
  [[nodiscard]] EnmlConversion convert(std::string_view enml, NoteResources& resources, std::string& out);

 private:
  XmlPullReader reader_{std::string_view()};
  std::vector<std::string_view> end_texts_;  // one per open element, all static texts
  std::vector<XmlRawAttribute> attributes_;  // of the current start tag
  std::string scratch_;                      // an attribute value with its references resolved
  std::string text_;                         // a text with its references resolved
  std::string encrypted_;                    // the encrypted section being captured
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
// A resource as an en-media element shows it: an inline image for the six
// raster image types, else an attachment link. Answers whether the
// sanitizer keeps what was written as it is.
[[nodiscard]] bool append_resource(std::string& out, const EvernoteResource& resource);

}  // namespace quorin::core::evernote
