#include "core/sync/note_sync.hpp"

#include <string>
#include <string_view>
#include <unordered_set>

#include "core/bytes.hpp"
#include "core/crypto.hpp"
#include "core/hex.hpp"

namespace quorin::core::sync {
namespace {

// The id of a note stored without one: stable across runs and devices.
std::string positional_note_id(const std::string& upper_vault_id, std::size_t position) {
  const std::string text = upper_vault_id + ":" + std::to_string(position);
  const Sha256Digest digest = sha256(as_bytes(text));
  return hex_lower(digest);
}

}  // namespace

CoreResult<NotebookState> NoteSync::state(std::span<const std::uint8_t> payload, const Uuid& vault_id) {
  if (payload.empty()) return NotebookState{};
  auto parsed = read_notebook_state(payload);
  if (!parsed) return std::unexpected(CoreError::json(parsed.error()));
  NotebookState& notebook = *parsed;

  const std::string upper_id = vault_id.upper();
  for (std::size_t i = 0; i < notebook.notes.size(); ++i) {
    Note& note = notebook.notes[i];
    if (!note.id) note.id = positional_note_id(upper_id, i);
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(notebook.notes.size());
  for (const Note& note : notebook.notes) {
    if (!seen.insert(*note.id).second) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  }
  return std::move(*parsed);
}

}  // namespace quorin::core::sync
