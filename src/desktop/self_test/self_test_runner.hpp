// SelfTestRunner: the built-in self-test of a running program. Made once by
// start-up in self-test mode and kept in DesktopState for the life of the
// process. Each time the main page reports its editor mounted, the start
// hook starts (at most once each) the 90-second watchdog and the full run,
// or the launch-draft run's passes; those run as tasks on the controller's
// runtime, drive the main page with scripts evaluated in it (eval_js, whose
// answers come back through the command self_test_reply), and end the
// process with the run's result line: nothing of the shell or the controller
// is shut down in an orderly way, and the self-test's data folder is removed
// first.
//
// Threads: on_editor_ready and resolve_reply are called on the main thread
// and return at once; eval_js and the runs are tasks; everything else may be
// called from any thread. The flags are atomics; the reply registry has its
// own locks, never held across a suspension.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/s3/self_test_s3_transport.hpp"
#include "core/secret.hpp"
#include "core/state.hpp"
#include "desktop/commands/self_test_hooks.hpp"
#include "desktop/runtime/reply_registry.hpp"
#include "desktop/runtime/task_runtime.hpp"
#include "desktop/self_test/self_test_mode.hpp"
#include "desktop/shell/shell.hpp"
#include "platform/in_memory_keychain.hpp"

namespace quorin::desktop {
class AppController;
class DialogHost;
}  // namespace quorin::desktop

namespace quorin::desktop::self_test {

// A page script's answer: its returned value, or the failure text it reported.
using ScriptReply = std::expected<nlohmann::json, std::string>;
// The scripts waiting for their answers, by reply id (from 1, never reused).
using SelfTestRpcRegistry = ReplyRegistry<ScriptReply>;

// Result lines of the two runs.
inline constexpr std::string_view kFullRunPassed =
    "Notebook smoke test passed: editor isolation, formatting, saving and retry, editing during S3 sync, vault "
    "import/export, search, keyboard navigation, sorting, image previews, and hashtags.";
inline constexpr std::string_view kFullRunFailed = "Notebook smoke test failed: ";
inline constexpr std::string_view kLaunchDraftPassed = "Notebook launch draft test passed.";
inline constexpr std::string_view kLaunchDraftFailed = "Notebook launch draft test failed: ";
// How long after the first editor-ready report a run may take.
inline constexpr std::chrono::seconds kWatchdogLimit{90};
// How long one page script may take to answer.
inline constexpr std::chrono::seconds kScriptReplyLimit{30};

// Failure texts of eval_js.
inline constexpr std::string_view kMissingMainWindow = "Missing main WebviewWindow.";
inline constexpr std::string_view kScriptReplyTimedOut = "Timed out waiting for WebView JS self-test reply.";
inline constexpr std::string_view kScriptReplyChannelClosed = "Self-test JS reply channel closed.";
inline constexpr std::string_view kUnknownScriptError = "Unknown JavaScript self-test error";
inline constexpr std::string_view kScriptPageReloaded =
    "The main page loaded anew while its self-test script ran; the script went with the old page.";
inline constexpr std::string_view kScriptNotRun = "The self-test script could not run in the main page: ";

// The script evaluated in the page for a check's `script` (a function body
// that may await and returns its value) and reply `id`: it runs the script
// and sends its value, or the text of what it threw, with self_test_reply.
[[nodiscard]] std::string wrap_check_script(std::string_view script, std::uint64_t id);

// `value` as a JSON string literal, for splicing data into a script.
[[nodiscard]] std::string script_literal(const nlohmann::json& value);

// A note's debug form for failure texts: the record name and every field.
[[nodiscard]] std::string debug_note(const core::Note& note);

class SelfTestRunner final : public SelfTestHooks, public std::enable_shared_from_this<SelfTestRunner> {
 public:
  // `mode` is Full or LaunchDraft.
  static std::shared_ptr<SelfTestRunner> create(SelfTestMode mode, std::filesystem::path data_dir,
                                                std::shared_ptr<core::s3::SelfTestS3Transport> s3_transport,
                                                std::shared_ptr<platform::InMemoryS3SecretStore> s3_secrets);

  void on_editor_ready(shell::Shell& shell, const DesktopState& state) override;
  void resolve_reply(std::uint64_t id, bool ok, nlohmann::json value, std::optional<std::string> error) override;

  // Evaluates `script` (see wrap_check_script) in the main page and waits up
  // to 30 seconds for its answer. A script that could not run, or whose page
  // loaded anew before it answered, fails at once with the reason.
  Task<ScriptReply> eval_js(shell::Shell& shell, std::string script);
  // The full run's steps in order: nothing, or the first failure text.
  Task<std::optional<std::string>> run_full_self_test(shell::Shell& shell, std::shared_ptr<AppController> controller,
                                                      std::shared_ptr<DialogHost> dialogs);
  // Removes the data folder; failures are ignored.
  void cleanup();

  [[nodiscard]] SelfTestMode mode() const { return mode_; }
  [[nodiscard]] const std::filesystem::path& data_dir() const { return data_dir_; }
  [[nodiscard]] SelfTestRpcRegistry& rpc() { return rpc_; }
  [[nodiscard]] core::s3::SelfTestS3Transport& s3_transport() { return *s3_transport_; }
  [[nodiscard]] std::shared_ptr<core::s3::SelfTestS3Transport> s3_transport_shared() { return s3_transport_; }
  [[nodiscard]] platform::InMemoryS3SecretStore& s3_secrets() { return *s3_secrets_; }

 private:
  SelfTestRunner(SelfTestMode mode, std::filesystem::path data_dir,
                 std::shared_ptr<core::s3::SelfTestS3Transport> s3_transport,
                 std::shared_ptr<platform::InMemoryS3SecretStore> s3_secrets);

  static Task<void> watchdog(std::filesystem::path data_dir, SelfTestMode mode);
  static Task<void> full_run_task(std::shared_ptr<SelfTestRunner> self, shell::Shell* shell,
                                  std::shared_ptr<AppController> controller, std::shared_ptr<DialogHost> dialogs);
  static Task<void> launch_draft_pass_1(std::shared_ptr<SelfTestRunner> self, shell::Shell* shell,
                                        std::shared_ptr<AppController> controller);
  static Task<void> launch_draft_pass_2(std::shared_ptr<SelfTestRunner> self, shell::Shell* shell,
                                        std::shared_ptr<AppController> controller);
  // Removes the data folder, writes the result line and ends the process.
  [[noreturn]] void finish(bool passed, std::string_view passed_line, std::string_view failed_prefix,
                           const std::string& failure);

  SelfTestMode mode_;
  std::filesystem::path data_dir_;
  SelfTestRpcRegistry rpc_;
  std::shared_ptr<core::s3::SelfTestS3Transport> s3_transport_;
  std::shared_ptr<platform::InMemoryS3SecretStore> s3_secrets_;
  std::atomic<bool> watchdog_armed_{false};
  std::atomic<bool> full_run_started_{false};
  // 0: no launch-draft pass started, 1: pass 1 started, 2: pass 2 started.
  std::atomic<std::uint8_t> draft_pass_{0};
  // How many times the main page has reported ready: each report after the
  // first comes from a page that loaded anew.
  std::atomic<std::uint32_t> page_reports_{0};
};

// Ends the process at once with `status`, after flushing the standard streams.
[[noreturn]] void end_process(int status);

}  // namespace quorin::desktop::self_test
