#include "core/sanitize.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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

// A media-store id: exactly 32 lower-case hexadecimal digits.
bool is_media_id(std::string_view text) {
  return text.size() == 32 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_short_digit_run(std::string_view text) {
  return !text.empty() && text.size() <= 15 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool has_forbidden_fragment(std::string_view value) {
  const std::string lower = ascii_lower(value);
  return std::ranges::any_of(kForbiddenStyleFragments,
                             [&](std::string_view fragment) { return lower.find(fragment) != std::string::npos; });
}

// The declarations of a style value that are kept, as "property: value" joined
// by "; ", or the empty text when none is.
std::string filter_style(std::string_view value) {
  std::string kept;
  std::size_t start = 0;
  while (true) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = value.substr(start, end - start);
    const std::size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      const std::string property = ascii_lower(trim_unicode_whitespace(piece.substr(0, colon)));
      const std::string_view declared = trim_unicode_whitespace(piece.substr(colon + 1));
      if (!declared.empty() && is_in(kStyleProperties, property) && !has_forbidden_fragment(declared)) {
        if (!kept.empty()) kept += "; ";
        kept += property;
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
struct ElementKind {
  bool allowed = false;
  bool is_void = false;
  bool dropping = false;
  bool raw_text = false;
};

ElementKind classify_element(std::string_view name) {
  return {is_in(kAllowedElements, name), is_in(kVoidElements, name), is_in(kContentDroppingElements, name),
          is_in(kRawTextElements, name)};
}

struct StartTag {
  std::string name;
  bool self_closing = false;
  std::size_t end = 0;  // just after the closing ">"
};

class NoteHtmlSanitizer {
 public:
  explicit NoteHtmlSanitizer(std::string_view html) : in_(html) { out_.reserve(html.size()); }

  std::string run() && {
    std::size_t pos = 0;
    while (pos != kNone) {
      const std::size_t lt = in_.find('<', pos);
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
  // Kept small: a megabyte of start tags makes hundreds of thousands.
  struct StackFrame {
    std::size_t name_id = 0;                // into names_
    std::size_t below_same_name = kNone;    // next frame down with this name
    std::size_t innermost_written = kNone;  // the nearest written frame at or below this one
    bool written = false;
    bool checklist = false;
    bool dropping = false;
  };

  // A tag name met in this input, classified once.
  struct Name {
    std::string text;
    ElementKind kind;
    std::size_t innermost_frame = kNone;  // the innermost open frame of this name
  };

  // What starts at the "<" at `lt`; returns where scanning goes on, or kNone
  // when the rest of the input is discarded.
  std::size_t handle_markup(std::size_t lt) {
    const std::string_view rest = in_.substr(lt);
    if (rest.starts_with("<!--")) {
      const std::size_t close = in_.find("-->", lt + 4);
      return close == kNone ? kNone : close + 3;
    }
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
      const std::size_t gt = in_.find('>', lt + 2);
      return gt == kNone ? kNone : gt + 1;
    }
    if (rest.starts_with("</")) return handle_end_tag(lt);
    if (rest.size() > 1 && is_ascii_letter(rest[1])) return handle_start_tag(lt);
    write_less_than();
    return lt + 1;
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
    std::optional<StartTag> tag = read_start_tag(lt);
    if (!tag) {
      // From now on every tag reader records its walk, so no stretch of a
      // truncated document is read as a tag more than a bounded number of times.
      if (walked_.empty()) walked_.assign(in_.size() + 1, 0);
      write_less_than();
      return lt + 1;
    }
    return decide_start_tag(*tag);
  }

  std::size_t decide_start_tag(const StartTag& tag) {
    const std::size_t id = intern(tag.name);
    const ElementKind kind = names_[id].kind;
    const bool is_void = tag.self_closing || kind.is_void;
    if (tag.name == "video" && drop_depth_ == 0 && !raw_attributes_.empty()) write_video(collect_attributes());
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
    const HtmlAttributes attributes = collect_attributes();
    if (tag.name == "img" && replace_image(attributes)) return tag.end;
    out_ += '<';
    out_ += tag.name;
    const bool checklist = write_allowed_attributes(tag.name, attributes);
    out_ += '>';
    if (kind.is_void) return tag.end;
    if (tag.self_closing) {
      // Closed at once: an unclosed start tag would take in the text after it
      // when the result is read again, so a second pass would differ.
      write_end_tag(tag.name);
    } else {
      push(id, true, checklist);
    }
    return tag.end;
  }

  // Writes the attributes `element` keeps, in input order; answers whether
  // the element is a checklist.
  bool write_allowed_attributes(const std::string& element, const HtmlAttributes& attributes) {
    const bool attachment = element == "a" && is_attachment_link(attributes);
    const bool checklist_item = element == "li" && innermost_written_is_checklist();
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
      } else if (element == "a") {
        if ((name == "href" && (attachment || matches(external_link_regex(), attribute.value))) ||
            (name == "data-attachment" && attachment)) {
          write_attribute(name, attribute.value);
        }
      } else if (element == "li" && name == "data-checked") {
        if (checklist_item) {
          write_attribute(name, ascii_iequals(attribute.value, "true") ? "true" : "false");
          has_checked = true;
        }
      } else if (element == "ul" && name == "data-checklist") {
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
    if (stack_.empty() || stack_.back().innermost_written == kNone) return false;
    const StackFrame& list = stack_[stack_.back().innermost_written];
    return list.checklist;  // only a ul is ever marked
  }

  // An image is kept only as a raster data URL; any other source becomes its
  // alt text, and a non-raster data URL (an SVG, say) a download link.
  bool replace_image(const HtmlAttributes& attributes) {
    const std::string_view src = attr_value(attributes, "src").value_or("");
    const std::optional<std::string_view> subtype = image_data_url_subtype(src);
    if (subtype && is_raster_image_subtype(*subtype)) return false;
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
    out_ += '>';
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

  // Reads the tag at `lt` into a StartTag and raw_attributes_, or nothing
  // when the input ends inside it.
  std::optional<StartTag> read_start_tag(std::size_t lt) {
    raw_attributes_.clear();
    const std::size_t n = in_.size();
    std::size_t p = lt + 1;
    const std::size_t name_begin = p;
    while (p < n && is_tag_name_char(in_[p])) ++p;
    StartTag tag{ascii_lower(in_.substr(name_begin, p - name_begin))};
    while (true) {
      if (!advance_while(p, TagState::BeforeAttribute, is_html_space) || p >= n) return std::nullopt;
      if (in_[p] == '>') {
        tag.end = p + 1;
        return tag;
      }
      if (in_[p] == '/') {
        if (p + 1 < n && in_[p + 1] == '>') {
          tag.self_closing = true;
          tag.end = p + 2;
          return tag;
        }
        ++p;
        continue;
      }
      const std::size_t name_start = p;
      if (!advance_while(p, TagState::AttributeName,
                         [](char c) { return !is_html_space(c) && c != '/' && c != '=' && c != '>'; })) {
        return std::nullopt;
      }
      const std::string_view name = in_.substr(name_start, p - name_start);
      if (!advance_while(p, TagState::AfterName, is_html_space)) return std::nullopt;
      std::string_view value;
      if (p < n && in_[p] == '=') {
        ++p;
        if (!advance_while(p, TagState::BeforeValue, is_html_space)) return std::nullopt;
        const std::size_t value_start = p < n && (in_[p] == '"' || in_[p] == '\'') ? p + 1 : p;
        if (value_start != p) {
          const char quote = in_[p];
          p = value_start;
          const TagState state = quote == '"' ? TagState::DoubleQuoted : TagState::SingleQuoted;
          if (walked_.empty()) {
            p = std::min(in_.find(quote, p), n);
          } else if (!advance_while(p, state, [quote](char c) { return c != quote; })) {
            return std::nullopt;
          }
          value = in_.substr(value_start, p - value_start);
          if (p < n) ++p;  // the closing quote
        } else {
          if (!advance_while(p, TagState::Unquoted, [](char c) { return !is_html_space(c) && c != '>'; })) {
            return std::nullopt;
          }
          value = in_.substr(value_start, p - value_start);
        }
      }
      raw_attributes_.emplace_back(name, value);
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
    if (walked_.empty()) {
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

  // The attribute list of the tag just read: names lower-cased, the first of
  // a repeated name kept, values decoded.
  HtmlAttributes collect_attributes() const {
    HtmlAttributes attributes;
    attributes.reserve(raw_attributes_.size());
    std::optional<std::unordered_set<std::string>> seen;
    if (raw_attributes_.size() > kLinearDedupLimit) seen.emplace();
    for (const auto& [raw_name, raw_value] : raw_attributes_) {
      std::string name = ascii_lower(raw_name);
      if (seen) {
        if (!seen->insert(name).second) continue;
      } else if (attr_value(attributes, name)) {
        continue;
      }
      attributes.push_back({std::move(name), decode_html_entities(raw_value)});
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
    const auto [entry, inserted] = name_ids_.try_emplace(name, names_.size());
    if (inserted) names_.push_back({name, classify_element(name)});
    return entry->second;
  }

  void push(std::size_t id, bool written, bool checklist) {
    const std::size_t index = stack_.size();
    StackFrame frame;
    frame.name_id = id;
    frame.below_same_name = names_[id].innermost_frame;
    frame.innermost_written = written ? index : (stack_.empty() ? kNone : stack_.back().innermost_written);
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
      write_end_tag(names_[frame.name_id].text);
    }
    names_[frame.name_id].innermost_frame = frame.below_same_name;
  }

  // An end tag closes the innermost open element of its name and everything
  // opened inside it; without one it is ignored.
  void close_element(const std::string& name) {
    const auto id = name_ids_.find(name);
    if (id == name_ids_.end()) return;
    const std::size_t target = names_[id->second].innermost_frame;
    if (target == kNone) return;
    while (stack_.size() > target) pop_frame();
  }

  void write_text(std::string_view text) {
    if (drop_depth_ == 0) out_.append(text);
  }

  void write_less_than() {
    if (drop_depth_ == 0) out_ += "&lt;";
  }

  void write_end_tag(std::string_view name) {
    out_ += "</";
    out_ += name;
    out_ += '>';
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
  std::vector<StackFrame> stack_;
  std::vector<Name> names_;                                // tag names met, by id
  std::unordered_map<std::string, std::size_t> name_ids_;  // and their ids
  std::size_t drop_depth_ = 0;
  std::vector<std::pair<std::string_view, std::string_view>> raw_attributes_;
  std::vector<std::uint8_t> walked_;  // per position, a bit per TagState; empty until a tag is abandoned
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

}  // namespace

std::optional<std::string_view> attr_value(const HtmlAttributes& attributes, std::string_view name) {
  for (const HtmlAttribute& attribute : attributes) {
    if (attribute.name == name) return attribute.value;
  }
  return std::nullopt;
}

std::string sanitize_note_html(std::string_view html) {
  return NoteHtmlSanitizer(html).run();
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
