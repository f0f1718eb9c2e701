/*
 * Reads and writes the media store's index as JSON. Reading goes down one level per function, from
 * the index to its entries, an entry's upload and that upload's parts, all drawing on one
 * JsonSource. That source also carries the error state: loops stop once it is no longer ok, and
 * from_json turns its error into the result. Writing follows the same nesting through one
 * JsonWriter, with the field names that the readers expect.
 */
#include "core/media/media_index.hpp"

#include <array>

#include "core/json_struct.hpp"
#include "core/json_writer.hpp"

namespace quorin::core {
namespace {

void read_part(JsonSource& source, UploadedPart& part) {
  // The callback gets a position in this table, so the order here must match the case numbers
  // below; the flag marks a field that must be present.
  static constexpr std::array<StructField, 3> kFields{{{"part", true}, {"etag", true}, {"size", true}}};
  read_struct(
      source, "UploadedPart", kFields,
      [&](std::size_t field) {
        switch (field) {
          case 0: part.part = expect_integer<std::uint32_t>(source, "u32"); break;
          case 1: part.etag = expect_string(source); break;
          case 2: part.size = expect_integer<std::uint64_t>(source, "u64"); break;
        }
      },
      StructForms::ObjectOnly);
}

void read_parts(JsonSource& source, std::vector<UploadedPart>& parts) {
  if (source.peek() != JsonKind::Array) return fail_invalid_type(source, "a sequence");
  source.begin_array();
  while (source.next_element()) {
    // The part is filled in place, so a failure leaves a half-read element at the end; from_json
    // then discards the whole index.
    read_part(source, parts.emplace_back());
    if (!source.ok()) return;
  }
}

void read_upload(JsonSource& source, PendingUpload& upload) {
  static constexpr std::array<StructField, 2> kFields{{{"uploadId", true}, {"parts", false}}};
  read_struct(
      source, "PendingUpload", kFields,
      [&](std::size_t field) {
        if (field == 0) {
          upload.upload_id = expect_string(source);
        } else {
          read_parts(source, upload.parts);
        }
      },
      StructForms::ObjectOnly);
}

void read_entry(JsonSource& source, MediaEntry& entry) {
  static constexpr std::array<StructField, 5> kFields{
      {{"size", true}, {"uploaded", false}, {"local", false}, {"lastAccess", true}, {"upload", false}}};
  read_struct(
      source, "MediaEntry", kFields,
      [&](std::size_t field) {
        // Fields left out keep the defaults of MediaEntry: an entry without "local" counts as
        // local, one without "uploaded" as not uploaded.
        switch (field) {
          case 0: entry.size = expect_integer<std::uint64_t>(source, "u64"); break;
          case 1: entry.uploaded = expect_bool(source); break;
          case 2: entry.local = expect_bool(source); break;
          case 3: entry.last_access = expect_i64(source); break;
          case 4:
            // An explicit null means the same as a missing "upload": no upload is pending.
            if (take_null(source)) {
              entry.upload.reset();
            } else {
              read_upload(source, entry.upload.emplace());
            }
            break;
        }
      },
      StructForms::ObjectOnly);
}

void read_entries(JsonSource& source, MediaIndex& index) {
  if (source.peek() != JsonKind::Object) return fail_invalid_type(source, "a map");
  source.begin_object();
  std::string key;
  while (source.next_key(key)) {
    // A new entry for each key, so nothing carries over from the one before.
    MediaEntry entry;
    read_entry(source, entry);
    if (!source.ok()) return;
    // Assigning over an existing entry is what lets the last of two equal keys win; emplace would
    // keep the first.
    index.entries.insert_or_assign(key, std::move(entry));
  }
}

void write_upload(const PendingUpload& upload, JsonWriter& writer) {
  writer.begin_object();
  writer.key("uploadId");
  writer.string(upload.upload_id);
  // Written even when no part is stored yet, giving an empty array, though the reader also accepts
  // a missing one.
  writer.key("parts");
  writer.begin_array();
  for (const UploadedPart& part : upload.parts) {
    writer.begin_object();
    writer.key("part");
    writer.uint64(part.part);
    writer.key("etag");
    writer.string(part.etag);
    writer.key("size");
    writer.uint64(part.size);
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
}

}  // namespace

CoreResult<MediaIndex> MediaIndex::from_json(std::string_view text) {
  static constexpr std::array<StructField, 1> kFields{{{"entries", false}}};
  MediaIndex index;
  TextSource source(text);
  read_struct(
      source, "MediaIndex", kFields, [&](std::size_t) { read_entries(source, index); }, StructForms::ObjectOnly);
  // finish() runs only while there is no error, and the check after it catches a failure from
  // either step.
  if (source.ok()) source.finish();
  if (!source.ok()) return std::unexpected(CoreError::json(*source.error()));
  return index;
}

SecretBytes MediaIndex::to_json() const {
  SecretBytes out;
  // A starting estimate, not a limit: two entries reserve 32 + 192 = 224 bytes, and an upload with
  // many parts can need more.
  out.reserve(32 + entries.size() * 96);
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("entries");
  writer.begin_object();
  for (const auto& [id, entry] : entries) {
    writer.key(id);
    writer.begin_object();
    writer.key("size");
    writer.uint64(entry.size);
    writer.key("uploaded");
    writer.boolean(entry.uploaded);
    writer.key("local");
    writer.boolean(entry.local);
    writer.key("lastAccess");
    writer.int64(entry.last_access);
    // With no pending upload the key is left out, which reads back as none.
    if (entry.upload) {
      writer.key("upload");
      write_upload(*entry.upload, writer);
    }
    writer.end_object();
  }
  writer.end_object();
  writer.end_object();
  return out;
}

}  // namespace quorin::core
