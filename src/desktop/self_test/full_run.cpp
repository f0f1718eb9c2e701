// The full self-test run: its steps in order, each after the previous one
// passed; the first failure text ends the run. The steps share the running
// application: each starts from the notes, page and bucket the previous ones
// left.
#include <cstdio>
#include <system_error>

#include "desktop/controller/controller.hpp"
#include "desktop/self_test/core_parity_checks.hpp"
#include "desktop/self_test/page_checks.hpp"
#include "desktop/self_test/self_test_runner.hpp"
#include "desktop/self_test/video_notes_check.hpp"

namespace quorin::desktop::self_test {
namespace {

using Failure = std::optional<std::string>;

// Steps 2 and 3: a command of another window must refuse the main window.
std::string blocked_call_script(std::string_view command) {
  // The call sits in a try block because a refusal arrives as an exception, whose text becomes the
  // script's result. A call that goes through returns 'unexpected-allow' instead, which
  // check_window_blocked rejects. The command is pasted between quotes without escaping, so it has
  // to be a plain name.
  return "try {\n  await window.__QUORIN__.core.invoke(\"" + std::string(command) +
         "\", {});\n  return 'unexpected-allow';\n} catch (error) {\n  return String(error);\n}";
}

Task<Failure> check_window_blocked(SelfTestRunner& runner, shell::Shell& shell, std::string_view command) {
  auto evaluating = runner.eval_js(shell, blocked_call_script(command));
  ScriptReply reply = co_await std::move(evaluating);
  if (!reply) co_return reply.error();
  // is_string comes first because get_ref throws on a JSON value of another type. An error raised
  // for some other reason fails as well, since only a text with "Unauthorized window" counts as a
  // refusal.
  if (!reply->is_string() || reply->get_ref<const std::string&>().find("Unauthorized window") == std::string::npos) {
    co_return "Main window was not blocked from calling " + std::string(command) + ": " + reply->dump();
  }
  co_return std::nullopt;
}

}  // namespace

namespace {
// Names the step that starts on the error stream, so a run that stalls
// shows where.
void announce_step(const char* name) {
  std::fprintf(stderr, "self-test step: %s\n", name);
}
}  // namespace

// The shell is held by reference across each co_await, so it must outlive the run; the controller
// and the dialog host are kept alive by the shared pointers in the coroutine's frame. Each step is
// awaited to its end before the next begins, because they work on the same page and vault file.
Task<std::optional<std::string>> SelfTestRunner::run_full_self_test(shell::Shell& shell,
                                                                    std::shared_ptr<AppController> controller,
                                                                    std::shared_ptr<DialogHost> dialogs) {
  // Lives in the coroutine's frame, so the reference a page check takes stays valid while that
  // check is suspended.
  CheckContext context{*this, shell, controller, dialogs};
  // 1.
  if (auto failure = check_security_boundaries()) co_return failure;
  // 2. and 3.
  {
    announce_step("window blocks: sensitive");
    auto checking = check_window_blocked(*this, shell, "sensitive_get_state");
    Failure failure = co_await std::move(checking);
    if (failure) co_return failure;
  }
  {
    announce_step("window blocks: settings");
    auto checking = check_window_blocked(*this, shell, "settings_get_state");
    Failure failure = co_await std::move(checking);
    if (failure) co_return failure;
  }
  // 4. to 9.
  {
    announce_step("editor smoke script");
    auto checking = check_editor_smoke(context);
    Failure failure = co_await std::move(checking);
    if (failure) co_return failure;
  }
  // Read after the smoke check, which has already failed by now if there was no key. The steps
  // that need the key get this copy by value.
  std::optional<core::VaultKey> key = controller->current_vault_key();
  if (!key) co_return std::string("Missing vault key during self-test.");
  {
    announce_step("checklist");
    auto checking = check_checklist_interaction_and_persistence(context, *key);
    Failure failure = co_await std::move(checking);
    if (failure) co_return failure;
  }
  {
    announce_step("save retry");
    auto checking = check_editor_save_retry(context, *key);
    Failure failure = co_await std::move(checking);
    if (failure) co_return failure;
  }
  {
    // This step installs sync with the in-memory bucket and leaves it installed; only the bucket's
    // delay is put back at its end.
    announce_step("editing during publish");
    auto checking = check_editing_during_publish(context, *key);
    Failure failure = co_await std::move(checking);
    if (failure) co_return failure;
  }
  {
    announce_step("background sync");
    auto checking = check_background_non_blocking_sync(context, *key);
    Failure failure = co_await std::move(checking);
    if (failure) co_return failure;
  }
  {
    announce_step("modal dialog");
    auto checking = check_modal_dialog_keyboard_parity(context);
    Failure failure = co_await std::move(checking);
    if (failure) co_return failure;
  }
  // 10.
  {
    announce_step("video notes");
    // The callback refers to the runner and the shell without owning them, so it must not be
    // called after this run has ended.
    VideoNotesCheckServices services{controller, data_dir(), s3_transport_, s3_secrets_,
                                     [this, &shell](const std::string& script) { return eval_js(shell, script); }};
    auto checking = check_video_notes(std::move(services));
    Failure failure = co_await std::move(checking);
    if (failure) co_return failure;
  }
  // 11. to 16.
  if (auto failure = check_vault_file_import_export(data_dir(), *key)) co_return failure;
  // Taken after the page checks, so the transfer code check sees the vault as they left it. The
  // checks from here on are plain calls: each returns its failure directly and nothing is awaited
  // between them.
  std::optional<core::NotebookVault> vault = controller->current_vault();
  if (!vault) co_return std::string("Missing current vault for parity checks");
  if (auto failure = check_transfer_codes_rejected(*vault)) co_return failure;
  if (auto failure = check_date_locale_config()) co_return failure;
  if (auto failure = check_s3_sigv4_and_sync_parity(*key)) co_return failure;
  if (auto failure = check_notify_relay_parity()) co_return failure;
  if (auto failure = check_pairing_qr_parity()) co_return failure;
  co_return std::nullopt;
}

}  // namespace quorin::desktop::self_test
