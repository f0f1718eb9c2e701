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

// A reference as a version's body holds it: the prefix and the 64 hex digits,
// standing as the whole quoted value of an attribute that held a data URL.
struct Reference {
  std::size_t begin = 0;  // where the prefix starts
  std::size_t end = 0;    // just after the hex digits
  std::string_view hex;
};

// The attributes whose data URLs the sanitizer keeps (an image's source, an
// attached file's link, a video's poster): the only places the vault writes
// a reference.
constexpr std::string_view kReferenceAttributes[] = {"src", "href", "poster"};

// Walks a version's text once, left to right, telling where each position
// stands: in text, in a tag, or in a quoted attribute value. Text that only
// looks like a reference (in a paragraph, in an image's alt text, in the
// value of any other attribute, or inside another value) is never one.
class ReferenceFinder {
 public:
  explicit ReferenceFinder(std::string_view text) : text_(text) {}

  // Whether the quote at `quote` (after "=") opens the value of an attribute
  // that may hold a reference. Asked left to right only.
  [[nodiscard]] bool is_reference_place(std::size_t quote) {
    walk_to(quote);
    return state_ == State::Tag && names_reference_attribute(quote - 1);
  }

  // The next reference at or after `from` (never before the last one found).
  std::optional<Reference> next(std::size_t from) {
    constexpr std::size_t kLength = kSharedAttachmentPrefix.size() + kDigestHexLength;
    for (std::size_t pos = text_.find(kSharedAttachmentPrefix, from); pos != std::string_view::npos;
         pos = text_.find(kSharedAttachmentPrefix, pos + 1)) {
      if (pos < 2 || text_[pos - 2] != '=' || !is_quote(text_[pos - 1])) continue;
      if (pos + kLength >= text_.size() || !is_quote(text_[pos + kLength])) continue;
      if (!is_reference_place(pos - 1)) continue;
      const std::string_view hex = text_.substr(pos + kSharedAttachmentPrefix.size(), kDigestHexLength);
      if (!is_lower_hex(hex)) continue;
      return Reference{pos, pos + kLength, hex};
    }
    return std::nullopt;
  }

 private:
  enum class State : std::uint8_t { Text, Tag, DoubleQuoted, SingleQuoted };

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
  static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  // Reads up to (not including) `end`.
  void walk_to(std::size_t end) {
    for (; walked_ < end; ++walked_) {
      const char c = text_[walked_];
      switch (state_) {
        case State::Text:
          if (c == '<' && walked_ + 1 < text_.size() && (is_letter(text_[walked_ + 1]) || text_[walked_ + 1] == '/')) {
            state_ = State::Tag;
          }
          break;
        case State::Tag:
          if (c == '>') state_ = State::Text;
          if (c == '"') state_ = State::DoubleQuoted;
          if (c == '\'') state_ = State::SingleQuoted;
          break;
        case State::DoubleQuoted:
          if (c == '"') state_ = State::Tag;
          break;
        case State::SingleQuoted:
          if (c == '\'') state_ = State::Tag;
          break;
      }
    }
  }

  // Whether the attribute name that ends just before `equals` is one that
  // holds data URLs, preceded by white space.
  [[nodiscard]] bool names_reference_attribute(std::size_t equals) const {
    for (std::string_view name : kReferenceAttributes) {
      if (equals < name.size() + 1) continue;
      const std::size_t start = equals - name.size();
      if (text_.substr(start, name.size()) == name && is_space(text_[start - 1])) return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t walked_ = 0;
  State state_ = State::Text;
};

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
    std::vector<bool> shared;
    // Only an attachment followed by its quote becomes a reference (it then
    // ends where the attachment ended), and only in a place the reader puts
    // references back.
    ReferenceFinder places(body);
    for_each_attachment(body, [&](const sync::HtmlMatch& match) {
      found.push_back(match);
      shared.push_back(match.quote_follows && places.is_reference_place(match.begin + 1) && held.contains(match.value));
    });
    if (std::find(shared.begin(), shared.end(), true) != shared.end()) {
      std::string stored;
      std::size_t copied = 0;
      for (std::size_t j = 0; j < found.size(); ++j) {
        const auto& match = found[j];
        if (!shared[j]) continue;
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
    for (std::size_t j = 0; j < found.size(); ++j) {
      if (!shared[j]) held.try_emplace(found[j].value);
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

namespace {

// One reference to put back: where it stands in the version's text as read,
// and the full copy it stands for (a view into a text that outlives it).
struct Replacement {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view full;
};

std::size_t text_bytes(const Note& note) {
  std::size_t bytes = note.body.size();
  if (note.history) {
    for (const auto& version : *note.history) bytes += version.body.size();
  }
  return bytes;
}

CoreError too_large_error() {
  return CoreError::other("A note's history refers to more attachment data than a vault can hold.");
}

// The references of each version of `note` that a full copy before them
// matches, and the note's size with them put back; stops with an error once
// that size passes `limit`. Nothing is allocated for the copies themselves,
// so a hostile note costs the size of its own text, whatever it refers to.
CoreResult<std::size_t> plan_expansion(const Note& note, std::size_t limit,
                                       std::vector<std::vector<Replacement>>& plans) {
  const auto& history = *note.history;
  std::size_t size = text_bytes(note);
  if (size > limit) return std::unexpected(too_large_error());
  // The full copies met so far by digest: views into the body and into the
  // versions' texts as they are stored, which stay unchanged until the end.
  std::unordered_map<std::string, std::string_view> held;
  auto hold = [&](std::string_view text) {
    for_each_attachment(text,
                        [&](const sync::HtmlMatch& match) { held.try_emplace(digest_hex(match.value), match.value); });
  };
  hold(note.body);
  plans.assign(history.size(), {});
  for (std::size_t i = 0; i < history.size(); ++i) {
    const std::string& stored = history[i].body;
    if (stored.find(kSharedAttachmentPrefix) != std::string::npos) {
      ReferenceFinder finder(stored);
      for (auto ref = finder.next(0); ref; ref = finder.next(ref->end)) {
        const auto full = held.find(std::string(ref->hex));
        if (full == held.end()) continue;  // nothing before it holds that attachment: left as written
        size += full->second.size() - (ref->end - ref->begin);
        if (size > limit) return std::unexpected(too_large_error());
        plans[i].push_back(Replacement{ref->begin, ref->end, full->second});
      }
    }
    // Only the full copies as stored: a put-back one is held already.
    hold(stored);
  }
  return size;
}

std::string expanded_text(std::string_view stored, const std::vector<Replacement>& plan) {
  std::size_t size = stored.size();
  for (const auto& replacement : plan) size += replacement.full.size() - (replacement.end - replacement.begin);
  std::string expanded;
  expanded.reserve(size);
  std::size_t copied = 0;
  for (const auto& replacement : plan) {
    expanded.append(stored, copied, replacement.begin - copied);
    expanded.append(replacement.full);
    copied = replacement.end;
  }
  expanded.append(stored, copied);
  return expanded;
}

bool holds_prefix(const Note& note) {
  if (!note.history) return false;
  return std::any_of(note.history->begin(), note.history->end(), [](const NoteVersion& version) {
    return version.body.find(kSharedAttachmentPrefix) != std::string::npos;
  });
}

// The note's size once expanded, and in `plans` (when given) what to put back.
CoreResult<std::size_t> measure_note(const Note& note, std::size_t limit,
                                     std::vector<std::vector<Replacement>>* plans) {
  if (plans) plans->clear();
  if (!holds_prefix(note)) {
    const std::size_t size = text_bytes(note);
    if (size > limit) return std::unexpected(too_large_error());
    return size;
  }
  std::vector<std::vector<Replacement>> own;
  return plan_expansion(note, limit, plans ? *plans : own);
}

// Puts back the references of `note` as `plans` found them. Every version is
// built from the texts as stored (the plans' views point into them), so those
// are swapped in only once all are built.
void apply_plans(Note& note, const std::vector<std::vector<Replacement>>& plans) {
  if (plans.empty()) return;
  auto& history = *note.history;
  std::vector<std::pair<std::size_t, std::string>> built;
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (!plans[i].empty()) built.emplace_back(i, expanded_text(history[i].body, plans[i]));
  }
  for (auto& [i, text] : built) history[i].body = std::move(text);
}

}  // namespace

CoreResult<void> expand_shared_attachments(Note& note, const ExpansionLimits& limits) {
  std::vector<std::vector<Replacement>> plans;
  auto size = measure_note(note, limits.note_bytes, &plans);
  if (!size) return std::unexpected(size.error());
  apply_plans(note, plans);
  return {};
}

CoreResult<void> expand_shared_attachments(NotebookState& state, const ExpansionLimits& limits) {
  // Every note is measured before any is built: a notebook that cannot be
  // read whole costs no more memory than its own text.
  std::vector<std::vector<std::vector<Replacement>>> plans(state.notes.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < state.notes.size(); ++i) {
    auto size = measure_note(state.notes[i], limits.note_bytes, &plans[i]);
    if (!size) return std::unexpected(size.error());
    total += *size;
    if (total > limits.notebook_bytes) return std::unexpected(too_large_error());
  }
  for (std::size_t i = 0; i < state.notes.size(); ++i) apply_plans(state.notes[i], plans[i]);
  return {};
}

namespace {

// The distinct full copies of attachments that a set of texts holds, each
// with its digest once asked: the same attachment standing in the body and
// in several versions is hashed once.
class HeldAttachments {
 public:
  void hold(std::string_view text) {
    for_each_attachment(text, [&](const sync::HtmlMatch& match) {
      auto& same_size = by_size_[match.value.size()];
      for (const std::size_t i : same_size) {
        if (values_[i] == match.value) return;
      }
      same_size.push_back(values_.size());
      values_.push_back(match.value);
    });
  }

  // The full copy whose digest is `hex`, or none.
  std::optional<std::string_view> find(std::string_view hex) {
    while (digested_ < values_.size()) {
      by_digest_.try_emplace(digest_hex(values_[digested_]), values_[digested_]);
      ++digested_;
    }
    const auto found = by_digest_.find(std::string(hex));
    if (found == by_digest_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::vector<std::string_view> values_;
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_size_;
  std::unordered_map<std::string, std::string_view> by_digest_;
  std::size_t digested_ = 0;
};

}  // namespace

CoreResult<void> resolve_sent_references(Note& note, const Note* stored, const ExpansionLimits& limits) {
  if (!holds_prefix(note)) return {};
  const auto& history = *note.history;
  HeldAttachments held;
  held.hold(note.body);
  for (const auto& version : history) held.hold(version.body);
  // The note as stored is read only for a reference the texts sent cannot
  // settle (a version whose attachment the page no longer holds in full).
  bool stored_held = false;
  std::size_t size = text_bytes(note);
  if (size > limits.note_bytes) return std::unexpected(too_large_error());
  std::vector<std::vector<Replacement>> plans(history.size());
  for (std::size_t i = 0; i < history.size(); ++i) {
    const std::string& sent = history[i].body;
    if (sent.find(kSharedAttachmentPrefix) == std::string::npos) continue;
    ReferenceFinder finder(sent);
    for (auto ref = finder.next(0); ref; ref = finder.next(ref->end)) {
      auto full = held.find(ref->hex);
      if (!full && stored != nullptr && !stored_held) {
        stored_held = true;
        held.hold(stored->body);
        if (stored->history) {
          for (const auto& version : *stored->history) held.hold(version.body);
        }
        full = held.find(ref->hex);
      }
      if (!full) continue;
      size += full->size() - (ref->end - ref->begin);
      if (size > limits.note_bytes) return std::unexpected(too_large_error());
      plans[i].push_back(Replacement{ref->begin, ref->end, *full});
    }
  }
  apply_plans(note, plans);
  return {};
}

CoreResult<void> check_shared_attachments(const NotebookState& state, const ExpansionLimits& limits) {
  std::size_t total = 0;
  for (const auto& note : state.notes) {
    auto size = measure_note(note, limits.note_bytes, nullptr);
    if (!size) return std::unexpected(size.error());
    total += *size;
    if (total > limits.notebook_bytes) return std::unexpected(too_large_error());
  }
  return {};
}

CoreResult<void> check_shared_attachments(std::span<const std::uint8_t> payload, const ExpansionLimits& limits) {
  if (!may_hold_shared_attachments(payload)) return {};
  auto state = read_notebook_state(payload);
  if (!state) return std::unexpected(CoreError::json(state.error()));
  return check_shared_attachments(*state, limits);
}

std::uint64_t inline_attachment_bytes(std::string_view text) {
  std::uint64_t bytes = 0;
  for_each_attachment(text, [&](const sync::HtmlMatch& match) { bytes += match.value.size(); });
  return bytes;
}

void share_version_attachments(Note& note) {
  auto bodies = shared_version_bodies(note);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (bodies[i]) (*note.history)[i].body = std::move(*bodies[i]);
  }
}

void share_version_attachments(NotebookState& state) {
  for (auto& note : state.notes) share_version_attachments(note);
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
