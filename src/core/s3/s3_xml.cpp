/*
 * Reads S3's XML answers in one forward pass, with no document tree. XmlPullReader wraps libxml2
 * and yields one XmlEvent at a time. The three readers loop over these events, gathering text in a
 * buffer that a start tag clears and using it when the end tag arrives. They differ on malformed
 * input: the listing parser fails, the single-element lookup gives nothing, and the error reader
 * keeps what it had found so far.
 */
#include "core/s3/s3_xml.hpp"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace quorin::core::s3 {
namespace {

// One step of a document, as the readers below consume it.
struct XmlEvent {
  // Empty is a self-closing tag and has no matching End. One element's text may arrive as several
  // Text events, so consumers append.
  enum class Kind { Start, Empty, End, Text, EndOfDocument, Error };
  Kind kind = Kind::Error;
  std::string_view name = {};  // local name of Start, Empty and End
  // Points into the reader's memory and holds only until the next call of next(); copy it to keep
  // it.
  std::string_view text = {};  // unescaped text of Text
};

// Drops a namespace prefix, so "s3:Key" and "Key" both give "Key". The namespace itself is not
// checked.
std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view view_of(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Swallows libxml2's diagnostics: they would otherwise go to stderr.
void ignore_structured_error(void*, xmlErrorPtr) {}

// libxml2's pull reader over one in-memory document, with everything that
// could reach outside the document switched off.
class XmlPullReader {
 public:
  explicit XmlPullReader(std::span<const std::uint8_t> body) {
    static std::once_flag init;
    // Backends run on several threads, so the global libxml2 setup is done once, before the first
    // reader opens.
    std::call_once(init, [] { xmlInitParser(); });
    // libxml2 takes the size as an int. A larger body leaves reader_ null, which next() reports as
    // Error.
    if (body.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return;
    // XML_PARSE_NOENT is left out, so a reference to a declared entity is not expanded into the
    // text but reaches next() as its own node. XML_PARSE_HUGE is left out too, which keeps
    // libxml2's built-in size and depth limits.
    reader_.reset(xmlReaderForMemory(reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size()), nullptr,
                                     nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (reader_) xmlTextReaderSetStructuredErrorHandler(reader_.get(), ignore_structured_error, nullptr);
  }

  // Skips nodes the readers have no use for until it has an event to return. A body cut off in the
  // middle ends in Error, not EndOfDocument.
  XmlEvent next() {
    if (!reader_) return {XmlEvent::Kind::Error};
    while (true) {
      const int status = xmlTextReaderRead(reader_.get());
      if (status == 0) return {XmlEvent::Kind::EndOfDocument};
      if (status < 0) return {XmlEvent::Kind::Error};
      switch (xmlTextReaderNodeType(reader_.get())) {
        case XML_READER_TYPE_ELEMENT: {
          const auto name = local_name(view_of(xmlTextReaderConstName(reader_.get())));
          const bool empty = xmlTextReaderIsEmptyElement(reader_.get()) == 1;
          return {empty ? XmlEvent::Kind::Empty : XmlEvent::Kind::Start, name};
        }
        case XML_READER_TYPE_END_ELEMENT:
          return {XmlEvent::Kind::End, local_name(view_of(xmlTextReaderConstName(reader_.get())))};
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
          return {XmlEvent::Kind::Text, {}, view_of(xmlTextReaderConstValue(reader_.get()))};
        // No S3 answer declares a document type or refers to an entity of
        // one; refusing them keeps every entity trick out.
        case XML_READER_TYPE_DOCUMENT_TYPE:
        case XML_READER_TYPE_ENTITY_REFERENCE:
        case XML_READER_TYPE_ENTITY: return {XmlEvent::Kind::Error};
        default: break;  // declarations, comments, processing instructions
      }
    }
  }

 private:
  struct Free {
    void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
  };
  std::unique_ptr<xmlTextReader, Free> reader_;
};

std::string_view trimmed(std::string_view text) {
  return trim_unicode_whitespace(text);
}

// The collecting state of parse_list_xml.
class ListPageBuilder {
 public:
  explicit ListPageBuilder(std::size_t max_objects) : max_objects_(max_objects) {}

  void start(std::string_view name) {
    stack_.emplace_back(name);
    buffer_.clear();
    if (name == "Contents") current_ = ListedObject{};
  }
  // Nothing is pushed on the stack, since no End will follow to pop it.
  void empty() { buffer_.clear(); }
  void text(std::string_view text) { buffer_.append(text); }

  // False when the page holds more objects than allowed.
  bool end() {
    if (stack_.empty()) return true;
    const std::string name = std::move(stack_.back());
    stack_.pop_back();
    // The parent decides the meaning: a Prefix counts only inside CommonPrefixes, not where the
    // listing echoes the requested prefix, and an ID inside Contents/Owner is ignored.
    const std::string_view parent = stack_.empty() ? std::string_view() : std::string_view(stack_.back());
    const std::string_view value = trimmed(buffer_);
    if (parent == "Contents") {
      // The key is taken untrimmed because spaces at its ends are part of an object's name.
      if (name == "Key") current_.key = buffer_;
      if (name == "Size") current_.size = parse_s3_number(value);
      if (name == "ETag") current_.etag = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (parent == "CommonPrefixes") {
      if (name == "Prefix") page_.common_prefixes.push_back(buffer_);
    } else if (name == "Contents") {
      if (!current_.key.empty()) {
        // Checked before adding: with a limit of 1000, the 1001st object that has a key fails the
        // page. Entries without a key are dropped and not counted.
        if (page_.objects.size() == max_objects_) return false;
        page_.objects.push_back(std::move(current_));
      }
      current_ = ListedObject{};
    } else if (name == "NextContinuationToken") {
      if (!value.empty()) page_.next_continuation_token = std::string(value);
    } else if (name == "IsTruncated") {
      page_.is_truncated = ascii_iequals(value, "true");
    }
    return true;
  }

  // Moves the page out, so call it once, at the end.
  ListPage take() { return std::move(page_); }

 private:
  std::size_t max_objects_;
  std::vector<std::string> stack_;
  std::string buffer_;
  ListedObject current_;
  ListPage page_;
};

}  // namespace

// All or nothing: objects gathered before an error are discarded with the builder.
CoreResult<ListPage> parse_list_xml(std::span<const std::uint8_t> body, std::size_t max_objects) {
  XmlPullReader reader(body);
  ListPageBuilder builder(max_objects);
  while (true) {
    const XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEvent::Kind::Start: builder.start(event.name); break;
      case XmlEvent::Kind::Empty: builder.empty(); break;
      case XmlEvent::Kind::Text: builder.text(event.text); break;
      case XmlEvent::Kind::End:
        if (!builder.end()) return std::unexpected(CoreError::Kind::SyncBudgetExceeded);
        break;
      case XmlEvent::Kind::EndOfDocument: return builder.take();
      case XmlEvent::Kind::Error: return std::unexpected(CoreError::Kind::S3InvalidXml);
    }
  }
}

// Text of the first element of that name that has an end tag, at any depth. It suits elements
// without children, since a child's start tag clears the buffer. `<X></X>` gives an empty string,
// while a lone `<X/>` gives none. Reading stops at the match, so later damage goes unnoticed.
std::optional<std::string> xml_text(std::span<const std::uint8_t> body, std::string_view element) {
  XmlPullReader reader(body);
  std::string buffer;
  bool inside = false;
  while (true) {
    const XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEvent::Kind::Start:
        inside = event.name == element;
        buffer.clear();
        break;
      case XmlEvent::Kind::Text:
        if (inside) buffer.append(event.text);
        break;
      case XmlEvent::Kind::End:
        if (event.name == element) return std::string(trimmed(buffer));
        break;
      case XmlEvent::Kind::Empty: break;
      case XmlEvent::Kind::EndOfDocument:
      case XmlEvent::Kind::Error: return std::nullopt;
    }
  }
}

// Never fails: an empty or non-XML body leaves both fields unset. Code and Message match at any
// depth; a later non-blank value replaces an earlier one.
S3ErrorDocument read_s3_error(std::span<const std::uint8_t> body) {
  S3ErrorDocument document;
  if (body.empty()) return document;
  XmlPullReader reader(body);
  std::string buffer;
  while (true) {
    const XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEvent::Kind::Start: buffer.clear(); break;
      case XmlEvent::Kind::Text: buffer.append(event.text); break;
      case XmlEvent::Kind::End: {
        const std::string_view value = trimmed(buffer);
        if (!value.empty() && event.name == "Code") document.code = std::string(value);
        if (!value.empty() && event.name == "Message") document.message = std::string(value);
        break;
      }
      case XmlEvent::Kind::Empty: break;
      case XmlEvent::Kind::EndOfDocument:
      case XmlEvent::Kind::Error: return document;
    }
  }
}

// The whole trimmed text must be a number that fits: " 42 " and "+42" give 42, while "12a", an
// empty text or an overflow gives 0. Callers cannot tell these from a real 0.
std::int64_t parse_s3_number(std::string_view text) {
  std::string_view digits = trimmed(text);
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    // from_chars accepts a minus but no plus; without this check "+-5" would be read as -5.
    if (digits.starts_with('-')) return 0;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return value;
}

}  // namespace quorin::core::s3
