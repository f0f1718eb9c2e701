// A whole note through the content filter: every note that arrives from the
// page, a sync result, an opened vault, legacy migration or an import passes
// through sanitize_note before the back end keeps or shows it. Pure; any thread.
#pragma once

#include <vector>

#include "core/bounded_task_pool.hpp"
#include "core/state.hpp"

namespace quorin::core {

// Sanitises the body and every history version's body; keeps only the
// well-formed fields of the video object, or removes it. Title, id, times and
// device are left alone.
void sanitize_note(Note& note);

// sanitize_note for a note that comes back from the page, `stored` being the
// same note as the vault holds it (already clean; null for a new note): the
// body and each version whose text the stored note holds as it stands are
// kept without being read again, so that a version holding an attachment of
// megabytes costs a comparison at each typing save, not a pass of the filter.
void sanitize_note_against(Note& note, const Note* stored);

// sanitize_note on every note; when their bodies reach the sharing's
// `from_bytes`, runs of consecutive notes are sanitised on several threads.
void sanitize_notes(std::vector<Note>& notes, const PieceSharing& sharing = {});

}  // namespace quorin::core
