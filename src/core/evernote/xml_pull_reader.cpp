/*
 * Reads the text in one forward pass driven by next(), which hands out plain text itself and picks
 * a read function by the character after each "<". A start tag puts its name on open_ and an end
 * tag must match and remove the last one, so that stack alone decides whether nesting is right.
 * pos_ moves past a construct only after it was read whole: on an error both pos_ and open_ stay
 * as they were, and calling next() again gives the same error. split_attributes stands apart from
 * the reader and works on the raw attribute text of a Start or Empty event.
 */
#include "core/evernote/xml_pull_reader.hpp"

#include <cstring>

namespace quorin::core::evernote {
namespace {

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of a name that starts at `pos`: the first blank, "/", ">" or the end.
std::size_t name_end(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_xml_space(c) || c == '/' || c == '>') break;
    ++pos;
  }
  return pos;
}

// An event built in place in the answer. Building it apart and moving it
// in copies it through the stack in pieces of another size than they were
// written in, which stalls the processor on every tag: a third of the
// reader's time on note markup.
std::expected<XmlEvent, std::string> event_of(XmlEventKind kind, std::string_view name, std::string_view attributes,
                                              std::string_view text) {
  return std::expected<XmlEvent, std::string>(std::in_place, kind, name, attributes, text);
}

std::size_t find_from(std::string_view text, std::string_view what, std::size_t pos) {
  return text.find(what, pos);
}

}  // namespace

// "en:note" gives "note"; with more than one colon only the first part goes, so "a:b:c" gives
// "b:c".
std::string_view local_name(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string XmlPullReader::where(std::size_t pos) const {
  return " at byte " + std::to_string(pos);
}

// Skipped markup sends the loop round again instead of calling next() anew, so a long row of
// comments does not deepen the call stack.
std::expected<XmlEvent, std::string> XmlPullReader::next() {
  for (;;) {
    if (pos_ >= text_.size()) return XmlEvent{};
    if (text_[pos_] != '<') {
      // Text reaches to the next "<" or the end of the input. It is at least one character long
      // here, and blanks between tags come out as Text too.
      const void* found = std::memchr(text_.data() + pos_, '<', text_.size() - pos_);
      const std::size_t end =
          found == nullptr ? text_.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
      const std::size_t from = pos_;
      pos_ = end;
      return event_of(XmlEventKind::Text, {}, {}, text_.substr(from, end - from));
    }
    // Tags, by far the most common markup, are settled on their second
    // character and handed back without another move of the event.
    const char second = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    if (second == '/') return read_end_tag();
    // A lone "<" at the very end has '\0' as its second character and lands here; read_start_tag
    // then refuses it for its empty name.
    if (second != '!' && second != '?') return read_start_tag();
    auto event = read_markup();
    if (!event) return event;
    // The true end of the text is found at the top of the loop, so Eof cannot mean that here.
    if (event->kind != XmlEventKind::Eof) return event;
    // Eof from read_markup means "skipped": a comment, declaration or instruction.
  }
}

std::expected<XmlEvent, std::string> XmlPullReader::read_markup() {
  const std::size_t start = pos_;
  const std::string_view rest = text_.substr(pos_);
  // Comments and CDATA sections also begin with "<!", so both must be tested before the
  // declaration below, which would otherwise swallow them.
  if (rest.starts_with("<!--")) {
    // The search starts behind the four opening characters, so the dashes of "<!-->" cannot serve
    // as its own end.
    const auto end = find_from(text_, "-->", pos_ + 4);
    if (end == std::string_view::npos) return std::unexpected("unclosed comment" + where(start));
    pos_ = end + 3;
    return XmlEvent{};
  }
  if (rest.starts_with("<![CDATA[")) {
    const auto end = find_from(text_, "]]>", pos_ + 9);
    if (end == std::string_view::npos) return std::unexpected("unclosed CDATA section" + where(start));
    // Nine characters open the section: for "<![CDATA[ab]]>" at position 0, `end` is 11 and the
    // view is 11 - 0 - 9 = 2 characters long.
    XmlEvent event{XmlEventKind::CData, {}, {}, text_.substr(pos_ + 9, end - pos_ - 9)};
    pos_ = end + 3;
    return event;
  }
  if (rest.starts_with("<!")) {
    if (auto skipped = skip_declaration(); !skipped) return std::unexpected(skipped.error());
    return XmlEvent{};
  }
  if (rest.starts_with("<?")) {
    const auto end = find_from(text_, "?>", pos_ + 2);
    if (end == std::string_view::npos) return std::unexpected("unclosed processing instruction" + where(start));
    pos_ = end + 2;
    return XmlEvent{};
  }
  if (rest.starts_with("</")) return read_end_tag();
  return read_start_tag();
}

// A document type or other declaration: skipped up to its closing ">",
// passing over quoted literals, comments and an internal subset in brackets,
// whose declarations are never interpreted.
std::expected<void, std::string> XmlPullReader::skip_declaration() {
  const std::size_t start = pos_;
  std::size_t pos = pos_ + 2;
  int brackets = 0;
  while (pos < text_.size()) {
    const char c = text_[pos];
    // A ">" or bracket inside a literal must not count. A literal that never closes leaves the
    // loop and ends in the error below.
    if (c == '"' || c == '\'') {
      const auto close = text_.find(c, pos + 1);
      if (close == std::string_view::npos) break;
      pos = close + 1;
      continue;
    }
    // Comments are passed over whole because an apostrophe in one would otherwise be taken for the
    // start of a literal.
    if (c == '<' && text_.substr(pos).starts_with("<!--")) {
      const auto close = find_from(text_, "-->", pos + 4);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    if (c == '[') ++brackets;
    // A stray "]" is ignored: a count below zero would keep the closing ">" from being recognised.
    // In `<!DOCTYPE a [<!ENTITY b "c">]>` the first ">" is met at count 1 and only the last one at
    // 0.
    if (c == ']' && brackets > 0) --brackets;
    if (c == '>' && brackets == 0) {
      pos_ = pos + 1;
      return {};
    }
    ++pos;
  }
  return std::unexpected("unclosed declaration" + where(start));
}

std::expected<XmlEvent, std::string> XmlPullReader::read_start_tag() {
  const std::size_t start = pos_;
  const std::size_t name_begin = pos_ + 1;
  const std::size_t after_name = name_end(text_, name_begin);
  if (after_name == name_begin) return std::unexpected("invalid start tag" + where(start));
  // The tag ends at the first ">" outside a quoted attribute value.
  std::size_t pos = after_name;
  // Quoted values are jumped over, so `<a title="x>y">` ends at its second ">".
  while (pos < text_.size() && text_[pos] != '>') {
    const char c = text_[pos];
    if (c == '"' || c == '\'') {
      const auto close = text_.find(c, pos + 1);
      if (close == std::string_view::npos) return std::unexpected("unclosed attribute value" + where(start));
      pos = close + 1;
      continue;
    }
    ++pos;
  }
  if (pos >= text_.size()) return std::unexpected("unclosed start tag" + where(start));
  // For "<br/>" the name ends at 3 and ">" stands at 4, so the "/" at 3 makes the tag empty and is
  // cut from the attributes. A "/" that ends a quoted value is followed by its quote and is not
  // mistaken for this one.
  const bool empty = pos > after_name && text_[pos - 1] == '/';
  const std::size_t attributes_end = empty ? pos - 1 : pos;
  const std::string_view name = text_.substr(name_begin, after_name - name_begin);
  // An empty element is never pushed: no End event follows it, and it does not count towards the
  // depth limit.
  if (!empty) {
    // Checked before the push, so kMaxXmlDepth elements may be open at once and the next one is
    // refused.
    if (open_.size() >= kMaxXmlDepth) {
      return std::unexpected("elements nested more than " + std::to_string(kMaxXmlDepth) + " levels deep" +
                             where(start));
    }
    open_.push_back(name);
  }
  pos_ = pos + 1;
  return event_of(empty ? XmlEventKind::Empty : XmlEventKind::Start, name,
                  text_.substr(after_name, attributes_end - after_name), {});
}

std::expected<XmlEvent, std::string> XmlPullReader::read_end_tag() {
  const std::size_t start = pos_;
  const std::size_t name_begin = pos_ + 2;
  const std::size_t after_name = name_end(text_, name_begin);
  std::size_t pos = after_name;
  while (pos < text_.size() && is_xml_space(text_[pos])) ++pos;
  // Blanks are allowed after the name but not before it: "</a >" passes, while "</ a>" and "</a
  // b>" fail.
  if (pos >= text_.size() || text_[pos] != '>' || after_name == name_begin) {
    return std::unexpected("invalid end tag" + where(start));
  }
  const std::string_view name = text_.substr(name_begin, after_name - name_begin);
  // Must come before the comparison below, since back() needs a stack that is not empty.
  if (open_.empty()) return std::unexpected("end tag </" + std::string(name) + "> without a start tag" + where(start));
  // Names are compared exactly, with case and prefix: "</B>" does not close "<b>". Crossed tags
  // such as "<a><b></a>" are an error, not repaired.
  if (open_.back() != name) {
    return std::unexpected("end tag </" + std::string(name) + "> does not match <" + std::string(open_.back()) + ">" +
                           where(start));
  }
  open_.pop_back();
  pos_ = pos + 1;
  return event_of(XmlEventKind::End, name, {}, {});
}

// Each round reads one name, "=", quoted value. Repeated names are all kept, in their order, and
// after an error the pairs split so far remain in `attributes`.
std::expected<void, std::string> split_attributes(std::string_view raw, std::vector<XmlRawAttribute>& attributes) {
  attributes.clear();
  std::size_t pos = 0;
  for (;;) {
    const std::size_t before = pos;
    while (pos < raw.size() && is_xml_space(raw[pos])) ++pos;
    if (pos >= raw.size()) return {};
    // No blank was passed since the last value, as in `a="1"b="2"`. The first attribute is excused
    // because no value comes before it.
    if (pos == before && !attributes.empty()) return std::unexpected("attributes not separated by blanks");
    const std::size_t name_begin = pos;
    while (pos < raw.size() && raw[pos] != '=' && !is_xml_space(raw[pos])) ++pos;
    const std::string_view name = raw.substr(name_begin, pos - name_begin);
    if (name.empty()) return std::unexpected("attribute without a name");
    while (pos < raw.size() && is_xml_space(raw[pos])) ++pos;
    if (pos >= raw.size() || raw[pos] != '=') {
      return std::unexpected("attribute " + std::string(name) + " without a value");
    }
    ++pos;
    while (pos < raw.size() && is_xml_space(raw[pos])) ++pos;
    if (pos >= raw.size() || (raw[pos] != '"' && raw[pos] != '\'')) {
      return std::unexpected("attribute " + std::string(name) + " without quotes");
    }
    const char quote = raw[pos];
    // Only the same quote closes the value, so `a="it's"` gives "it's"; an empty value is
    // accepted.
    const auto close = raw.find(quote, pos + 1);
    if (close == std::string_view::npos) return std::unexpected("unclosed value of attribute " + std::string(name));
    attributes.emplace_back(name, raw.substr(pos + 1, close - pos - 1));  // in place, see event_of
    pos = close + 1;
  }
}

}  // namespace quorin::core::evernote
