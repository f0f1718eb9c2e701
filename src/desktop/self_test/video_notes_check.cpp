/*
 * Drives one video clip through the running application and compares what each stage leaves
 * behind, in a single coroutine that stops at the first mismatch and returns its text. Page
 * scripts act as the user, while the C++ side looks at the results directly: the media file on
 * disk, the saved notebook, the media status and the bucket's object map. The media id answered by
 * the creation script ties these together, as it names the local file, the remote object and the
 * video in the saved note. The steps cannot be reordered, since each relies on the state left by
 * the ones before it, such as upload before eviction and eviction before streaming.
 */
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
#include "desktop/media/media_runtime.hpp"
#include "desktop/self_test/sample_video.hpp"
#include "desktop/self_test/saved_notebook.hpp"
#include "desktop/self_test/self_test_scripts.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop::self_test {
namespace {

using Failure = std::optional<std::string>;

// Used twice, as the file name under the data folder and as the name handed to the creation
// script, so the two agree.
constexpr std::string_view kSampleName = "Sample clip.mp4";
constexpr std::string_view kExportName = "exported-video";
// A file larger than any media file of the sample clip is not what the check wrote.
constexpr std::size_t kMaxReadBytes = 64ull * 1024 * 1024;

// ---- the page scripts ------------------------------------------------------

std::string with_prelude(std::string_view script) {
  // Scripts are evaluated separately, so each one carries its own copy of the prelude in front.
  return std::string(scripts::video_prelude()) + std::string(script);
}

// Step 5: the staged sample becomes a note that opens with its player.
std::string creation_script(std::uint64_t token) {
  // The token goes in as a bare number literal, which JavaScript holds exactly up to 2^53. The
  // names go in as a JSON array, here ["Sample clip.mp4"], so quoting and escaping are left to the
  // JSON library.
  return with_prelude("const TOKEN = " + std::to_string(token) + ";\nconst FILE_NAMES = " +
                      nlohmann::json::array({kSampleName}).dump() + ";\n" + std::string(scripts::video_creation()));
}

// Step 7: the player of the video note `media_id`.
std::string poster_script(const std::string& media_id) {
  // Dumping the id as JSON yields a quoted, escaped string literal that the script can use as it
  // stands.
  return with_prelude("const ID = " + nlohmann::json(media_id).dump() + ";\n" + std::string(scripts::video_poster()));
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

// An empty needle counts as not found, whereas std::search alone would report a match at the start
// of any non-empty haystack.
bool contains(std::span<const std::uint8_t> haystack, std::span<const std::uint8_t> needle) {
  return !needle.empty() &&
         std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The four-iterator form of std::equal also compares lengths, so a truncated file or one with
// extra bytes at the end does not match.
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
  // The empty string equals neither "local" nor "remote", so a missing answer fails both status
  // checks without a case of its own.
  return statuses.empty() ? "" : statuses.front().state;
}

// A saved video note: its body edited, its video object naming the id.
Failure check_saved_video_note(const core::NotebookState& notebook, const std::string& media_id) {
  // Only the first note with a video object is examined, so an earlier video note with another id
  // would make the check fail.
  auto note = std::find_if(notebook.notes.begin(), notebook.notes.end(),
                           [](const core::Note& n) { return n.video.has_value() && n.video->is_object(); });
  if (note == notebook.notes.end()) return "Video note was not saved";
  const nlohmann::json& video = *note->video;
  // Each contains() comes before its lookup because operator[] on a const JSON object must not be
  // given a missing key.
  const bool kept = note->body.find("Edited description") != std::string::npos && video.contains("id") &&
                    video["id"] == media_id && video.contains("type") && video["type"] == "video/mp4" &&
                    video.contains("poster");
  if (!kept) return "Video note saved without its video: " + core::to_json_value(*note).dump();
  return std::nullopt;
}

// The remote object key under the mock endpoint's prefix.
std::string remote_media_key(const core::Uuid& vault_id, const std::string& media_id) {
  // For media id "m1" the key ends in "/media/m1.quorinmedia", the same file name the local store
  // uses in step 6.
  return "notes-root/quorin-v1/" + vault_id.lower() + "/media/" + media_id + ".quorinmedia";
}

}  // namespace

// The services are taken by value so that they live in the coroutine's frame across every
// suspension.
Task<std::optional<std::string>> check_video_notes(VideoNotesCheckServices services) {
  const std::shared_ptr<AppController> controller = services.controller;
  // 1.
  const std::optional<core::NotebookVault> vault = controller->current_vault();
  if (!vault) co_return "Missing current vault for video check";
  // 2.
  services.s3_bucket->delay_ms = 0;
  services.s3_bucket->conditional_put_unsupported = false;
  // Without sync settings the new video stays on this machine, which step 10 depends on when it
  // expects "local".
  if (auto off = sync_driver(*controller).set_sync_state_for_self_test(std::nullopt); !off) co_return off.error();
  // 3.
  const std::filesystem::path sample_path = services.data_dir / kSampleName;
  if (auto written = platform::write_atomic(sample_path, sample_video(), false); !written) {
    co_return written.error().message();
  }
  // 4.
  const std::string legacy_script = with_prelude(scripts::video_legacy());
  // The evaluator takes its script by reference, so the text sits in a named local that outlives
  // the await.
  auto legacy = co_await services.eval_js(legacy_script);
  if (!legacy) co_return legacy.error();
  // A JSON value equals true only if it is the boolean true, so null, 1 or "true" fails here as
  // well.
  if (*legacy != true) co_return "Legacy inline video check failed.";
  // 5.
  const std::uint64_t token = media_runtime(*controller).state().stage_paths({sample_path});
  const std::string create_script = creation_script(token);
  auto created = co_await services.eval_js(create_script);
  if (!created) co_return created.error();
  // Success is a string holding the new media id. Any other answer is put into the failure text as
  // JSON.
  if (!created->is_string()) co_return "Video note creation failed: " + created->dump();
  const std::string media_id = created->get<std::string>();
  // 6.
  const std::filesystem::path local_file =
      services.data_dir / "media" / vault->id.lower() / (media_id + ".quorinmedia");
  // These encrypted bytes are kept in memory as the reference for the uploaded object in step 14.
  auto local_bytes = read_whole_file(local_file);
  if (!local_bytes) co_return "Encrypted video missing: " + local_bytes.error();
  // Searching for a marker finds the clip even where other data surrounds it, which comparing
  // whole files would miss.
  if (contains(*local_bytes, sample_video_marker())) co_return "Video plaintext found in the local media store.";
  // 7.
  const std::string player_script = poster_script(media_id);
  auto poster = co_await services.eval_js(player_script);
  if (!poster) co_return poster.error();
  // The type and key are tested first because operator[] throws on most non-objects and, on a
  // non-const object, would insert a missing key and so alter the answer shown in the failure
  // text.
  if (!poster->is_object() || !poster->contains("poster") || (*poster)["poster"] != true) {
    co_return "Video poster capture failed: " + poster->dump();
  }
  // 8.
  const bool saved = co_await controller->wait_for_saves(false);
  // The next lines read the vault file from disk, so pending saves have to finish first or an
  // older notebook would be examined.
  if (!saved) co_return "Video note saves did not finish.";
  const std::optional<core::VaultKey> key = controller->current_vault_key();
  if (!key) co_return "Missing vault key during video check.";
  auto notebook = read_saved_notebook(controller->paths().vault_path(), *key);
  if (!notebook) co_return notebook.error();
  // 9.
  if (auto failed = check_saved_video_note(*notebook, media_id)) co_return failed;
  // 10.
  const std::vector<std::string> ids = {media_id};
  const std::vector<MediaStatus> before_upload = media_runtime(*controller).media_status(ids);
  if (state_of(before_upload) != "local") co_return "Expected local video status: " + statuses_text(before_upload);
  // 11.
  if (auto stored = services.s3_secrets->save_secret(vault->id, core::s3::SelfTestS3Transport::kSecretAccessKey);
      !stored) {
    co_return stored.error().message();
  }
  // The secret is already stored under this vault's id when the settings turn sync on, so sync can
  // find it from the start.
  core::sync::VaultSyncSettings settings{vault->id, core::s3::SelfTestS3Transport::s3_config(), std::nullopt};
  if (auto on = sync_driver(*controller).set_sync_state_for_self_test(std::move(settings)); !on) co_return on.error();
  // 12.
  auto upload_job = [controller] { return media_runtime(*controller).upload_media_now_for_self_test(); };
  // The job holds its own reference to the controller. Its answer is nested: the outer result
  // tells whether the job ran, the inner one whether the upload worked, and both are checked.
  auto uploading = run_blocking(controller->runtime().blocking(), std::move(upload_job));
  auto uploaded = co_await std::move(uploading);
  if (!uploaded) co_return uploaded.error();
  if (!*uploaded) co_return uploaded->error();
  // 13. and 14.
  const std::string remote_key = remote_media_key(vault->id, media_id);
  std::optional<core::Bytes> remote;
  {
    // The object is copied out under the lock, which ends with this block, so the map is not held
    // during the comparison or any later await.
    std::lock_guard lock(services.s3_bucket->objects_mutex);
    auto object = services.s3_bucket->objects.find(remote_key);
    if (object != services.s3_bucket->objects.end()) remote = object->second;
  }
  if (!remote) co_return "Missing uploaded video object " + remote_key;
  if (!same_bytes(*remote, *local_bytes)) co_return "Uploaded video differs from the local encrypted object.";
  // 15.
  auto evicted = media_runtime(*controller).evict_media_for_self_test();
  if (!evicted) co_return evicted.error();
  // The count must be exactly one: zero means the upload did not make the video evictable, and
  // more means other media was dropped too.
  if (*evicted != 1) co_return "Expected the uploaded video to be evicted.";
  // 16.
  const std::vector<MediaStatus> after_eviction = media_runtime(*controller).media_status(ids);
  if (state_of(after_eviction) != "remote") co_return "Expected remote video status: " + statuses_text(after_eviction);
  // 17.
  const std::string streaming_script = with_prelude(scripts::video_streaming());
  // Eviction has just removed the local copy, so playback now depends on the bucket.
  auto streamed = co_await services.eval_js(streaming_script);
  if (!streamed) co_return streamed.error();
  if (*streamed != true) co_return "Streamed video has unexpected metadata.";
  // 18.
  const auto parsed_id = core::MediaId::parse(media_id);
  if (!parsed_id) co_return "bad id";
  const std::filesystem::path export_target = services.data_dir / kExportName;
  // The target path is copied into the job because it is needed again below to read the result.
  // Sync stays on until step 19, as the bucket may hold the only copy.
  auto export_job = [controller, id = *parsed_id, export_target] {
    return media_runtime(*controller).export_media(id, export_target);
  };
  auto exporting = run_blocking(controller->runtime().blocking(), std::move(export_job));
  auto exported = co_await std::move(exporting);
  if (!exported) co_return exported.error();
  if (!*exported) co_return exported->error();
  auto exported_bytes = read_whole_file(export_target);
  if (!exported_bytes) co_return exported_bytes.error();
  // This comparison is against the plain sample, not the encrypted bytes, so it covers the whole
  // round trip through encryption, upload and decryption.
  if (!same_bytes(*exported_bytes, sample_video())) co_return "Exported video differs from the original.";
  // 19.
  if (auto off = sync_driver(*controller).set_sync_state_for_self_test(std::nullopt); !off) co_return off.error();
  // 20.
  const std::string recorder_script = with_prelude(scripts::video_recorder());
  // The recording runs with sync already removed, so it does not rely on the bucket.
  auto recorded = co_await services.eval_js(recorder_script);
  if (!recorded) co_return recorded.error();
  if (*recorded != true) co_return "Record video check failed.";
  // 21.
  co_return std::nullopt;
}

}  // namespace quorin::desktop::self_test
