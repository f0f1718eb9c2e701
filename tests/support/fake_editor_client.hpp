// A scriptable EditorClient for controller tests: records what the controller
// shows and answers requests from queues the test fills (or neutral answers).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/editor/editor_client.hpp"

namespace quorin::testing {

class FakeEditorClient final : public desktop::EditorClient {
 public:
  struct Progress {
    bool has_sync, syncing, block_editing;
  };
  struct ImportProgress {
    bool running;
    std::uint64_t done, total;
  };

  void set_status(const std::string& text) override {
    std::function<void(const std::string&)> hook;
    locked([&] {
      statuses.push_back(text);
      hook = on_status;
    });
    if (hook) hook(text);
  }
  void set_sync_notice(const std::optional<std::string>& notice) override {
    locked([&] { sync_notice = notice; });
  }
  void set_sync_progress(bool has_sync, bool syncing, bool block_editing) override {
    locked([&] { progress.push_back({has_sync, syncing, block_editing}); });
  }
  void restore_draft_focus() override {
    locked([&] { ++draft_focus_restores; });
  }
  void reload_editor() override {
    locked([&] { ++reloads; });
  }
  void set_page_takes_references(bool takes) override {
    locked([&] { page_takes_references = takes; });
  }
  void set_closing(bool closing) override {
    std::function<void(bool)> hook;
    locked([&] {
      closing_states.push_back(closing);
      hook = on_closing;
    });
    if (hook) hook(closing);
  }
  void emit_dialog_notice(const std::string& kind, const std::string& message) override {
    locked([&] { notices.emplace_back(kind, message); });
  }
  void emit_media_event(nlohmann::json event) override {
    locked([&] { media_events.push_back(std::move(event)); });
    media_changed.notify_all();
  }
  std::size_t media_event_count() {
    std::lock_guard lock(mutex);
    return media_events.size();
  }
  // The media events from index `from` on, one a line (each cut to 200
  // characters), for a failure's message: what came instead of the awaited one.
  std::string media_events_since(std::size_t from) {
    std::lock_guard lock(mutex);
    std::string text;
    for (std::size_t i = from; i < media_events.size(); ++i) text += media_events[i].dump().substr(0, 200) + "\n";
    return text.empty() ? "none\n" : text;
  }
  // The first media event of `kind` at or after index `from`, waiting for it
  // up to `limit`; null when none came.
  nlohmann::json wait_for_media_event(std::string_view kind, std::size_t from = 0,
                                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex);
    nlohmann::json found;
    media_changed.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < media_events.size(); ++i) {
        if (media_events[i].value("kind", "") == kind) {
          found = media_events[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  void set_import_progress(bool running, std::uint64_t done, std::uint64_t total) override {
    std::function<void(const ImportProgress&)> hook;
    locked([&] {
      import_progress.push_back({running, done, total});
      hook = on_import_progress;
    });
    if (hook) hook(ImportProgress{running, done, total});
  }
  void sync_menu_states(const desktop::MenuEnableState& state) override {
    locked([&] { menus.push_back(state); });
  }
  void set_menu_mode(desktop::MenuMode mode, const desktop::MenuEnableState& state) override {
    locked([&] {
      modes.push_back(mode);
      menus.push_back(state);
    });
  }

  desktop::Task<bool> can_reload() override {
    requested("canReload");
    co_return take(can_reload_answers, false);
  }
  desktop::Task<bool> begin_pull() override {
    requested("beginPull");
    co_return take(begin_pull_answers, false);
  }
  desktop::Task<bool> apply_synced_notes(std::vector<core::Note> notes) override {
    locked([&] { offered_notes.push_back(std::move(notes)); });
    requested("applySyncedNotes");
    co_return take(apply_answers, false);
  }
  desktop::Task<desktop::BackgroundApplyOutcome> apply_background_synced_notes(std::vector<core::Note> notes) override {
    locked([&] { offered_notes.push_back(std::move(notes)); });
    requested("applyBackgroundSyncedNotes");
    co_return take(background_answers, desktop::BackgroundApplyOutcome{});
  }
  // Collects the pieces as the page does: a piece 0 starts afresh, and a
  // claim takes them only when it names as many as came in order.
  desktop::Task<bool> send_imported_notes_piece(std::uint64_t index, const core::SecretBytes& piece) override {
    locked([&] {
      if (index == 0) {
        imported_pieces = 0;
        imported_text.clear();
      }
      if (index == imported_pieces) imported_text.append(piece.view());
      ++imported_pieces;
    });
    co_return true;
  }
  desktop::Task<bool> add_imported_notes(std::uint64_t pieces) override {
    std::string text;
    bool whole = false;
    locked([&] {
      text = std::exchange(imported_text, {});
      whole = std::exchange(imported_pieces, 0) == pieces;
    });
    if (!whole) co_return false;
    std::vector<core::Note> notes;
    for (const auto& value : nlohmann::json::parse(text)) notes.push_back(*core::read_note_value(value));
    locked([&] { added_notes.push_back(std::move(notes)); });
    requested("addImportedNotes");
    co_return take(add_imported_answers, true);
  }
  // Plays the page answering with the next of pending_edit_answers (none:
  // nothing pending): edits go to `taker` as the real client hands them.
  desktop::Task<std::expected<PendingEdits, std::string>> pending_edits(EditsTaker taker) override {
    locked([&] { edits_taker = taker; });
    auto answer = take(pending_edit_answers, std::expected<std::optional<nlohmann::json>, std::string>(std::nullopt));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (!*answer) co_return PendingEdits::None;
    co_return taker&& taker(std::move(**answer)) ? PendingEdits::Queued : PendingEdits::NotQueued;
  }
  // Plays the page's answer to the last pendingEdits request arriving after
  // its time limit.
  void answer_pending_edits_late(nlohmann::json edits) {
    EditsTaker taker;
    locked([&] { taker = edits_taker; });
    if (taker) (void)taker(std::move(edits));
  }
  desktop::Task<std::optional<core::Note>> draft_note() override {
    co_return take(draft_answers, std::optional<core::Note>());
  }
  desktop::Task<std::expected<core::NotebookState, std::string>> migrate_legacy(std::vector<std::string>,
                                                                                std::int64_t) override {
    co_return take(migrate_answers, std::expected<core::NotebookState, std::string>(std::unexpected("no answer")));
  }

  // The names of the page requests made so far, in order.
  std::vector<std::string> request_names() {
    std::lock_guard lock(mutex);
    return requests;
  }

  std::vector<std::string> status_texts() {
    std::lock_guard lock(mutex);
    return statuses;
  }
  std::string last_status() {
    std::lock_guard lock(mutex);
    return statuses.empty() ? std::string() : statuses.back();
  }
  std::optional<std::string> current_sync_notice() {
    std::lock_guard lock(mutex);
    return sync_notice;
  }

  std::mutex mutex;
  std::vector<std::string> statuses;
  std::optional<std::string> sync_notice;  // the main window's lasting sync notice
  std::vector<Progress> progress;
  std::vector<bool> closing_states;
  std::vector<std::pair<std::string, std::string>> notices;
  std::vector<nlohmann::json> media_events;
  std::condition_variable media_changed;
  std::vector<desktop::MenuEnableState> menus;
  std::vector<desktop::MenuMode> modes;
  std::vector<std::string> requests;
  std::vector<std::vector<core::Note>> offered_notes;
  std::vector<ImportProgress> import_progress;
  std::vector<std::vector<core::Note>> added_notes;  // each batch add_imported_notes was given
  std::string imported_text;                         // the pieces sent since the last claim
  std::uint64_t imported_pieces = 0;
  // Called (on the requesting task, before the answer) with each request's
  // name: lets a test act while the controller waits for the page.
  std::function<void(const std::string&)> on_request;
  EditsTaker edits_taker;  // given with the last pendingEdits request
  // Called (on the caller's thread, outside the lock) with each import
  // progress report: lets a test act while an import reads its export.
  std::function<void(const ImportProgress&)> on_import_progress;
  // Called after each status text and each closing state is recorded, on the
  // controller's thread: a test makes the page fail there (throw) midway
  // through a flow.
  std::function<void(const std::string&)> on_status;
  std::function<void(bool)> on_closing;
  int reloads = 0;
  std::optional<bool> page_takes_references;  // as the last page start said
  int draft_focus_restores = 0;

  std::deque<bool> can_reload_answers, begin_pull_answers, apply_answers;
  std::deque<bool> add_imported_answers;  // none left: the page takes the notes
  std::deque<desktop::BackgroundApplyOutcome> background_answers;
  std::deque<std::expected<std::optional<nlohmann::json>, std::string>> pending_edit_answers;
  std::deque<std::optional<core::Note>> draft_answers;
  std::deque<std::expected<core::NotebookState, std::string>> migrate_answers;

 private:
  void requested(const std::string& name) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mutex);
      requests.push_back(name);
      hook = on_request;
    }
    if (hook) hook(name);
  }
  template <typename F>
  void locked(F&& f) {
    std::lock_guard lock(mutex);
    f();
  }
  template <typename T>
  T take(std::deque<T>& answers, T fallback) {
    std::lock_guard lock(mutex);
    if (answers.empty()) return fallback;
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

}  // namespace quorin::testing
