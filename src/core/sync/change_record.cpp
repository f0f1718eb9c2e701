/*
 * Converts a change record to canonical bytes and back. Writing builds a JSON value tree for
 * canonical_json; reading fills the record straight from a streaming source, whose error state is
 * checked once at the end.
 */
#include "core/sync/change_record.hpp"

#include <array>

#include "core/canonical_json.hpp"
#include "core/json_struct.hpp"

namespace quorin::core::sync {

CoreResult<SecretBytes> change_record_bytes(const ChangeRecord& record) {
  nlohmann::json value = nlohmann::json::object();
  value["noteID"] = record.note_id;
  // Empty optionals are omitted, not written as null, because a null would change the bytes and so
  // the change id.
  if (record.parent) value["parent"] = *record.parent;
  if (record.parents) value["parents"] = *record.parents;
  if (record.note) value["note"] = to_json_value(*record.note);
  if (record.resolves_conflict) value["resolvesConflict"] = *record.resolves_conflict;
  return canonical_json(value, true);
}

CoreResult<ChangeRecord> read_change_record(std::span<const std::uint8_t> plaintext) {
  // Only noteID is required: {"noteID":"a"} alone reads as a deletion without parents.
  static constexpr std::array<StructField, 5> kFields{
      {{"noteID", true}, {"parent", false}, {"parents", false}, {"note", false}, {"resolvesConflict", false}}};
  TextSource source(plaintext);
  ChangeRecord record;
  read_struct(
      source, "ChangeRecord", kFields,
      [&](std::size_t field) {
        switch (field) {
          case 0: record.note_id = expect_string(source); break;
          case 1:
            if (take_null(source))
              record.parent.reset();
            else
              record.parent = expect_string(source);
            break;
          case 2:
            if (take_null(source)) {
              record.parents.reset();
            } else {
              record.parents = read_string_list(source);
            }
            break;
          case 3:
            if (take_null(source)) {
              record.note.reset();
            } else {
              // The note must exist before the nested reader can fill it in place.
              record.note.emplace();
              read_note_from(source, *record.note);
            }
            break;
          case 4:
            if (take_null(source))
              record.resolves_conflict.reset();
            else
              record.resolves_conflict = expect_bool(source);
            break;
        }
      },
      StructForms::ObjectOnly);
  // Must run before the check below, so that trailing text counts as an error; on failure the
  // partly filled record is dropped.
  source.finish();
  if (!source.ok()) return std::unexpected(CoreError::json(*source.error()));
  return record;
}

}  // namespace quorin::core::sync
