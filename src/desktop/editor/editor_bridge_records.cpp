/*
 * Turns the editor's records into JSON and reads the legacy one back. The compact writers send
 * members one by one through a JsonWriter, so the order of the calls is the order of the keys, and
 * each key needs a value after it, null when there is none. The value-tree forms hold the same
 * members for callers that work with a json object. Reading leaves errors in the source, which is
 * checked once at the end.
 */
#include "desktop/editor/editor_bridge_records.hpp"

#include <array>

#include "core/json_reader.hpp"
#include "core/json_struct.hpp"
#include "core/json_writer.hpp"

namespace quorin::desktop {
namespace {

using core::JsonWriter;

nlohmann::json optional_value(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The position here is the field number that read_legacy_from switches on: legacyNotes is 0,
// legacyDate is 1. Reordering one without the other would read a member as the wrong type.
constexpr std::array<core::StructField, 2> kLegacyFields = {{{"legacyNotes", true}, {"legacyDate", true}}};

void read_legacy_from(core::JsonSource& source, LegacyNotesPayload& payload) {
  core::read_struct(source, "LegacyNotesPayload", kLegacyFields, [&](std::size_t field) {
    switch (field) {
      case 0:
        payload.legacy_notes.clear();
        source.begin_array();
        while (source.next_element()) payload.legacy_notes.push_back(core::expect_string(source));
        break;
      case 1: payload.legacy_date = core::expect_i64(source); break;
    }
  });
}

}  // namespace

core::SecretBytes to_compact_json(const BootstrapPayload& payload) {
  core::SecretBytes out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.string_member("platform", kBootstrapPlatform);
  writer.bool_member("launchDraft", payload.launch_draft);
  // listed_notes wins when both are set. Its bytes go in without being parsed, so they must
  // already be one complete JSON value, or the whole answer is malformed.
  writer.key("initialNotes");
  if (payload.listed_notes)
    writer.raw_value(payload.listed_notes->span());
  else if (payload.initial_notes)
    writer.value(*payload.initial_notes);
  else
    writer.null();
  writer.key("selectedNoteId");
  writer.string_or_null(payload.selected_note_id);
  writer.bool_member("initialSyncing", payload.initial_syncing);
  writer.bool_member("hasSync", payload.has_sync);
  writer.string_member("deviceName", payload.device_name);
  writer.string_member("locale", payload.locale);
  writer.key("dateLocale");
  platform::write_json(payload.date_locale, writer);
  writer.bool_member("showVideoPreviews", payload.show_video_previews);
  writer.bool_member("canRecordVideo", payload.can_record_video);
  writer.end_object();
  return out;
}

// nlohmann::json sorts object keys, so this tree does not keep the declared order that the compact
// writer gives. Parsing runs with exceptions off: malformed listed notes yield a discarded value
// instead of a throw.
nlohmann::json to_json_value(const BootstrapPayload& payload) {
  return {{"platform", std::string(kBootstrapPlatform)},
          {"launchDraft", payload.launch_draft},
          {"initialNotes", payload.listed_notes    ? nlohmann::json::parse(payload.listed_notes->view(), nullptr, false)
                           : payload.initial_notes ? *payload.initial_notes
                                                   : nlohmann::json(nullptr)},
          {"selectedNoteId", optional_value(payload.selected_note_id)},
          {"initialSyncing", payload.initial_syncing},
          {"hasSync", payload.has_sync},
          {"deviceName", std::move(payload.device_name)},
          {"locale", std::move(payload.locale)},
          {"dateLocale", platform::to_json_value(payload.date_locale)},
          {"showVideoPreviews", payload.show_video_previews},
          {"canRecordVideo", payload.can_record_video}};
}

core::JsonResult<LegacyNotesPayload> LegacyNotesPayload::from_json_bytes(std::span<const std::uint8_t> bytes) {
  core::TextSource source(bytes);
  LegacyNotesPayload payload;
  read_legacy_from(source, payload);
  // finish() runs before the check so that input left over after the record counts as an error
  // too. The payload may be partly filled by then and is returned only when the source is still
  // ok.
  source.finish();
  if (!source.ok()) return std::unexpected(*source.error());
  return payload;
}

// One note "a" dated 5 gives {"legacyNotes":["a"],"legacyDate":5}; with no notes the array is
// written empty.
core::SecretBytes LegacyNotesPayload::to_json_bytes() const {
  core::SecretBytes out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("legacyNotes");
  writer.begin_array();
  for (const auto& note : legacy_notes) writer.string(note);
  writer.end_array();
  writer.key("legacyDate");
  writer.int64(legacy_date);
  writer.end_object();
  return out;
}

nlohmann::json LegacyNotesPayload::to_json_value() const {
  return {{"legacyNotes", legacy_notes}, {"legacyDate", legacy_date}};
}

namespace {

// One compact JSON object whose members `write_members` writes in order.
template <typename WriteMembers>
std::string compact_object(WriteMembers&& write_members) {
  // The writer fills a SecretBytes, but the result is copied into an ordinary string, so events
  // built this way do not keep their text in secret storage.
  core::SecretBytes out;
  core::JsonWriter writer(out);
  writer.begin_object();
  write_members(writer);
  writer.end_object();
  return std::string(out.view());
}

}  // namespace

std::string to_compact_json(const SyncProgressEvent& event) {
  return compact_object([&](core::JsonWriter& writer) {
    writer.bool_member("hasSync", event.has_sync);
    writer.bool_member("syncing", event.syncing);
    writer.bool_member("blockEditing", event.block_editing);
  });
}

std::string to_compact_json(const DialogNoticeEvent& event) {
  return compact_object([&](core::JsonWriter& writer) {
    writer.string_member("kind", event.kind);
    writer.string_member("message", event.message);
  });
}

std::string to_compact_json(const RpcRequestEvent& event) {
  return compact_object([&](core::JsonWriter& writer) {
    writer.key("id");
    writer.uint64(event.id);
    writer.string_member("method", event.method);
    writer.key("args");
    writer.value(event.args);
  });
}

}  // namespace quorin::desktop
