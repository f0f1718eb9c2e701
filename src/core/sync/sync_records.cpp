/*
 * Turns the sync cursor into JSON and back: read_sync_cursor_from fills it from a streaming
 * source, write_sync_cursor streams it out, and to_json_value builds a value tree with the same
 * members. The readers nest as the records do, each handing the source to the next, so a handler
 * must consume exactly its own value before returning. The kFields tables tie the two directions
 * together: members marked false there are those the writers may leave out, so a new member needs
 * a place in its table, its reader and both writers.
 */
#include "core/sync/sync_records.hpp"

#include <algorithm>

#include "core/json_struct.hpp"

namespace quorin::core::sync {

// Order and duplicates are kept as read, and an empty array gives an empty list.
std::vector<std::string> read_string_list(JsonSource& source) {
  std::vector<std::string> list;
  source.begin_array();
  while (source.next_element()) list.push_back(expect_string(source));
  return list;
}

namespace {

void read_sync_version(JsonSource& source, SyncVersion& version) {
  static constexpr std::array<StructField, 4> kFields{
      {{"noteID", true}, {"revision", true}, {"digest", true}, {"revisions", false}}};
  read_struct(
      source, "SyncVersion", kFields,
      [&](std::size_t field) {
        // The case numbers are positions in kFields, so reordering the table without the cases
        // would store values in the wrong fields; the same holds in the readers below.
        switch (field) {
          case 0: version.note_id = expect_string(source); break;
          case 1: version.revision = expect_string(source); break;
          case 2: version.digest = expect_string(source); break;
          case 3:
            if (take_null(source))
              version.revisions.reset();
            else
              version.revisions = read_string_list(source);
            break;
        }
      },
      StructForms::ObjectOnly);
}

// The parents are taken as they come, neither sorted nor checked for duplicates, so their
// ascending, distinct order rests on whoever wrote them.
void read_entry(JsonSource& source, RevisionIndexEntry& entry) {
  static constexpr std::array<StructField, 3> kFields{{{"noteID", true}, {"parents", true}, {"hasNote", true}}};
  read_struct(
      source, "RevisionIndexEntry", kFields,
      [&](std::size_t field) {
        switch (field) {
          case 0: entry.note_id = expect_string(source); break;
          case 1: entry.parents = read_string_list(source); break;
          case 2: entry.has_note = expect_bool(source); break;
        }
      },
      StructForms::ObjectOnly);
}

// A map from text to a record; a repeated name keeps its last value.
template <typename Value, typename ReadValue>
std::map<std::string, Value> read_map(JsonSource& source, ReadValue&& read_value) {
  std::map<std::string, Value> map;
  source.begin_object();
  std::string key;
  while (source.next_key(key)) {
    // A fresh value for each key, so that a member left out of one record cannot show what the
    // previous record held.
    Value value{};
    read_value(source, value);
    map.insert_or_assign(key, std::move(value));
  }
  return map;
}

// The version is kept as read, even one other than kRevisionIndexVersion.
void read_index(JsonSource& source, RevisionIndex& index) {
  static constexpr std::array<StructField, 3> kFields{{{"version", true}, {"seeds", true}, {"changes", true}}};
  read_struct(
      source, "RevisionIndex", kFields,
      [&](std::size_t field) {
        switch (field) {
          case 0: index.version = expect_i32(source); break;
          case 1:
            index.seeds = read_map<std::string>(source, [](JsonSource& s, std::string& v) { v = expect_string(s); });
            break;
          case 2: index.changes = read_map<RevisionIndexEntry>(source, read_entry); break;
        }
      },
      StructForms::ObjectOnly);
}

void write_string_list(const std::vector<std::string>& list, JsonWriter& writer) {
  writer.begin_array();
  for (const auto& item : list) writer.string(item);
  writer.end_array();
}

}  // namespace

void read_sync_cursor_from(JsonSource& source, SyncCursor& cursor) {
  static constexpr std::array<StructField, 6> kFields{{{"checkpoint", true},
                                                       {"notes", true},
                                                       {"applied", true},
                                                       {"revisionIndex", false},
                                                       {"epoch", false},
                                                       {"incomplete", false}}};
  read_struct(
      source, "SyncCursor", kFields,
      [&](std::size_t field) {
        switch (field) {
          case 0: cursor.checkpoint = expect_string(source); break;
          case 1: cursor.notes = read_map<SyncVersion>(source, read_sync_version); break;
          case 2: {
            // This field is inserted into, not assigned, so earlier content must go first. The set
            // drops repeats: "a", "a", "b" leaves two names.
            cursor.applied.clear();
            source.begin_array();
            while (source.next_element()) cursor.applied.insert(expect_string(source));
            break;
          }
          case 3:
            if (take_null(source)) {
              cursor.revision_index.reset();
            } else {
              // read_index needs an object to fill; emplace also discards an index the cursor held
              // before.
              cursor.revision_index.emplace();
              read_index(source, *cursor.revision_index);
            }
            break;
          case 4:
            if (take_null(source))
              cursor.epoch.reset();
            else
              cursor.epoch = expect_string(source);
            break;
          // null reads as false, which is also what the writers mean by leaving the member out.
          case 5: cursor.incomplete = take_null(source) ? false : expect_bool(source); break;
        }
      },
      StructForms::ObjectOnly);
}

void write_sync_cursor(const SyncCursor& cursor, JsonWriter& writer) {
  writer.begin_object();
  writer.key("checkpoint");
  writer.string(cursor.checkpoint);
  writer.key("notes");
  writer.begin_object();
  for (const auto& [id, version] : cursor.notes) {
    writer.key(id);
    writer.begin_object();
    writer.key("noteID");
    writer.string(version.note_id);
    writer.key("revision");
    writer.string(version.revision);
    writer.key("digest");
    writer.string(version.digest);
    // An empty list is still written, as [], and so stays distinct from none when read back.
    if (version.revisions) {
      writer.key("revisions");
      write_string_list(*version.revisions, writer);
    }
    writer.end_object();
  }
  writer.end_object();
  writer.key("applied");
  writer.begin_array();
  // The set's iteration order is unspecified, so equal cursors can give different text here;
  // to_json_value sorts instead.
  for (const auto& change : cursor.applied) writer.string(change);
  writer.end_array();
  // An index that is present but empty still writes version, seeds and changes, which the reader's
  // table marks true.
  if (cursor.revision_index) {
    const RevisionIndex& index = *cursor.revision_index;
    writer.key("revisionIndex");
    writer.begin_object();
    writer.key("version");
    writer.int64(index.version);
    writer.key("seeds");
    writer.begin_object();
    for (const auto& [seed, note_id] : index.seeds) {
      writer.key(seed);
      writer.string(note_id);
    }
    writer.end_object();
    writer.key("changes");
    writer.begin_object();
    for (const auto& [change, entry] : index.changes) {
      writer.key(change);
      writer.begin_object();
      writer.key("noteID");
      writer.string(entry.note_id);
      writer.key("parents");
      write_string_list(entry.parents, writer);
      writer.key("hasNote");
      writer.boolean(entry.has_note);
      writer.end_object();
    }
    writer.end_object();
    writer.end_object();
  }
  if (cursor.epoch) {
    writer.key("epoch");
    writer.string(*cursor.epoch);
  }
  if (cursor.incomplete) {
    writer.key("incomplete");
    writer.boolean(true);
  }
  writer.end_object();
}

nlohmann::json to_json_value(const SyncCursor& cursor) {
  nlohmann::json notes = nlohmann::json::object();
  for (const auto& [id, version] : cursor.notes) {
    // nlohmann::json makes an object of a braced list whose items are all pairs starting with a
    // string, so each item here must keep that shape.
    nlohmann::json v = {{"noteID", version.note_id}, {"revision", version.revision}, {"digest", version.digest}};
    if (version.revisions) v["revisions"] = *version.revisions;
    notes[id] = std::move(v);
  }
  // Copied into a vector and sorted because the set has no fixed order: equal cursors then give
  // equal arrays, and "c", "a", "b" becomes "a", "b", "c".
  std::vector<std::string> applied(cursor.applied.begin(), cursor.applied.end());
  std::sort(applied.begin(), applied.end());
  nlohmann::json value = {{"checkpoint", cursor.checkpoint}, {"notes", std::move(notes)}, {"applied", applied}};
  if (cursor.revision_index) {
    nlohmann::json changes = nlohmann::json::object();
    for (const auto& [change, entry] : cursor.revision_index->changes) {
      changes[change] = {{"noteID", entry.note_id}, {"parents", entry.parents}, {"hasNote", entry.has_note}};
    }
    // seeds converts straight to an object because it maps strings to strings; changes holds
    // records and is built by hand above.
    value["revisionIndex"] = {{"version", cursor.revision_index->version},
                              {"seeds", cursor.revision_index->seeds},
                              {"changes", std::move(changes)}};
  }
  if (cursor.epoch) value["epoch"] = *cursor.epoch;
  if (cursor.incomplete) value["incomplete"] = true;
  return value;
}

}  // namespace quorin::core::sync
