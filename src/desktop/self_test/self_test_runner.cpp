#include "desktop/self_test/self_test_runner.hpp"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/pages/window_labels.hpp"
#include "desktop/runtime/with_timeout.hpp"
#include "desktop/shell/page_api_script.hpp"

namespace quorin::desktop::self_test {
namespace {

// The evaluation's own answer only tells whether the script started: whatever
// it does is reported through self_test_reply. A failed evaluation (no main
// window, a script that cannot be parsed, a page going away) sends no reply.
constexpr std::string_view kNoWindowPrefix = "No window is labelled";

Task<std::optional<ScriptReply>> receive_reply(OneShotReceiver<ScriptReply> receiver) {
  auto received = receiver.receive();
  std::optional<ScriptReply> reply = co_await std::move(received);
  co_return reply;
}

// A JSON-style quoted text, as a debug form shows strings.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump();
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + quoted(*text) + ")" : std::string("None");
}

}  // namespace

std::string wrap_check_script(std::string_view script, std::uint64_t id) {
  const std::string invoke = "window." + std::string(shell::kPageApiGlobal) + ".core.invoke";
  const std::string id_text = std::to_string(id);
  std::string wrapped;
  wrapped.reserve(script.size() + 700);
  // The evaluation itself completes with undefined, which the shell reads as
  // null: a promise is no value it can read, and its error would read as a
  // script that did not run.
  wrapped += "void (async () => {\n";
  wrapped += "  try {\n";
  wrapped += "    const __val = await (async () => {\n";
  wrapped += script;
  wrapped += "\n    })();\n";
  wrapped += "    await " + invoke + "(\"self_test_reply\", {id: " + id_text +
             ", ok: true, value: __val === undefined ? null : __val, error: null});\n";
  wrapped += "  } catch (err) {\n";
  wrapped += "    const __msg = err && err.stack ? String(err) + \" \" + String(err.stack) : String(err);\n";
  wrapped += "    try {\n";
  wrapped +=
      "      await " + invoke + "(\"self_test_reply\", {id: " + id_text + ", ok: false, value: null, error: __msg});\n";
  wrapped += "    } catch (_) {}\n";
  wrapped += "  }\n";
  wrapped += "})();";
  return wrapped;
}

std::string script_literal(const nlohmann::json& value) {
  // The JSON text, written once more as a string literal: the script parses it.
  return nlohmann::json(value.dump()).dump();
}

std::string debug_note(const core::Note& note) {
  std::string history = "None";
  if (note.history) {
    history = "Some([";
    for (std::size_t i = 0; i < note.history->size(); ++i) {
      const core::NoteVersion& version = (*note.history)[i];
      if (i > 0) history += ", ";
      history += "NoteVersion { title: " + quoted(version.title) + ", body: " + quoted(version.body) +
                 ", date: " + std::to_string(version.date) + ", device: " + optional_text(version.device) + " }";
    }
    history += "])";
  }
  const std::string video = note.video ? "Some(" + note.video->dump() + ")" : std::string("None");
  return "Note { id: " + optional_text(note.id) + ", title: " + quoted(note.title) + ", body: " + quoted(note.body) +
         ", created: " + std::to_string(note.created) + ", updated: " + std::to_string(note.updated) +
         ", device: " + optional_text(note.device) + ", history: " + history + ", video: " + video + " }";
}

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // No destructor, exit handler or shut-down runs: other threads are still
  // at work, and the run's outcome is already written.
  _exit(status);
}

std::shared_ptr<SelfTestRunner> SelfTestRunner::create(SelfTestMode mode, std::filesystem::path data_dir,
                                                       std::shared_ptr<core::s3::SelfTestS3Transport> s3_transport,
                                                       std::shared_ptr<platform::InMemoryS3SecretStore> s3_secrets) {
  return std::shared_ptr<SelfTestRunner>(
      new SelfTestRunner(mode, std::move(data_dir), std::move(s3_transport), std::move(s3_secrets)));
}

SelfTestRunner::SelfTestRunner(SelfTestMode mode, std::filesystem::path data_dir,
                               std::shared_ptr<core::s3::SelfTestS3Transport> s3_transport,
                               std::shared_ptr<platform::InMemoryS3SecretStore> s3_secrets)
    : mode_(mode),
      data_dir_(std::move(data_dir)),
      s3_transport_(std::move(s3_transport)),
      s3_secrets_(std::move(s3_secrets)) {}

void SelfTestRunner::on_editor_ready(shell::Shell& shell, const DesktopState& state) {
  // 0. A page that reports again has loaded anew (the back end reloads it,
  //    for one, when it leaves an editor request unanswered for 5 seconds or
  //    refuses synced notes): a script that was running in the old page went
  //    with it and can never answer. Its waiter is told so now, instead of
  //    running into the reply's time limit. Invocations reach the back end in
  //    the order the pages sent them, so any answer the old page did send has
  //    been handed over before this report.
  if (page_reports_.fetch_add(1) > 0) {
    rpc_.answer_all([] { return ScriptReply(std::unexpected(std::string(kScriptPageReloaded))); });
  }
  std::shared_ptr<AppController> controller = state.controller;
  if (!controller) return;
  Executor tasks = controller->runtime().tasks();
  // 1. The watchdog counts from the first report; a reloaded page never re-arms it.
  if (!watchdog_armed_.exchange(true)) spawn_detached(tasks, watchdog(data_dir_, mode_));
  if (mode_ == SelfTestMode::Full) {
    // 2. One full run per process.
    if (!full_run_started_.exchange(true)) {
      spawn_detached(tasks, full_run_task(shared_from_this(), &shell, controller, state.dialog_host));
    }
    return;
  }
  // 3. Pass 1 while the launch draft is composed, pass 2 on the first report
  //    after the vault has opened; each at most once, pass 2 only after pass 1.
  if (controller->is_composing_at_launch()) {
    std::uint8_t expected = 0;
    if (draft_pass_.compare_exchange_strong(expected, 1)) {
      spawn_detached(tasks, launch_draft_pass_1(shared_from_this(), &shell, controller));
    }
  } else {
    std::uint8_t expected = 1;
    if (draft_pass_.compare_exchange_strong(expected, 2)) {
      spawn_detached(tasks, launch_draft_pass_2(shared_from_this(), &shell, controller));
    }
  }
}

void SelfTestRunner::resolve_reply(std::uint64_t id, bool ok, nlohmann::json value, std::optional<std::string> error) {
  if (ok) {
    rpc_.resolve(id, ScriptReply(std::move(value)));
  } else {
    rpc_.resolve(id, std::unexpected(error ? std::move(*error) : std::string(kUnknownScriptError)));
  }
}

Task<ScriptReply> SelfTestRunner::eval_js(shell::Shell& shell, std::string script) {
  auto [id, receiver] = rpc_.allocate();
  std::weak_ptr<SelfTestRunner> weak = weak_from_this();
  shell.evaluate_script(std::string(kMainWindowLabel), wrap_check_script(script, id),
                        [weak, id](const shell::ScriptResult& result) {
                          if (result) return;
                          auto self = weak.lock();
                          if (!self) return;
                          self->rpc_.resolve(id, std::unexpected(result.error().starts_with(kNoWindowPrefix)
                                                                     ? std::string(kMissingMainWindow)
                                                                     : std::string(kScriptNotRun) + result.error()));
                        });
  auto waiting = with_timeout(receive_reply(std::move(receiver)), kScriptReplyLimit);
  std::optional<std::optional<ScriptReply>> outcome = co_await std::move(waiting);
  if (!outcome) {
    rpc_.remove(id);
    co_return std::unexpected(std::string(kScriptReplyTimedOut));
  }
  if (!*outcome) co_return std::unexpected(std::string(kScriptReplyChannelClosed));
  co_return std::move(**outcome);
}

void SelfTestRunner::cleanup() {
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_, ignored);
}

void SelfTestRunner::finish(bool passed, std::string_view passed_line, std::string_view failed_prefix,
                            const std::string& failure) {
  cleanup();
  if (passed) {
    std::fprintf(stdout, "%.*s\n", static_cast<int>(passed_line.size()), passed_line.data());
    end_process(0);
  }
  std::fprintf(stderr, "%.*s%s\n", static_cast<int>(failed_prefix.size()), failed_prefix.data(), failure.c_str());
  end_process(1);
}

Task<void> SelfTestRunner::watchdog(std::filesystem::path data_dir, SelfTestMode mode) {
  auto sleeping = sleep_for(kWatchdogLimit);
  co_await std::move(sleeping);
  std::error_code ignored;
  std::filesystem::remove_all(data_dir, ignored);
  const std::string_view prefix = mode == SelfTestMode::Full ? kFullRunFailed : kLaunchDraftFailed;
  std::fprintf(stderr, "%.*stimed out after 90s\n", static_cast<int>(prefix.size()), prefix.data());
  end_process(1);
}

Task<void> SelfTestRunner::full_run_task(std::shared_ptr<SelfTestRunner> self, shell::Shell* shell,
                                         std::shared_ptr<AppController> controller,
                                         std::shared_ptr<DialogHost> dialogs) {
  auto running = self->run_full_self_test(*shell, std::move(controller), std::move(dialogs));
  std::optional<std::string> failure = co_await std::move(running);
  self->finish(!failure, kFullRunPassed, kFullRunFailed, failure.value_or(std::string()));
}

}  // namespace quorin::desktop::self_test
