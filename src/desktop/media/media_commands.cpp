/*
 * Carries out the page's video commands: choosing, importing, tracking and exporting videos, and
 * driving the camera recorder. An import takes two calls: media_pick_video or
 * media_stage_clipboard stages paths in the MediaState and gives the page a token, which
 * media_ingest_staged later spends. Slow work goes through run_blocking, whose result has two
 * layers, the outer error being the job's and the inner one the operation's. Handlers that return
 * a Task can wait for a picker or a job; the others answer before they return.
 */
#include "desktop/media/media_commands.hpp"

#include "core/text.hpp"
#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/media/media_runtime.hpp"
#include "desktop/media/video_mime.hpp"
#include "desktop/runtime/one_shot.hpp"

namespace quorin::desktop::commands {
namespace media_commands {
namespace {

constexpr std::string_view kNotAVideo = "Choose an MP4, MOV, M4V, or WebM video.";
constexpr std::string_view kStagedGone = "The video is no longer available.";

shell::IpcAnswer json_text(const nlohmann::ordered_json& value) {
  return shell::IpcJsonText{value.dump()};
}

// The picker's answer: a path, nothing when cancelled, or the error text.
Task<std::expected<std::optional<std::filesystem::path>, std::string>> pick(Call& call, bool save,
                                                                            shell::FileFilter filter,
                                                                            std::string default_name) {
  // The one-shot channel turns the shell's callback into something a coroutine can await: the
  // callback sends the choice, and receive() below resumes with it.
  auto channel = make_one_shot<shell::PickedFile>();
  auto answer = [sender = std::move(channel.first)](shell::PickedFile picked) mutable {
    sender.send(std::move(picked));
  };
  if (save) {
    call.shell.pick_file_to_save(std::move(filter), std::move(default_name), std::move(answer));
  } else {
    call.shell.pick_file_to_open(std::move(filter), std::move(answer));
  }
  auto picked = co_await channel.second.receive();
  // Nothing was received because the sender went away unanswered; that counts as a cancelled
  // picker.
  if (!picked) co_return std::optional<std::filesystem::path>();
  if (!*picked) co_return std::unexpected("Could not resolve selected file path: " + picked->error());
  // `*picked` is the shell's answer and `**picked` its optional path, which is empty after a
  // cancel.
  co_return std::move(**picked);
}

// A staged batch as the page reads it: {"token","names"}, in that order.
shell::IpcAnswer staged_videos(std::uint64_t token, const std::vector<std::filesystem::path>& paths) {
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  for (const auto& path : paths) {
    // A path without a file name is staged but not listed, so "names" can be shorter than the
    // batch.
    if (path.has_filename()) names.push_back(core::to_utf8_lossy(path.filename().string()));
  }
  nlohmann::ordered_json out;
  out["token"] = token;
  out["names"] = std::move(names);
  return json_text(out);
}

// The name offered when a video is saved: its stored name's last component.
std::string export_name(const std::string& stored) {
  // A stored "trips/beach.mov" is offered as "beach.mov"; "trips/" has no last component and falls
  // back to "Video.mp4", as does text that is not valid UTF-8.
  const std::string name = std::filesystem::path(stored).filename().string();
  return name.empty() || !core::is_valid_utf8(name) ? std::string("Video.mp4") : name;
}

}  // namespace
}  // namespace media_commands

nlohmann::ordered_json media_info_json(const MediaInfo& info) {
  nlohmann::ordered_json out;
  out["id"] = info.id;
  out["name"] = info.name;
  out["mime"] = info.mime;
  out["size"] = info.size;
  return out;
}

nlohmann::ordered_json media_status_json(const MediaStatus& status) {
  nlohmann::ordered_json out;
  out["id"] = status.id;
  out["state"] = status.state;
  // "progress" and "damaged" appear just when they apply, so the page has to read a missing key as
  // no progress or no damage.
  if (status.progress) out["progress"] = *status.progress;
  if (status.damaged) out["damaged"] = true;
  return out;
}

Task<shell::IpcAnswer> media_pick_video(Call call, Args /*args*/) {
  using namespace media_commands;
  // pick() takes `call` by reference; that holds because `call` lives in this coroutine's frame,
  // which stays until the picking is done.
  auto picking = pick(call, false, shell::FileFilter{"Videos", {"mp4", "m4v", "mov", "webm"}}, {});
  auto picked = co_await std::move(picking);
  if (!picked) co_return shell::IpcError{std::move(picked.error())};
  // A cancelled picker answers null and stages nothing, which the page can tell from an error.
  if (!*picked) co_return nlohmann::json(nullptr);
  const std::filesystem::path path = std::move(**picked);
  // The path's type decides here, not the picker's filter, so a file chosen in spite of the filter
  // is refused before it is staged.
  if (!media_flows::video_mime_for(path)) co_return shell::IpcError{std::string(kNotAVideo)};
  const std::uint64_t token = media_runtime(*call.state->controller).state().stage_paths({path});
  co_return staged_videos(token, {path});
}

Task<shell::IpcAnswer> media_ingest_staged(Call call, Args args) {
  using namespace media_commands;
  auto controller = call.state->controller;
  const std::uint64_t token = std::get<std::uint64_t>(args[0]);
  // Taking the batch spends the token: a second call with the same one gets kStagedGone, even if
  // the first import failed.
  auto paths = media_runtime(*controller).state().take_staged(token);
  if (!paths) co_return shell::IpcError{std::string(kStagedGone)};
  auto job = run_blocking(call.runtime.blocking(), [controller, token, paths = std::move(*paths)] {
    // Registers this import with the MediaState so that media_cancel_ingest can reach it through
    // `cancel`, which each file of the batch shares. finish_ingest below must match it, which is
    // why a failing file breaks out of the loop rather than returning.
    auto [ingest, cancel] = media_runtime(*controller).state().new_ingest_token();
    std::expected<nlohmann::ordered_json, std::string> out = nlohmann::ordered_json::array();
    for (const auto& path : paths) {
      // A batch without videos therefore answers an empty list, not an error.
      if (!media_flows::video_mime_for(path)) continue;
      auto info = media_runtime(*controller).ingest_video_path(path, token, cancel);
      if (!info) {
        // The error replaces the list built so far: if the third of three files fails, the page
        // gets its error text and no info on the first two.
        out = std::unexpected(std::move(info.error()));
        break;
      }
      out->push_back(media_info_json(*info));
    }
    media_runtime(*controller).state().finish_ingest(ingest);
    return out;
  });
  auto done = co_await std::move(job);
  if (!done) co_return shell::IpcError{std::move(done.error())};
  if (!*done) co_return shell::IpcError{std::move(done->error())};
  co_return json_text(**done);
}

shell::IpcAnswer media_cancel_ingest(Call& call, Args& /*args*/) {
  // The command carries no token, so it cancels the running imports together, not one of them.
  media_runtime(*call.state->controller).state().cancel_ingests();
  return nlohmann::json(nullptr);
}

Task<shell::IpcAnswer> media_status(Call call, Args args) {
  using namespace media_commands;
  auto controller = call.state->controller;
  // The ids are copied into the job, which runs on the blocking pool while this coroutine is
  // suspended.
  auto job = run_blocking(call.runtime.blocking(), [controller, ids = std::get<std::vector<std::string>>(args[0])] {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& status : media_runtime(*controller).media_status(ids)) out.push_back(media_status_json(status));
    return out;
  });
  auto done = co_await std::move(job);
  if (!done) co_return shell::IpcError{std::move(done.error())};
  co_return json_text(*done);
}

shell::IpcAnswer media_stage_clipboard(Call& call, Args& /*args*/) {
  using namespace media_commands;
  // 1. The files on the clipboard, 2. its videos, in order.
  const std::vector<std::string> paths =
      call.state->clipboard ? call.state->clipboard->read_file_paths() : std::vector<std::string>();
  std::vector<std::filesystem::path> videos;
  for (const auto& path : paths) {
    // Other files on the clipboard are passed over silently; with no video left the answer is null
    // and no token is made.
    if (media_flows::video_mime_for(path)) videos.emplace_back(path);
  }
  // 3.
  if (videos.empty()) return null_answer();
  // 4. and 5.
  const std::uint64_t token = media_runtime(*call.state->controller).state().stage_paths(videos);
  return staged_videos(token, videos);
}

shell::IpcAnswer media_set_playing(Call& call, Args& args) {
  // An id that does not parse is ignored, and the page gets the same null answer as for a valid
  // one.
  if (auto id = core::MediaId::parse(std::get<std::string>(args[0]))) {
    media_runtime(*call.state->controller).state().set_playing(*id, std::get<bool>(args[1]));
  }
  return nlohmann::json(nullptr);
}

Task<shell::IpcAnswer> media_export(Call call, Args args) {
  using namespace media_commands;
  auto controller = call.state->controller;
  const auto id = core::MediaId::parse(std::get<std::string>(args[0]));
  if (!id) co_return shell::IpcError{"Invalid video."};
  // The metadata is read before the picker opens, as it supplies the suggested name; a video whose
  // metadata cannot be read fails here, before the user is asked for a target.
  auto reading = run_blocking(call.runtime.blocking(),
                              [controller, id = *id] { return media_runtime(*controller).media_meta(id); });
  auto meta = co_await std::move(reading);
  if (!meta) co_return shell::IpcError{std::move(meta.error())};
  if (!*meta) co_return shell::IpcError{std::move(meta->error())};
  auto picking = pick(call, true, shell::FileFilter{}, export_name((*meta)->name));
  auto picked = co_await std::move(picking);
  if (!picked) co_return shell::IpcError{std::move(picked.error())};
  // False means the user cancelled and true, at the end, that the export was written; failures are
  // answered as errors.
  if (!*picked) co_return nlohmann::json(false);
  auto writing = run_blocking(call.runtime.blocking(), [controller, id = *id, target = std::move(**picked)] {
    return media_runtime(*controller).export_media(id, target);
  });
  auto written = co_await std::move(writing);
  if (!written) co_return shell::IpcError{std::move(written.error())};
  if (!*written) co_return shell::IpcError{std::move(written->error())};
  co_return nlohmann::json(true);
}

shell::IpcAnswer record_open(Call& call, Args& /*args*/) {
  // Runs on the calling thread, unlike the jobs above. The camera must be opened this way before
  // record_start, which otherwise answers that it is not open.
  auto opened = media_runtime(*call.state->controller).record_open();
  if (!opened) return shell::IpcError{std::move(opened.error())};
  return nlohmann::json(nullptr);
}

shell::IpcAnswer record_start(Call& call, Args& /*args*/) {
  auto started = media_runtime(*call.state->controller).record_start();
  if (!started) return shell::IpcError{std::move(started.error())};
  return nlohmann::json(nullptr);
}

shell::IpcAnswer record_stop(Call& call, Args& args) {
  // The argument says whether to keep the recording; false discards it. With no camera open the
  // call does nothing and still answers null.
  media_runtime(*call.state->controller).record_stop(std::get<bool>(args[0]));
  return nlohmann::json(nullptr);
}

}  // namespace quorin::desktop::commands
