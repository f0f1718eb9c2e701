#include "core/shared_attachments.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/sync/attachment_blobs.hpp"
#include "core/sync/note_sync.hpp"

namespace quorin::core {
namespace {

constexpr std::size_t kDigestHexLength = 64;

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string digest_hex(std::string_view uri) {
  const Sha256Digest digest = sha256(as_bytes(uri));
  return hex_lower(digest);
}

// A reference as a version's body holds it: = and a quote, the prefix, the
// 64 hex digits and a quote after them.
struct Reference {
  std::size_t begin = 0;  // where the prefix starts
  std::size_t end = 0;    // just after the hex digits
  std::string_view hex;
};

std::optional<Reference> find_reference(std::string_view text, std::size_t from) {
  constexpr std::size_t kLength = kSharedAttachmentPrefix.size() + kDigestHexLength;
  for (std::size_t pos = text.find(kSharedAttachmentPrefix, from); pos != std::string_view::npos;
       pos = text.find(kSharedAttachmentPrefix, pos + 1)) {
    if (pos < 2 || text[pos - 2] != '=' || !is_quote(text[pos - 1])) continue;
    if (pos + kLength >= text.size() || !is_quote(text[pos + kLength])) continue;
    const std::string_view hex = text.substr(pos + kSharedAttachmentPrefix.size(), kDigestHexLength);
    if (!is_lower_hex(hex)) continue;
    return Reference{pos, pos + kLength, hex};
  }
  return std::nullopt;
}

// Every inline attachment of `text`, left to right.
template <typename Visit>
void for_each_attachment(std::string_view text, Visit&& visit) {
  for (auto match = sync::find_inline_attachment(text, 0); match;
       match = sync::find_inline_attachment(text, match->end)) {
    visit(*match);
  }
}

}  // namespace

std::vector<std::optional<std::string>> shared_version_bodies(const Note& note) {
  if (!note.history || note.history->empty()) return {};
  std::vector<std::optional<std::string>> bodies(note.history->size());
  // The full copies met so far (views into the note's own texts, which stay
  // as they are), each with its digest once a reference needed it.
  std::unordered_map<std::string_view, std::optional<std::string>> held;
  for_each_attachment(note.body, [&](const sync::HtmlMatch& match) { held.try_emplace(match.value); });

  for (std::size_t i = 0; i < note.history->size(); ++i) {
    const std::string& body = (*note.history)[i].body;
    std::vector<sync::HtmlMatch> found;
    for_each_attachment(body, [&](const sync::HtmlMatch& match) { found.push_back(match); });
    // Only an attachment followed by its quote becomes a reference: the
    // reference then ends where the attachment ended.
    auto shared = [&](const sync::HtmlMatch& match) { return match.quote_follows && held.contains(match.value); };
    if (std::any_of(found.begin(), found.end(), shared)) {
      std::string stored;
      std::size_t copied = 0;
      for (const auto& match : found) {
        if (!shared(match)) continue;
        const std::size_t value_begin = match.begin + match.opening.size();
        stored.append(body, copied, value_begin - copied);
        std::optional<std::string>& hex = held.find(match.value)->second;
        if (!hex) hex = digest_hex(match.value);
        stored.append(kSharedAttachmentPrefix);
        stored.append(*hex);
        copied = match.end;
      }
      stored.append(body, copied);
      bodies[i] = std::move(stored);
    }
    // This version's own full copies serve the older versions after it.
    for (const auto& match : found) {
      if (!shared(match)) held.try_emplace(match.value);
    }
  }
  return bodies;
}

void write_vault_payload(const NotebookState& state, SecretBytes& out) {
  write_compact_json(state, out, shared_version_bodies);
}

SecretBytes to_vault_payload(const NotebookState& state) {
  SecretBytes out;
  std::size_t capacity = 64;
  for (const auto& note : state.notes) capacity += note.title.size() + note.body.size() + 128;
  out.reserve(capacity);
  write_vault_payload(state, out);
  return out;
}

bool may_hold_shared_attachments(std::span<const std::uint8_t> payload) {
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  return text.find(kSharedAttachmentPrefix) != std::string_view::npos;
}

void expand_shared_attachments(Note& note) {
  if (!note.history) return;
  auto& history = *note.history;
  if (std::none_of(history.begin(), history.end(), [](const NoteVersion& version) {
        return version.body.find(kSharedAttachmentPrefix) != std::string::npos;
      })) {
    return;
  }
  // The full copies met so far by digest: views into the body and into the
  // versions' texts as they were read, which are kept until the end.
  std::unordered_map<std::string, std::string_view> held;
  auto hold = [&](std::string_view text) {
    for_each_attachment(text,
                        [&](const sync::HtmlMatch& match) { held.try_emplace(digest_hex(match.value), match.value); });
  };
  hold(note.body);
  // The texts as read of the versions that changed, kept for the views into them.
  std::vector<std::string> as_read;
  as_read.reserve(history.size());
  for (auto& version : history) {
    std::string stored = std::move(version.body);
    std::string expanded;
    std::size_t copied = 0;
    for (auto ref = find_reference(stored, 0); ref; ref = find_reference(stored, ref->end)) {
      const auto full = held.find(std::string(ref->hex));
      if (full == held.end()) continue;  // nothing before it holds that attachment: left as written
      if (expanded.empty()) expanded.reserve(stored.size() + full->second.size());
      expanded.append(stored, copied, ref->begin - copied);
      expanded.append(full->second);
      copied = ref->end;
    }
    if (copied == 0) {
      version.body = std::move(stored);
      hold(version.body);
      continue;
    }
    expanded.append(stored, copied);
    version.body = std::move(expanded);
    // Only the full copies as read: a put-back one is held already.
    as_read.push_back(std::move(stored));
    hold(as_read.back());
  }
}

void expand_shared_attachments(NotebookState& state) {
  for (auto& note : state.notes) expand_shared_attachments(note);
}

void share_version_attachments(NotebookState& state) {
  for (auto& note : state.notes) {
    auto bodies = shared_version_bodies(note);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      if (bodies[i]) (*note.history)[i].body = std::move(*bodies[i]);
    }
  }
}

CoreResult<NotebookVault> with_whole_versions(const NotebookVault& vault, const VaultKey& key,
                                              std::uint64_t max_bytes) {
  auto plain = vault.open(key);
  if (!plain) return std::unexpected(plain.error());
  if (!may_hold_shared_attachments(plain->span())) return vault;
  auto state = sync::NoteSync::state(plain->span(), vault.id);
  if (!state) return std::unexpected(state.error());
  auto whole = vault.updated(to_compact_json(*state).span(), key);
  if (!whole) return std::unexpected(whole.error());
  if (whole->canonical_json_size() > max_bytes) return vault;
  return whole;
}

}  // namespace quorin::core
