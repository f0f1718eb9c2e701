#include "desktop/editor/editor_bridge_records.hpp"

#include <array>

#include "core/json_reader.hpp"
#include "core/json_struct.hpp"
#include "core/json_writer.hpp"

namespace quorin::desktop {
namespace {

using core::JsonWriter;

void write_bool(JsonWriter& writer, std::string_view key, bool value) {
  writer.key(key);
  writer.boolean(value);
}

void write_string(JsonWriter& writer, std::string_view key, std::string_view value) {
  writer.key(key);
  writer.string(value);
}

nlohmann::json optional_value(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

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
  write_string(writer, "platform", kBootstrapPlatform);
  write_bool(writer, "launchDraft", payload.launch_draft);
  writer.key("initialNotes");
  if (payload.initial_notes)
    writer.value(*payload.initial_notes);
  else
    writer.null();
  writer.key("selectedNoteId");
  if (payload.selected_note_id)
    writer.string(*payload.selected_note_id);
  else
    writer.null();
  write_bool(writer, "initialSyncing", payload.initial_syncing);
  write_bool(writer, "hasSync", payload.has_sync);
  write_string(writer, "deviceName", payload.device_name);
  write_string(writer, "locale", payload.locale);
  writer.key("dateLocale");
  platform::write_json(payload.date_locale, writer);
  write_bool(writer, "showVideoPreviews", payload.show_video_previews);
  write_bool(writer, "canRecordVideo", payload.can_record_video);
  writer.end_object();
  return out;
}

nlohmann::json to_json_value(BootstrapPayload payload) {
  return {{"platform", std::string(kBootstrapPlatform)},
          {"launchDraft", payload.launch_draft},
          {"initialNotes", payload.initial_notes ? std::move(*payload.initial_notes) : nlohmann::json(nullptr)},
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
  source.finish();
  if (!source.ok()) return std::unexpected(*source.error());
  return payload;
}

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
    writer.key("hasSync");
    writer.boolean(event.has_sync);
    writer.key("syncing");
    writer.boolean(event.syncing);
    writer.key("blockEditing");
    writer.boolean(event.block_editing);
  });
}

std::string to_compact_json(const DialogNoticeEvent& event) {
  return compact_object([&](core::JsonWriter& writer) {
    writer.key("kind");
    writer.string(event.kind);
    writer.key("message");
    writer.string(event.message);
  });
}

std::string to_compact_json(const RpcRequestEvent& event) {
  return compact_object([&](core::JsonWriter& writer) {
    writer.key("id");
    writer.uint64(event.id);
    writer.key("method");
    writer.string(event.method);
    writer.key("args");
    writer.value(event.args);
  });
}

}  // namespace quorin::desktop
