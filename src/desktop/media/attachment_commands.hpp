// The attachment commands of the main page: picking a file to attach
// (media_pick_attachment, which stages it), fetching a staged file's bytes
// (media_take_file), and the staging step with its size limit and type table.
// A file that is not a video travels to the page as bytes and lands in the
// note's body as a data URL; a picked video is staged for the video import.
//
// Threads: the handlers run as tasks on the controller's runtime; file reads
// run on its blocking pool, so a large file never holds up the window.
// stage_attachment may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/commands/command.hpp"
#include "desktop/media/media_state.hpp"

namespace quorin::desktop::commands {

// Files other than videos may hold at most this many bytes (24 MiB less 1 KiB):
// a data URL of them still fits a note that syncs as one blob.
inline constexpr std::uint64_t kAttachmentMaxBytes = 25'164'800;
inline constexpr std::string_view kAttachmentTooLarge = "Attachments other than videos must be 24 MB or smaller.";
inline constexpr std::string_view kAttachmentGone = "The attachment is no longer available.";

// The type of a file that is not a video, by its extension in any letter
// case: the image types, SVG, PDF and plain text; "application/octet-stream"
// for every other extension, none, or one that is not valid UTF-8.
[[nodiscard]] std::string_view attachment_type_for(const std::filesystem::path& path);

// The answer of the attachment picker: nothing chosen, a file the page
// fetches with media_take_file, or a video for media_ingest_staged.
struct PickedAttachment {
  enum class Kind : std::uint8_t { None, File, Video };
  Kind kind = Kind::None;
  std::uint64_t token = 0;
  std::string name;
  std::string mime;        // File only
  std::uint64_t size = 0;  // Video only

  // {"kind"} / {"kind","token","name","mime"} / {"kind","token","name","size"}, keys in that order.
  [[nodiscard]] std::string to_json_text() const;
};

// Classifies the picked file and stages it alone in the media runtime, where
// the video import finds it too: a video of any size, or any other file of at
// most kAttachmentMaxBytes (by its length on disk, without reading it).
// Errors: "Could not read the file: …", kAttachmentTooLarge.
[[nodiscard]] std::expected<PickedAttachment, std::string> stage_attachment(MediaState& media,
                                                                            const std::filesystem::path& path);

// Opens the picker for one file of any type; answers the PickedAttachment
// (kind "none" when cancelled) or the staging's error text.
[[nodiscard]] Task<shell::IpcAnswer> media_pick_attachment(Call call, Args args);

// The bytes of the first file staged under "token", as the binary reply; the
// token is spent whatever happens. Errors: kAttachmentGone, "Could not read
// the attachment: …", kAttachmentTooLarge (the file grew since it was picked).
[[nodiscard]] Task<shell::IpcAnswer> media_take_file(Call call, Args args);

}  // namespace quorin::desktop::commands
