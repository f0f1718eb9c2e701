// The sync engine's records: the cursor family carried inside the notebook
// state ("sync") and the change record, the plaintext of one change object.
//
// The cursor family is read from the notebook state's JSON (object form only,
// unknown members skipped, repeated known members refused) and written in
// compact form in declared field order. Change records are written only in
// canonical form. Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/secret.hpp"
#include "core/sync/sync_constants.hpp"

namespace quorin::core {
struct Note;
}

namespace quorin::core::sync {

struct SyncVersion {
  std::string note_id;
  std::string revision;
  std::string digest;
  std::optional<std::vector<std::string>> revisions;  // only while the note has several heads

  friend bool operator==(const SyncVersion&, const SyncVersion&) = default;
};

struct RevisionIndexEntry {
  std::string note_id;
  std::vector<std::string> parents;  // ascending, distinct
  bool has_note = false;             // false for a deletion

  friend bool operator==(const RevisionIndexEntry&, const RevisionIndexEntry&) = default;
};

struct RevisionIndex {
  std::int32_t version = kRevisionIndexVersion;
  std::map<std::string, std::string> seeds;           // seed id -> note id
  std::map<std::string, RevisionIndexEntry> changes;  // change id -> entry

  friend bool operator==(const RevisionIndex&, const RevisionIndex&) = default;
};

struct SyncCursor {
  std::string checkpoint;
  std::map<std::string, SyncVersion> notes;
  std::unordered_set<std::string> applied;
  std::optional<RevisionIndex> revision_index;
  // The fresh checkpoint whose epoch this cursor lives in ("epoch", its
  // digest); none for the vault folder's own checkpoint.
  std::optional<std::string> epoch;
  // This device has not received every change the bucket holds ("incomplete",
  // written only when true): a first join still catching up, a receive ended
  // by a budget, or a change it cannot read. Meanwhile edits of the notes it
  // knows stay on the device instead of being published over what other
  // devices hold.
  bool incomplete = false;

  friend bool operator==(const SyncCursor&, const SyncCursor&) = default;
};

// An array of strings (the revision lists of the records).
[[nodiscard]] std::vector<std::string> read_string_list(JsonSource& source);
// Reads the value of "sync" (not null; the caller handles null).
void read_sync_cursor_from(JsonSource& source, SyncCursor& cursor);
// Writes the cursor in compact form.
void write_sync_cursor(const SyncCursor& cursor, JsonWriter& writer);
[[nodiscard]] nlohmann::json to_json_value(const SyncCursor& cursor);

}  // namespace quorin::core::sync
