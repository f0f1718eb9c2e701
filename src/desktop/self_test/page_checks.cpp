/*
 * Drives the running page with injected scripts, then judges the outcome by the vault file, the
 * in-memory bucket or a dialog's answer. Where the page edits notes, a check evaluates its script,
 * waits in saves_done until the edits are written, and only then reads the file back. The save
 * retry check skips the page and hands a changed note straight to the controller. The checks share
 * one page, vault and bucket through CheckContext, so they must run one at a time, and the notes
 * one leaves are the next one's starting point.
 */
#include "desktop/self_test/page_checks.hpp"

#include <system_error>

#include "core/s3/s3_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/dialogs/dialog_host.hpp"
#include "desktop/self_test/saved_notebook.hpp"
#include "desktop/self_test/self_test_runner.hpp"
#include "desktop/self_test/self_test_scripts.hpp"
#include "desktop/sync/sync_driver.hpp"

namespace quorin::desktop::self_test {
namespace {

// The first note's body at each stage of the checklist check.
constexpr std::string_view kChecklistSetupBody =
    R"(<ul data-checklist=""><li data-checked="false">Buy milk<ul data-checklist=""><li data-checked="false">Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>)";
// Differs from the setup body in two flags: "Buy milk" and its nested "Oat milk" go from false to
// true, while "Pack bag" was already true. The bodies are compared as whole strings, so a change
// in the markup the editor writes has to be made in all three constants.
constexpr std::string_view kChecklistAllCheckedBody =
    R"(<ul data-checklist=""><li data-checked="true">Buy milk<ul data-checklist=""><li data-checked="true">Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>)";
// Only the nested "Oat milk" goes back to false here; its parent stays true, so a click that also
// changed the parent would be noticed.
constexpr std::string_view kChecklistClickedBody =
    R"(<ul data-checklist=""><li data-checked="true">Buy milk<ul data-checklist=""><li data-checked="false">Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>)";

// The helpers go in front because the data lines and the check's own code run after them in the
// same script.
std::string with_helpers(std::string_view script) {
  return std::string(scripts::page_check_helpers()) + std::string(script);
}

// A script given data: `const <name> = "<JSON text as a string literal>";`.
std::string data_line(std::string_view name, const nlohmann::json& value) {
  return "const " + std::string(name) + " = " + script_literal(value) + ";\n";
}

// Starts from an explicit array so that an empty list gives [] rather than the null of a default
// JSON value.
nlohmann::json notes_json(const std::vector<core::Note>& notes) {
  nlohmann::json list = nlohmann::json::array();
  for (const core::Note& note : notes) list.push_back(core::to_json_value(note));
  return list;
}

// Shows the first note only, since the checklist check compares that one. A body of <p>a</p> gives
// Some("<p>a</p>"), with quotes and control characters escaped by dump; a notebook without notes
// gives None.
std::string debug_body(const core::NotebookState& notebook) {
  if (notebook.notes.empty()) return "None";
  return "Some(" + nlohmann::json(notebook.notes.front().body).dump() + ")";
}

std::filesystem::path vault_path(const CheckContext& context) {
  return context.controller->paths().vault_path();
}

// Waits in two stages, first for the page to hand over its saves and then for the controller to
// finish them. False means that the page script failed or that the controller reported the saves
// as not done; callers turn both into one failure text.
Task<bool> saves_done(const CheckContext& context) {
  // The page sends its saves one after another: the last may not have left it yet.
  {
    auto sending = context.runner.eval_js(context.shell, "await window.notebookSavesTaken(); return true;");
    ScriptReply reply = co_await std::move(sending);
    if (!reply) co_return false;
  }
  // Has to follow the page's wait: asked earlier, the controller could report that it is done
  // while an edit is still in the page.
  auto waiting = context.controller->wait_for_saves(true);
  bool saved = co_await std::move(waiting);
  co_return saved;
}

// One sync cycle of the configured vault, publishing only, awaited to its end.
Task<void> run_sync_cycle(const CheckContext& context) {
  AppController& controller = *context.controller;
  // A publish still scheduled from earlier edits is dropped and a running cycle is waited out, so
  // that the request below starts from an idle driver.
  sync_driver(controller).cancel_pending_publish_and_sync();
  {
    auto idle = controller.wait_until_sync_idle();
    co_await std::move(idle);
  }
  // The request may give no handle. Then there is nothing to join, and the idle wait at the end is
  // the only one.
  if (auto handle = controller.request_sync({})) {
    // The cycle's own result is discarded. The publish check finds out whether the upload worked
    // by reading the notes back from the bucket.
    auto joining = handle->join();
    (void)co_await std::move(joining);
  }
  auto idle = controller.wait_until_sync_idle();
  co_await std::move(idle);
}

// Installs sync with the in-memory bucket for `vault_id`, its secret stored first.
std::optional<std::string> install_mock_sync(const CheckContext& context, const core::Uuid& vault_id) {
  // If the secret cannot be stored, the function returns before any sync state is set, so sync is
  // not installed without its secret.
  if (auto saved = context.runner.s3_secrets().save_secret(vault_id, core::s3::SelfTestS3Transport::kSecretAccessKey);
      !saved) {
    return saved.error().message();
  }
  core::sync::VaultSyncSettings settings;
  settings.vault_id = vault_id;
  settings.config = core::s3::SelfTestS3Transport::s3_config();
  if (auto installed = sync_driver(*context.controller).set_sync_state_for_self_test(std::move(settings)); !installed) {
    return installed.error();
  }
  return std::nullopt;
}

}  // namespace

Task<CheckResult> check_editor_smoke(CheckContext& context) {
  // 1. The script.
  auto evaluating = context.runner.eval_js(context.shell, std::string(scripts::editor_smoke()));
  ScriptReply reply = co_await std::move(evaluating);
  if (!reply) co_return reply.error();
  // Compares with JSON true exactly: null, a string or a number fails too, and its dump goes into
  // the failure text.
  if (*reply != nlohmann::json(true)) co_return "Main editor WebView script failed: " + reply->dump();
  // 2. and 3.
  auto saving = saves_done(context);
  // The file is read only after this wait; otherwise it could still lack the script's last edits.
  if (!co_await std::move(saving)) co_return std::string("Editor saves did not finish after main smoke script.");
  std::optional<core::VaultKey> key = context.controller->current_vault_key();
  if (!key) co_return std::string("Missing vault key during self-test.");
  // 4. What the script's edits left in the vault file.
  auto notebook = read_saved_notebook(vault_path(context), *key);
  if (!notebook) co_return notebook.error();
  // Stays false unless a note has the right title and body and its history begins with "Second
  // title". A history of "Second title", "First title" passes; "Second title", "Third title"
  // fails, because the inner loop resets the flag. A missing or empty history fails as well.
  bool prototype_ok = false;
  for (const core::Note& note : notebook->notes) {
    if (note.title != "Prototype title" || note.body.find("Searchable body") == std::string::npos) continue;
    if (note.history && !note.history->empty() && note.history->front().title == "Second title") {
      prototype_ok = true;
      for (const core::NoteVersion& version : *note.history) {
        if (version.title == "Third title") prototype_ok = false;
      }
    }
    // The first note that matches title and body decides; later ones are not looked at.
    break;
  }
  bool deleted = true;
  for (const core::Note& note : notebook->notes) {
    if (note.title == "! Delete me") deleted = false;
  }
  // The emptiness test guards back(), which must not be called on an empty list. A notebook
  // without notes therefore fails here.
  const bool untitled_last = !notebook->notes.empty() && notebook->notes.back().title.empty();
  if (!prototype_ok || !deleted || notebook->sort != "title" || !untitled_last) {
    co_return std::string("Unexpected saved notes after editor smoke check.");
  }
  co_return std::nullopt;
}

// Runs three rounds on the first note: set up, toggle by keys, toggle by boxes. Each round starts
// from the state the previous one saved, so their order is fixed, and each compares the body in
// the file rather than the one on the page.
Task<CheckResult> check_checklist_interaction_and_persistence(CheckContext& context, core::VaultKey key) {
  // 1. and 2. The checklist, typed in edit mode.
  auto notebook = read_saved_notebook(vault_path(context), key);
  if (!notebook) co_return notebook.error();
  {
    // The script gets the saved notes as "source" and the expected markup as "body", so the text
    // it works with and the one compared below come from the same constant.
    auto evaluating =
        context.runner.eval_js(context.shell, with_helpers(data_line("source", notes_json(notebook->notes)) +
                                                           data_line("body", std::string(kChecklistSetupBody)) +
                                                           std::string(scripts::checklist_setup())));
    ScriptReply reply = co_await std::move(evaluating);
    if (!reply) co_return reply.error();
  }
  auto saving = saves_done(context);
  if (!co_await std::move(saving)) co_return std::string("Checklist setup save did not complete");
  notebook = read_saved_notebook(vault_path(context), key);
  if (!notebook) co_return notebook.error();
  // The emptiness test comes first because front() on an empty list is undefined.
  if (notebook->notes.empty() || notebook->notes.front().body != kChecklistSetupBody) {
    co_return "Checklist edit body mismatch: " + debug_body(*notebook);
  }
  // 3. and 4. Space in reading mode.
  {
    auto evaluating = context.runner.eval_js(context.shell, with_helpers(scripts::checklist_reading_keys()));
    ScriptReply reply = co_await std::move(evaluating);
    if (!reply) co_return reply.error();
  }
  auto saving_keys = saves_done(context);
  if (!co_await std::move(saving_keys)) co_return std::string("Checklist step 1 save did not complete");
  notebook = read_saved_notebook(vault_path(context), key);
  if (!notebook) co_return notebook.error();
  if (notebook->notes.empty() || notebook->notes.front().body != kChecklistAllCheckedBody) {
    co_return "View-mode Space toggle did not persist: " + debug_body(*notebook);
  }
  // 5. and 6. The check boxes.
  {
    auto evaluating = context.runner.eval_js(context.shell, with_helpers(scripts::checklist_boxes()));
    ScriptReply reply = co_await std::move(evaluating);
    if (!reply) co_return reply.error();
  }
  auto saving_clicks = saves_done(context);
  if (!co_await std::move(saving_clicks)) co_return std::string("Checklist step 2 save did not complete");
  notebook = read_saved_notebook(vault_path(context), key);
  if (!notebook) co_return notebook.error();
  if (notebook->notes.empty() || notebook->notes.front().body != kChecklistClickedBody) {
    co_return "View-mode click toggle did not persist: " + debug_body(*notebook);
  }
  co_return std::nullopt;
}

// Blocks the vault path, queues one save, sees it fail, then unblocks the path and expects that
// same save to be written. The save is handed over only once, so the second wait proves that the
// failed one was kept.
Task<CheckResult> check_editor_save_retry(CheckContext& context, core::VaultKey key) {
  // 1. The changed copy of the first note.
  auto notebook = read_saved_notebook(vault_path(context), key);
  if (!notebook) co_return notebook.error();
  if (notebook->notes.empty()) co_return std::string("Missing seed note");
  // A full copy with only the body replaced, so that the comparison at the end covers all the
  // other compared fields of the note too.
  core::Note changed = notebook->notes.front();
  changed.body = "<p>Recovered after a failed save</p>";
  // 2. and 3. A folder where the vault file was makes the next write fail.
  const std::filesystem::path vault = vault_path(context);
  // A rename does not work across file systems, so the data directory has to be on the same one as
  // the vault file.
  const std::filesystem::path moved = context.runner.data_dir() / "original.quorinvault";
  // With an error code the file system calls report failure here instead of throwing. Each call
  // overwrites it, so it is tested before the next one.
  std::error_code error;
  std::filesystem::rename(vault, moved, error);
  if (error) co_return error.message();
  std::filesystem::create_directory(vault, error);
  if (error) co_return error.message();
  // 4. and 5.
  context.controller->handle_save(nlohmann::json{{"note", core::to_json_value(changed)}, {"sort", notebook->sort}},
                                  true);
  {
    auto waiting = context.controller->wait_for_saves(false);
    // Success is the failure here: a true result would mean that the write went through although a
    // folder stood at the vault path.
    if (co_await std::move(waiting)) co_return std::string("Expected save to fail while vault path is a directory");
  }
  // 6. and 7. The vault back in place: the queued save is written.
  std::filesystem::remove(vault, error);
  // remove deletes a directory only when it is empty, so anything written into the folder would
  // end the check here. The folder has to go first, since a file cannot be renamed onto a
  // directory.
  if (error) co_return error.message();
  std::filesystem::rename(moved, vault, error);
  if (error) co_return error.message();
  {
    auto waiting = context.controller->wait_for_saves(true);
    if (!co_await std::move(waiting)) co_return std::string("Retry save failed after restoring vault path");
  }
  // 8.
  auto saved = read_saved_notebook(vault, key);
  if (!saved) co_return saved.error();
  if (saved->notes.empty() || saved->notes.front() != changed) {
    co_return std::string("Recovered note did not match retry payload");
  }
  co_return std::nullopt;
}

// Publishes twice. The first cycle runs slowly while the page goes on typing; the second uploads
// what was typed meanwhile. The bucket is then read with a separate sync object and compared with
// the vault file.
Task<CheckResult> check_editing_during_publish(CheckContext& context, core::VaultKey key) {
  // 1.
  std::optional<core::NotebookVault> vault = context.controller->current_vault();
  if (!vault) co_return std::string("Missing current vault for publish check");
  auto notebook = read_saved_notebook(vault_path(context), key);
  if (!notebook) co_return notebook.error();
  core::s3::SelfTestS3Transport& bucket = context.runner.s3_transport();
  // 2. and 3. Every request to the bucket now takes 50 ms.
  bucket.delay_ms.store(50);
  // The guard that resets the delay is declared further down, so this early return has to reset it
  // by hand.
  if (auto failure = install_mock_sync(context, vault->id)) {
    bucket.delay_ms.store(0);
    co_return failure;
  }
  // 4. and 5.
  auto evaluating = context.runner.eval_js(
      context.shell,
      with_helpers(data_line("source", notes_json(notebook->notes)) + std::string(scripts::publish_while_editing())));
  // Not tested at once: the guard and the wait for saves come first, and a failed script is
  // reported together with a failed save below.
  ScriptReply prepared = co_await std::move(evaluating);
  // 10. From here on the bucket is fast again whatever the outcome.
  struct ResetDelay {
    core::s3::SelfTestS3Transport& bucket;
    // Runs when the coroutine's locals are destroyed, so each co_return below restores the
    // bucket's speed without a line of its own.
    ~ResetDelay() { bucket.delay_ms.store(0); }
  } reset{bucket};
  auto saving = saves_done(context);
  const bool saved = co_await std::move(saving);
  if (!prepared || *prepared != nlohmann::json(true) || !saved) {
    std::string failure("Failed preparing editing-during-publish fixture");
    // The script says which part of the editor did not settle.
    if (prepared && prepared->is_string()) failure += ": " + prepared->get<std::string>();
    co_return failure;
  }
  // 6. and 7. The upload, while the page types.
  {
    auto cycle = run_sync_cycle(context);
    co_await std::move(cycle);
  }
  // The earlier script left its check on window.notebookPublishCheck; awaiting it here gives the
  // result once the typing has ended. It may only be collected after the cycle, because the typing
  // is meant to overlap the upload.
  auto checking = context.runner.eval_js(context.shell, "return await window.notebookPublishCheck;");
  ScriptReply outcome = co_await std::move(checking);
  if (!outcome) co_return outcome.error();
  if (*outcome != nlohmann::json("passed")) co_return "Editing during publish failed: " + outcome->dump();
  // 8.
  auto saving_edit = saves_done(context);
  if (!co_await std::move(saving_edit)) co_return std::string("Post-upload edit save did not complete");
  {
    // The first cycle may have started from the notes as they were before the edit, so a second
    // one is needed before the bucket can be compared.
    auto cycle = run_sync_cycle(context);
    co_await std::move(cycle);
  }
  // 9. What another device reads from the bucket equals the vault file.
  auto saved_notebook = read_saved_notebook(vault_path(context), key);
  if (!saved_notebook) co_return saved_notebook.error();
  // Uses the same bucket, vault id and key as the controller's sync but a new backend, so the
  // notes come from what was uploaded and not from the controller's memory.
  auto backend = std::make_shared<core::s3::S3SyncBackend>(
      core::s3::SelfTestS3Transport::s3_config(), core::SecretString(core::s3::SelfTestS3Transport::kSecretAccessKey),
      vault->id, context.runner.s3_transport_shared());
  core::sync::NoteSync sync(backend, vault->id, key, std::nullopt);
  auto received = sync.receive(*saved_notebook, false);
  if (!received) co_return received.error().message();
  // Equality alone would also hold if the edit were missing on both sides, so the edited text is
  // looked for in the vault file as well.
  const bool edited =
      !saved_notebook->notes.empty() &&
      saved_notebook->notes.front().body.find("Numbered item 750 edited during upload") != std::string::npos;
  if (!edited || received->state.notes != saved_notebook->notes) {
    co_return std::string("Published remote notes did not match edited vault");
  }
  co_return std::nullopt;
}

Task<CheckResult> check_background_non_blocking_sync(CheckContext& context, core::VaultKey key) {
  // 1.
  auto notebook = read_saved_notebook(vault_path(context), key);
  if (!notebook) co_return notebook.error();
  if (notebook->notes.empty()) co_return std::string("Missing active note");
  // A reference into notebook, which must therefore stay unchanged until the script text has been
  // built.
  const core::Note& first = notebook->notes.front();
  // 2. The first note unchanged and one note from another device.
  nlohmann::json incoming = nlohmann::json::array();
  incoming.push_back(core::to_json_value(first));
  incoming.push_back(nlohmann::json{{"id", "bg-sync-other"},
                                    {"title", "Synced from phone"},
                                    {"body", "<p>Remote note</p>"},
                                    {"created", 10},
                                    {"updated", 20},
                                    {"device", "Pixel"}});
  // A first note without an id is passed on as an empty string.
  auto evaluating = context.runner.eval_js(
      context.shell, with_helpers(data_line("source", incoming) + data_line("activeSource", first.id.value_or("")) +
                                  std::string(scripts::background_sync())));
  ScriptReply reply = co_await std::move(evaluating);
  // Only a failed evaluation counts; the value the script returns is not examined.
  if (!reply) co_return reply.error();
  // 3.
  auto saving = saves_done(context);
  if (!co_await std::move(saving)) co_return std::string("Background sync edit save did not complete");
  co_return std::nullopt;
}

namespace {

// Takes the pointer by value, so the spawned task keeps the dialog host alive while it waits for
// the answer.
Task<DialogResponse> show_disconnect_dialog(std::shared_ptr<DialogHost> dialogs) {
  auto showing = dialogs->show_dialog(DialogRequest{DialogRequest::ConfirmDisconnectSync{.is_macos = true}});
  DialogResponse response = co_await std::move(showing);
  co_return response;
}

}  // namespace

// The dialog task has to run beside the script: show_disconnect_dialog waits for an answer, and
// the answer comes from the script closing the dialog. Joining before the script has run would
// leave both waiting.
Task<CheckResult> check_modal_dialog_keyboard_parity(CheckContext& context) {
  // 1. The dialog, asked for by the back end in a task of its own.
  auto dialog = spawn(context.controller->runtime().tasks(), show_disconnect_dialog(context.dialogs));
  // 2. and 3.
  auto evaluating = context.runner.eval_js(context.shell, with_helpers(scripts::modal_dialog_keys()));
  ScriptReply reply = co_await std::move(evaluating);
  if (!reply) co_return reply.error();
  if (*reply != nlohmann::json(true)) co_return "Modal keyboard check failed: " + reply->dump();
  // 4. Closing the dialog element answers the request as cancelled.
  auto joining = dialog.join();
  // Two results are nested here: the outer one says whether the task itself ended properly, the
  // inner one how the dialog was answered.
  TaskResult<DialogResponse> response = co_await std::move(joining);
  if (!response) co_return "Modal dialog task failed: " + response.error();
  if (!std::holds_alternative<DialogResponse::Cancelled>(response->kind)) {
    co_return "Expected Cancelled dialog response, got " + debug_text(*response);
  }
  co_return std::nullopt;
}

}  // namespace quorin::desktop::self_test
