#include "core/note_listing.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "core/html_entities.hpp"
#include "core/text.hpp"

namespace quorin::core {
namespace {

// Elements that stand apart from the text around them: a tag never runs
// across their edges.
constexpr std::string_view kTagBlocks[] = {
    "address", "article", "aside", "blockquote", "br",    "dd",    "div", "dl",     "dt",    "figcaption", "figure",
    "footer",  "h1",      "h2",    "h3",         "h4",    "h5",    "h6",  "header", "hr",    "li",         "main",
    "ol",      "p",       "pre",   "section",    "table", "tbody", "td",  "th",     "thead", "tr",         "ul"};

// Elements without content or end tag.
constexpr std::string_view kVoidElements[] = {"br", "col", "hr", "img", "wbr"};

// Of a first paragraph, this many bytes are kept: more than a row's code
// units can take in UTF-8.
constexpr std::size_t kExcerptBytes = 4 * kRowTextLimit;

template <std::size_t N>
bool is_in(const std::string_view (&set)[N], std::string_view name) {
  return std::ranges::find(set, name) != std::end(set);
}

// The white space a page's trim() removes.
bool is_trimmed_space(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

// A letter, mark, number or underscore: what a tag is made of.
bool is_tag_character(char32_t c) {
  if (c == U'_') return true;
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::size_t utf16_units(char32_t c) {
  return c >= 0x10000 ? 2 : 1;
}

// The code point that ends just before `at` (a space at the start), read as
// reading the text from its start would: an ASCII byte always starts a code
// point, so the reading starts after the last one before `at`.
char32_t code_point_before(std::string_view text, std::size_t at) {
  if (at == 0) return U' ';
  std::size_t pos = at;
  while (pos > 0 && static_cast<unsigned char>(text[pos - 1]) >= 0x80) --pos;
  if (pos == at) return static_cast<unsigned char>(text[at - 1]);
  char32_t c = 0;
  while (pos < at) c = next_code_point(text, pos);
  return c;
}

// The start of a text longer than a row: the characters that fit in
// kRowTextLimit code units, then "…".
std::string cut_row_text(std::string_view text) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    units += utf16_units(next_code_point(text, next));
    if (units > kRowTextLimit) break;
    pos = next;
  }
  return std::string(text.substr(0, pos)) + "…";
}

// Reads the body once: its text for the tags, with a space at the edges of
// blocks and after images, and the text of its first paragraph or list item.
class ListingReader {
 public:
  explicit ListingReader(std::string_view html) : html_(html) {}

  NoteListing read() && {
    std::size_t pos = 0;
    while (pos < html_.size()) {
      const std::size_t lt = html_.find('<', pos);
      add_text(html_.substr(pos, lt == std::string_view::npos ? std::string_view::npos : lt - pos));
      if (lt == std::string_view::npos) break;
      pos = read_markup(lt);
    }
    NoteListing listing;
    listing.excerpt = excerpt_text();
    listing.tags = find_tags();
    return listing;
  }

 private:
  enum class Excerpt { Waiting, Reading, Done };

  // The markup at `lt`; returns where the text goes on.
  std::size_t read_markup(std::size_t lt) {
    if (html_.substr(lt).starts_with("<!--")) {
      const std::size_t close = html_.find("-->", lt + 4);
      return close == std::string_view::npos ? html_.size() : close + 3;
    }
    const bool end_tag = lt + 1 < html_.size() && html_[lt + 1] == '/';
    std::size_t p = lt + (end_tag ? 2 : 1);
    const std::size_t name_begin = p;
    while (p < html_.size() && (is_ascii_letter(html_[p]) || (html_[p] >= '0' && html_[p] <= '9'))) ++p;
    if (p == name_begin) {
      add_text("<");
      return lt + 1;
    }
    const std::string name = ascii_lower(html_.substr(name_begin, p - name_begin));
    const std::size_t gt = tag_end(p);
    if (end_tag) {
      close_element(name);
    } else {
      open_element(name);
      if (is_in(kVoidElements, name)) close_element(name);
    }
    return gt;
  }

  // Just after the ">" that ends the tag whose attributes start at `p`.
  [[nodiscard]] std::size_t tag_end(std::size_t p) const {
    char quote = 0;
    for (; p < html_.size(); ++p) {
      const char c = html_[p];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return p + 1;
      }
    }
    return html_.size();
  }

  void open_element(const std::string& name) {
    if (is_in(kTagBlocks, name)) tag_text_ += ' ';
    if (excerpt_state_ == Excerpt::Waiting && (name == "p" || name == "li")) {
      excerpt_state_ = Excerpt::Reading;
      excerpt_element_ = name;
      excerpt_depth_ = 1;
    } else if (excerpt_state_ == Excerpt::Reading && name == excerpt_element_) {
      ++excerpt_depth_;
    }
  }

  void close_element(const std::string& name) {
    if (is_in(kTagBlocks, name) || name == "img") tag_text_ += ' ';
    if (excerpt_state_ == Excerpt::Reading && name == excerpt_element_ && --excerpt_depth_ == 0) {
      excerpt_state_ = Excerpt::Done;
    }
  }

  void add_text(std::string_view raw) {
    if (raw.empty()) return;
    // Text without entities is taken as it stands, without a copy.
    std::string with_entities;
    std::string_view decoded = raw;
    if (raw.find('&') != std::string_view::npos) decoded = with_entities = decode_html_entities(raw);
    tag_text_ += decoded;
    if (excerpt_state_ != Excerpt::Reading) return;
    // Leading white space never counts, nor does trailing; a row shows only
    // the start of the rest, so only the start is kept, with its length.
    std::size_t pos = 0;
    while (pos < decoded.size()) {
      const std::size_t at = pos;
      const char32_t c = next_code_point(decoded, pos);
      const bool space = is_trimmed_space(c);
      if (space && excerpt_units_ == 0) continue;
      excerpt_units_ += utf16_units(c);
      if (!space) excerpt_content_units_ = excerpt_units_;
      if (excerpt_.size() < kExcerptBytes) excerpt_.append(decoded, at, pos - at);
    }
  }

  // The first paragraph's text, trimmed and cut as a row cuts it.
  [[nodiscard]] std::string excerpt_text() const {
    if (excerpt_content_units_ > kRowTextLimit) return cut_row_text(excerpt_);
    // All of it is kept: its content ends within the first row's length.
    std::string_view text = excerpt_;
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size() && units < excerpt_content_units_) units += utf16_units(next_code_point(text, pos));
    return std::string(text.substr(0, pos));
  }

  // Every "#word" not preceded by a tag character or "#", once per lower-cased form.
  [[nodiscard]] std::vector<std::string> find_tags() const {
    std::vector<std::string> tags;
    std::unordered_set<std::string> seen;
    const std::string_view text = tag_text_;
    // Most text holds no "#": only the character before each one is decoded.
    for (std::size_t start = text.find('#'); start != std::string_view::npos; start = text.find('#', start + 1)) {
      const char32_t previous = code_point_before(text, start);
      if (previous == U'#' || is_tag_character(previous)) continue;
      std::size_t end = start + 1;
      while (end < text.size()) {
        std::size_t next = end;
        if (!is_tag_character(next_code_point(text, next))) break;
        end = next;
      }
      if (end == start + 1) continue;
      const std::string spelling(text.substr(start, end - start));
      if (seen.insert(to_lower_unicode(spelling)).second) tags.push_back(spelling);
      start = end - 1;  // a tag never starts inside another
    }
    return tags;
  }

  std::string_view html_;
  std::string tag_text_;
  std::string excerpt_;                    // the start of the first paragraph's text, leading space left out
  std::size_t excerpt_units_ = 0;          // its length in UTF-16 code units
  std::size_t excerpt_content_units_ = 0;  // its length up to its last character that is not white space
  Excerpt excerpt_state_ = Excerpt::Waiting;
  std::string excerpt_element_;
  std::size_t excerpt_depth_ = 0;
};

}  // namespace

NoteListing list_note_body(std::string_view html) {
  return ListingReader(html).read();
}

std::string row_text(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size() && units <= kRowTextLimit;)
    units += utf16_units(next_code_point(text, pos));
  return units <= kRowTextLimit ? std::string(text) : cut_row_text(text);
}

}  // namespace quorin::core
