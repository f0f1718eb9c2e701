// ChangeRecord: the plaintext of one change object, an edit or a deletion
// (tombstone) of one note made on top of the note's head revisions.
//
// Written only in canonical form with "/" escaped, since those bytes are what
// the change id is a keyed hash of: two devices publishing the same record
// produce the same object. Read from the whole decrypted plaintext: an
// object, unknown members skipped, repeated members refused, null optional
// members absent, only whitespace after it. Plain values; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "core/state.hpp"

namespace quorin::core::sync {

struct ChangeRecord {
  std::string note_id;
  std::optional<std::string> parent;                // the head the change was made on
  std::optional<std::vector<std::string>> parents;  // every head followed, when two or more
  std::optional<Note> note;                         // absent in a deletion
  std::optional<bool> resolves_conflict;            // read and never acted on; never written by us

  friend bool operator==(const ChangeRecord&, const ChangeRecord&) = default;
};

// The canonical bytes: keys "note", "noteID", "parent", "parents",
// "resolvesConflict" in that order, each only when present.
[[nodiscard]] CoreResult<SecretBytes> change_record_bytes(const ChangeRecord& record);

// Json for anything but one ChangeRecord object followed by whitespace.
[[nodiscard]] CoreResult<ChangeRecord> read_change_record(std::span<const std::uint8_t> plaintext);

}  // namespace quorin::core::sync
