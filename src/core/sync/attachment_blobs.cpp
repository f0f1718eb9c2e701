#include "core/sync/attachment_blobs.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/bytes.hpp"
#include "core/sync/note_sync.hpp"
#include "core/sync/sync_constants.hpp"
#include "core/text.hpp"

namespace quorin::core::sync {
namespace {

constexpr std::string_view kDataScheme = "data:";
constexpr std::string_view kBase64Marker = ";base64,";

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

constexpr bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

bool is_lower_hex_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A table of the bytes of a class, for scans that test eight bytes before
// they branch: an attachment's data URL is tens of megabytes, read at each
// save of its note.
using ByteClass = std::array<bool, 256>;

constexpr ByteClass base64_class() {
  ByteClass table{};
  for (int c = 0; c < 256; ++c) table[c] = is_base64_char(static_cast<char>(c));
  return table;
}
constexpr ByteClass kBase64Bytes = base64_class();

// ASCII bytes of a URI run: all but quotes, angle brackets, the space and
// the controls \t to \r. (Bytes from 0x80 are read one by one.)
constexpr ByteClass uri_ascii_class() {
  ByteClass table{};
  for (int c = 0; c < 0x80; ++c) {
    table[c] = !(c == '"' || c == '\'' || c == '<' || c == '>' || c == ' ' || (c >= 0x09 && c <= 0x0D));
  }
  return table;
}
constexpr ByteClass kUriAsciiBytes = uri_ascii_class();

// Skips from `pos` over whole blocks of eight bytes of `bytes`; the caller
// reads the rest one by one.
std::size_t skip_blocks(std::string_view text, std::size_t pos, const ByteClass& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  while (pos + 8 <= text.size()) {
    const unsigned char* p = data + pos;
    const bool all =
        bytes[p[0]] & bytes[p[1]] & bytes[p[2]] & bytes[p[3]] & bytes[p[4]] & bytes[p[5]] & bytes[p[6]] & bytes[p[7]];
    if (!all) break;
    pos += 8;
  }
  return pos;
}

// Whether none of the eight bytes at `p` is a ";".
bool no_semicolon(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  const std::uint64_t x = word ^ 0x3B3B3B3B3B3B3B3BULL;  // a zero byte where a ";" was
  return ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) == 0;
}

// The last ";base64," that starts in [begin, end - its length], or npos,
// read backwards from there eight bytes at a time past text without a ";"
// (the data of an attachment has none).
std::size_t last_base64_marker(std::string_view text, std::size_t begin, std::size_t end) {
  if (end < begin + kBase64Marker.size()) return std::string_view::npos;
  std::size_t at = end - kBase64Marker.size() + 1;  // markers start before this
  while (at > begin) {
    while (at >= begin + 8 && no_semicolon(text.data() + at - 8)) at -= 8;
    if (at == begin) break;
    --at;
    if (text[at] == ';' && text.substr(at, kBase64Marker.size()) == kBase64Marker) return at;
  }
  return std::string_view::npos;
}

// Where the run of characters other than quotes, angle brackets and Unicode
// white space that starts at `pos` ends.
std::size_t end_of_uri_run(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    pos = skip_blocks(text, pos, kUriAsciiBytes);
    if (pos >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      if (c == '"' || c == '\'' || c == '<' || c == '>' || c == ' ' || (c >= 0x09 && c <= 0x0D)) return pos;
      ++pos;
      continue;
    }
    std::size_t next = pos;
    if (is_unicode_whitespace(next_code_point(text, next))) return pos;
    pos = next;
  }
  return pos;
}

// The inline-attachment pattern at exactly `start` (an "=" followed by a quote
// and "data:"): the greedy run backs off to the last ";base64," inside it that
// is followed by at least one base64 character.
std::optional<HtmlMatch> inline_attachment_at(std::string_view text, std::size_t start) {
  const std::size_t run_begin = start + 2 + kDataScheme.size();
  const std::size_t run_end = end_of_uri_run(text, run_begin);
  std::size_t search_end = run_end;
  while (search_end >= run_begin + kBase64Marker.size()) {
    const std::size_t marker = last_base64_marker(text, run_begin, search_end);
    if (marker == std::string_view::npos) return std::nullopt;
    const std::size_t data_begin = marker + kBase64Marker.size();
    if (data_begin < run_end && is_base64_char(text[data_begin])) {
      std::size_t data_end = skip_blocks(text, data_begin, kBase64Bytes);
      while (data_end < text.size() && is_base64_char(text[data_end])) ++data_end;
      HtmlMatch match;
      match.begin = start;
      match.end = data_end;
      match.opening = text.substr(start, 2);
      match.value = text.substr(start + 2, data_end - start - 2);
      match.quote_follows = data_end < text.size() && is_quote(text[data_end]);
      return match;
    }
    // This marker is not followed by data; back off to an earlier one.
    search_end = marker + kBase64Marker.size() - 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<HtmlMatch> find_inline_attachment(std::string_view text, std::size_t from) {
  for (std::size_t pos = from; pos < text.size();) {
    const std::size_t eq = text.find('=', pos);
    if (eq == std::string_view::npos) return std::nullopt;
    if (eq + 1 < text.size() && is_quote(text[eq + 1]) && text.substr(eq + 2, kDataScheme.size()) == kDataScheme) {
      if (auto match = inline_attachment_at(text, eq)) return match;
    }
    pos = eq + 1;
  }
  return std::nullopt;
}

std::optional<HtmlMatch> find_blob_reference(std::string_view text, std::size_t from) {
  constexpr std::size_t kPrefixLength = kBlobReferencePrefix.size();
  constexpr std::size_t kLength = 2 + kPrefixLength + kObjectNameLength + 1;
  for (std::size_t pos = from + 2; pos < text.size();) {
    const std::size_t prefix = text.find(kBlobReferencePrefix, pos);
    if (prefix == std::string_view::npos) return std::nullopt;
    const std::size_t start = prefix - 2;
    pos = prefix + 1;
    if (text[start] != '=' || !is_quote(text[start + 1]) || start + kLength > text.size()) continue;
    const std::string_view id = text.substr(prefix + kPrefixLength, kObjectNameLength);
    bool hex = true;
    for (char c : id) hex = hex && is_lower_hex_char(c);
    const char closing = text[start + kLength - 1];
    if (!hex || !is_quote(closing)) continue;
    HtmlMatch match;
    match.begin = start;
    match.end = start + kLength;
    match.opening = text.substr(start, 2);
    match.value = text.substr(prefix, kPrefixLength + kObjectNameLength);
    match.blob_id = id;
    match.closing = text.substr(start + kLength - 1, 1);
    return match;
  }
  return std::nullopt;
}

CoreResult<std::string> rewrite_html(std::string_view text, HtmlPattern pattern, const HtmlReplacer& replacer) {
  auto find = pattern == HtmlPattern::InlineAttachment ? find_inline_attachment : find_blob_reference;
  std::string out;
  std::size_t copied = 0;
  for (auto match = find(text, 0); match; match = find(text, match->end)) {
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, match->begin - copied));
    if (auto replaced = replacer(*match, out); !replaced) return std::unexpected(replaced.error());
    copied = match->end;
  }
  out.append(text.substr(copied));
  return out;
}

CoreResult<Note> NoteSync::stored(const Note& note, KnownNames& known, ByteBudget& budget) const {
  const HtmlReplacer replacer = [&](const HtmlMatch& match, std::string& out) -> CoreResult<void> {
    if (!match.quote_follows) {  // kept inline: see attachment_blobs.hpp
      out.append(match.opening);
      out.append(match.value);
      return {};
    }
    const std::string id = file_id(as_bytes(match.value), kAttachmentKind);
    const std::string logical = id + "." + std::string(kBlobSuffix);
    auto stored_blob = store(as_bytes(match.value), logical, kAttachmentKind, id, kBlobSizeLimit, known, budget);
    if (!stored_blob) return std::unexpected(stored_blob.error());
    out.append(match.opening);
    out.append(kBlobReferencePrefix);
    out.append(id);
    return {};
  };
  return rewrite_note_bodies(note, HtmlPattern::InlineAttachment, replacer);
}

CoreResult<Note> NoteSync::materialize(const Note& note, ByteBudget& download, ByteBudget& processing) const {
  const HtmlReplacer replacer = [&](const HtmlMatch& match, std::string& out) -> CoreResult<void> {
    const std::string logical = std::string(match.blob_id) + "." + std::string(kBlobSuffix);
    auto plaintext = read_authenticated(logical, kAttachmentKind, match.blob_id, kBlobSizeLimit, true, download);
    if (!plaintext) return std::unexpected(plaintext.error());
    if (auto charged = processing.charge(plaintext->size()); !charged) return std::unexpected(charged.error());
    if (!is_valid_utf8(plaintext->view())) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
    out.append(match.opening);
    out.append(plaintext->view());
    out.append(match.closing);
    return {};
  };
  return rewrite_note_bodies(note, HtmlPattern::BlobReference, replacer);
}

CoreResult<Note> NoteSync::rewrite_note_bodies(const Note& note, HtmlPattern pattern, const HtmlReplacer& replacer) {
  Note out = note;
  auto body = rewrite_html(note.body, pattern, replacer);
  if (!body) return std::unexpected(body.error());
  out.body = std::move(*body);
  if (out.history) {
    for (auto& version : *out.history) {
      auto rewritten = rewrite_html(version.body, pattern, replacer);
      if (!rewritten) return std::unexpected(rewritten.error());
      version.body = std::move(*rewritten);
    }
  }
  return out;
}

}  // namespace quorin::core::sync
