/*
 * Packs a video's MIME type and name into a block of fixed size, and unpacks it again. padded()
 * cuts the MIME type once, then shortens the name until the JSON fits, and puts the JSON's length
 * in front. unpadded() reads that length to find where the JSON ends and the padding begins. Cuts
 * fall on UTF-8 character boundaries, so a long name loses its end but stays valid text.
 */
#include "core/media/media_meta.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/json_struct.hpp"
#include "core/json_writer.hpp"
#include "core/media/media_constants.hpp"
#include "core/text.hpp"

namespace quorin::core {
namespace {

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The largest character boundary of `text` at or below `length`.
std::size_t boundary_at_or_below(std::string_view text, std::size_t length) {
  // The end of the text is itself a boundary, and the cap keeps the index below in range.
  length = std::min(length, text.size());
  while (length > 0 && length < text.size() && is_continuation_byte(text[length])) --length;
  return length;
}

// One shortening step: 8 bytes less, moved down to a character boundary.
std::size_t shortened(std::string_view name, std::size_t length) {
  // Below 8 the unsigned subtraction would wrap, so a length of 5 goes straight to 0.
  return boundary_at_or_below(name, length < 8 ? 0 : length - 8);
}

SecretBytes meta_json(std::string_view mime, std::string_view name) {
  SecretBytes out;
  out.reserve(32 + mime.size() + name.size());
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("mime");
  writer.string(mime);
  writer.key("name");
  writer.string(name);
  writer.end_object();
  return out;
}

}  // namespace

CoreResult<SecretBytes> MediaMeta::padded() const {
  const std::string mime_text = to_utf8_lossy(mime);
  const std::string_view mime_kept(mime_text.data(), boundary_at_or_below(mime_text, kMaxMimeSize));
  std::string name_text = to_utf8_lossy(name);
  std::size_t name_length = name_text.size();
  // A name longer than the block can never fit; take the shortening steps
  // without writing the JSON until it might (the cuts land where they would).
  while (name_length > kMaxMetaJsonSize) name_length = shortened(name_text, name_length);
  SecretBytes json = meta_json(mime_kept, std::string_view(name_text).substr(0, name_length));
  // Keys, quotes and escapes add to the name's own bytes. With "video/mp4" the frame takes 30
  // bytes, so a plain 1,000-byte name gives 1,030, and one step to 992 gives exactly 1,022.
  while (json.size() > kMaxMetaJsonSize) {
    // An empty name cannot shrink further; without this exit the loop would never end.
    if (name_length == 0) return std::unexpected(CoreError::json("metadata does not fit its block"));
    name_length = shortened(name_text, name_length);
    json = meta_json(mime_kept, std::string_view(name_text).substr(0, name_length));
  }
  wipe_string(name_text);

  SecretBytes block(kPaddedMetaSize);
  // High byte first, as unpadded() reads it: 1,022 is stored as 03 FE.
  block[0] = static_cast<std::uint8_t>(json.size() >> 8);
  block[1] = static_cast<std::uint8_t>(json.size() & 0xFF);
  std::memcpy(block.data() + 2, json.data(), json.size());
  return block;
}

CoreResult<MediaMeta> MediaMeta::unpadded(std::span<const std::uint8_t> block) {
  if (block.size() != kPaddedMetaSize) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  const std::size_t length = static_cast<std::size_t>(block[0]) << 8 | block[1];
  // Checked before the subspan below, which must stay inside the block.
  if (length > kMaxMetaJsonSize) return std::unexpected(CoreError::Kind::SyncInvalidRevision);

  static constexpr std::array<StructField, 2> kFields{{{"mime", true}, {"name", true}}};
  MediaMeta meta;
  TextSource source(block.subspan(2, length));
  read_struct(
      source, "MediaMeta", kFields,
      [&](std::size_t field) { (field == 0 ? meta.mime : meta.name) = expect_string(source); },
      StructForms::ObjectOnly);
  if (source.ok()) source.finish();
  if (!source.ok()) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  return meta;
}

}  // namespace quorin::core
