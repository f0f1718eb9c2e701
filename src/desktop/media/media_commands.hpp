// The main page's video commands: picking, importing, status, playing,
// export and the camera recorder. Each is named in the command table.
//
// Threads: the inline handlers run on the main thread; the task handlers on
// the controller's task pool, handing file and bucket work to its blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/commands/command.hpp"
#include "desktop/media/media_state.hpp"

namespace quorin::desktop::commands {

// The records as the page reads them, keys in the documented order.
[[nodiscard]] nlohmann::ordered_json media_info_json(const MediaInfo& info);
[[nodiscard]] nlohmann::ordered_json media_status_json(const MediaStatus& status);

[[nodiscard]] Task<shell::IpcAnswer> media_pick_video(Call call, Args args);
[[nodiscard]] Task<shell::IpcAnswer> media_ingest_staged(Call call, Args args);
[[nodiscard]] shell::IpcAnswer media_cancel_ingest(Call& call, Args& args);
[[nodiscard]] Task<shell::IpcAnswer> media_status(Call call, Args args);
[[nodiscard]] shell::IpcAnswer media_set_playing(Call& call, Args& args);
// The videos among the files on the system clipboard (a file manager's copy),
// staged as one batch: {"token","names"}, or null when it holds none.
[[nodiscard]] shell::IpcAnswer media_stage_clipboard(Call& call, Args& args);
[[nodiscard]] Task<shell::IpcAnswer> media_export(Call call, Args args);
[[nodiscard]] shell::IpcAnswer record_open(Call& call, Args& args);
[[nodiscard]] shell::IpcAnswer record_start(Call& call, Args& args);
[[nodiscard]] shell::IpcAnswer record_stop(Call& call, Args& args);

}  // namespace quorin::desktop::commands
