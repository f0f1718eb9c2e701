// The notebook records: Note, NoteVersion and NotebookState.
//
// Plain values. Readers take UTF-8 JSON text (where a repeated known member is
// an error) or an already parsed value (where the parser kept the last one);
// both accept the object and the array form and leave no partial record on
// failure. Writers give the compact form in declared field order, or a value
// tree for the canonical writer and the pages. Nothing here sanitises, sorts
// or validates identifiers. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/secret.hpp"
#include "core/sync/sync_records.hpp"

namespace quorin::core {

class JsonWriter;  // core/json_writer.hpp

// The sort order of a new notebook.
inline constexpr std::string_view kDefaultSort = "updated";

struct NoteVersion {
  std::string title;
  std::string body;
  std::int64_t date = 0;
  std::optional<std::string> device;

  friend bool operator==(const NoteVersion&, const NoteVersion&) = default;
};

struct Note {
  std::optional<std::string> id;
  std::string title;
  std::string body;  // sanitised HTML
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::optional<std::string> device;
  std::optional<std::vector<NoteVersion>> history;  // newest first
  std::optional<nlohmann::json> video;

  friend bool operator==(const Note&, const Note&) = default;
};

struct NotebookState {
  std::vector<Note> notes;
  std::string sort{kDefaultSort};
  std::optional<sync::SyncCursor> sync;

  friend bool operator==(const NotebookState&, const NotebookState&) = default;
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// Readers from text or bytes: the whole input is one value, then whitespace.
[[nodiscard]] JsonResult<Note> read_note(std::string_view text);
[[nodiscard]] JsonResult<NoteVersion> read_note_version(std::string_view text);
[[nodiscard]] JsonResult<NotebookState> read_notebook_state(std::string_view text);
[[nodiscard]] inline JsonResult<NotebookState> read_notebook_state(std::span<const std::uint8_t> bytes) {
  return read_notebook_state(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Checks that `text` reads as read_notebook_state reads it (the same errors),
// without keeping the notebook: every note is read into one scratch record
// and dropped, so a large notebook is checked without holding all its strings.
[[nodiscard]] JsonResult<void> check_notebook_state(std::string_view text);
[[nodiscard]] inline JsonResult<void> check_notebook_state(std::span<const std::uint8_t> bytes) {
  return check_notebook_state(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Readers from an already parsed value.
[[nodiscard]] JsonResult<Note> read_note_value(const nlohmann::json& value);
[[nodiscard]] JsonResult<NotebookState> read_notebook_state_value(const nlohmann::json& value);

// Streaming readers for records nested in other records.
void read_note_from(JsonSource& source, Note& note);
void read_note_version_from(JsonSource& source, NoteVersion& version);
void read_notebook_state_from(JsonSource& source, NotebookState& state);

// Compact JSON in declared field order, optional fields only when present.
[[nodiscard]] SecretBytes to_compact_json(const Note& note);
[[nodiscard]] SecretBytes to_compact_json(const NoteVersion& version);
[[nodiscard]] SecretBytes to_compact_json(const NotebookState& state);
// The compact JSON of `note` appended to `out`, for a caller that writes
// several records into one buffer it sized with compact_json_size_bound.
void write_compact_json(const Note& note, SecretBytes& out);
// The same through `writer`, one that leaves gaps for the strings, say.
void write_compact_json(const Note& note, JsonWriter& writer);
// At least the size of `note`'s compact JSON (escapes counted, each number
// at its longest), so a buffer reserved for it never grows while it is written.
[[nodiscard]] std::size_t compact_json_size_bound(const Note& note);
// The compact JSON of `state` appended to `out`, a buffer the caller keeps
// between writes so a large notebook is not written into fresh memory.
void write_compact_json(const NotebookState& state, SecretBytes& out);
// The same with version i of each note written with the body
// `version_bodies(note)[i]` where that holds one (the vault's payload,
// shared_attachments.hpp).
using VersionBodies = std::function<std::vector<std::optional<std::string>>(const Note&)>;
void write_compact_json(const NotebookState& state, SecretBytes& out, const VersionBodies& version_bodies);

// The JSON value form (same members and omissions).
[[nodiscard]] nlohmann::json to_json_value(const Note& note);
[[nodiscard]] nlohmann::json to_json_value(const NoteVersion& version);
[[nodiscard]] nlohmann::json to_json_value(const NotebookState& state);

// Canonical bytes (see canonical_json.hpp).
[[nodiscard]] CoreResult<SecretBytes> to_canonical_json_bytes(const Note& note, bool escape_slash);
[[nodiscard]] CoreResult<SecretBytes> to_canonical_json_bytes(const NoteVersion& version, bool escape_slash);
[[nodiscard]] CoreResult<SecretBytes> to_canonical_json_bytes(const NotebookState& state, bool escape_slash);
// The same bytes appended to `out`, written note by note from the records:
// no value tree of the notebook is built beside it. With
// canonical_json_size's exact length reserved first, the text is written
// once into one buffer of its size.
void write_canonical_json(const NotebookState& state, bool escape_slash, SecretBytes& out);
[[nodiscard]] std::size_t canonical_json_size(const NotebookState& state, bool escape_slash);

}  // namespace quorin::core
