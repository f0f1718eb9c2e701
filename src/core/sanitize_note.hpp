// A whole note through the content filter: every note that arrives from the
// page, a sync result, an opened vault, legacy migration or an import passes
// through sanitize_note before the back end keeps or shows it. Pure; any thread.
#pragma once

#include "core/state.hpp"

namespace quorin::core {

// Sanitises the body and every history version's body; keeps only the
// well-formed fields of the video object, or removes it. Title, id, times and
// device are left alone.
void sanitize_note(Note& note);

}  // namespace quorin::core
