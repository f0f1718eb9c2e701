#include "desktop/media/attachment_commands.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "core/posix_file.hpp"
#include "core/text.hpp"
#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/media/media_runtime.hpp"
#include "desktop/media/video_mime.hpp"
#include "desktop/runtime/one_shot.hpp"

namespace quorin::desktop::commands {
namespace {

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};
constexpr ExtensionType kAttachmentTypes[] = {
    {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
    {"webp", "image/webp"},     {"avif", "image/avif"}, {"bmp", "image/bmp"}, {"svg", "image/svg+xml"},
    {"pdf", "application/pdf"}, {"txt", "text/plain"},
};
constexpr std::string_view kOtherType = "application/octet-stream";
constexpr std::string_view kUnnamed = "Attachment";
constexpr std::string_view kPathUnresolved = "Could not resolve selected file path: ";

// The system's text of a file error, without the error number.
std::string io_text(const core::CoreError& error) {
  return error.io_code() ? error.io_code().message() : error.message();
}

// The file's name as the page shows it; never a folder, never invalid text.
std::string display_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty()) return std::string(kUnnamed);
  return core::to_utf8_lossy(name);
}

// Reads at most kAttachmentMaxBytes + 1 bytes: a file that grew past the
// limit after it was picked is refused without being read whole. Only a
// regular file is opened, without waiting, so a pipe or a device put in its
// place since cannot hold the job.
std::expected<core::Bytes, std::string> read_attachment(const std::filesystem::path& path) {
  auto file = core::open_regular_file(path);
  if (!file) return std::unexpected("Could not read the attachment: " + io_text(file.error()));
  auto bytes = core::read_up_to(file->get(), kAttachmentMaxBytes + 1, 0);
  if (!bytes) return std::unexpected("Could not read the attachment: " + io_text(bytes.error()));
  if (bytes->size() > kAttachmentMaxBytes) return std::unexpected(std::string(kAttachmentTooLarge));
  return std::move(*bytes);
}

}  // namespace

std::string_view attachment_type_for(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (extension.size() < 2 || !core::is_valid_utf8(extension)) return kOtherType;
  const std::string lower = core::ascii_lower(std::string_view(extension).substr(1));
  for (const auto& entry : kAttachmentTypes) {
    if (entry.extension == lower) return entry.type;
  }
  return kOtherType;
}

std::string PickedAttachment::to_json_text() const {
  nlohmann::ordered_json json;
  switch (kind) {
    case Kind::None: json["kind"] = "none"; break;
    case Kind::File:
      json["kind"] = "file";
      json["token"] = token;
      json["name"] = name;
      json["mime"] = mime;
      break;
    case Kind::Video:
      json["kind"] = "video";
      json["token"] = token;
      json["name"] = name;
      json["size"] = size;
      break;
  }
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<PickedAttachment, std::string> stage_attachment(MediaState& media, const std::filesystem::path& path) {
  // 1. and 2.
  PickedAttachment picked;
  picked.name = display_name(path);
  // Only a regular file: a pipe or a device has no length and no end.
  auto file = core::open_regular_file(path);
  if (!file) return std::unexpected("Could not read the file: " + io_text(file.error()));
  auto measured = core::file_length(file->get());
  if (!measured) return std::unexpected("Could not read the file: " + io_text(measured.error()));
  const std::uint64_t length = *measured;
  // 3. and 4.
  const bool video = media_flows::video_mime_for(path).has_value();
  if (!video && length > kAttachmentMaxBytes) return std::unexpected(std::string(kAttachmentTooLarge));
  // 5. to 7.
  picked.token = media.stage_paths({path});
  if (video) {
    picked.kind = PickedAttachment::Kind::Video;
    picked.size = length;
  } else {
    picked.kind = PickedAttachment::Kind::File;
    picked.mime = std::string(attachment_type_for(path));
  }
  return picked;
}

Task<shell::IpcAnswer> media_pick_attachment(Call call, Args) {
  auto channel = make_one_shot<shell::PickedFile>();
  // No filter: any file may be attached.
  call.shell.pick_file_to_open(
      shell::FileFilter{},
      [sender = std::move(channel.first)](shell::PickedFile picked) mutable { sender.send(std::move(picked)); });
  auto picked = co_await channel.second.receive();
  // A picker that went away unanswered chose nothing, as a cancelled one.
  if (!picked || (*picked && !**picked)) co_return shell::IpcJsonText{PickedAttachment{}.to_json_text()};
  if (!*picked) co_return shell::IpcError{std::string(kPathUnresolved) + picked->error()};
  // Staged where the video import looks too: a picked video becomes a video note.
  auto staged = stage_attachment(media_runtime(*call.state->controller).state(), ***picked);
  if (!staged) co_return shell::IpcError{std::move(staged.error())};
  co_return shell::IpcJsonText{staged->to_json_text()};
}

Task<shell::IpcAnswer> media_take_file(Call call, Args args) {
  auto batch = media_runtime(*call.state->controller).state().take_staged(std::get<std::uint64_t>(args[0]));
  if (!batch || batch->empty()) co_return shell::IpcError{std::string(kAttachmentGone)};
  auto reading =
      run_blocking(call.runtime.blocking(), [path = std::move(batch->front())] { return read_attachment(path); });
  auto read = co_await std::move(reading);
  if (!read) co_return shell::IpcError{std::move(read.error())};
  if (!*read) co_return shell::IpcError{std::move(read->error())};
  co_return std::move(**read);
}

}  // namespace quorin::desktop::commands
