/*
 * Turns notebooks, notes and note versions into JSON and back. Reading goes through one set of
 * field readers over a JsonSource, so text and already parsed values follow the same rules, and
 * the first failure is kept in the source for the outer wrapper to return. Writing has two forms:
 * a compact one, streamed through a JsonWriter, which can swap in other version bodies, and a
 * canonical one with sorted member names. A whole state is put in canonical form by walking it
 * twice with the same templates, first to count bytes and then to write them.
 */
#include "core/state.hpp"

#include "core/canonical_json.hpp"
#include "core/json_struct.hpp"
#include "core/json_writer.hpp"

namespace quorin::core {
namespace {

// A null reads the same as a missing member: both end as no value, and the writers then leave the
// member out.
std::optional<std::string> read_optional_string(JsonSource& source) {
  if (take_null(source)) return std::nullopt;
  return expect_string(source);
}

// A field's position here is the number its reader switches on, so reordering a table means
// renumbering the cases of that reader. The flag is false exactly for the members that are
// std::optional in the record.
constexpr std::array<StructField, 4> kVersionFields{
    {{"title", true}, {"body", true}, {"date", true}, {"device", false}}};

constexpr std::array<StructField, 8> kNoteFields{{{"id", false},
                                                  {"title", true},
                                                  {"body", true},
                                                  {"created", true},
                                                  {"updated", true},
                                                  {"device", false},
                                                  {"history", false},
                                                  {"video", false}}};

constexpr std::array<StructField, 3> kStateFields{{{"notes", true}, {"sort", true}, {"sync", false}}};

// The readers return nothing; a failure stays in the source. It is therefore asked once at the
// end, after finish(), and a partly filled record is dropped when it reports an error.
template <typename Record, typename Read>
JsonResult<Record> read_whole_text(std::string_view text, Read&& read) {
  TextSource source(text);
  Record record;
  read(source, record);
  source.finish();
  if (!source.ok()) return std::unexpected(*source.error());
  return record;
}

// Has no finish() step, unlike the text form: a parsed value has no text left over behind it.
template <typename Record, typename Read>
JsonResult<Record> read_whole_value(const nlohmann::json& value, Read&& read) {
  ValueSource source(value);
  Record record;
  read(source, record);
  if (!source.ok()) return std::unexpected(*source.error());
  return record;
}

// Only the body can be replaced by `stored_body`; title, date and device are the version's own in
// either case.
void write_version(const NoteVersion& version, JsonWriter& writer, const std::string* stored_body = nullptr) {
  writer.begin_object();
  writer.key("title");
  writer.string(version.title);
  writer.key("body");
  writer.string(stored_body ? *stored_body : version.body);
  writer.key("date");
  writer.int64(version.date);
  if (version.device) {
    writer.key("device");
    writer.string(*version.device);
  }
  writer.end_object();
}

// Optional members that are unset are left out, not written as null. A history that is set but
// empty is still written, as [], so it stays distinct from a note without one. The member order
// here is not the canonical one.
void write_note(const Note& note, JsonWriter& writer, const VersionBodies* version_bodies = nullptr) {
  writer.begin_object();
  if (note.id) {
    writer.key("id");
    writer.string(*note.id);
  }
  writer.key("title");
  writer.string(note.title);
  writer.key("body");
  writer.string(note.body);
  writer.key("created");
  writer.int64(note.created);
  writer.key("updated");
  writer.int64(note.updated);
  if (note.device) {
    writer.key("device");
    writer.string(*note.device);
  }
  if (note.history) {
    writer.key("history");
    writer.begin_array();
    // Asked once per note with a history. The list must outlive the loop, since write_version gets
    // pointers into it.
    const auto stored = version_bodies ? (*version_bodies)(note) : std::vector<std::optional<std::string>>();
    for (std::size_t i = 0; i < note.history->size(); ++i) {
      // The list may be shorter than the history, even empty, and the bounds test has to come
      // first. With three versions and a list of {nothing, "x"}, version 0 keeps its own body,
      // version 1 is written with "x", and version 2 keeps its own because 2 >= 2.
      const bool own = i >= stored.size() || !stored[i];
      write_version((*note.history)[i], writer, own ? nullptr : &*stored[i]);
    }
    writer.end_array();
  }
  if (note.video) {
    writer.key("video");
    writer.value(*note.video);
  }
  writer.end_object();
}

void write_state(const NotebookState& state, JsonWriter& writer, const VersionBodies* version_bodies = nullptr) {
  writer.begin_object();
  writer.key("notes");
  writer.begin_array();
  for (const auto& note : state.notes) write_note(note, writer, version_bodies);
  writer.end_array();
  writer.key("sort");
  writer.string(state.sort);
  if (state.sync) {
    writer.key("sync");
    sync::write_sync_cursor(*state.sync, writer);
  }
  writer.end_object();
}

template <typename Record, typename Write>
SecretBytes compact(const Record& record, Write&& write, std::size_t capacity) {
  SecretBytes out;
  out.reserve(capacity);
  JsonWriter writer(out);
  write(record, writer);
  return out;
}

// A first guess for the reservation, not a bound: history and the growth from escaping are not
// counted. A 5-byte title and a 1000-byte body give 1133. compact_json_size_bound is the one to
// use where the size must not be passed.
std::size_t estimated_size(const Note& note) {
  return note.title.size() + note.body.size() + 128;
}

}  // namespace

void read_note_version_from(JsonSource& source, NoteVersion& version) {
  read_struct(source, "NoteVersion", kVersionFields, [&](std::size_t field) {
    switch (field) {
      case 0: version.title = expect_string(source); break;
      case 1: version.body = expect_string(source); break;
      case 2: version.date = expect_i64(source); break;
      case 3: version.device = read_optional_string(source); break;
    }
  });
}

// Fills `note` in place, so after a failure it may hold some new members; callers have to check
// the source before using it.
void read_note_from(JsonSource& source, Note& note) {
  read_struct(source, "Note", kNoteFields, [&](std::size_t field) {
    switch (field) {
      case 0: note.id = read_optional_string(source); break;
      case 1: note.title = expect_string(source); break;
      case 2: note.body = expect_string(source); break;
      case 3: note.created = expect_i64(source); break;
      case 4: note.updated = expect_i64(source); break;
      case 5: note.device = read_optional_string(source); break;
      case 6:
        if (take_null(source)) {
          note.history.reset();
        } else {
          // Built aside and moved in whole, so a history read here replaces the one the note had
          // instead of adding to it.
          std::vector<NoteVersion> history;
          source.begin_array();
          while (source.next_element()) read_note_version_from(source, history.emplace_back());
          note.history = std::move(history);
        }
        break;
      case 7:
        if (take_null(source))
          note.video.reset();
        else
          note.video = source.read_value();
        break;
    }
  });
}

namespace {

// Reads a NotebookState into `state`; with a `scratch` note, every note is
// read into it instead and not kept.
void read_state_fields(JsonSource& source, NotebookState& state, Note* scratch) {
  // With a scratch note, `state.notes` stays empty while sort and sync are still read into
  // `state`. Members left in the scratch from an earlier note do no harm, as nothing reads them.
  read_struct(source, "NotebookState", kStateFields, [&](std::size_t field) {
    switch (field) {
      case 0:
        state.notes.clear();
        source.begin_array();
        while (source.next_element()) read_note_from(source, scratch ? *scratch : state.notes.emplace_back());
        break;
      case 1: state.sort = expect_string(source); break;
      case 2:
        if (take_null(source)) {
          state.sync.reset();
        } else {
          // The cursor has to exist before it can be filled in place.
          state.sync.emplace();
          sync::read_sync_cursor_from(source, *state.sync);
        }
        break;
    }
  });
}

}  // namespace

void read_notebook_state_from(JsonSource& source, NotebookState& state) {
  read_state_fields(source, state, nullptr);
}

// Runs the same field readers as read_notebook_state, so both accept the same texts, but holds one
// note at a time instead of the whole notebook.
JsonResult<void> check_notebook_state(std::string_view text) {
  TextSource source(text);
  NotebookState state;
  Note scratch;
  read_state_fields(source, state, &scratch);
  source.finish();
  if (!source.ok()) return std::unexpected(*source.error());
  return {};
}

JsonResult<Note> read_note(std::string_view text) {
  return read_whole_text<Note>(text, read_note_from);
}
JsonResult<NoteVersion> read_note_version(std::string_view text) {
  return read_whole_text<NoteVersion>(text, read_note_version_from);
}
JsonResult<NotebookState> read_notebook_state(std::string_view text) {
  return read_whole_text<NotebookState>(text, read_notebook_state_from);
}
JsonResult<Note> read_note_value(const nlohmann::json& value) {
  return read_whole_value<Note>(value, read_note_from);
}
JsonResult<NotebookState> read_notebook_state_value(const nlohmann::json& value) {
  return read_whole_value<NotebookState>(value, read_notebook_state_from);
}

SecretBytes to_compact_json(const Note& note) {
  return compact(
      note, [](const Note& record, JsonWriter& writer) { write_note(record, writer); }, estimated_size(note));
}
SecretBytes to_compact_json(const NoteVersion& version) {
  return compact(
      version, [](const NoteVersion& record, JsonWriter& writer) { write_version(record, writer); },
      version.title.size() + version.body.size() + 64);
}
SecretBytes to_compact_json(const NotebookState& state) {
  std::size_t capacity = 64;
  for (const auto& note : state.notes) capacity += estimated_size(note);
  return compact(
      state, [](const NotebookState& record, JsonWriter& writer) { write_state(record, writer); }, capacity);
}

void write_compact_json(const Note& note, SecretBytes& out) {
  JsonWriter writer(out);
  write_note(note, writer);
}

void write_compact_json(const Note& note, JsonWriter& writer) {
  write_note(note, writer);
}

std::size_t compact_json_size_bound(const Note& note) {
  // Braces, commas, member names and a number's longest digits take less
  // than this per record.
  constexpr std::size_t kRecordRoom = 128;
  const auto text = [](std::string_view value) { return escaped_string_size(value, false); };
  // The escaped sizes already include the quotes. What remains of a note is at most 118 bytes: 78
  // for braces, brackets, names, colons and commas, and 40 for two int64 values of up to 20
  // characters. That leaves 10 of the 128, so a new member of Note may need a larger room.
  std::size_t size = kRecordRoom + text(note.title) + text(note.body);
  if (note.id) size += text(*note.id);
  if (note.device) size += text(*note.device);
  if (note.history) {
    for (const auto& version : *note.history) {
      size += kRecordRoom + text(version.title) + text(version.body);
      if (version.device) size += text(*version.device);
    }
  }
  if (note.video) size += canonical_json(*note.video, false).size();
  return size;
}

void write_compact_json(const NotebookState& state, SecretBytes& out) {
  JsonWriter writer(out);
  write_state(state, writer);
}

// `version_bodies` is called for each note that has a history; a version it gives no body for is
// written with its own. The state itself is not changed.
void write_compact_json(const NotebookState& state, SecretBytes& out, const VersionBodies& version_bodies) {
  JsonWriter writer(out);
  write_state(state, writer, &version_bodies);
}

nlohmann::json to_json_value(const NoteVersion& version) {
  nlohmann::json value = {{"title", version.title}, {"body", version.body}, {"date", version.date}};
  if (version.device) value["device"] = *version.device;
  return value;
}

// Must hold the same members under the same conditions as canonical_note, or the canonical bytes
// of a note alone would differ from those of the same note inside a state.
nlohmann::json to_json_value(const Note& note) {
  nlohmann::json value = {
      {"title", note.title}, {"body", note.body}, {"created", note.created}, {"updated", note.updated}};
  if (note.id) value["id"] = *note.id;
  if (note.device) value["device"] = *note.device;
  if (note.history) {
    nlohmann::json history = nlohmann::json::array();
    for (const auto& version : *note.history) history.push_back(to_json_value(version));
    value["history"] = std::move(history);
  }
  if (note.video) value["video"] = *note.video;
  return value;
}

nlohmann::json to_json_value(const NotebookState& state) {
  nlohmann::json notes = nlohmann::json::array();
  for (const auto& note : state.notes) notes.push_back(to_json_value(note));
  nlohmann::json value = {{"notes", std::move(notes)}, {"sort", state.sort}};
  if (state.sync) value["sync"] = sync::to_json_value(*state.sync);
  return value;
}

// Goes through a full JSON value, which copies all the text of the note; the overload for a whole
// state avoids that copy.
CoreResult<SecretBytes> to_canonical_json_bytes(const Note& note, bool escape_slash) {
  return canonical_json(to_json_value(note), escape_slash);
}
CoreResult<SecretBytes> to_canonical_json_bytes(const NoteVersion& version, bool escape_slash) {
  return canonical_json(to_json_value(version), escape_slash);
}
namespace {

// Where the canonical writer's text goes: into a buffer, or only counted.
struct CanonicalOut {
  SecretBytes& out;
  void raw(std::string_view text) { out.append(text); }
  void string(std::string_view text, bool escape_slash) { write_escaped_string(text, escape_slash, out); }
  void value(const nlohmann::json& value, bool escape_slash) { write_canonical_value(value, escape_slash, out); }
};
// Each method has to add exactly the bytes its counterpart in CanonicalOut writes, since the count
// is used as the size of the output.
struct CanonicalCount {
  std::size_t size = 0;
  void raw(std::string_view text) { size += text.size(); }
  void string(std::string_view text, bool escape_slash) { size += escaped_string_size(text, escape_slash); }
  void value(const nlohmann::json& value, bool escape_slash) {
    SecretBytes text;  // a number, a video's record, the sync cursor: small
    write_canonical_value(value, escape_slash, text);
    size += text.size();
  }
};

// The members of each record in ascending byte order of their names, as
// write_canonical_value orders the value form's; optional ones only when set.
template <typename Sink>
void canonical_version(const NoteVersion& version, bool escape_slash, Sink& sink) {
  // The body is always present and sorts first, so it can open the object and every later member
  // can bring its own leading comma, whichever optional ones are missing.
  sink.raw("{\"body\":");
  sink.string(version.body, escape_slash);
  sink.raw(",\"date\":");
  sink.value(version.date, escape_slash);
  if (version.device) {
    sink.raw(",\"device\":");
    sink.string(*version.device, escape_slash);
  }
  sink.raw(",\"title\":");
  sink.string(version.title, escape_slash);
  sink.raw("}");
}

// The order is body, created, device, history, id, title, updated, video. A new member belongs at
// its sorted place here, not at the end.
template <typename Sink>
void canonical_note(const Note& note, bool escape_slash, Sink& sink) {
  sink.raw("{\"body\":");
  sink.string(note.body, escape_slash);
  sink.raw(",\"created\":");
  sink.value(note.created, escape_slash);
  if (note.device) {
    sink.raw(",\"device\":");
    sink.string(*note.device, escape_slash);
  }
  if (note.history) {
    sink.raw(",\"history\":[");
    for (std::size_t i = 0; i < note.history->size(); ++i) {
      if (i > 0) sink.raw(",");
      canonical_version((*note.history)[i], escape_slash, sink);
    }
    sink.raw("]");
  }
  if (note.id) {
    sink.raw(",\"id\":");
    sink.string(*note.id, escape_slash);
  }
  sink.raw(",\"title\":");
  sink.string(note.title, escape_slash);
  sink.raw(",\"updated\":");
  sink.value(note.updated, escape_slash);
  if (note.video) {
    sink.raw(",\"video\":");
    sink.value(*note.video, escape_slash);
  }
  sink.raw("}");
}

template <typename Sink>
void canonical_state(const NotebookState& state, bool escape_slash, Sink& sink) {
  sink.raw("{\"notes\":[");
  for (std::size_t i = 0; i < state.notes.size(); ++i) {
    if (i > 0) sink.raw(",");
    canonical_note(state.notes[i], escape_slash, sink);
  }
  sink.raw("],\"sort\":");
  sink.string(state.sort, escape_slash);
  if (state.sync) {
    sink.raw(",\"sync\":");
    // The cursor takes the value form, so its members are ordered by write_canonical_value and not
    // by hand.
    sink.value(sync::to_json_value(*state.sync), escape_slash);
  }
  sink.raw("}");
}

}  // namespace

void write_canonical_json(const NotebookState& state, bool escape_slash, SecretBytes& out) {
  CanonicalOut sink{out};
  canonical_state(state, escape_slash, sink);
}

// Runs the same walk as write_canonical_json with a sink that only adds up. A state without notes
// and sync whose sort is "x" gives {"notes":[],"sort":"x"}, counted as 10 + 9 + 3 + 1 = 23.
std::size_t canonical_json_size(const NotebookState& state, bool escape_slash) {
  CanonicalCount sink;
  canonical_state(state, escape_slash, sink);
  return sink.size;
}

CoreResult<SecretBytes> to_canonical_json_bytes(const NotebookState& state, bool escape_slash) {
  SecretBytes out;
  // The exact size is reserved first, so the buffer need not grow and move a large notebook while
  // it is written; the price is a second walk over the text.
  out.reserve(canonical_json_size(state, escape_slash));
  write_canonical_json(state, escape_slash, out);
  return out;
}

}  // namespace quorin::core
