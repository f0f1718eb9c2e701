#include "desktop/editor/webview_editor_client.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "core/canonical_json.hpp"
#include "core/json_writer.hpp"
#include "core/sanitize_note.hpp"
#include "core/shared_attachments.hpp"
#include "core/text.hpp"
#include "desktop/editor/editor_bridge_records.hpp"
#include "desktop/runtime/one_shot.hpp"
#include "desktop/runtime/with_timeout.hpp"
#include "desktop/shell/main_thread.hpp"

namespace quorin::desktop {
namespace {

using nlohmann::json;

// A page request that has been sent. Dropping it takes its waiter out of the
// registry, so no way out of a request (an answer, the time limit, an aborted
// task) leaves an entry behind; taking out an answered one changes nothing.
// A request that takes late answers stays until the page answers it.
class SentRequest {
 public:
  SentRequest(std::shared_ptr<EditorRpcRegistry> registry, std::uint64_t id, OneShotReceiver<json> answer)
      : registry_(std::move(registry)), id_(id), answer_(std::move(answer)) {}
  SentRequest(SentRequest&&) noexcept = default;
  SentRequest& operator=(SentRequest&& other) noexcept {
    if (this != &other) {
      release();
      registry_ = std::move(other.registry_);
      id_ = other.id_;
      answer_ = std::move(other.answer_);
    }
    return *this;
  }
  ~SentRequest() { release(); }

  [[nodiscard]] OneShotReceiver<json>& answer() { return answer_; }

 private:
  void release() {
    if (auto registry = std::exchange(registry_, nullptr)) registry->give_up(id_);
  }

  std::shared_ptr<EditorRpcRegistry> registry_;
  std::uint64_t id_;
  OneShotReceiver<json> answer_;
};

// Whether the page would receive `value` as it is: every text and member name
// well-formed UTF-8 (the shell would otherwise replace the bad bytes).
bool is_sendable(const json& value) {
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      if (!core::is_valid_utf8(next->get_ref<const std::string&>())) return false;
    } else if (next->is_object()) {
      for (auto it = next->begin(); it != next->end(); ++it) {
        if (!core::is_valid_utf8(it.key())) return false;
        pending.push_back(&it.value());
      }
    } else if (next->is_array()) {
      for (const auto& element : *next) pending.push_back(&element);
    }
  }
  return true;
}

// The notes as a request's argument. For a page that puts references back,
// each version's copy of an attachment its note holds in full before it is
// written as the vault stores it (as the listed notebook's parts are): a
// synced note with a large attachment and a few versions then carries the
// attachment once, not once per version.
std::optional<json> notes_argument(std::vector<core::Note>& notes, bool page_takes_references) {
  if (page_takes_references) {
    for (auto& note : notes) core::share_version_attachments(note);
  }
  json list = json::array();
  for (const auto& note : notes) list.push_back(core::to_json_value(note));
  if (!is_sendable(list)) return std::nullopt;
  return list;
}

// Only the literal true counts: "true", 1 or an object do not.
bool is_true(const std::optional<json>& answer) {
  return answer && answer->is_boolean() && answer->get<bool>();
}

BackgroundApplyOutcome read_background_apply(const std::optional<json>& answer) {
  using Kind = BackgroundApplyOutcome::Kind;
  if (!answer || !answer->is_object()) return {Kind::Failed, {}};
  auto status = answer->find("status");
  if (status == answer->end() || !status->is_string()) return {Kind::Failed, {}};
  const auto& text = status->get_ref<const std::string&>();
  if (text == "applied") return {Kind::Applied, {}};
  if (text == "deferred") return {Kind::Deferred, {}};
  if (text != "partial") return {Kind::Failed, {}};
  auto active = answer->find("activeID");
  if (active == answer->end() || !active->is_string() || active->get_ref<const std::string&>().empty()) {
    return {Kind::Deferred, {}};
  }
  return {Kind::Partial, active->get<std::string>()};
}

// What the taker of a pendingEdits request hands its waiter in place of the
// page's answer: the edits themselves are queued by then.
constexpr std::string_view kEditsQueued = "queued";
constexpr std::string_view kEditsNotQueued = "not queued";
constexpr std::string_view kEditsInvalid = "invalid";

// Null is "no edits"; an object is the edits, handed to `take`; anything
// else is no answer the page may give.
json take_pending_edits(json answer, const EditorClient::EditsTaker& take) {
  if (answer.is_null()) return answer;
  if (!answer.is_object()) return json(kEditsInvalid);
  const bool queued = take && take(std::move(answer));
  return json(queued ? kEditsQueued : kEditsNotQueued);
}

std::expected<EditorClient::PendingEdits, std::string> read_pending_edits(const std::optional<json>& taken) {
  using PendingEdits = EditorClient::PendingEdits;
  if (!taken) return std::unexpected(std::string("Editor did not respond to pendingEdits."));
  if (taken->is_null()) return PendingEdits::None;
  if (taken->is_string()) {
    const std::string& text = taken->get_ref<const std::string&>();
    if (text == kEditsQueued) return PendingEdits::Queued;
    if (text == kEditsNotQueued) return PendingEdits::NotQueued;
  }
  return std::unexpected(std::string("Invalid pendingEdits response."));
}

std::optional<core::Note> read_draft_note(const std::optional<json>& answer) {
  if (!answer || answer->is_null()) return std::nullopt;
  auto note = core::read_note_value(*answer);
  if (!note) return std::nullopt;
  return std::move(*note);
}

std::expected<core::NotebookState, std::string> read_migrated_state(const std::optional<json>& answer) {
  if (!answer) return std::unexpected(std::string("Could not migrate legacy notes in editor."));
  if (!answer->is_string()) return std::unexpected(std::string("Unexpected migrateLegacy return value."));
  auto state = core::read_notebook_state(std::string_view(answer->get_ref<const std::string&>()));
  if (!state) return std::unexpected("Invalid migrated state JSON: " + state.error().message);
  for (auto& note : state->notes) core::sanitize_note(note);
  return std::move(*state);
}

}  // namespace

void write_imported_notes_piece_event(std::uint64_t index, std::string_view piece, core::SecretBytes& out) {
  out.clear();
  out.reserve(core::escaped_string_size(piece, false) + 32);
  core::JsonWriter writer(out);
  writer.begin_object();
  writer.key("index");
  writer.uint64(index);
  writer.key("text");
  writer.string(piece);
  writer.end_object();
}

WebviewEditorClient::WebviewEditorClient(shell::Shell& shell, std::shared_ptr<EditorRpcRegistry> rpc,
                                         std::chrono::steady_clock::duration rpc_time_limit,
                                         std::chrono::steady_clock::duration late_edits_limit)
    : shell_(shell), rpc_(std::move(rpc)), rpc_time_limit_(rpc_time_limit), late_edits_limit_(late_edits_limit) {}

// ---- events ---------------------------------------------------------------

void WebviewEditorClient::emit(std::string_view event, json payload) {
  on_main_thread(shell_, [&shell = shell_, event = std::string(event), payload = std::move(payload)]() mutable {
    if (shell.has_window(kMainWindowLabel)) {
      shell.emit_to(std::string(kMainWindowLabel), std::move(event), std::move(payload));
    }
  });
}

void WebviewEditorClient::emit_text(std::string_view event, std::string json_text) {
  on_main_thread(shell_, [&shell = shell_, event = std::string(event), text = std::move(json_text)]() mutable {
    if (shell.has_window(kMainWindowLabel)) {
      shell.emit_json_text_to(std::string(kMainWindowLabel), std::move(event), std::move(text));
    }
  });
}

void WebviewEditorClient::emit_main(std::string_view event) {
  emit(event, nullptr);
}

void WebviewEditorClient::set_status(const std::string& text) {
  emit(kStatusEvent, text);
}

void WebviewEditorClient::set_status_line(const std::string& text, bool is_error) {
  // A failure goes as {"text", "isError"}; other lines stay plain texts.
  if (!is_error) {
    set_status(text);
    return;
  }
  emit(kStatusEvent, json{{"text", text}, {"isError", true}});
}

void WebviewEditorClient::set_sync_notice(const std::optional<std::string>& notice) {
  emit(kSyncNoticeEvent, notice ? json(*notice) : json(nullptr));
}

void WebviewEditorClient::set_sync_progress(bool has_sync, bool syncing, bool block_editing) {
  emit_text(kSyncProgressEvent, to_compact_json(SyncProgressEvent{has_sync, syncing, block_editing}));
}

void WebviewEditorClient::set_import_progress(bool running, std::uint64_t done, std::uint64_t total) {
  json progress = json::object();
  progress["running"] = running;
  progress["done"] = done;
  progress["total"] = total;
  emit(kImportProgressEvent, std::move(progress));
}

void WebviewEditorClient::restore_draft_focus() {
  on_main_thread(shell_, [&shell = shell_] {
    const std::string main(kMainWindowLabel);
    if (shell.has_window(main)) shell.emit_to(main, std::string(kRestoreDraftFocusEvent), nullptr);
    if (shell.has_window(main)) shell.focus(main);
  });
}

void WebviewEditorClient::reload_editor() {
  emit_main(kReloadEditorEvent);
}

void WebviewEditorClient::set_closing(bool closing) {
  // Id 0 is never handed out, so the page's answer finds no waiter.
  emit_text(kRpcEvent, to_compact_json(RpcRequestEvent{0, "setClosing", closing}));
}

void WebviewEditorClient::emit_dialog_notice(const std::string& kind, const std::string& message) {
  emit_text(kDialogNoticeEvent, to_compact_json(DialogNoticeEvent{kind, message}));
}

void WebviewEditorClient::emit_media_event(json event) {
  emit(kMediaEvent, std::move(event));
}

// ---- the application menu -------------------------------------------------

void WebviewEditorClient::attach_menu(MenuHandles handles, const MenuEnableState& state) {
  std::lock_guard lock(menu_mutex_);
  menu_handles_ = std::move(handles);
  menu_state_ = state;
}

std::optional<WebviewEditorClient::AttachedMenu> WebviewEditorClient::attached_menu() const {
  std::lock_guard lock(menu_mutex_);
  if (!menu_handles_) return std::nullopt;
  return AttachedMenu{menu_handles_->mode(), menu_state_};
}

void WebviewEditorClient::sync_menu_states(const MenuEnableState& state) {
  std::optional<MenuHandles> handles;
  {
    std::lock_guard lock(menu_mutex_);
    if (!menu_handles_) return;  // nothing to apply before a menu is attached
    menu_state_ = state;
    handles = menu_handles_;
  }
  handles->apply_enable_state(shell_, state);
}

void WebviewEditorClient::set_menu_mode(MenuMode mode, const MenuEnableState& state) {
  bool same_mode = false;
  {
    std::lock_guard lock(menu_mutex_);
    same_mode = menu_handles_ && menu_handles_->mode() == mode;
    menu_state_ = state;
  }
  if (same_mode) {
    sync_menu_states(state);
    return;
  }
  // Built where the toolkit lives, with the state asked for last by then.
  on_main_thread(shell_, [this, mode] { rebuild_menu(mode); });
}

void WebviewEditorClient::rebuild_menu(MenuMode mode) {
  MenuEnableState state;
  {
    std::lock_guard lock(menu_mutex_);
    if (menu_handles_ && menu_handles_->mode() == mode) return;  // an earlier request already built it
    state = menu_state_;
  }
  const bool previews = shell_.menu_item_checked(menu_ids::kVideoPreviews).value_or(false);
  AppMenu menu = build_app_menu(mode, state, previews);
  if (!shell_.set_menu_bar(std::string(kMainWindowLabel), std::move(menu.bar))) return;  // the old menu stays
  MenuEnableState latest;
  {
    std::lock_guard lock(menu_mutex_);
    menu_handles_ = menu.handles;
    latest = menu_state_;
  }
  // A state that arrived while the menu was being built.
  if (!(latest == state)) menu.handles.apply_enable_state(shell_, latest);
}

// ---- page requests --------------------------------------------------------

Task<std::optional<json>> WebviewEditorClient::send_and_wait(EditorRpcRegistry::Taker take, RequestWriter send) {
  auto reply = ask_main_thread(
      shell_, [this, take = std::move(take), send = std::move(send)]() mutable -> std::optional<SentRequest> {
        if (!shell_.has_window(kMainWindowLabel)) return std::nullopt;
        auto [id, answer] = rpc_->allocate(std::move(take));
        SentRequest request(rpc_, id, std::move(answer));
        if (!send(id)) return std::nullopt;
        return request;
      });
  auto sent = co_await reply.receive();
  if (!sent || !*sent) co_return std::nullopt;
  SentRequest request = std::move(**sent);
  auto answer = co_await with_timeout(request.answer().receive(), rpc_time_limit_);
  if (!answer || !*answer) co_return std::nullopt;
  co_return std::move(**answer);
}

Task<std::optional<json>> WebviewEditorClient::call_rpc(std::string method, json args, EditorRpcRegistry::Taker take) {
  return send_and_wait(
      std::move(take), [this, method = std::move(method), args = std::move(args)](std::uint64_t id) mutable {
        shell_.emit_json_text_to(std::string(kMainWindowLabel), std::string(kRpcEvent),
                                 to_compact_json(RpcRequestEvent{id, std::move(method), std::move(args)}));
        return true;
      });
}

Task<bool> WebviewEditorClient::can_reload() {
  auto answer = co_await call_rpc("canReload", nullptr);
  co_return is_true(answer);
}

Task<bool> WebviewEditorClient::begin_pull() {
  auto answer = co_await call_rpc("beginPull", nullptr);
  co_return is_true(answer);
}

void WebviewEditorClient::set_page_takes_references(bool takes) {
  page_takes_references_.store(takes);
}

Task<bool> WebviewEditorClient::apply_synced_notes(std::vector<core::Note> notes) {
  auto args = notes_argument(notes, page_takes_references_.load());
  if (!args) co_return false;
  auto answer = co_await call_rpc("applySyncedNotes", std::move(*args));
  co_return is_true(answer);
}

Task<BackgroundApplyOutcome> WebviewEditorClient::apply_background_synced_notes(std::vector<core::Note> notes) {
  auto args = notes_argument(notes, page_takes_references_.load());
  if (!args) co_return BackgroundApplyOutcome{BackgroundApplyOutcome::Kind::Failed, {}};
  auto answer = co_await call_rpc("applyBackgroundSyncedNotes", std::move(*args));
  co_return read_background_apply(answer);
}

Task<bool> WebviewEditorClient::send_imported_notes_piece(std::uint64_t index, const core::SecretBytes& piece) {
  // The piece travels as a JSON string: it must be well-formed UTF-8 (the
  // shell would otherwise replace the bad bytes).
  if (!core::is_valid_utf8(piece.view())) co_return false;
  // Written here, off the main thread, into a buffer the queued work owns:
  // the caller's buffer may be gone by the time the work runs.
  core::SecretBytes event;
  write_imported_notes_piece_event(index, piece.view(), event);
  auto sending = ask_main_thread(shell_, [this, event = std::move(event)] {
    if (!shell_.has_window(kMainWindowLabel)) return false;
    shell_.emit_json_text_to(std::string(kMainWindowLabel), std::string(kImportedNotesPieceEvent), event.view());
    return true;
  });
  auto sent = co_await sending.receive();
  if (!sent || !*sent) co_return false;
  // The shell queues the event's script on the main loop. Once work queued
  // after it has run, the script has gone to the page and no copy of the
  // piece is left here, so the caller may write the next: the pieces of a
  // large import never pile up in the queue.
  auto flushing = ask_main_thread(shell_, [] { return true; });
  auto flushed = co_await flushing.receive();
  const bool left = flushed && *flushed;
  co_return left;
}

Task<bool> WebviewEditorClient::add_imported_notes(std::uint64_t pieces) {
  json args = json::object();
  args["pieces"] = pieces;
  auto answer = co_await call_rpc("addImportedNotes", std::move(args));
  co_return is_true(answer);
}

Task<std::expected<EditorClient::PendingEdits, std::string>> WebviewEditorClient::pending_edits(EditsTaker take) {
  // The edits are taken where the page's answer arrives, before the reply
  // command returns: the page sends its next save only after that, so the
  // next save is queued behind them even when this task resumes late. An
  // answer after the time limit is taken the same way.
  // An answer past the request's limit is still waited for, up to
  // late_edits_limit_: what the taker made of it arrives on `late`.
  auto channel = make_one_shot<json>();
  auto late_outcome = std::make_shared<OneShotSender<json>>(std::move(channel.first));
  OneShotReceiver<json> late = std::move(channel.second);
  // Held only by the taker: once the request is forgotten (never sent, or
  // the window closed), the late wait ends at once.
  auto taker = [take = std::move(take), late_outcome = std::move(late_outcome)](json answer) {
    json taken = take_pending_edits(std::move(answer), take);
    late_outcome->send(taken);
    return taken;
  };
  auto answer = co_await call_rpc("pendingEdits", nullptr, std::move(taker));
  if (!answer) {
    auto late_answer = co_await with_timeout(late.receive(), late_edits_limit_);
    if (late_answer && *late_answer) answer = std::move(**late_answer);
  }
  co_return read_pending_edits(answer);
}

Task<std::optional<core::Note>> WebviewEditorClient::draft_note() {
  auto answer = co_await call_rpc("draftNote", nullptr);
  co_return read_draft_note(answer);
}

Task<std::expected<core::NotebookState, std::string>> WebviewEditorClient::migrate_legacy(
    std::vector<std::string> html_notes, std::int64_t legacy_date) {
  json args = json::object();
  args["legacyDate"] = legacy_date;
  args["legacyNotes"] = std::move(html_notes);
  auto answer = co_await call_rpc("migrateLegacy", std::move(args));
  co_return read_migrated_state(answer);
}

}  // namespace quorin::desktop
