#include "core/sync/note_sync.hpp"

#include <string>
#include <string_view>
#include <unordered_set>

#include "core/bytes.hpp"
#include "core/shared_attachments.hpp"

namespace quorin::core::sync {

CoreResult<NotebookState> NoteSync::state(std::span<const std::uint8_t> payload, const Uuid& vault_id) {
  if (payload.empty()) return NotebookState{};
  auto parsed = read_notebook_state(payload);
  if (!parsed) return std::unexpected(CoreError::json(parsed.error()));
  NotebookState& notebook = *parsed;
  // A vault stores a version's copy of an attachment its note holds already
  // as a reference; every reader of the notes sees the copy itself.
  if (may_hold_shared_attachments(payload)) {
    if (auto expanded = expand_shared_attachments(notebook); !expanded) return std::unexpected(expanded.error());
  }

  // A note stored without an id is named by its position: stable across runs and devices.
  const std::string upper_id = vault_id.upper();
  for (std::size_t i = 0; i < notebook.notes.size(); ++i) {
    Note& note = notebook.notes[i];
    if (!note.id) note.id = SyncCodec::digest(as_bytes(upper_id + ":" + std::to_string(i)));
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(notebook.notes.size());
  for (const Note& note : notebook.notes) {
    if (!seen.insert(*note.id).second) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  }
  return std::move(*parsed);
}

}  // namespace quorin::core::sync
