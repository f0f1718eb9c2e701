#include "desktop/self_test/page_checks.hpp"

#include <system_error>

#include "core/s3/s3_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/dialogs/dialog_host.hpp"
#include "desktop/self_test/saved_notebook.hpp"
#include "desktop/self_test/self_test_runner.hpp"

namespace quorin::desktop::self_test {
namespace {

// Helpers every page script of these checks starts with.
constexpr std::string_view kScriptHelpers = R"JS(
const key = (target, options) => target.dispatchEvent(
  new KeyboardEvent("keydown", Object.assign({ bubbles: true, cancelable: true }, options)));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const article = document.querySelector("article");
const currentRow = () => document.querySelector("[data-notes] [aria-current=\"true\"]");
// The list draws its rows on the next frame after the notes change.
const rowAt = async (index) => {
  const selector = "[data-notes] [data-index=\"" + index + "\"]";
  for (let waited = 0; waited < 2000 && !document.querySelector(selector); waited += 20) await sleep(20);
  const row = document.querySelector(selector);
  if (!row) throw new Error("No note row " + index + ": " + document.querySelector("[data-notes]").textContent);
  return row;
};
)JS";

// The first note's body at each stage of the checklist check.
constexpr std::string_view kChecklistSetupBody =
    R"(<ul data-checklist=""><li data-checked="false">Buy milk<ul data-checklist=""><li data-checked="false">Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>)";
constexpr std::string_view kChecklistAllCheckedBody =
    R"(<ul data-checklist=""><li data-checked="true">Buy milk<ul data-checklist=""><li data-checked="true">Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>)";
constexpr std::string_view kChecklistClickedBody =
    R"(<ul data-checklist=""><li data-checked="true">Buy milk<ul data-checklist=""><li data-checked="false">Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>)";

constexpr std::string_view kChecklistSetupScript = R"JS(
const notes = JSON.parse(source);
if (!window.notebookApplySyncedNotes(notes)) throw new Error("Reload vault notes for checklist check");
(await rowAt(0)).click();
document.querySelector("[data-edit]").click();
article.innerHTML = JSON.parse(body);
article.dispatchEvent(new InputEvent("input", { bubbles: true }));
document.querySelector("[data-done]").click();
return true;
)JS";

constexpr std::string_view kChecklistReadingKeysScript = R"JS(
const boxes = Array.from(article.querySelectorAll("input.checklist-box"));
const list = article.querySelector("ul[data-checklist]");
if (!(boxes.length === 3 && !boxes[0].checked && !boxes[1].checked && boxes[2].checked &&
      article.querySelectorAll("span.checklist-text").length === 3 && list && list.getAttribute("role") === "list")) {
  throw new Error("View mode checklist controls setup");
}
const row = currentRow();
row.focus();
key(row, { key: "Enter", code: "Enter" });
if (document.activeElement !== article) throw new Error("Enter focuses checklist note body");
const items = () => article.querySelectorAll("ul[data-checklist] > li");
key(article, { key: " ", code: "Space" });
if (items()[0].getAttribute("data-checked") !== "true") {
  throw new Error("Space toggles first checklist item in reading mode");
}
key(article, { key: "ArrowDown", code: "ArrowDown" });
if (!items()[1].hasAttribute("data-reading-active")) {
  throw new Error("ArrowDown moves reading caret to nested checklist item");
}
key(article, { key: " ", code: "Space" });
if (items()[1].getAttribute("data-checked") !== "true") {
  throw new Error("Space toggles nested checklist item at reading caret");
}
return true;
)JS";

constexpr std::string_view kChecklistBoxesScript = R"JS(
const boxes = () => Array.from(article.querySelectorAll("input.checklist-box"));
const press = (name) => key(document.activeElement, { key: name, code: name });
boxes()[0].focus();
press("ArrowDown");
if (document.activeElement !== boxes()[1]) throw new Error("ArrowDown moves focus to nested checkbox");
boxes()[1].click();
if (boxes()[1].checked || boxes()[1].closest("li").getAttribute("data-checked") !== "false") {
  throw new Error("Click toggles nested checkbox off immediately");
}
press("ArrowUp");
if (document.activeElement !== boxes()[0]) throw new Error("ArrowUp moves focus back to parent checkbox");
press("End");
if (document.activeElement !== boxes()[2]) throw new Error("End moves focus to last checkbox");
press("Home");
if (document.activeElement !== boxes()[0]) throw new Error("Home moves focus to first checkbox");
press("Escape");
if (document.activeElement !== currentRow()) throw new Error("Escape returns focus from checkbox to note row");
window.notebookSetSyncing(true);
if (!boxes().every((box) => box.disabled)) throw new Error("Sync lock disables view checkboxes");
window.notebookSetSyncing(false);
if (!boxes().every((box) => !box.disabled)) throw new Error("Sync unlock re-enables view checkboxes");
const history = document.querySelector("[data-history]");
history.click();
const previewing = boxes().every((box) => box.disabled);
history.click();
if (!previewing) throw new Error("History preview disables checkboxes");
document.querySelector("[data-edit]").click();
if (article.querySelector("input.checklist-box, span.checklist-text, [data-reading-active], [role=\"list\"]")) {
  throw new Error("View-mode checklist controls leaked into edit mode: " + article.innerHTML);
}
document.querySelector("[data-done]").click();
return true;
)JS";

// Fills the first note with a long numbered list, then watches the sync
// label: the first time it shows, the user types at item 750; once it hides,
// the typing must still be there and the editor still open.
constexpr std::string_view kPublishScript = R"JS(
const notes = JSON.parse(source);
if (!window.notebookApplySyncedNotes(notes)) return false;
(await rowAt(0)).click();
document.querySelector("[data-edit]").click();
const items = [];
for (let i = 0; i < 1500; i += 1) items.push("<li>Numbered item " + i + "</li>");
article.innerHTML = "<ol>" + items.join("") + "</ol>";
article.dispatchEvent(new InputEvent("input", { bubbles: true }));
const title = document.querySelector("[data-title-input]");
const flush = () => {
  title.focus();
  key(title, { key: "Enter", code: "Enter" });
  article.focus();
};
flush();
const target = () => article.querySelectorAll("ol > li")[750];
const placeCaret = () => {
  const text = target().lastChild;
  const range = document.createRange();
  range.setStart(text, text.textContent.length);
  range.collapse(true);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
};
article.focus();
placeCaret();
const caretAtTarget = () => {
  const selection = window.getSelection();
  if (selection.rangeCount === 0 || !selection.isCollapsed) return false;
  const text = target().lastChild;
  return selection.anchorNode === text && selection.anchorOffset === text.textContent.length;
};
const progress = document.querySelector("[data-sync-progress]");
window.notebookPublishCheck = new Promise((resolve) => {
  let shown = false;
  const timer = setTimeout(() => resolve("No upload progress transition"), 8000);
  const finish = (value) => {
    clearTimeout(timer);
    observer.disconnect();
    resolve(value);
  };
  const observer = new MutationObserver(() => {
    if (!shown && !progress.hidden) {
      shown = true;
      if (!article.isContentEditable || document.activeElement !== article || !caretAtTarget() ||
          window.notebookBeginPull()) {
        finish("Upload interrupted the active editor or moved the caret");
        return;
      }
      document.execCommand("insertText", false, " edited during upload");
      flush();
      placeCaret();
    } else if (shown && progress.hidden) {
      const ok = article.isContentEditable && document.activeElement === article &&
        target().textContent.endsWith(" edited during upload");
      finish(ok ? "passed" : "An edit was lost after upload");
    }
  });
  observer.observe(progress, { attributes: true, attributeFilter: ["hidden"] });
});
return true;
)JS";

constexpr std::string_view kBackgroundSyncScript = R"JS(
const incoming = JSON.parse(source);
const active = JSON.parse(activeSource);
(await rowAt(0)).click();
document.querySelector("[data-edit]").click();
article.innerHTML = "<p>Typing live</p>";
article.dispatchEvent(new InputEvent("input", { bubbles: true }));
article.focus();
const text = article.querySelector("p").firstChild;
const range = document.createRange();
range.setStart(text, 6);
range.collapse(true);
window.getSelection().removeAllRanges();
window.getSelection().addRange(range);
const result = window.notebookApplyBackgroundSyncedNotes(incoming);
if (!result || result.status !== "partial" || result.activeID !== active) {
  throw new Error("Expected partial background sync result: " + JSON.stringify(result));
}
const selection = window.getSelection();
if (!article.isContentEditable || document.activeElement !== article || selection.rangeCount === 0 ||
    selection.anchorOffset !== 6 || !article.contains(selection.anchorNode) ||
    article.textContent !== "Typing live") {
  throw new Error("Background sync interrupted active editor");
}
const titles = Array.from(document.querySelectorAll(".note-row-title")).map((el) => el.textContent);
if (!titles.includes("Synced from phone")) throw new Error("Background sync did not update sidebar notes");
document.querySelector("[data-done]").click();
return true;
)JS";

constexpr std::string_view kDialogScript = R"JS(
let dialog = null;
for (let i = 0; i < 60 && !dialog; i += 1) {
  dialog = document.querySelector("dialog[data-app-dialog][open]");
  if (!dialog) await sleep(25);
}
if (!dialog) throw new Error("Host modal dialog did not open");
const buttons = Array.from(dialog.querySelectorAll("button")).filter(
  (button) => !button.disabled && button.offsetParent !== null);
if (buttons.length < 2) throw new Error("Expected confirmation buttons");
const focused = document.activeElement;
if (focused !== buttons[0] || !/cancel/i.test(focused.textContent)) {
  throw new Error("Destructive dialog must focus Cancel first, got: " + (focused ? focused.textContent : ""));
}
key(document.activeElement, { key: "ArrowRight", code: "ArrowRight" });
if (document.activeElement !== buttons[1]) throw new Error("ArrowRight did not move to Disconnect button");
key(document.activeElement, { key: "ArrowLeft", code: "ArrowLeft" });
if (document.activeElement !== buttons[0]) throw new Error("ArrowLeft did not move back to Cancel button");
dialog.close();
await sleep(25);
if (document.querySelector("dialog[open]")) throw new Error("Dialog stayed open after close");
if (!document.activeElement || document.activeElement === document.body) {
  throw new Error("Focus was not restored after closing dialog");
}
return true;
)JS";

std::string with_helpers(std::string_view script) {
  return std::string(kScriptHelpers) + std::string(script);
}

// A script given data: `const <name> = "<JSON text as a string literal>";`.
std::string data_line(std::string_view name, const nlohmann::json& value) {
  return "const " + std::string(name) + " = " + script_literal(value) + ";\n";
}

nlohmann::json notes_json(const std::vector<core::Note>& notes) {
  nlohmann::json list = nlohmann::json::array();
  for (const core::Note& note : notes) list.push_back(core::to_json_value(note));
  return list;
}

std::string debug_body(const core::NotebookState& notebook) {
  if (notebook.notes.empty()) return "None";
  return "Some(" + nlohmann::json(notebook.notes.front().body).dump() + ")";
}

std::filesystem::path vault_path(const CheckContext& context) {
  return context.controller->paths().vault_path();
}

Task<bool> saves_done(const CheckContext& context) {
  auto waiting = context.controller->wait_for_saves(true);
  bool saved = co_await std::move(waiting);
  co_return saved;
}

// One sync cycle of the configured vault, publishing only, awaited to its end.
Task<void> run_sync_cycle(const CheckContext& context) {
  AppController& controller = *context.controller;
  controller.cancel_pending_publish_and_sync();
  {
    auto idle = controller.wait_until_sync_idle();
    co_await std::move(idle);
  }
  if (auto handle = controller.request_sync({})) {
    auto joining = handle->join();
    (void)co_await std::move(joining);
  }
  auto idle = controller.wait_until_sync_idle();
  co_await std::move(idle);
}

// Installs sync with the in-memory bucket for `vault_id`, its secret stored first.
std::optional<std::string> install_mock_sync(const CheckContext& context, const core::Uuid& vault_id) {
  if (auto saved = context.runner.s3_secrets().save_secret(vault_id, core::s3::SelfTestS3Transport::kSecretAccessKey);
      !saved) {
    return saved.error().message();
  }
  core::sync::VaultSyncSettings settings;
  settings.vault_id = vault_id;
  settings.config = core::s3::SelfTestS3Transport::s3_config();
  if (auto installed = context.controller->set_sync_state_for_self_test(std::move(settings)); !installed) {
    return installed.error();
  }
  return std::nullopt;
}

}  // namespace

Task<CheckResult> check_editor_smoke(CheckContext& context) {
  // 1. The script.
  auto evaluating = context.runner.eval_js(context.shell, std::string(editor_smoke_script()));
  ScriptReply reply = co_await std::move(evaluating);
  if (!reply) co_return reply.error();
  if (*reply != nlohmann::json(true)) co_return "Main editor WebView script failed: " + reply->dump();
  // 2. and 3.
  auto saving = saves_done(context);
  if (!co_await std::move(saving)) co_return std::string("Editor saves did not finish after main smoke script.");
  std::optional<core::VaultKey> key = context.controller->current_vault_key();
  if (!key) co_return std::string("Missing vault key during self-test.");
  // 4. What the script's edits left in the vault file.
  auto notebook = read_saved_notebook(vault_path(context), *key);
  if (!notebook) co_return notebook.error();
  bool prototype_ok = false;
  for (const core::Note& note : notebook->notes) {
    if (note.title != "Prototype title" || note.body.find("Searchable body") == std::string::npos) continue;
    if (note.history && !note.history->empty() && note.history->front().title == "Second title") {
      prototype_ok = true;
      for (const core::NoteVersion& version : *note.history) {
        if (version.title == "Third title") prototype_ok = false;
      }
    }
    break;
  }
  bool deleted = true;
  for (const core::Note& note : notebook->notes) {
    if (note.title == "! Delete me") deleted = false;
  }
  const bool untitled_last = !notebook->notes.empty() && notebook->notes.back().title.empty();
  if (!prototype_ok || !deleted || notebook->sort != "title" || !untitled_last) {
    co_return std::string("Unexpected saved notes after editor smoke check.");
  }
  co_return std::nullopt;
}

Task<CheckResult> check_checklist_interaction_and_persistence(CheckContext& context, core::VaultKey key) {
  // 1. and 2. The checklist, typed in edit mode.
  auto notebook = read_saved_notebook(vault_path(context), key);
  if (!notebook) co_return notebook.error();
  {
    auto evaluating =
        context.runner.eval_js(context.shell, with_helpers(data_line("source", notes_json(notebook->notes)) +
                                                           data_line("body", std::string(kChecklistSetupBody)) +
                                                           std::string(kChecklistSetupScript)));
    ScriptReply reply = co_await std::move(evaluating);
    if (!reply) co_return reply.error();
  }
  auto saving = saves_done(context);
  if (!co_await std::move(saving)) co_return std::string("Checklist setup save did not complete");
  notebook = read_saved_notebook(vault_path(context), key);
  if (!notebook) co_return notebook.error();
  if (notebook->notes.empty() || notebook->notes.front().body != kChecklistSetupBody) {
    co_return "Checklist edit body mismatch: " + debug_body(*notebook);
  }
  // 3. and 4. Space in reading mode.
  {
    auto evaluating = context.runner.eval_js(context.shell, with_helpers(kChecklistReadingKeysScript));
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
    auto evaluating = context.runner.eval_js(context.shell, with_helpers(kChecklistBoxesScript));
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

Task<CheckResult> check_editor_save_retry(CheckContext& context, core::VaultKey key) {
  // 1. The changed copy of the first note.
  auto notebook = read_saved_notebook(vault_path(context), key);
  if (!notebook) co_return notebook.error();
  if (notebook->notes.empty()) co_return std::string("Missing seed note");
  core::Note changed = notebook->notes.front();
  changed.body = "<p>Recovered after a failed save</p>";
  // 2. and 3. A folder where the vault file was makes the next write fail.
  const std::filesystem::path vault = vault_path(context);
  const std::filesystem::path moved = context.runner.data_dir() / "original.quorinvault";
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
    if (co_await std::move(waiting)) co_return std::string("Expected save to fail while vault path is a directory");
  }
  // 6. and 7. The vault back in place: the queued save is written.
  std::filesystem::remove(vault, error);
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

Task<CheckResult> check_editing_during_publish(CheckContext& context, core::VaultKey key) {
  // 1.
  std::optional<core::NotebookVault> vault = context.controller->current_vault();
  if (!vault) co_return std::string("Missing current vault for publish check");
  auto notebook = read_saved_notebook(vault_path(context), key);
  if (!notebook) co_return notebook.error();
  core::s3::SelfTestS3Transport& bucket = context.runner.s3_transport();
  // 2. and 3. Every request to the bucket now takes 50 ms.
  bucket.delay_ms.store(50);
  if (auto failure = install_mock_sync(context, vault->id)) {
    bucket.delay_ms.store(0);
    co_return failure;
  }
  // 4. and 5.
  auto evaluating = context.runner.eval_js(
      context.shell, with_helpers(data_line("source", notes_json(notebook->notes)) + std::string(kPublishScript)));
  ScriptReply prepared = co_await std::move(evaluating);
  // 10. From here on the bucket is fast again whatever the outcome.
  struct ResetDelay {
    core::s3::SelfTestS3Transport& bucket;
    ~ResetDelay() { bucket.delay_ms.store(0); }
  } reset{bucket};
  auto saving = saves_done(context);
  const bool saved = co_await std::move(saving);
  if (!prepared || *prepared != nlohmann::json(true) || !saved) {
    co_return std::string("Failed preparing editing-during-publish fixture");
  }
  // 6. and 7. The upload, while the page types.
  {
    auto cycle = run_sync_cycle(context);
    co_await std::move(cycle);
  }
  auto checking = context.runner.eval_js(context.shell, "return await window.notebookPublishCheck;");
  ScriptReply outcome = co_await std::move(checking);
  if (!outcome) co_return outcome.error();
  if (*outcome != nlohmann::json("passed")) co_return "Editing during publish failed: " + outcome->dump();
  // 8.
  auto saving_edit = saves_done(context);
  if (!co_await std::move(saving_edit)) co_return std::string("Post-upload edit save did not complete");
  {
    auto cycle = run_sync_cycle(context);
    co_await std::move(cycle);
  }
  // 9. What another device reads from the bucket equals the vault file.
  auto saved_notebook = read_saved_notebook(vault_path(context), key);
  if (!saved_notebook) co_return saved_notebook.error();
  auto backend = std::make_shared<core::s3::S3SyncBackend>(
      core::s3::SelfTestS3Transport::s3_config(), core::SecretString(core::s3::SelfTestS3Transport::kSecretAccessKey),
      vault->id, context.runner.s3_transport_shared());
  core::sync::NoteSync sync(backend, vault->id, key, std::nullopt);
  auto received = sync.receive(*saved_notebook, false);
  if (!received) co_return received.error().message();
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
  auto evaluating = context.runner.eval_js(
      context.shell, with_helpers(data_line("source", incoming) + data_line("activeSource", first.id.value_or("")) +
                                  std::string(kBackgroundSyncScript)));
  ScriptReply reply = co_await std::move(evaluating);
  if (!reply) co_return reply.error();
  // 3.
  auto saving = saves_done(context);
  if (!co_await std::move(saving)) co_return std::string("Background sync edit save did not complete");
  co_return std::nullopt;
}

namespace {

Task<DialogResponse> show_disconnect_dialog(std::shared_ptr<DialogHost> dialogs) {
  auto showing = dialogs->show_dialog(DialogRequest{DialogRequest::ConfirmDisconnectSync{.is_macos = true}});
  DialogResponse response = co_await std::move(showing);
  co_return response;
}

}  // namespace

Task<CheckResult> check_modal_dialog_keyboard_parity(CheckContext& context) {
  // 1. The dialog, asked for by the back end in a task of its own.
  auto dialog = spawn(context.controller->runtime().tasks(), show_disconnect_dialog(context.dialogs));
  // 2. and 3.
  auto evaluating = context.runner.eval_js(context.shell, with_helpers(kDialogScript));
  ScriptReply reply = co_await std::move(evaluating);
  if (!reply) co_return reply.error();
  if (*reply != nlohmann::json(true)) co_return "Modal keyboard check failed: " + reply->dump();
  // 4. Closing the dialog element answers the request as cancelled.
  auto joining = dialog.join();
  TaskResult<DialogResponse> response = co_await std::move(joining);
  if (!response) co_return "Modal dialog task failed: " + response.error();
  if (!std::holds_alternative<DialogResponse::Cancelled>(response->kind)) {
    co_return "Expected Cancelled dialog response, got " + debug_text(*response);
  }
  co_return std::nullopt;
}

}  // namespace quorin::desktop::self_test
