// Writing an export copy of the open vault to a file the user chose, and
// checking an attachment the editor wants to save to disk.
#include <map>
#include <system_error>

#include "core/text.hpp"
#include "core/vault_file.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/pages/page_urls.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kOwnFileRefused =
    "Choose a different location. The export cannot replace QuorinNote’s own vault files.";
constexpr std::string_view kDefaultAttachmentName = "attachment";
constexpr std::string_view kUnnamedVideo = "Video";
// The videos an export names one by one; the rest are counted.
constexpr std::size_t kVideosNamed = 5;

// Where a video is, for its state as media_status reports it.
std::string_view video_place(std::string_view state, bool syncing_videos) {
  if (state == "local") return syncing_videos ? "on this device and in the S3 / R2 bucket" : "on this device only";
  if (state == "uploading") return "on this device, still being uploaded to the S3 / R2 bucket";
  if (state == "remote") return "in the S3 / R2 bucket";
  if (state == "waiting") return "on another device, not yet in the S3 / R2 bucket";
  return "not on this device";
}

// "“Trip.mp4” in “Holiday”: on this device only; …", the first few named.
std::string videos_list(const std::vector<VideoOutsideExport>& videos) {
  std::string text;
  for (std::size_t i = 0; i < videos.size() && i < kVideosNamed; ++i) {
    if (i > 0) text += "; ";
    text += "\u201C" + videos[i].video_name + "\u201D";
    if (!videos[i].note_title.empty()) text += " in \u201C" + videos[i].note_title + "\u201D";
    text += ": " + videos[i].place;
  }
  if (videos.size() > kVideosNamed) text += "; and " + std::to_string(videos.size() - kVideosNamed) + " more";
  return text;
}

std::string count_of_videos(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " video" : " videos");
}

// The path with every folder and link that exists resolved; as given when
// nothing can be resolved.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical;
}

// Whether `target` names `own`: the same path once links are resolved, or
// the same file under another name (a hard link).
bool names_same_file(const std::filesystem::path& target, const std::filesystem::path& own) {
  if (resolved(target) == resolved(own)) return true;
  std::error_code error;
  return std::filesystem::equivalent(target, own, error) && !error;
}

}  // namespace

std::string export_videos_notice(const std::vector<VideoOutsideExport>& videos) {
  return "The export will hold your notes, but not the " + count_of_videos(videos.size()) +
         " of your video notes. They stay where they are: " + videos_list(videos) +
         ". Keep them there, or keep a copy of each with Save Video\u2026 in its note.";
}

std::string exported_without_videos_status(const std::vector<VideoOutsideExport>& videos) {
  return "Vault exported without its " + count_of_videos(videos.size()) +
         ", which stay where they are: " + videos_list(videos) + ".";
}

std::expected<void, std::string> AppController::export_vault_to_path(const std::filesystem::path& target) {
  // 1. and 2. The program's own files, in this order.
  for (const auto& own : {paths_.vault_path(), paths_.decoy_vault_path(), paths_.unlock_config_path(),
                          paths_.previous_vault_path(), paths_.restoring_staging_path()}) {
    if (names_same_file(target, own)) return std::unexpected(std::string(kOwnFileRefused));
  }
  // 3.
  std::optional<core::NotebookVault> vault;
  std::optional<core::VaultKey> key;  // wiped on every way out
  {
    auto session = session_.lock();
    if (session->role() == core::VaultRole::Decoy) return std::unexpected(std::string("Export is unavailable."));
    if (!session->vault()) return std::unexpected(std::string("No vault is currently unlocked."));
    vault = *session->vault();
    key = session->vault_key();
  }
  // 4. to 6.
  auto exported = core::exported_vault(std::move(*vault), key ? &*key : nullptr);
  if (!exported) return std::unexpected("Export failed: " + exported.error().message());
  auto written =
      store_.write_document(target, *exported, {.encode = "Export encoding failed: ", .write = "Export failed: "});
  if (!written) return std::unexpected(std::move(written.error().message));
  return {};
}

std::vector<VideoOutsideExport> AppController::videos_outside_export() {
  const std::optional<UnlockedVaultCopy> open = session_.lock()->unlocked_vault();
  if (!open || open->role == core::VaultRole::Decoy) return {};
  auto notebook = VaultStore::decode(open->vault, open->key, open->vault.id);
  if (!notebook) return {};
  std::vector<VideoOutsideExport> videos;
  std::vector<std::string> ids;
  for (const auto& note : notebook->notes) {
    if (!note.video || !note.video->is_object()) continue;
    const auto id = note.video->find("id");
    if (id == note.video->end() || !id->is_string()) continue;
    std::string name = note.video->value("name", std::string());
    videos.push_back({note.title, name.empty() ? std::string(kUnnamedVideo) : std::move(name), {}});
    ids.push_back(id->get<std::string>());
  }
  if (videos.empty()) return videos;
  // Where each video is, as the video notes themselves show it.
  std::map<std::string, std::string> states;
  for (auto& status : media_->media_status(ids)) states.emplace(status.id, std::move(status.state));
  const bool syncing_videos = media_->media_backend(open->vault.id) != nullptr;
  for (std::size_t i = 0; i < videos.size(); ++i) {
    const auto state = states.find(ids[i]);
    videos[i].place =
        std::string(video_place(state == states.end() ? std::string_view() : state->second, syncing_videos));
  }
  return videos;
}

std::expected<AttachmentToSave, std::string> AppController::validate_and_decode_attachment(std::string_view file_name,
                                                                                           std::string_view data_url) {
  if (window_.closing()) return std::unexpected(std::string("Window is closing."));
  auto bytes = pages::decode_attachment_data_url(data_url);
  if (!bytes) return std::unexpected(std::string("Could not read attachment"));
  // Only the last component is offered: a name from the page never chooses a folder.
  std::string name = std::filesystem::path(file_name).filename().string();
  if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) {
    name = std::string(kDefaultAttachmentName);
  }
  return AttachmentToSave{std::move(name), std::move(*bytes)};
}

}  // namespace quorin::desktop
