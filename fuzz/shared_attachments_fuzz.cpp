// The vault's history references on arbitrary note texts. The input is a
// note's body and versions separated by NUL bytes; "quorinsame:@" in it
// stands for a reference to the body's first inline attachment, so that
// references that match are met often. Three properties:
//  - a note as the filter leaves it (every stored note is filtered) is
//    stored and read back exactly: the vault's own references come back as
//    their copies, and no text that arrived is ever taken for one;
//  - a note read as stored, filtered or not, stays within the limits it is
//    read with, or is refused whole and left as it was;
//  - the check without building agrees with the expansion.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/sanitize_note.hpp"
#include "core/shared_attachments.hpp"
#include "core/sync/attachment_blobs.hpp"
#include "core/sync/note_sync.hpp"

namespace {

using namespace quorin::core;

constexpr std::size_t kMaxVersions = 8;

std::string with_references(std::string_view text, const std::string& reference) {
  constexpr std::string_view kMarker = "quorinsame:@";
  std::string out;
  std::size_t copied = 0;
  for (auto at = text.find(kMarker); at != std::string_view::npos; at = text.find(kMarker, at + kMarker.size())) {
    out.append(text, copied, at - copied);
    out += reference;
    copied = at + kMarker.size();
  }
  out.append(text, copied);
  return out;
}

Note note_of(std::string_view input) {
  Note note;
  note.id = "n";
  note.title = "T";
  note.history.emplace();
  std::size_t start = 0;
  for (std::size_t part = 0; start <= input.size() && part <= kMaxVersions; ++part) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos || part == kMaxVersions) end = input.size();
    const std::string_view text = input.substr(start, end - start);
    if (part == 0) {
      note.body = std::string(text);
    } else {
      note.history->push_back(NoteVersion{"T", std::string(text), static_cast<std::int64_t>(part), std::nullopt});
    }
    start = end + 1;
  }
  std::string reference = "quorinsame:" + std::string(64, '0');
  if (auto first = sync::find_inline_attachment(note.body, 0)) {
    reference = "quorinsame:" + hex_lower(sha256(as_bytes(first->value)));
  }
  for (auto& version : *note.history) version.body = with_references(version.body, reference);
  return note;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Uuid vault_id = *Uuid::parse("00000000-0000-4000-8000-000000000000");

  // Filtered, stored, read back: exactly the same note.
  Note filtered = note_of(input);
  sanitize_note(filtered);
  NotebookState state;
  state.notes.push_back(filtered);
  // Text that is not UTF-8 does not read back in any form: nothing to compare.
  if (read_notebook_state(to_compact_json(state).span())) {
    const SecretBytes payload = to_vault_payload(state);
    auto read = sync::NoteSync::state(payload.span(), vault_id);
    if (!read || read->notes.size() != 1 || read->notes[0] != filtered) __builtin_trap();
  }

  // Read as stored, with limits a few times the input: within them or refused unchanged.
  for (bool filter : {false, true}) {
    NotebookState stored;
    stored.notes.push_back(note_of(input));
    if (filter) sanitize_note(stored.notes[0]);
    const ExpansionLimits limits{.note_bytes = 4 * size + 64, .notebook_bytes = 4 * size + 64};
    const bool fits = check_shared_attachments(stored, limits).has_value();
    const NotebookState before = stored;
    auto expanded = expand_shared_attachments(stored, limits);
    if (expanded.has_value() != fits) __builtin_trap();
    if (!expanded) {
      if (stored != before) __builtin_trap();
      continue;
    }
    std::size_t bytes = stored.notes[0].body.size();
    for (const auto& version : *stored.notes[0].history) bytes += version.body.size();
    if (bytes > limits.note_bytes) __builtin_trap();
    // Filtered text holds no reference of its own: nothing was put back.
    if (filter && stored != before) __builtin_trap();
  }
  return 0;
}
