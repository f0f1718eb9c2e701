#include "desktop/self_test/video_notes_check.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/media_id.hpp"
#include "core/posix_file.hpp"
#include "core/state.hpp"
#include "desktop/media/media_commands.hpp"
#include "desktop/self_test/sample_video.hpp"
#include "desktop/self_test/saved_notebook.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop::self_test {
namespace {

using Failure = std::optional<std::string>;

constexpr std::string_view kSampleName = "Sample clip.mp4";
constexpr std::string_view kExportName = "exported-video";
// A file larger than any media file of the sample clip is not what the check wrote.
constexpr std::size_t kMaxReadBytes = 64ull * 1024 * 1024;

// ---- the page scripts ------------------------------------------------------

// Helpers every script starts with: waiting for a state of the page by
// polling, the list rows, and a key press delivered to one element.
constexpr std::string_view kPrelude = R"js(
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const poll = async (test, limit, step) => {
  const end = Date.now() + limit;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) return null;
    await sleep(step);
  }
};
const rows = () => Array.from(document.querySelectorAll("[data-notes] > button[data-index]"));
const press = (element, key, code) => {
  element.dispatchEvent(new KeyboardEvent("keydown", { key, code, bubbles: true, cancelable: true }));
};
const region = () => document.querySelector("[data-video-note]");
const article = () => document.querySelector("article");
const statusText = () => {
  const status = document.querySelector("[data-status]");
  return status ? status.textContent : "";
};
const click = (selector) => {
  const element = document.querySelector(selector);
  if (!element) throw new Error("Missing " + selector);
  element.click();
};
const loaded = async (video, limit, notLoaded, errorPrefix) => {
  const ready = await poll(() => video.error || video.readyState >= 2, limit, 50);
  if (video.error) throw new Error(errorPrefix + video.error.code);
  if (!ready) throw new Error(notLoaded);
};
)js";

// Step 4: a video reference stored in a note body stays a reference.
constexpr std::string_view kLegacyScript = R"js(
const MEDIA = "0123456789abcdef0123456789abcdef";
const OUTSIDE = "https://example.com/old.mp4";
const legacy = {
  id: "legacy-inline-video",
  title: "Legacy inline video",
  body: '<p>Clip</p><video data-media="' + MEDIA + '" data-name="Old.mp4" src="' + OUTSIDE + '"><source src="' +
    OUTSIDE + '"></video>',
  created: 5000,
  updated: 5000,
};
const pending = typeof window.notebookPendingEdits === "function" ? window.notebookPendingEdits() : null;
const current = pending && Array.isArray(pending.notes) ? pending.notes : [];
if (!window.notebookApplySyncedNotes(current.concat([legacy]))) throw new Error("Synced notes were not applied");
const row = await poll(() => rows().find((r) => {
  const title = r.querySelector(".note-row-title");
  return title && title.textContent === legacy.title;
}), 5000, 50);
if (!row) throw new Error("Legacy inline video row missing");
row.click();
const shown = await poll(() => article().querySelector("video[data-media]"), 5000, 50);
const video = article().querySelector("video[data-media]");
if (!shown || !video || video.querySelector("source") || !(video.getAttribute("src") || "").endsWith(MEDIA) ||
    !region().hidden) {
  throw new Error("Legacy inline video still hydrates: " + article().innerHTML);
}
click("[data-edit]");
await poll(() => article().isContentEditable, 5000, 50);
const stored = article().querySelector("video");
const html = article().innerHTML;
if (!stored || stored.hasAttribute("src") || stored.hasAttribute("controls") || stored.hasAttribute("tabindex") ||
    stored.getAttribute("data-media") !== MEDIA) {
  throw new Error("Edit mode restores stored video reference: " + html);
}
click("[data-done]");
return true;
)js";

// Step 5: the staged sample becomes a note that opens with its player.
std::string creation_script(std::uint64_t token) {
  return std::string(kPrelude) + "await window.notebookCreateVideoNotes(" + std::to_string(token) + ", " +
         nlohmann::json::array({kSampleName}).dump() + R"js();
const player = await poll(() => {
  const section = region();
  return section && !section.hidden && section.querySelector("video");
}, 15000, 100);
if (!player) throw new Error("New video note opens with its player: " + statusText());
return player.getAttribute("data-media");
)js";
}

// Step 7: the row, the preview setting, the player, its keys, the Videos
// filter, editing the description, and drawing a frame served by the media
// URL scheme into a canvas that the page may read.
std::string poster_script(const std::string& media_id) {
  return std::string(kPrelude) + "const ID = " + nlohmann::json(media_id).dump() + ";" + R"js(
const videoRow = () => {
  const thumb = document.querySelector("[data-notes] .note-row-video");
  return thumb ? thumb.closest("button[data-index]") : null;
};
await poll(() => videoRow() && videoRow().textContent.includes("0:02"), 15000, 100);
let row = videoRow();
if (!row || !row.textContent.includes("0:02") || row.querySelector(".note-row-video img")) {
  throw new Error("Video note row shows duration without a preview by default: " + (row ? row.outerHTML : ""));
}
window.notebookMediaEvent({ kind: "prefs", showVideoPreviews: true });
if (!await poll(() => document.querySelector(".note-row-video img"), 5000, 50)) {
  throw new Error("Preview setting shows poster thumbnails");
}
window.notebookMediaEvent({ kind: "prefs", showVideoPreviews: false });
if (!await poll(() => !document.querySelector(".note-row-video img"), 5000, 50)) {
  throw new Error("Turning previews off hides thumbnails");
}

videoRow().click();
const player = await poll(() => {
  const section = region();
  return section && !section.hidden && section.querySelector("video");
}, 5000, 50);
const play = document.querySelector("[data-video-play]");
if (!player || !(player.getAttribute("src") || "").endsWith(ID) || player.controls || !play ||
    !play.querySelector("kbd") || player.tabIndex !== 0 || !String(player.poster).startsWith("data:image/jpeg") ||
    article().querySelector("video")) {
  throw new Error("Video note shows its player above the description");
}

player.preload = "auto";
player.load();
await loaded(player, 15000, "Video did not load: ready state " + player.readyState, "Video error ");
if (Math.abs(player.duration - 2) > 0.3 || player.videoWidth !== 96) {
  throw new Error("Video metadata " + player.duration + " " + player.videoWidth);
}

player.focus();
press(player, "ArrowRight", "ArrowRight");
if (!await poll(() => player.currentTime >= 1.5, 3000, 50)) {
  throw new Error("ArrowRight seeks forward: " + player.currentTime);
}

player.muted = true;
player.currentTime = 0;
row = videoRow();
row.focus();
press(row, " ", "Space");
if (!await poll(() => !player.paused, 5000, 50)) throw new Error("Space on a video note row plays the video");
press(row, " ", "Space");
if (!await poll(() => player.paused, 5000, 50)) throw new Error("Space on a video note row pauses the video");

const filter = document.querySelector('[data-tag-counts] button[data-tag="is:video"]');
if (!filter || !filter.lastElementChild || filter.lastElementChild.textContent.trim() !== "1") {
  throw new Error("Videos filter button with count");
}
filter.click();
if (!await poll(() => rows().length === 1 && rows()[0].querySelector(".note-row-video"), 5000, 50)) {
  throw new Error("Videos filter shows only video notes");
}
filter.click();
if (!await poll(() => rows().length >= 2, 5000, 50)) throw new Error("Clearing the Videos filter shows all notes");

videoRow().click();
await poll(() => region() && !region().hidden, 5000, 50);
click("[data-edit]");
await poll(() => article().isContentEditable, 5000, 50);
if (!region() || region().hidden || !region().querySelector("video")) {
  throw new Error("Player stays visible while editing the description");
}
article().innerHTML = "<p>Edited description #travel</p>";
article().dispatchEvent(new Event("input", { bubbles: true }));
click("[data-done]");

const probe = document.createElement("video");
probe.muted = true;
probe.crossOrigin = "anonymous";
probe.preload = "auto";
probe.src = window.notebookMedia.url(ID);
probe.load();
await loaded(probe, 15000, "Video did not load: poster frame", "Video error ");
const canvas = document.createElement("canvas");
canvas.width = 32;
canvas.height = 24;
canvas.getContext("2d").drawImage(probe, 0, 0, 32, 24);
let poster = false;
try {
  poster = canvas.toDataURL("image/jpeg").startsWith("data:image/jpeg");
} catch {
  poster = false;
}
return { poster };
)js";
}

// Step 17: the evicted video plays from the bucket.
constexpr std::string_view kStreamingScript = R"js(
const thumb = document.querySelector("[data-notes] .note-row-video");
const row = thumb ? thumb.closest("button[data-index]") : null;
if (!row) throw new Error("Streamed video did not load");
row.click();
const player = await poll(() => {
  const section = region();
  return section && !section.hidden && section.querySelector("video");
}, 5000, 50);
if (!player) throw new Error("Streamed video did not load");
player.preload = "auto";
player.load();
await loaded(player, 15000, "Streamed video did not load", "Streamed video error ");
return Math.abs(player.duration - 2) <= 0.3;
)js";

// Step 20: recording a note with the scripted recorder, and discarding one.
constexpr std::string_view kRecorderScript = R"js(
const until = async (test, label, limit = 10000) => {
  const value = await poll(test, limit, 50);
  if (value) return value;
  const line = document.querySelector("[data-record-status]");
  throw new Error(label + ": " + (line ? line.textContent : ""));
};
const button = document.querySelector("[data-record-video]");
await until(() => button && !button.hidden && button.getClientRects().length > 0, "Record button is visible");
const before = rows().length;
const dialog = document.querySelector("[data-record]");
const toggle = dialog.querySelector("[data-record-toggle]");
const preview = dialog.querySelector("[data-record-preview]");
window.notebookOpenRecorder();
await until(() => dialog.open && document.activeElement === toggle, "Recorder opens with preview and focuses Record");
await until(() => (preview.getAttribute("src") || "").startsWith("data:image/jpeg"), "Recorder shows a preview frame");
press(dialog, " ", "Space");
await until(() => dialog.classList.contains("recording"), "Space starts recording");
press(dialog, " ", "Space");
await until(() => !dialog.open, "Space stops and saves the recording");
await until(() => rows().length === before + 1, "Recording creates a video note");
const player = await until(() => {
  const section = region();
  const caption = section && section.querySelector("small");
  return section && !section.hidden && caption && caption.textContent.startsWith("Recording ") &&
    section.querySelector("video");
}, "Recorded video note opens with its player");
player.preload = "auto";
player.load();
await until(() => player.readyState >= 2, "Recorded video plays");

window.notebookOpenRecorder();
await until(() => dialog.open && !toggle.disabled, "Recorder reopens");
press(dialog, " ", "Space");
await until(() => dialog.classList.contains("recording"), "Second recording starts");
dialog.dispatchEvent(new Event("cancel", { cancelable: true }));
await until(() => !dialog.open, "Esc discards the recording");
await sleep(300);
await until(() => rows().length === before + 1, "Discarded recording creates no note", 0);
return true;
)js";

std::string with_prelude(std::string_view script) {
  return std::string(kPrelude) + std::string(script);
}

// ---- the back end's side ---------------------------------------------------

std::expected<core::Bytes, std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = core::open_for_reading(path);
  if (!file) return std::unexpected(file.error().message());
  auto length = core::file_length(file->get());
  if (!length) return std::unexpected(length.error().message());
  auto bytes = core::read_up_to(file->get(), kMaxReadBytes, static_cast<std::size_t>(*length));
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::move(*bytes);
}

bool contains(std::span<const std::uint8_t> haystack, std::span<const std::uint8_t> needle) {
  return !needle.empty() &&
         std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string statuses_text(const std::vector<MediaStatus>& statuses) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const MediaStatus& status : statuses) list.push_back(commands::media_status_json(status));
  return list.dump();
}

// The state of the one video asked about, or "" when none was answered.
std::string state_of(const std::vector<MediaStatus>& statuses) {
  return statuses.empty() ? "" : statuses.front().state;
}

// A saved video note: its body edited, its video object naming the id.
Failure check_saved_video_note(const core::NotebookState& notebook, const std::string& media_id) {
  auto note = std::find_if(notebook.notes.begin(), notebook.notes.end(),
                           [](const core::Note& n) { return n.video.has_value() && n.video->is_object(); });
  if (note == notebook.notes.end()) return "Video note was not saved";
  const nlohmann::json& video = *note->video;
  const bool kept = note->body.find("Edited description") != std::string::npos && video.contains("id") &&
                    video["id"] == media_id && video.contains("type") && video["type"] == "video/mp4" &&
                    video.contains("poster");
  if (!kept) return "Video note saved without its video: " + core::to_json_value(*note).dump();
  return std::nullopt;
}

// The remote object key under the mock endpoint's prefix.
std::string remote_media_key(const core::Uuid& vault_id, const std::string& media_id) {
  return "notes-root/quorin-v1/" + vault_id.lower() + "/media/" + media_id + ".quorinmedia";
}

}  // namespace

Task<std::optional<std::string>> check_video_notes(VideoNotesCheckServices services) {
  const std::shared_ptr<AppController> controller = services.controller;
  // 1.
  const std::optional<core::NotebookVault> vault = controller->current_vault();
  if (!vault) co_return "Missing current vault for video check";
  // 2.
  services.s3_bucket->delay_ms = 0;
  services.s3_bucket->conditional_put_unsupported = false;
  if (auto off = controller->set_sync_state_for_self_test(std::nullopt); !off) co_return off.error();
  // 3.
  const std::filesystem::path sample_path = services.data_dir / kSampleName;
  if (auto written = platform::write_atomic(sample_path, sample_video(), false); !written) {
    co_return written.error().message();
  }
  // 4.
  const std::string legacy_script = with_prelude(kLegacyScript);
  auto legacy = co_await services.eval_js(legacy_script);
  if (!legacy) co_return legacy.error();
  if (*legacy != true) co_return "Legacy inline video check failed.";
  // 5.
  const std::uint64_t token = controller->media_runtime().stage_paths({sample_path});
  const std::string create_script = creation_script(token);
  auto created = co_await services.eval_js(create_script);
  if (!created) co_return created.error();
  if (!created->is_string()) co_return "Video note creation failed: " + created->dump();
  const std::string media_id = created->get<std::string>();
  // 6.
  const std::filesystem::path local_file =
      services.data_dir / "media" / vault->id.lower() / (media_id + ".quorinmedia");
  auto local_bytes = read_whole_file(local_file);
  if (!local_bytes) co_return "Encrypted video missing: " + local_bytes.error();
  if (contains(*local_bytes, sample_video_marker())) co_return "Video plaintext found in the local media store.";
  // 7.
  const std::string player_script = poster_script(media_id);
  auto poster = co_await services.eval_js(player_script);
  if (!poster) co_return poster.error();
  if (!poster->is_object() || !poster->contains("poster") || (*poster)["poster"] != true) {
    co_return "Video poster capture failed: " + poster->dump();
  }
  // 8.
  const bool saved = co_await controller->wait_for_saves(false);
  if (!saved) co_return "Video note saves did not finish.";
  const std::optional<core::VaultKey> key = controller->current_vault_key();
  if (!key) co_return "Missing vault key during video check.";
  auto notebook = read_saved_notebook(controller->paths().vault_path(), *key);
  if (!notebook) co_return notebook.error();
  // 9.
  if (auto failed = check_saved_video_note(*notebook, media_id)) co_return failed;
  // 10.
  const std::vector<std::string> ids = {media_id};
  const std::vector<MediaStatus> before_upload = controller->media_status(ids);
  if (state_of(before_upload) != "local") co_return "Expected local video status: " + statuses_text(before_upload);
  // 11.
  if (auto stored = services.s3_secrets->save_secret(vault->id, core::s3::SelfTestS3Transport::kSecretAccessKey);
      !stored) {
    co_return stored.error().message();
  }
  core::sync::VaultSyncSettings settings{vault->id, core::s3::SelfTestS3Transport::s3_config(), std::nullopt};
  if (auto on = controller->set_sync_state_for_self_test(std::move(settings)); !on) co_return on.error();
  // 12.
  auto upload_job = [controller] { return controller->upload_media_now_for_self_test(); };
  auto uploading = run_blocking(controller->runtime().blocking(), std::move(upload_job));
  auto uploaded = co_await std::move(uploading);
  if (!uploaded) co_return uploaded.error();
  if (!*uploaded) co_return uploaded->error();
  // 13. and 14.
  const std::string remote_key = remote_media_key(vault->id, media_id);
  std::optional<core::Bytes> remote;
  {
    std::lock_guard lock(services.s3_bucket->objects_mutex);
    auto object = services.s3_bucket->objects.find(remote_key);
    if (object != services.s3_bucket->objects.end()) remote = object->second;
  }
  if (!remote) co_return "Missing uploaded video object " + remote_key;
  if (!same_bytes(*remote, *local_bytes)) co_return "Uploaded video differs from the local encrypted object.";
  // 15.
  auto evicted = controller->evict_media_for_self_test();
  if (!evicted) co_return evicted.error();
  if (*evicted != 1) co_return "Expected the uploaded video to be evicted.";
  // 16.
  const std::vector<MediaStatus> after_eviction = controller->media_status(ids);
  if (state_of(after_eviction) != "remote") co_return "Expected remote video status: " + statuses_text(after_eviction);
  // 17.
  const std::string streaming_script = with_prelude(kStreamingScript);
  auto streamed = co_await services.eval_js(streaming_script);
  if (!streamed) co_return streamed.error();
  if (*streamed != true) co_return "Streamed video has unexpected metadata.";
  // 18.
  const auto parsed_id = core::MediaId::parse(media_id);
  if (!parsed_id) co_return "bad id";
  const std::filesystem::path export_target = services.data_dir / kExportName;
  auto export_job = [controller, id = *parsed_id, export_target] {
    return controller->export_media(id, export_target);
  };
  auto exporting = run_blocking(controller->runtime().blocking(), std::move(export_job));
  auto exported = co_await std::move(exporting);
  if (!exported) co_return exported.error();
  if (!*exported) co_return exported->error();
  auto exported_bytes = read_whole_file(export_target);
  if (!exported_bytes) co_return exported_bytes.error();
  if (!same_bytes(*exported_bytes, sample_video())) co_return "Exported video differs from the original.";
  // 19.
  if (auto off = controller->set_sync_state_for_self_test(std::nullopt); !off) co_return off.error();
  // 20.
  const std::string recorder_script = with_prelude(kRecorderScript);
  auto recorded = co_await services.eval_js(recorder_script);
  if (!recorded) co_return recorded.error();
  if (*recorded != true) co_return "Record video check failed.";
  // 21.
  co_return std::nullopt;
}

}  // namespace quorin::desktop::self_test
