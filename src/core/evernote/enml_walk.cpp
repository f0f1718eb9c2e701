#include "core/evernote/enml_walk.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>

#include "core/base64.hpp"
#include "core/evernote/xml_pull_reader.hpp"
#include "core/evernote/xml_references.hpp"
#include "core/image_size.hpp"
#include "core/sanitize_patterns.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace quorin::core::evernote {
namespace {

struct MappedElement {
  std::string_view name;
  std::string_view start;
  std::string_view end;  // empty for the void elements
};

// The ENML elements that stay themselves (without attributes); every other
// element keeps only its content.
constexpr std::array<MappedElement, 28> kMappedElements{{
    {"div", "<div>", "</div>"},
    {"p", "<p>", "</p>"},
    {"br", "<br>", ""},
    {"b", "<b>", "</b>"},
    {"strong", "<strong>", "</strong>"},
    {"i", "<i>", "</i>"},
    {"em", "<em>", "</em>"},
    {"u", "<u>", "</u>"},
    {"s", "<s>", "</s>"},
    {"pre", "<pre>", "</pre>"},
    {"code", "<code>", "</code>"},
    {"ul", "<ul>", "</ul>"},
    {"ol", "<ol>", "</ol>"},
    {"li", "<li>", "</li>"},
    {"blockquote", "<blockquote>", "</blockquote>"},
    {"h1", "<h1>", "</h1>"},
    {"h2", "<h2>", "</h2>"},
    {"h3", "<h3>", "</h3>"},
    {"h4", "<h4>", "</h4>"},
    {"hr", "<hr>", ""},
    {"table", "<table>", "</table>"},
    {"tbody", "<tbody>", "</tbody>"},
    {"tr", "<tr>", "</tr>"},
    {"td", "<td>", "</td>"},
    {"th", "<th>", "</th>"},
    {"dl", "<dl>", "</dl>"},
    {"dt", "<dt>", "</dt>"},
    {"dd", "<dd>", "</dd>"},
}};

static_assert(kMappedElements[14].name == "blockquote");

constexpr std::string_view kInlineImageTypes[] = {"image/png",  "image/gif",  "image/bmp",
                                                  "image/jpeg", "image/webp", "image/avif"};

constexpr std::string_view kChecked = "\u2611 ";
constexpr std::string_view kUnchecked = "\u2610 ";
constexpr std::size_t kBallotSize = kChecked.size();

// Texts longer than this have their escaped size measured before they are
// written, so the output budget holds to within a small text.
constexpr std::size_t kMeasuredText = 64 * 1024;

constexpr std::string_view kEncryptedParagraph =
    "<p>[Evernote encrypted section \u2014 password required in Evernote]</p>";
constexpr std::string_view kEncryptedAttachment = "Evernote-encrypted-section.enml";
constexpr std::string_view kXmlMime = "application/xml";
// An attachment link's own markup around its name (twice), type and data.
constexpr std::size_t kAttachmentLinkMarkup = 64;

// Element names of up to eight characters as one number, so looking one up
// for every element of every note is a short binary search over integers.
constexpr std::uint64_t packed_name(std::string_view name) {
  std::uint64_t packed = 0;
  for (const char c : name) packed = packed << 8 | static_cast<unsigned char>(c);
  return packed;
}

struct PackedElement {
  std::uint64_t packed = 0;
  std::size_t index = 0;  // into kMappedElements
};

// The short names of kMappedElements, ordered by their number.
constexpr auto kPackedNames = [] {
  std::array<PackedElement, kMappedElements.size() - 1> packed{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < kMappedElements.size(); ++i) {
    if (kMappedElements[i].name.size() <= 8) packed[count++] = {packed_name(kMappedElements[i].name), i};
  }
  std::ranges::sort(packed, {}, &PackedElement::packed);
  return packed;
}();

const MappedElement* mapped_element(std::string_view name) {
  if (name.empty()) return nullptr;
  if (name.size() > 8) return name == "blockquote" ? &kMappedElements[14] : nullptr;
  const std::uint64_t packed = packed_name(name);
  const auto* found = std::ranges::lower_bound(kPackedNames, packed, {}, &PackedElement::packed);
  return found != kPackedNames.end() && found->packed == packed ? &kMappedElements[found->index] : nullptr;
}

// Whether `name` is the element name `literal`: the length first, then the
// bytes compared inline (every start tag of every note is tested this way).
template <std::size_t N>
bool is_name(std::string_view name, const char (&literal)[N]) {
  return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

bool is_inline_image_type(std::string_view mime) {
  return std::ranges::find(kInlineImageTypes, mime) != std::end(kInlineImageTypes);
}

bool is_blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The state of a checklist item in a style value ("--en-checked:true;"), if any.
std::optional<bool> checklist_state(std::string_view style) {
  constexpr std::string_view kProperty = "--en-checked";
  const auto at = style.find(kProperty);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = at + kProperty.size();
  while (pos < style.size() && style[pos] == ' ') ++pos;
  if (pos >= style.size() || style[pos] != ':') return std::nullopt;
  ++pos;
  while (pos < style.size() && style[pos] == ' ') ++pos;
  const std::string_view value = style.substr(pos);
  if (value.starts_with("true")) return true;
  if (value.starts_with("false")) return false;
  return std::nullopt;
}

// One note's walk. The HTML goes to the caller's string; the other buffers
// are the converter's, lent for this note.
class EnmlWalkState {
 public:
  struct Buffers {
    std::vector<std::string_view>& end_texts;
    std::vector<XmlRawAttribute>& attributes;
    std::string& scratch;
    std::string& encrypted;
    std::vector<std::size_t>& order;
  };

  EnmlWalkState(NoteResources& resources, std::string& html, BodyAllowance& allowance, Buffers buffers)
      : resources_(resources),
        html_(html),
        allowance_(allowance),
        end_texts_(buffers.end_texts),
        attributes_(buffers.attributes),
        scratch_(buffers.scratch),
        encrypted_(buffers.encrypted),
        order_(buffers.order) {
    end_texts_.clear();
    encrypted_.clear();
  }

  // False when the element's attributes cannot be read.
  [[nodiscard]] bool on_start(std::string_view name, std::string_view raw_attributes);
  void on_end();
  void push_text(std::string_view text);
  // Closes whatever is still open when the markup ends.
  void finish();
  [[nodiscard]] EnmlConversion outcome(bool failed) const {
    return EnmlConversion{unconverted_, encrypted_seen_, failed, over_budget_, needs_sanitizing_, oversized_images_};
  }
  // The budget ran out: the conversion must stop.
  [[nodiscard]] bool over_budget() const { return over_budget_; }

 private:
  // The attributes of the current start tag, checked; false when unreadable.
  [[nodiscard]] bool read_attributes(std::string_view raw);
  // The last value of attribute `name`, its references resolved; the view
  // lasts until the next call.
  [[nodiscard]] std::optional<std::string_view> attribute(std::string_view name);
  [[nodiscard]] std::optional<std::string> attribute_copy(std::string_view name) {
    auto value = attribute(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
  }
  // One attribute's value with its references resolved; the view lasts
  // until the next call.
  [[nodiscard]] std::string_view resolved(const XmlRawAttribute& attribute);
  // Whether the HTML may grow to `size` bytes; marks the walk over budget
  // when it may not.
  [[nodiscard]] bool fits(std::size_t size);
  // The element's effect once its attributes are read.
  void start_element(std::string_view name);
  void start_encrypted_section();
  void end_encrypted_section();
  void on_image();
  void on_media();
  // Writes a checklist item's ballot that waits for the item's first content.
  void flush_ballot();

  NoteResources& resources_;
  std::string& html_;
  BodyAllowance& allowance_;
  std::vector<std::string_view>& end_texts_;  // one per open element, all static texts
  std::vector<XmlRawAttribute>& attributes_;  // of the current start tag
  std::string& scratch_;
  std::string& encrypted_;           // the encrypted section being captured
  std::vector<std::size_t>& order_;  // the attributes of an encrypted section in name order
  std::size_t encrypted_depth_ = 0;  // 0 outside an encrypted section
  std::size_t unconverted_ = 0;
  bool encrypted_seen_ = false;
  bool needs_sanitizing_ = false;
  std::size_t oversized_images_ = 0;
  bool over_budget_ = false;
  // The ballot of a checklist item, written before its first text, and the
  // number of open elements at which the item ends.
  std::string_view pending_ballot_;
  std::size_t ballot_depth_ = 0;
};

bool EnmlWalkState::read_attributes(std::string_view raw) {
  if (!split_attributes(raw, attributes_)) return false;
  for (const auto& attribute : attributes_) {
    if (attribute.value.find('&') == std::string_view::npos) continue;
    scratch_.clear();
    if (!append_unescaped(scratch_, attribute.value, NamedReferences::DecodeXhtmlStrict)) return false;
  }
  return true;
}

std::optional<std::string_view> EnmlWalkState::attribute(std::string_view name) {
  for (auto it = attributes_.rbegin(); it != attributes_.rend(); ++it) {
    if (it->name == name) return resolved(*it);
  }
  return std::nullopt;
}

std::string_view EnmlWalkState::resolved(const XmlRawAttribute& attribute) {
  if (attribute.value.find('&') == std::string_view::npos && is_valid_utf8_text(attribute.value)) {
    return attribute.value;
  }
  scratch_.clear();
  (void)append_unescaped(scratch_, attribute.value, NamedReferences::DecodeXhtmlStrict);  // checked when read
  return scratch_;
}

bool EnmlWalkState::fits(std::size_t size) {
  if (over_budget_) return false;
  if (allowance_.allows(size)) return true;
  over_budget_ = true;
  return false;
}

void EnmlWalkState::flush_ballot() {
  if (pending_ballot_.empty()) return;
  html_.append(pending_ballot_);
  pending_ballot_ = {};
}

void EnmlWalkState::push_text(std::string_view text) {
  // A text grows by its escapes; one of megabytes is measured first, so no
  // single text can pass the budget by more than a small one would.
  const std::size_t escaped = text.size() > kMeasuredText ? html_escaped_size(text) : text.size();
  if (encrypted_depth_ > 0) {
    // The section goes into the body as base64: four characters for three.
    if (!fits(html_.size() + (encrypted_.size() + escaped) / 3 * 4 + 4)) return;
    append_html_escaped(encrypted_, text);
    return;
  }
  if (!fits(html_.size() + escaped + kBallotSize)) return;
  if (!pending_ballot_.empty() && !is_blank(text)) flush_ballot();
  append_html_escaped(html_, text);
  (void)fits(html_.size());
}

bool EnmlWalkState::on_start(std::string_view name, std::string_view raw_attributes) {
  if (encrypted_depth_ > 0) {
    ++encrypted_depth_;
    return true;
  }
  if (!read_attributes(raw_attributes)) return false;
  start_element(name);
  // What a start tag writes is small beside the tag itself, but an image's
  // source or a link's address is copied whole, escapes and all.
  (void)fits(html_.size());
  return true;
}

void EnmlWalkState::start_element(std::string_view name) {
  const std::string_view local = local_name(name);
  if (is_name(local, "img")) {
    flush_ballot();
    on_image();
    end_texts_.emplace_back();
  } else if (is_name(local, "en-todo")) {
    flush_ballot();
    html_.append(attribute("checked") == "true" ? kChecked : kUnchecked);
    end_texts_.emplace_back();
  } else if (is_name(local, "en-crypt")) {
    flush_ballot();
    start_encrypted_section();
  } else if (is_name(local, "en-media")) {
    flush_ballot();
    on_media();
    end_texts_.emplace_back();
  } else if (is_name(local, "a")) {
    const auto href = attribute("href");
    if (href && is_safe_url(*href)) {
      flush_ballot();
      append_link_start(html_, *href);
      end_texts_.emplace_back("</a>");
    } else {
      end_texts_.emplace_back();
    }
  } else {
    const auto style = attribute("style");
    const bool code_block = style && style->find("en-codeblock") != std::string_view::npos;
    const MappedElement* element = mapped_element(code_block ? std::string_view("pre") : local);
    if (element == nullptr) {
      end_texts_.emplace_back();
      return;
    }
    // Checklists of newer exports mark the item's state in its style.
    const auto checked = is_name(element->name, "li") && style ? checklist_state(*style) : std::optional<bool>();
    // A line break or rule is the item's first content, and so is a list
    // nested in it: the item's own box goes before it, not lost to the
    // nested item's box.
    if (element->end.empty() || is_name(element->name, "ul") || is_name(element->name, "ol") || checked) {
      flush_ballot();
    }
    html_.append(element->start);
    end_texts_.push_back(element->end);
    if (checked) {
      pending_ballot_ = *checked ? kChecked : kUnchecked;
      ballot_depth_ = end_texts_.size();
    }
  }
}

void EnmlWalkState::on_end() {
  if (encrypted_depth_ > 0) {
    if (--encrypted_depth_ == 0) end_encrypted_section();
    return;
  }
  if (end_texts_.empty()) return;
  if (!pending_ballot_.empty() && end_texts_.size() == ballot_depth_) flush_ballot();  // an item without text
  html_.append(end_texts_.back());
  end_texts_.pop_back();
}

void EnmlWalkState::finish() {
  while (encrypted_depth_ > 0 || !end_texts_.empty()) on_end();
}

void EnmlWalkState::on_image() {
  const auto src = attribute_copy("src");
  if (src && src->starts_with("data:image/")) {
    // The sanitizer turns an image it does not show inline (an SVG, say)
    // into a download link.
    if (!is_raster_image_data_url(*src)) {
      needs_sanitizing_ = true;
    } else if (oversized_inline_image(*src)) {
      // ... and so it does an image of more pixels than a note shows.
      needs_sanitizing_ = true;
      ++oversized_images_;
    }
    html_.append("<img src=\"");
    append_html_escaped(html_, *src);
    html_.append("\">");
    return;
  }
  const auto alt = attribute("alt");
  html_.append("<span>[");
  append_html_escaped(html_, alt ? std::string_view(*alt) : std::string_view("External image"));
  html_.append("]</span>");
  if (src && is_safe_url(*src)) {
    append_link_start(html_, *src);
    html_.append("Image source</a>");
  }
  ++unconverted_;
}

void EnmlWalkState::on_media() {
  const std::string digest = ascii_lower(attribute("hash").value_or(std::string_view()));
  EvernoteResource* resource = resources_.find(digest);
  if (resource == nullptr) {
    html_.append("[Missing attachment]");
    ++unconverted_;
    return;
  }
  resource->referenced = true;
  if (!fits(html_.size() + resource_html_size(*resource))) return;
  const ResourceHtml written = append_resource(html_, *resource);
  if (written != ResourceHtml::Kept) needs_sanitizing_ = true;
  if (written == ResourceHtml::OversizedImage) ++oversized_images_;
}

void EnmlWalkState::start_encrypted_section() {
  encrypted_seen_ = true;
  encrypted_depth_ = 1;
  encrypted_ = "<en-crypt";
  // Attributes in name order, the last of a repeated name winning. A stable
  // sort keeps the occurrences of one name in the order written, so the last
  // of each run is the one kept: n log n however many there are.
  order_.resize(attributes_.size());
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  std::ranges::stable_sort(order_, {}, [this](std::size_t i) { return attributes_[i].name; });
  for (std::size_t k = 0; k < order_.size(); ++k) {
    const XmlRawAttribute& raw = attributes_[order_[k]];
    if (k + 1 < order_.size() && attributes_[order_[k + 1]].name == raw.name) continue;
    encrypted_.push_back(' ');
    encrypted_.append(raw.name);
    encrypted_.append("=\"");
    append_html_escaped(encrypted_, resolved(raw));
    encrypted_.push_back('"');
  }
  encrypted_.push_back('>');
}

void EnmlWalkState::end_encrypted_section() {
  encrypted_.append("</en-crypt>");
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(encrypted_.data()), encrypted_.size());
  const std::size_t link =
      base64_encoded_size(bytes.size()) + 2 * kEncryptedAttachment.size() + kXmlMime.size() + kAttachmentLinkMarkup;
  if (!fits(html_.size() + kEncryptedParagraph.size() + link)) return;
  html_.append(kEncryptedParagraph);
  append_attachment_link(html_, kEncryptedAttachment, kXmlMime, base64_encode(bytes));
  encrypted_.clear();
}

// Whether `href` starts with one of the schemes the sanitizer's link pattern
// names and a ":", in ASCII letters of any case: then the pattern matches it
// too. The pattern also folds other characters (U+017F for "s"), so a
// "false" is only settled by the pattern itself.
bool starts_with_kept_scheme(std::string_view href) {
  for (const std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (href.size() >= scheme.size() && ascii_iequals(href.substr(0, scheme.size()), scheme)) return true;
  }
  return false;
}

// An attachment link up to its data, and after it.
void append_attachment_start(std::string& out, std::string_view file_name, std::string_view mime) {
  out.append("<a data-attachment=\"");
  append_html_escaped(out, file_name);
  out.append("\" href=\"data:");
  append_html_escaped(out, mime);
  out.append(";base64,");
}

void append_attachment_end(std::string& out, std::string_view file_name) {
  out.append("\">\u21b3 ");
  append_html_escaped(out, file_name);
  out.append("</a>");
}

bool is_base64_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Base64 as the export wrapped it, without its line breaks and blanks.
void append_base64_without_blanks(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !is_base64_blank(text[end])) ++end;
    out.append(text.data() + pos, end - pos);
    pos = end;
    while (pos < text.size() && is_base64_blank(text[pos])) ++pos;
  }
}

}  // namespace

void NoteResources::put(std::string digest, EvernoteResource resource) {
  const auto [it, inserted] = index_.try_emplace(std::move(digest), entries_.size());
  if (inserted) {
    entries_.push_back(std::move(resource));
  } else {
    entries_[it->second] = std::move(resource);
  }
}

EvernoteResource* NoteResources::find(const std::string& digest) {
  const auto it = index_.find(digest);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

bool is_safe_url(std::string_view text) {
  const auto parsed = parse_url(text);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme;
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

void append_attachment_link(std::string& out, std::string_view file_name, std::string_view mime,
                            std::string_view data_base64) {
  append_attachment_start(out, file_name, mime);
  out.append(data_base64);
  append_attachment_end(out, file_name);
}

void append_link_start(std::string& out, std::string_view href) {
  // The sanitizer keeps an address by its own pattern, which a URL the parser
  // accepts may still fail (blanks before the scheme, say); it then keeps the
  // link without it.
  if (!starts_with_kept_scheme(href) && !matches(external_link_regex(), href)) {
    out.append("<a>");
    return;
  }
  out.append("<a href=\"");
  append_html_escaped(out, href);
  out.append("\">");
}

bool sanitizer_keeps_attachment(std::string_view mime) {
  // The sanitizer matches the whole address, but its patterns end at the
  // "," before the data, and base64 data holds no ",": the start decides.
  std::string head = "data:";
  head.append(mime);
  head.append(";base64,");
  return matches(attachment_url_regex(), head) || matches(image_data_url_regex(), head);
}

ResourceHtml append_resource(std::string& out, const EvernoteResource& resource) {
  if (!is_inline_image_type(resource.mime)) {
    append_attachment_start(out, resource.file_name, resource.mime);
    append_base64_without_blanks(out, resource.data_text());
    append_attachment_end(out, resource.file_name);
    return sanitizer_keeps_attachment(resource.mime) ? ResourceHtml::Kept : ResourceHtml::Rewritten;
  }
  out.append("<img alt=\"");
  append_html_escaped(out, resource.file_name);
  out.append("\" src=\"");
  const std::size_t url = out.size();
  out.append("data:");
  out.append(resource.mime);
  out.append(";base64,");
  append_base64_without_blanks(out, resource.data_text());
  // The six types are raster images the sanitizer shows inline, unless the
  // image states more pixels than a note shows.
  const bool oversized = oversized_inline_image(std::string_view(out).substr(url)).has_value();
  out.append("\">");
  return oversized ? ResourceHtml::OversizedImage : ResourceHtml::Kept;
}

std::size_t resource_html_size(const EvernoteResource& resource) {
  // Escaping makes a character at most six.
  return resource.data_size + 12 * resource.file_name.size() + 2 * resource.mime.size() + kAttachmentLinkMarkup;
}

std::string resource_mime(std::string_view text) {
  const std::string_view essence = text.substr(0, text.find(';'));
  std::string mime;
  mime.reserve(essence.size());
  for (const char c : essence) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
    mime.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // A type and a subtype, each of the characters media type names are made
  // of, which an attachment link carries as they are.
  const auto is_name_character = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
  };
  const auto slash = mime.find('/');
  const bool named = slash != std::string::npos && slash > 0 && slash + 1 < mime.size() &&
                     std::ranges::all_of(std::string_view(mime).substr(0, slash), is_name_character) &&
                     std::ranges::all_of(std::string_view(mime).substr(slash + 1), is_name_character);
  if (!named || !sanitizer_keeps_attachment(mime)) return std::string(kDefaultResourceMime);
  return mime;
}

EnmlConversion EnmlConverter::convert(std::string_view enml, NoteResources& resources, std::string& out,
                                      BodyAllowance& allowance) {
  const std::size_t start = out.size();
  EnmlWalkState walk(resources, out, allowance, {end_texts_, attributes_, scratch_, encrypted_, order_});
  const auto fail = [&] {
    out.resize(start);
    return walk.outcome(true);
  };
  reader_.reset(enml);
  for (;;) {
    if (walk.over_budget()) return walk.outcome(false);
    auto event = reader_.next();
    if (!event) return fail();
    switch (event->kind) {
      case XmlEventKind::Start:
        if (!walk.on_start(event->name, event->attributes)) return fail();
        break;
      case XmlEventKind::Empty:
        if (!walk.on_start(event->name, event->attributes)) return fail();
        walk.on_end();
        break;
      case XmlEventKind::End: walk.on_end(); break;
      case XmlEventKind::Text:
        if (event->text.find('&') == std::string_view::npos && is_valid_utf8_text(event->text)) {
          walk.push_text(event->text);  // nothing to resolve or replace: no copy
          break;
        }
        text_.clear();
        if (!append_unescaped(text_, event->text, NamedReferences::DecodeXhtml)) return fail();
        walk.push_text(text_);
        break;
      case XmlEventKind::CData:
        text_.clear();
        append_utf8_replacing(text_, event->text);
        walk.push_text(text_);
        break;
      case XmlEventKind::Eof: walk.finish(); return walk.outcome(false);
    }
  }
}

}  // namespace quorin::core::evernote
