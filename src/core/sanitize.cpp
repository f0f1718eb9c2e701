#include "core/sanitize.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/image_size.hpp"
#include "core/large_buffer.hpp"
#include "core/media_id.hpp"
#include "core/shared_attachments.hpp"
#include "core/text.hpp"

namespace quorin::core {
namespace {

// Elements written back (with the attributes allowed below).
constexpr std::string_view kAllowedElements[] = {
    "a",    "b",     "blockquote", "br",     "caption", "code", "col", "colgroup", "dd",    "del", "div",
    "dl",   "dt",    "em",         "font",   "h1",      "h2",   "h3",  "h4",       "h5",    "h6",  "hr",
    "i",    "img",   "ins",        "kbd",    "li",      "mark", "ol",  "p",        "pre",   "q",   "s",
    "samp", "small", "span",       "strike", "strong",  "sub",  "sup", "table",    "tbody", "td",  "tfoot",
    "th",   "thead", "tr",         "u",      "ul",      "var",  "wbr"};
static_assert(std::size(kAllowedElements) == 51);

// Elements without content or end tag.
constexpr std::string_view kVoidElements[] = {"area",  "base", "br",   "col",   "embed",  "frame", "hr", "img",
                                              "input", "link", "meta", "param", "source", "track", "wbr"};
static_assert(std::size(kVoidElements) == 15);

// Elements removed together with everything inside them.
constexpr std::string_view kContentDroppingElements[] = {
    "audio",    "button", "embed",  "frame",  "frameset", "iframe",   "input",    "link", "meta",
    "noscript", "object", "script", "select", "style",    "template", "textarea", "video"};
static_assert(std::size(kContentDroppingElements) == 17);

// Content-dropping elements whose content is not markup at all: skipped up to
// their own end tag, so a "<" inside them cannot open anything.
constexpr std::string_view kRawTextElements[] = {"script", "style", "textarea"};

// Attributes kept with any value on the element named first; the attributes
// with conditions (links, images' sources, checklists) are decided in code.
struct ElementAttribute {
  std::string_view element;
  std::string_view attribute;
};
constexpr ElementAttribute kPlainAttributes[] = {
    {"img", "src"},     {"img", "alt"},    {"img", "width"},  {"img", "height"}, {"ol", "type"},
    {"ol", "reversed"}, {"ol", "start"},   {"li", "value"},   {"td", "colspan"}, {"td", "rowspan"},
    {"th", "colspan"},  {"th", "rowspan"}, {"font", "color"}, {"font", "face"},  {"font", "size"}};

// Style properties the editor writes; nothing in them can load or run anything.
constexpr std::string_view kStyleProperties[] = {
    "color",       "font-size",      "font-style",      "font-family",          "font-weight",     "text-align",
    "white-space", "vertical-align", "text-decoration", "text-decoration-line", "background-color"};
static_assert(std::size(kStyleProperties) == 11);

// Searched in the ASCII lower-cased value of a declaration.
constexpr std::string_view kForbiddenStyleFragments[] = {"url(", "expression(", "javascript:", "-moz-binding"};

// The video placeholder's numeric attributes.
constexpr std::string_view kVideoNumberAttributes[] = {"data-size", "data-duration", "data-width", "data-height"};

// Above this many attributes a tag's repeated names are found through a hash set.
constexpr std::size_t kLinearDedupLimit = 16;

constexpr std::size_t kNone = std::string_view::npos;

template <std::size_t N>
bool is_in(const std::string_view (&set)[N], std::string_view name) {
  return std::ranges::find(set, name) != std::end(set);
}

bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_tag_name_char(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-';
}

// Equality of two short texts (tag names) without a call to memcmp.
bool same_short_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Hashing and comparing attribute names without regard to ASCII case.
struct AsciiCaseHash {
  std::size_t operator()(std::string_view text) const {
    std::size_t hash = 14695981039346656037u;  // FNV-1a
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(ascii_lower(c))) * 1099511628211u;
    return hash;
  }
};
struct AsciiCaseEqual {
  bool operator()(std::string_view a, std::string_view b) const { return ascii_iequals(a, b); }
};

// A media-store id: its canonical text.
bool is_media_id(std::string_view text) {
  return MediaId::parse(text).has_value();
}

bool is_short_digit_run(std::string_view text) {
  return !text.empty() && text.size() <= 15 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `text` holds `fragment` (lower case) in any ASCII case.
bool contains_ascii_lower(std::string_view text, std::string_view fragment) {
  if (fragment.size() > text.size()) return false;
  for (std::size_t at = 0; at + fragment.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < fragment.size() && ascii_lower(text[at + i]) == fragment[i]) ++i;
    if (i == fragment.size()) return true;
  }
  return false;
}

bool has_forbidden_fragment(std::string_view value) {
  return std::ranges::any_of(kForbiddenStyleFragments,
                             [&](std::string_view fragment) { return contains_ascii_lower(value, fragment); });
}

// The kept property's name as written back (lower case), or nothing.
std::optional<std::string_view> kept_style_property(std::string_view name) {
  for (std::string_view property : kStyleProperties) {
    if (ascii_iequals(name, property)) return property;
  }
  return std::nullopt;
}

// The declarations of a style value that are kept, as "property: value" joined
// by "; ", or the empty text when none is.
std::string filter_style(std::string_view value) {
  std::string kept;
  // Each kept declaration grows by at most its ": " and "; ": room for a
  // value of only declarations, so a long one is written without copies.
  kept.reserve(value.size() + value.size() / 2 + 4);
  std::size_t start = 0;
  while (true) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = value.substr(start, end - start);
    const std::size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      const auto property = kept_style_property(trim_unicode_whitespace(piece.substr(0, colon)));
      const std::string_view declared = trim_unicode_whitespace(piece.substr(colon + 1));
      if (property && !declared.empty() && !has_forbidden_fragment(declared)) {
        if (!kept.empty()) kept += "; ";
        kept += *property;
        kept += ": ";
        kept += declared;
      }
    }
    if (end == value.size()) break;
    start = end + 1;
  }
  return kept;
}

bool is_plain_attribute(std::string_view element, std::string_view attribute) {
  return std::ranges::any_of(kPlainAttributes, [&](const ElementAttribute& entry) {
    return entry.element == element && entry.attribute == attribute;
  });
}

// An `a` that carries a file: a data-attachment marker and a data URL.
bool is_attachment_link(const HtmlAttributes& attributes) {
  if (!attr_value(attributes, "data-attachment")) return false;
  const std::string_view href = attr_value(attributes, "href").value_or("");
  return matches(attachment_url_regex(), href) || matches(image_data_url_regex(), href);
}

// Where the start-tag reader is inside a tag; see NoteHtmlSanitizer::first_visit.
enum class TagState : std::uint8_t {
  BeforeAttribute,
  AttributeName,
  AfterName,
  BeforeValue,
  DoubleQuoted,
  SingleQuoted,
  Unquoted,
};

// What the element tables say about one tag name.
// Elements whose attributes or whose fate are decided in code.
enum class Special : std::uint8_t { None, Link, Image, ListItem, List, Video };

struct ElementKind {
  bool allowed = false;
  bool is_void = false;
  bool dropping = false;
  bool raw_text = false;
  Special special = Special::None;
};

ElementKind classify_element(std::string_view name) {
  const Special special = name == "a"       ? Special::Link
                          : name == "img"   ? Special::Image
                          : name == "li"    ? Special::ListItem
                          : name == "ul"    ? Special::List
                          : name == "video" ? Special::Video
                                            : Special::None;
  return {is_in(kAllowedElements, name), is_in(kVoidElements, name), is_in(kContentDroppingElements, name),
          is_in(kRawTextElements, name), special};
}

// The stack of open elements, in memory for the deepest stack the input can
// build taken at once: it never moves, and pages are only touched as deep as
// it really grows (huge pages for a large input, see large_buffer.hpp).
template <typename Frame>
class FrameStack {
  static_assert(std::is_trivially_copyable_v<Frame> && std::is_trivially_destructible_v<Frame>);

 public:
  explicit FrameStack(std::size_t capacity)
      : memory_(allocate_large_buffer(capacity * sizeof(Frame))), capacity_(capacity) {}

  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] Frame& back() { return frames()[size_ - 1]; }
  [[nodiscard]] const Frame& back() const { return frames()[size_ - 1]; }
  [[nodiscard]] const Frame& operator[](std::size_t i) const { return frames()[i]; }
  void push_back(const Frame& frame) {
    if (size_ == capacity_) grow();  // never for a stack the input can build, see the constructor's caller
    new (memory_.get() + size_++ * sizeof(Frame)) Frame(frame);
  }
  void pop_back() { --size_; }

 private:
  [[nodiscard]] Frame* frames() const { return std::launder(reinterpret_cast<Frame*>(memory_.get())); }

  void grow() {
    const std::size_t capacity = std::max<std::size_t>(16, 2 * capacity_);
    LargeBuffer larger = allocate_large_buffer(capacity * sizeof(Frame));
    if (size_) std::memcpy(larger.get(), memory_.get(), size_ * sizeof(Frame));
    memory_ = std::move(larger);
    capacity_ = capacity;
  }

  LargeBuffer memory_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

struct StartTag {
  std::string name;
  bool self_closing = false;
  std::size_t end = 0;  // just after the closing ">"
};

class NoteHtmlSanitizer {
 public:
  // Each frame takes at least three bytes of input ("<b>").
  explicit NoteHtmlSanitizer(std::string_view html) : in_(html), stack_(html.size() / 3 + 1) {
    out_.reserve(html.size());
  }

  std::string run() && {
    std::size_t pos = 0;
    while (pos != kNone) {
      const std::size_t lt = next_less_than(pos);
      if (lt == kNone) {
        write_text(in_.substr(pos));
        break;
      }
      write_text(in_.substr(pos, lt - pos));
      pos = handle_markup(lt);
    }
    while (!stack_.empty()) pop_frame();
    return std::move(out_);
  }

 private:
  // Frame indices fit 32 bits: every frame takes at least three bytes of
  // input, and note bodies are far below 12 GB.
  using FrameIndex = std::uint32_t;
  static constexpr FrameIndex kNoFrame = UINT32_MAX;

  // Kept small (16 bytes): a megabyte of start tags makes hundreds of thousands.
  struct StackFrame {
    FrameIndex name_id = 0;                   // into names_
    FrameIndex below_same_name = kNoFrame;    // next frame down with this name
    FrameIndex innermost_written = kNoFrame;  // the nearest written frame at or below this one
    bool written = false;
    bool checklist = false;
    bool dropping = false;
  };

  // A tag name met in this input, classified once.
  struct Name {
    std::string text;
    std::string start_tag;  // "<text>", written for the name's tags without attributes
    std::string end_tag;    // "</text>"
    ElementKind kind;
    FrameIndex innermost_frame = kNoFrame;  // the innermost open frame of this name
  };

  // What starts at the "<" at `lt`; returns where scanning goes on, or kNone
  // when the rest of the input is discarded.
  std::size_t handle_markup(std::size_t lt) {
    if (next_greater_than(lt) == kNone) return write_unclosed_tail(lt);
    const char next = lt + 1 < in_.size() ? in_[lt + 1] : '\0';
    if (next == '!' && in_.substr(lt).starts_with("<!--")) {
      const std::size_t close = in_.find("-->", lt + 4);
      return close == kNone ? kNone : close + 3;
    }
    if (next == '!' || next == '?') {
      const std::size_t gt = in_.find('>', lt + 2);
      return gt == kNone ? kNone : gt + 1;
    }
    if (next == '/') return handle_end_tag(lt);
    if (is_ascii_letter(next)) return handle_start_tag(lt);
    write_less_than();
    return lt + 1;
  }

  // With no ">" left in the input, no tag, end tag, comment or declaration
  // can be complete: the rest is text whose every "<" is written "&lt;", up
  // to a "<!" or "<?", which ends the input as an unclosed declaration does.
  // The same as reading each "<" as an abandoned tag, without the walks.
  std::size_t write_unclosed_tail(std::size_t from) {
    std::size_t pos = from;
    while (true) {
      const std::size_t lt = in_.find('<', pos);
      if (lt == kNone) {
        write_text(in_.substr(pos));
        return kNone;
      }
      write_text(in_.substr(pos, lt - pos));
      const char next = lt + 1 < in_.size() ? in_[lt + 1] : '\0';
      if (next == '!' || next == '?') return kNone;
      write_less_than();
      pos = lt + 1;
    }
  }

  std::size_t handle_end_tag(std::size_t lt) {
    std::size_t p = lt + 2;
    while (p < in_.size() && is_html_space(in_[p])) ++p;
    const std::size_t name_begin = p;
    while (p < in_.size() && is_tag_name_char(in_[p])) ++p;
    const std::size_t gt = next_greater_than(p);
    if (p == name_begin || gt == kNone) {
      write_less_than();
      return lt + 1;
    }
    close_element(ascii_lower(in_.substr(name_begin, p - name_begin)));
    return gt + 1;
  }

  std::size_t handle_start_tag(std::size_t lt) {
    if (!read_start_tag(lt, tag_)) {
      // From now on every tag reader records its walk, so no stretch of a
      // truncated document is read as a tag more than a bounded number of times.
      if (!walked_) walked_ = allocate_zeroed_large_buffer(in_.size() + 1);
      write_less_than();
      return lt + 1;
    }
    return decide_start_tag(tag_);
  }

  std::size_t decide_start_tag(const StartTag& tag) {
    const std::size_t id = intern(tag.name);
    const ElementKind kind = names_[id].kind;
    const bool is_void = tag.self_closing || kind.is_void;
    if (kind.special == Special::Video && drop_depth_ == 0 && !raw_attributes_.empty()) {
      write_video(collect_attributes());
    }
    if (kind.dropping) {
      if (kind.raw_text && !tag.self_closing) return skip_raw_text(tag.name, tag.end);
      if (!is_void) {
        push(id, false, false);
        ++drop_depth_;
      }
      return tag.end;
    }
    if (drop_depth_ > 0 || !kind.allowed) {
      if (!is_void) push(id, false, false);
      return tag.end;
    }
    // A megabyte of bare tags makes hundreds of thousands: they are written
    // without building an attribute list.
    const HtmlAttributes attributes = raw_attributes_.empty() ? HtmlAttributes{} : collect_attributes();
    if (kind.special == Special::Image && replace_image(attributes)) return tag.end;
    // An item of a checklist gets its state even without attributes.
    bool checklist = false;
    if (attributes.empty() && kind.special != Special::ListItem) {
      write_piece(names_[id].start_tag);
    } else {
      write_pieces({"<", tag.name});
      checklist = write_allowed_attributes(tag.name, kind.special, attributes);
      out_ += '>';
    }
    if (kind.is_void) return tag.end;
    if (tag.self_closing) {
      // Closed at once: an unclosed start tag would take in the text after it
      // when the result is read again, so a second pass would differ.
      write_piece(names_[id].end_tag);
    } else {
      push(id, true, checklist);
    }
    return tag.end;
  }

  // Writes the attributes `element` keeps, in input order; answers whether
  // the element is a checklist.
  bool write_allowed_attributes(const std::string& element, Special special, const HtmlAttributes& attributes) {
    const bool attachment = special == Special::Link && is_attachment_link(attributes);
    const bool checklist_item = special == Special::ListItem && innermost_written_is_checklist();
    bool checklist = false;
    bool has_checked = false;
    for (const HtmlAttribute& attribute : attributes) {
      const std::string& name = attribute.name;
      if (name.find(':') != std::string::npos) continue;
      if (name == "dir" || name == "title") {
        write_attribute(name, attribute.value);
      } else if (name == "style") {
        const std::string style = filter_style(attribute.value);
        if (!style.empty()) write_attribute(name, style);
      } else if (special == Special::Link) {
        if ((name == "href" && (attachment || matches(external_link_regex(), attribute.value))) ||
            (name == "data-attachment" && attachment)) {
          write_attribute(name, attribute.value);
        }
      } else if (special == Special::ListItem && name == "data-checked") {
        if (checklist_item) {
          write_attribute(name, ascii_iequals(attribute.value, "true") ? "true" : "false");
          has_checked = true;
        }
      } else if (special == Special::List && name == "data-checklist") {
        if (!ascii_iequals(attribute.value, "false")) {
          write_attribute(name, "");
          checklist = true;
        }
      } else if (is_plain_attribute(element, name)) {
        write_attribute(name, attribute.value);
      }
    }
    if (checklist_item && !has_checked) write_attribute("data-checked", "false");
    return checklist;
  }

  // The list an `li` lands in after the result is read again is the nearest
  // written element, not an element whose tags were removed; asking the top
  // frame instead would give a second pass a different answer.
  [[nodiscard]] bool innermost_written_is_checklist() const {
    if (stack_.empty() || stack_.back().innermost_written == kNoFrame) return false;
    const StackFrame& list = stack_[stack_.back().innermost_written];
    return list.checklist;  // only a ul is ever marked
  }

  // An image is kept only as a raster data URL; any other source becomes its
  // alt text, and a non-raster data URL (an SVG, say) a download link. So
  // does a raster image of more pixels than a note shows, with the reason
  // as its title, wherever it came from.
  bool replace_image(const HtmlAttributes& attributes) {
    const std::string_view src = attr_value(attributes, "src").value_or("");
    const std::optional<std::string_view> subtype = image_data_url_subtype(src);
    std::optional<ImagePixelSize> oversized;
    if (subtype && is_raster_image_subtype(*subtype)) {
      oversized = oversized_inline_image(src);
      if (!oversized) return false;
    }
    const std::string_view alt = attr_value(attributes, "alt").value_or("");
    if (!subtype) {
      if (alt.empty()) {
        out_ += "Image";
      } else {
        append_escaped_text(out_, alt);
      }
      return true;
    }
    std::string name(alt);
    if (name.empty()) {
      const std::string lower = ascii_lower(*subtype);
      name = "Image." + (lower == "svg+xml" ? std::string("svg") : lower);
    }
    out_ += "<a";
    write_attribute("data-attachment", name);
    write_attribute("href", src);
    if (oversized) write_attribute("title", oversized_image_text(*oversized));
    out_ += '>';
    if (oversized) out_ += "\u21b3 ";  // as every attached file shows
    append_escaped_text(out_, name);
    out_ += "</a>";
    return true;
  }

  void write_video(const HtmlAttributes& attributes) {
    const std::optional<std::string_view> media = attr_value(attributes, "data-media");
    if (!media || !is_media_id(*media)) return;
    out_ += "<video";
    write_attribute("data-media", *media);
    if (auto name = attr_value(attributes, "data-name")) write_attribute("data-name", *name);
    if (auto type = attr_value(attributes, "data-type"); type && is_video_media_type(*type)) {
      write_attribute("data-type", ascii_lower(*type));
    }
    for (std::string_view number : kVideoNumberAttributes) {
      if (auto value = attr_value(attributes, number); value && is_short_digit_run(*value)) {
        write_attribute(number, *value);
      }
    }
    if (auto poster = attr_value(attributes, "poster"); poster && is_raster_image_data_url(*poster)) {
      write_attribute("poster", *poster);
    }
    out_ += "></video>";
  }

  // Skips a script, style or textarea from `from`, just after its start tag,
  // to after its end tag ("</name", white space, ">", in any case).
  [[nodiscard]] std::size_t skip_raw_text(std::string_view name, std::size_t from) const {
    std::size_t p = from;
    while (true) {
      const std::size_t hit = in_.find("</", p);
      if (hit == kNone) return kNone;
      p = hit + 2;
      if (in_.size() - p < name.size() || !ascii_iequals(in_.substr(p, name.size()), name)) continue;
      p += name.size();
      while (p < in_.size() && is_html_space(in_[p])) ++p;
      if (p < in_.size() && in_[p] == '>') return p + 1;
    }
  }

  // Reads the tag at `lt` into `tag` (a member, so its name's storage is
  // reused) and raw_attributes_; false when the input ends inside it.
  bool read_start_tag(std::size_t lt, StartTag& tag) {
    raw_attributes_.clear();
    const std::size_t n = in_.size();
    std::size_t p = lt + 1;
    const std::size_t name_begin = p;
    while (p < n && is_tag_name_char(in_[p])) ++p;
    // Tags tend to come in runs of one name: the buffer keeps the last one.
    const std::string_view tag_name = in_.substr(name_begin, p - name_begin);
    if (!same_short_text(tag_name, tag.name)) {
      tag.name.assign(tag_name);
      for (char& c : tag.name) c = ascii_lower(c);
    }
    tag.self_closing = false;
    tag.end = 0;
    while (true) {
      if (!advance_while(p, TagState::BeforeAttribute, is_html_space) || p >= n) return false;
      if (in_[p] == '>') {
        tag.end = p + 1;
        return true;
      }
      if (in_[p] == '/') {
        if (p + 1 < n && in_[p + 1] == '>') {
          tag.self_closing = true;
          tag.end = p + 2;
          return true;
        }
        ++p;
        continue;
      }
      const std::size_t name_start = p;
      if (!advance_while(p, TagState::AttributeName,
                         [](char c) { return !is_html_space(c) && c != '/' && c != '=' && c != '>'; })) {
        return false;
      }
      const std::string_view name = in_.substr(name_start, p - name_start);
      if (!advance_while(p, TagState::AfterName, is_html_space)) return false;
      std::string_view value;
      if (p < n && in_[p] == '=') {
        ++p;
        if (!advance_while(p, TagState::BeforeValue, is_html_space)) return false;
        const std::size_t value_start = p < n && (in_[p] == '"' || in_[p] == '\'') ? p + 1 : p;
        if (value_start != p) {
          const char quote = in_[p];
          p = value_start;
          const TagState state = quote == '"' ? TagState::DoubleQuoted : TagState::SingleQuoted;
          if (!walked_) {
            p = std::min(in_.find(quote, p), n);
          } else if (!advance_while(p, state, [quote](char c) { return c != quote; })) {
            return false;
          }
          value = in_.substr(value_start, p - value_start);
          if (p < n) ++p;  // the closing quote
        } else {
          if (!advance_while(p, TagState::Unquoted, [](char c) { return !is_html_space(c) && c != '>'; })) {
            return false;
          }
          value = in_.substr(value_start, p - value_start);
        }
      }
      add_raw_attribute(name, value);
    }
  }

  // Moves `pos` forward while `keep_going` holds for its character. Once a tag
  // has been abandoned, every (position, state) a tag reader passes is
  // recorded: the reader is a fixed automaton, so reaching a recorded pair
  // means ending exactly as that abandoned reader did, and it gives up at
  // once. Each pair is walked at most once, which keeps a megabyte of
  // unclosed tags linear. Only abandoned walks are ever met again, since
  // scanning resumes after a complete tag and never goes back.
  template <typename Predicate>
  bool advance_while(std::size_t& pos, TagState state, Predicate keep_going) {
    const std::size_t n = in_.size();
    if (!walked_) {
      while (pos < n && keep_going(in_[pos])) ++pos;
      return true;
    }
    const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(state));
    while (true) {
      if (walked_[pos] & bit) return false;
      walked_[pos] |= bit;
      if (pos < n && keep_going(in_[pos])) {
        ++pos;
      } else {
        return true;
      }
    }
  }

  // Keeps an attribute of the tag being read unless its name (compared
  // without case) came earlier in the tag: only the first of a repeated name
  // counts. Repeats are dropped as the tag is read, so a tag of a megabyte of
  // repeated attributes, complete or not, holds only its distinct names.
  void add_raw_attribute(std::string_view name, std::string_view value) {
    if (raw_attributes_.size() < kLinearDedupLimit) {
      for (const auto& [seen, _] : raw_attributes_) {
        // A repeat is most often written the same way: equal bytes first.
        if (seen.size() == name.size() && (seen == name || ascii_iequals(seen, name))) return;
      }
    } else {
      if (raw_attributes_.size() == kLinearDedupLimit) {
        raw_names_.clear();
        for (const auto& [seen, _] : raw_attributes_) raw_names_.insert(seen);
      }
      if (!raw_names_.insert(name).second) return;
    }
    raw_attributes_.emplace_back(name, value);
  }

  // The attribute list of the tag just read: names lower-cased, values decoded.
  HtmlAttributes collect_attributes() const {
    HtmlAttributes attributes;
    attributes.reserve(raw_attributes_.size());
    for (const auto& [raw_name, raw_value] : raw_attributes_) {
      attributes.push_back({ascii_lower(raw_name), decode_html_entities(raw_value)});
    }
    return attributes;
  }

  // The first ">" at or after `from`. Remembers the last answer so that many
  // end tags without a ">" do not each search to the end of the input.
  std::size_t next_greater_than(std::size_t from) {
    if (!greater_than_known_ || (greater_than_ != kNone && greater_than_ < from)) {
      greater_than_ = in_.find('>', from);
      greater_than_known_ = true;
    }
    return greater_than_;
  }

  // The number standing for a tag name; each distinct name is stored and
  // classified once.
  std::size_t intern(const std::string& name) {
    if (auto known = find_name(name)) return *known;
    const std::size_t id = names_.size();
    name_ids_.emplace(name, id);
    names_.push_back({name, "<" + name + ">", "</" + name + ">", classify_element(name)});
    last_id_ = id;
    return id;
  }

  // The number standing for a name met before, or nothing. The last answer
  // is remembered, since tags tend to come in runs of one name.
  std::optional<std::size_t> find_name(const std::string& name) {
    if (!same_short_text(name, last_name_)) {
      last_name_ = name;
      const auto entry = name_ids_.find(name);
      last_id_ = entry == name_ids_.end() ? kNone : entry->second;
    }
    if (last_id_ == kNone) return std::nullopt;
    return last_id_;
  }

  void push(std::size_t id, bool written, bool checklist) {
    const auto index = static_cast<FrameIndex>(stack_.size());
    StackFrame frame;
    frame.name_id = static_cast<FrameIndex>(id);
    frame.below_same_name = names_[id].innermost_frame;
    frame.innermost_written = written ? index : (stack_.empty() ? kNoFrame : stack_.back().innermost_written);
    frame.written = written;
    frame.checklist = checklist;
    frame.dropping = names_[id].kind.dropping;
    names_[id].innermost_frame = index;
    stack_.push_back(frame);
  }

  void pop_frame() {
    const StackFrame frame = stack_.back();
    stack_.pop_back();
    if (frame.dropping) {
      if (drop_depth_ > 0) --drop_depth_;
    } else if (frame.written && drop_depth_ == 0) {
      write_piece(names_[frame.name_id].end_tag);
    }
    names_[frame.name_id].innermost_frame = frame.below_same_name;
  }

  // An end tag closes the innermost open element of its name and everything
  // opened inside it; without one it is ignored.
  void close_element(const std::string& name) {
    const auto id = find_name(name);
    if (!id) return;
    const FrameIndex target = names_[*id].innermost_frame;
    if (target == kNoFrame) return;
    while (stack_.size() > target) pop_frame();
  }

  // The first "<" at or after `from`. Tags are often close together, so the
  // next few characters are looked at before a search of the rest.
  [[nodiscard]] std::size_t next_less_than(std::size_t from) const {
    const std::size_t near_end = std::min(in_.size(), from + 16);
    for (std::size_t i = from; i < near_end; ++i) {
      if (in_[i] == '<') return i;
    }
    return near_end == in_.size() ? kNone : in_.find('<', near_end);
  }

  void write_text(std::string_view text) {
    if (drop_depth_ != 0 || text.empty()) return;
    write_piece(text);
  }

  // Appends the pieces with one check for room. Tags are made of a few short
  // pieces, and a megabyte of them makes hundreds of thousands of tags.
  void write_pieces(std::initializer_list<std::string_view> pieces) {
    std::size_t total = 0;
    for (std::string_view piece : pieces) total += piece.size();
    const std::size_t old = out_.size();
    // Markup-dense input can grow to several times its size (a start tag
    // becomes a start and an end tag): grow by four, so a megabyte of it is
    // copied once rather than at every doubling.
    if (old + total > out_.capacity()) out_.reserve(std::max(old + total, 4 * out_.capacity()));
    out_.resize_and_overwrite(old + total, [&](char* data, std::size_t) {
      char* at = data + old;
      for (std::string_view piece : pieces) {
        for (char c : piece) *at++ = c;
      }
      return old + total;
    });
  }

  // One piece, with the same growth as write_pieces.
  void write_piece(std::string_view piece) {
    if (out_.size() + piece.size() > out_.capacity()) {
      out_.reserve(std::max(out_.size() + piece.size(), 4 * out_.capacity()));
    }
    out_.append(piece);
  }

  void write_less_than() {
    if (drop_depth_ == 0) write_piece("&lt;");
  }

  void write_attribute(std::string_view name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    append_escaped_attr(out_, value);
    out_ += '"';
  }

  std::string_view in_;
  std::string out_;
  FrameStack<StackFrame> stack_;
  StartTag tag_;                                           // the start tag being read
  std::vector<Name> names_;                                // tag names met, by id
  std::unordered_map<std::string, std::size_t> name_ids_;  // and their ids
  std::string last_name_;                                  // the name find_name looked up last
  std::size_t last_id_ = kNone;                            // and its id (kNone: not met before)
  std::size_t drop_depth_ = 0;
  std::vector<std::pair<std::string_view, std::string_view>> raw_attributes_;  // distinct names only
  // The names of raw_attributes_ once it is longer than kLinearDedupLimit.
  std::unordered_set<std::string_view, AsciiCaseHash, AsciiCaseEqual> raw_names_;
  LargeBuffer walked_;  // per position, a bit per TagState; none until a tag is abandoned
  std::size_t greater_than_ = 0;
  bool greater_than_known_ = false;
};

// An integer from 0 to 2^64 - 1 written without fraction or exponent.
bool is_whole_number(const nlohmann::json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// The first `limit` Unicode scalar values of `text`.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < limit && pos < text.size(); ++count) (void)next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

// The vault stores a version's copy of an attachment as the prefix of
// shared_attachments.hpp and a digest: the same text arriving in a note
// keeps its colon as a character reference, which reads the same on the
// page (in text and in attribute values alike) but is never taken for one.
void write_shared_prefix_as_text(std::string& html) {
  constexpr std::string_view kWritten = "quorinsame&#58;";
  static_assert(kWritten.substr(0, kSharedAttachmentPrefix.size() - 1) ==
                kSharedAttachmentPrefix.substr(0, kSharedAttachmentPrefix.size() - 1));
  std::size_t at = html.find(kSharedAttachmentPrefix);
  if (at == std::string::npos) return;
  std::string written;
  written.reserve(html.size() + 16);
  std::size_t copied = 0;
  for (; at != std::string::npos; at = html.find(kSharedAttachmentPrefix, at + 1)) {
    written.append(html, copied, at - copied);
    written.append(kWritten);
    copied = at + kSharedAttachmentPrefix.size();
  }
  written.append(html, copied);
  html = std::move(written);
}

}  // namespace

std::optional<std::string_view> attr_value(const HtmlAttributes& attributes, std::string_view name) {
  for (const HtmlAttribute& attribute : attributes) {
    if (attribute.name == name) return attribute.value;
  }
  return std::nullopt;
}

std::string sanitize_note_html(std::string_view html) {
  std::string clean = NoteHtmlSanitizer(html).run();
  write_shared_prefix_as_text(clean);
  return clean;
}

std::optional<nlohmann::json> sanitize_note_video(const nlohmann::json& video) {
  if (!video.is_object()) return std::nullopt;
  const auto id = video.find("id");
  if (id == video.end() || !id->is_string() || !is_media_id(id->get_ref<const std::string&>())) return std::nullopt;
  nlohmann::json kept = nlohmann::json::object();
  kept["id"] = *id;
  if (const auto name = video.find("name"); name != video.end() && name->is_string()) {
    kept["name"] = first_characters(name->get_ref<const std::string&>(), 255);
  }
  if (const auto type = video.find("type"); type != video.end() && type->is_string()) {
    const std::string& text = type->get_ref<const std::string&>();
    if (is_video_media_type(text)) kept["type"] = ascii_lower(text);
  }
  for (const char* key : {"size", "duration", "width", "height"}) {
    if (const auto number = video.find(key); number != video.end() && is_whole_number(*number)) {
      kept[key] = number->get<std::uint64_t>();
    }
  }
  if (const auto poster = video.find("poster"); poster != video.end() && poster->is_string()) {
    const std::string& text = poster->get_ref<const std::string&>();
    if (is_raster_image_data_url(text) && text.find(";base64,") != std::string::npos) kept["poster"] = text;
  }
  return kept;
}

}  // namespace quorin::core
