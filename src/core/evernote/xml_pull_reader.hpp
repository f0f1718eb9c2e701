// XmlPullReader: the small pull tokenizer that Evernote exports and their
// note markup are read with. It hands out one event at a time as views into
// the caller's text and keeps only the stack of open element names, so its
// memory is bounded by the nesting depth, never by the document.
//
// It is deliberately not a conforming XML parser: the document type (with
// any internal subset) is skipped and never interpreted, so no entity is
// ever declared, expanded or fetched; invalid UTF-8 is left for the caller to
// replace; an element still open at the end of the text is not an error, nor
// is content after the root element. End tags must match their start tags.
// Nesting deeper than kMaxXmlDepth is refused, so hostile input cannot grow
// the stack without bound.
//
// One reader belongs to one thread; the text must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::core::evernote {

// The deepest nesting the reader accepts; real exports stay far below it.
inline constexpr std::size_t kMaxXmlDepth = 1024;

enum class XmlEventKind : std::uint8_t {
  Start,  // <name attributes>
  Empty,  // <name attributes/>: a start and its end at once
  End,    // </name>
  Text,   // character data as written (references not yet resolved)
  CData,  // the contents of <![CDATA[...]]>
  Eof,    // the end of the text
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  std::string_view name;        // qualified name of Start, Empty and End
  std::string_view attributes;  // raw text after the name of Start and Empty
  std::string_view text;        // raw text of Text and CData
};

class XmlPullReader {
 public:
  // Room for the nesting of any ordinary note from the start, so a reader
  // does not grow its stack step by step.
  explicit XmlPullReader(std::string_view text) : text_(text) { open_.reserve(32); }

  // Starts over on `text`, keeping the stack's memory: one reader serves the
  // markup of note after note without allocating.
  void reset(std::string_view text) {
    text_ = text;
    pos_ = 0;
    open_.clear();
  }

  // The next event; declarations, processing instructions, comments and the
  // document type are skipped. After Eof every call answers Eof again. The
  // error describes the fault and where it is.
  [[nodiscard]] std::expected<XmlEvent, std::string> next();

  // How far the reader has come, in bytes.
  [[nodiscard]] std::size_t offset() const { return pos_; }
  // How many elements are open now.
  [[nodiscard]] std::size_t depth() const { return open_.size(); }

 private:
  [[nodiscard]] std::expected<XmlEvent, std::string> read_markup();
  [[nodiscard]] std::expected<XmlEvent, std::string> read_start_tag();
  [[nodiscard]] std::expected<XmlEvent, std::string> read_end_tag();
  [[nodiscard]] std::expected<void, std::string> skip_declaration();
  [[nodiscard]] std::string where(std::size_t pos) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;  // names of the open elements, outermost first
};

// The part of a qualified name after its first ":", or the whole name.
[[nodiscard]] std::string_view local_name(std::string_view name);

// One attribute of a start tag, its value still escaped.
struct XmlRawAttribute {
  std::string_view name;
  std::string_view value;
};

// Splits the raw attribute text of a start tag into name="value" pairs
// (single or double quotes, blanks around "="), replacing what `out` held.
// The error names the fault.
[[nodiscard]] std::expected<void, std::string> split_attributes(std::string_view raw,
                                                                std::vector<XmlRawAttribute>& out);

}  // namespace quorin::core::evernote
