// The self-test's video notes check: follows one video note through its
// whole life in the running application — the sample clip staged as a file
// and turned into a note by the page, stored encrypted in the local media
// store, saved in the vault, uploaded to the in-memory bucket, evicted
// locally, streamed back from the bucket through the media URL scheme,
// exported decrypted, and a new note recorded with the scripted recorder.
// A legacy inline video in a note body is checked to stay a plain reference.
//
// Contract for the runner:
// - Call it from the full run's task (a coroutine on the task pool), after
//   the dialog check and before the core parity checks, with the vault open
//   and unlocked and the main page's editor mounted. It awaits page scripts,
//   saves and blocking jobs; it never blocks a task thread itself except for
//   small file reads and writes.
// - `eval_js` evaluates a script in the main page as the runner's script
//   evaluation does: the script is the body of an async function (it may
//   await and reports with `return`); the answer is the returned JSON value
//   or the failure text (a thrown error, a time-out). A failure text from it
//   ends the check unchanged.
// - The answer is nothing on success, else the first failure text, which the
//   run reports as its own. Files it writes ("Sample clip.mp4",
//   "exported-video", the vault's media folder) stay in `data_dir`; sync
//   settings are removed again before it returns successfully.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/s3/self_test_s3_transport.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/runtime/task_runtime.hpp"
#include "platform/s3_secret_store.hpp"

namespace quorin::desktop::self_test {

// Evaluates one script in the main page: its returned value, or the failure text.
using EvalJs = std::function<Task<std::expected<nlohmann::json, std::string>>(const std::string& script)>;

struct VideoNotesCheckServices {
  std::shared_ptr<AppController> controller;
  std::filesystem::path data_dir;                            // the self-test data folder
  std::shared_ptr<core::s3::SelfTestS3Transport> s3_bucket;  // the endpoint the controller's sync uses
  std::shared_ptr<platform::S3SecretStore> s3_secrets;       // the store the controller reads secrets from
  EvalJs eval_js;
};

[[nodiscard]] Task<std::optional<std::string>> check_video_notes(VideoNotesCheckServices services);

}  // namespace quorin::desktop::self_test
