// FakeShell: an in-memory Shell for headless tests of the layers above it
// (router, editor client, dialog host). It records windows, events, scripts,
// opened URLs, posted work and the menu bar (as its model); the test plays the
// page (invoke), the user (answer_picker, answer_message, request_close,
// choose_menu_item) and the main loop (run_posted). Invocations go through the
// same Reply rules as the real shell.
//
// Threads: every method may be called from any thread; handlers and callbacks
// run on the thread of the test method that triggers them, never under the
// fake's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/shell/ipc_request.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/shell/window_registry.hpp"

namespace quorin::testing {

// Calls from the code under test change in-memory windows or append to records and queues; the
// driving methods take from those queues and call the stored handlers. A picker or message box
// stays queued with its callback until the test answers it, oldest first, and posted work waits
// for run_posted. A page call travels from invoke through the invoke handler to a shared
// InvokeResult, which a late reply can still fill. One mutex covers the windows, queues, records
// and menu model, and it is released before code is called back, so that code may call the fake
// again.
class FakeShell final : public desktop::shell::Shell {
 public:
  using Answer = desktop::shell::IpcAnswer;

  // The options stay as they were given at creation, while the other fields follow later calls: a
  // window created hidden and then shown has options.visible false and visible true.
  struct Window {
    desktop::shell::WindowOptions options;
    bool visible = false;
    bool capture_excluded = false;
    int focus_requests = 0;
    int unminimize_requests = 0;
  };
  struct Emitted {
    std::optional<std::string> label;  // none: sent to every window
    std::string name;
    nlohmann::json payload;
  };
  struct Evaluated {
    std::string label;
    std::string script;
  };
  struct PendingPicker {
    bool saving = false;
    desktop::shell::FileFilter filter;
    std::string suggested_name;
    desktop::shell::PickedFileCallback done;
  };
  struct PendingMessage {
    desktop::shell::MessageBox box;
    desktop::shell::MessageCallback done;
  };

  // The answer of one invocation, filled when the reply arrives (from any thread).
  class InvokeResult {
   public:
    // Empty until a reply has arrived, so a test can tell a command still in progress from one
    // that was answered.
    [[nodiscard]] std::optional<Answer> get() const {
      std::lock_guard lock(state_->mutex);
      return state_->answer;
    }

   private:
    friend class FakeShell;
    struct State {
      mutable std::mutex mutex;
      std::optional<Answer> answer;
    };
    // Shared with the reply's closure and with every copy of this result, so a reply that arrives
    // after the test dropped its result still writes to live memory.
    std::shared_ptr<State> state_ = std::make_shared<State>();
  };

  // --- Shell ---
  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  // Reports the flag from set_main_thread, true by default, whatever thread asks. A test can so
  // play either side without starting a thread.
  [[nodiscard]] bool is_main_thread() const override { return main_thread_; }

  void set_invoke_handler(desktop::shell::InvokeHandler handler) override { invoke_handler_ = std::move(handler); }
  void set_window_event_handler(desktop::shell::WindowEventHandler handler) override {
    event_handler_ = std::move(handler);
  }

  std::expected<void, std::string> create_window(desktop::shell::WindowOptions options) override {
    std::lock_guard lock(mutex_);
    auto window = std::make_unique<Window>();
    window->visible = options.visible;
    window->capture_excluded = options.exclude_from_capture;
    // Copied, not moved, because the next line still reads options.label.
    window->options = options;
    auto added = windows_.add(options.label, std::move(window));
    // A refused window is dropped here and the registry's error is handed on as the result.
    if (!added) return std::unexpected(added.error());
    return {};
  }
  [[nodiscard]] bool has_window(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return windows_.find(label) != nullptr;
  }
  void show(std::string label) override {
    with_window(label, [](Window& w) { w.visible = true; });
  }
  void focus(std::string label) override {
    with_window(label, [](Window& w) { ++w.focus_requests; });
  }
  void unminimize(std::string label) override {
    with_window(label, [](Window& w) { ++w.unminimize_requests; });
  }
  void request_close(std::string label) override {
    if (!has_window(label)) return;
    // The handler can veto the close, and then the window stays and no Destroyed event follows.
    // With no handler set, raise answers proceed and the window goes.
    if (raise({label, desktop::shell::CloseRequested{}}) == desktop::shell::EventResponse::prevent_close) return;
    destroy(std::move(label));
  }
  void destroy(std::string label) override {
    bool removed = false;
    {
      std::lock_guard lock(mutex_);
      removed = windows_.remove(label) != nullptr;
    }
    // Raised only for a window that was really removed, so a second destroy of the same label is
    // silent. The lock is already released, which lets the handler ask has_window and get false.
    if (removed) raise({label, desktop::shell::Destroyed{}});
  }
  void set_capture_excluded(std::string label, bool excluded) override {
    with_window(label, [excluded](Window& w) { w.capture_excluded = excluded; });
  }

  std::expected<void, std::string> set_menu_bar(std::string host_label, desktop::shell::MenuBar bar) override {
    std::lock_guard lock(mutex_);
    // A set error returns before anything is stored, so the earlier bar, its host and the install
    // count all stay as they were.
    if (menu_bar_error_) return std::unexpected(*menu_bar_error_);
    menu_host_ = std::move(host_label);
    menu_bar_ = std::move(bar);
    ++menu_bar_installs_;
    return {};
  }
  void set_menu_handler(desktop::shell::MenuHandler handler) override { menu_handler_ = std::move(handler); }
  void set_menu_item_enabled(std::string id, bool enabled) override {
    std::lock_guard lock(mutex_);
    if (auto* item = desktop::shell::find_menu_item(menu_bar_, id)) item->enabled = enabled;
  }
  std::optional<bool> menu_item_checked(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    const auto* item = desktop::shell::find_menu_item(menu_bar_, id);
    // Empty covers both a missing item and one that is not a check item; false means a check item
    // that is unchecked.
    if (item == nullptr || item->kind != desktop::shell::MenuItem::Kind::check) return std::nullopt;
    return item->checked;
  }

  void emit_to(std::string label, std::string name, nlohmann::json payload) override {
    // No check that the window exists: an event sent to an unknown label is recorded too.
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::move(label), std::move(name), std::move(payload)});
  }
  void emit_to_all(std::string name, nlohmann::json payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::nullopt, std::move(name), std::move(payload)});
  }
  // Recorded; answers `script_result` (or a failure for an unknown window) at once.
  void evaluate_script(std::string label, std::string script, desktop::shell::ScriptCallback done) override {
    // Starts as the failure and is replaced only if the window is found. The text is built here
    // because label is moved into the record below.
    desktop::shell::ScriptResult result = std::unexpected("No window is labelled " + label + ".");
    {
      std::lock_guard lock(mutex_);
      if (windows_.find(label) != nullptr) result = script_result_;
      evaluated_.push_back({std::move(label), std::move(script)});
    }
    // Called before this method returns, on the caller's thread and outside the lock, so the
    // callback may evaluate another script.
    done(std::move(result));
  }

  void pick_file_to_open(desktop::shell::FileFilter filter, desktop::shell::PickedFileCallback done) override {
    {
      std::lock_guard lock(mutex_);
      pickers_.push_back({false, std::move(filter), {}, std::move(done)});
    }
    // Wakes a test blocked in wait_for_picker; the picker is queued before this, so the woken
    // thread finds it.
    picker_opened_.notify_all();
  }
  void pick_file_to_save(desktop::shell::FileFilter filter, std::string suggested_name,
                         desktop::shell::PickedFileCallback done) override {
    {
      std::lock_guard lock(mutex_);
      pickers_.push_back({true, std::move(filter), std::move(suggested_name), std::move(done)});
    }
    picker_opened_.notify_all();
  }
  void show_message(desktop::shell::MessageBox box, desktop::shell::MessageCallback done) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({std::move(box), std::move(done)});
  }
  std::expected<void, std::string> open_url(std::string url) override {
    std::lock_guard lock(mutex_);
    // Recorded before the error is considered, so a test that makes opening fail can still see
    // which URL was tried.
    opened_urls_.push_back(std::move(url));
    if (open_url_error_) return std::unexpected(*open_url_error_);
    return {};
  }

  // Returns at once instead of looping; posted work runs only when the test calls run_posted.
  void run() override {}
  void quit() override { quit_requested_ = true; }

  // --- Driving the fake ---
  // Plays a page in window `label` calling core.invoke.
  InvokeResult invoke(std::string label, std::string command, nlohmann::json args = nlohmann::json::object()) {
    InvokeResult result;
    desktop::shell::Reply reply([state = result.state_](Answer answer) {
      std::lock_guard lock(state->mutex);
      state->answer = std::move(answer);
    });
    // The command is copied because the rejection below still needs its name.
    desktop::shell::Invocation invocation{command, std::move(args), std::move(label), std::move(reply)};
    const bool known = invoke_handler_ && invoke_handler_(invocation);
    // A handler that returns true may keep the reply and answer later. One that returns false
    // leaves the command unknown, and it is rejected here unless a reply was already given.
    if (!known && invocation.reply.pending()) {
      invocation.reply.reject(desktop::shell::ipc::unknown_command_error(command));
    }
    return result;
  }
  desktop::shell::EventResponse raise(desktop::shell::WindowEvent event) {
    if (!event_handler_) return desktop::shell::EventResponse::proceed;
    return event_handler_(event);
  }
  // Plays the user choosing a menu item: a disabled or missing item does
  // nothing (false); a check item toggles first; items without a role are
  // reported to the menu handler.
  bool choose_menu_item(std::string_view id) {
    desktop::shell::MenuRole role = desktop::shell::MenuRole::none;
    {
      std::lock_guard lock(mutex_);
      auto* item = desktop::shell::find_menu_item(menu_bar_, id);
      if (item == nullptr || !item->enabled) return false;
      // Toggled before the handler runs, so a handler that calls menu_item_checked reads the new
      // value: an unchecked item reads true.
      if (item->kind == desktop::shell::MenuItem::Kind::check) item->checked = !item->checked;
      role = item->role;
    }
    // An item with a role skips the handler, yet the method still returns true, as it does when no
    // handler is set.
    if (role == desktop::shell::MenuRole::none && menu_handler_) menu_handler_(id);
    return true;
  }
  // Answers the oldest open picker; false when none is open.
  bool answer_picker(desktop::shell::PickedFile answer) {
    // Taken off the queue before its callback runs, so a callback that opens another picker adds a
    // new entry and does not disturb this one.
    auto picker = take_front(pickers_);
    if (!picker) return false;
    picker->done(std::move(answer));
    return true;
  }
  bool answer_message(desktop::shell::MessageAnswer answer) {
    auto message = take_front(messages_);
    if (!message) return false;
    message->done(answer);
    return true;
  }
  // Runs the posted work, including work posted meanwhile; answers how much ran.
  std::size_t run_posted() {
    std::size_t ran = 0;
    // Each item is taken under the lock and run outside it, so work may post more. If one item
    // posts a second, both run and the result is 2; work that always posts again would keep this
    // loop from ending.
    while (auto work = take_front(posted_)) {
      (*work)();
      ++ran;
    }
    return ran;
  }

  void set_main_thread(bool main_thread) { main_thread_ = main_thread; }
  void set_script_result(desktop::shell::ScriptResult result) {
    std::lock_guard lock(mutex_);
    script_result_ = std::move(result);
  }
  void set_open_url_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    open_url_error_ = std::move(error);
  }

  [[nodiscard]] std::optional<Window> window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    const Window* found = windows_.find(label);
    // Copied while the lock is held, since the pointer into the registry could dangle once another
    // thread destroys the window.
    return found != nullptr ? std::optional<Window>(*found) : std::nullopt;
  }
  [[nodiscard]] std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  [[nodiscard]] std::vector<Evaluated> evaluated() const {
    std::lock_guard lock(mutex_);
    return evaluated_;
  }
  [[nodiscard]] std::vector<std::string> opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_urls_;
  }
  [[nodiscard]] std::size_t open_pickers() const {
    std::lock_guard lock(mutex_);
    return pickers_.size();
  }
  // Waits until a picker is open (one a task opens later, say); false when
  // none opened within `limit`.
  [[nodiscard]] bool wait_for_picker(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting and after each wake-up, so a picker opened earlier
    // returns true at once and a spurious wake-up does not. The picker stays queued for
    // answer_picker.
    return picker_opened_.wait_for(lock, limit, [this] { return !pickers_.empty(); });
  }
  // What the oldest open picker was asked to show.
  struct PickerShown {
    bool saving = false;
    desktop::shell::FileFilter filter;
    std::string suggested_name;
  };
  [[nodiscard]] std::optional<PickerShown> oldest_picker() const {
    std::lock_guard lock(mutex_);
    if (pickers_.empty()) return std::nullopt;
    const auto& picker = pickers_.front();
    // Leaves out the callback and leaves the picker in the queue, so looking at it does not answer
    // it.
    return PickerShown{picker.saving, picker.filter, picker.suggested_name};
  }
  [[nodiscard]] std::size_t open_messages() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }
  [[nodiscard]] desktop::shell::MenuBar menu_bar() const {
    std::lock_guard lock(mutex_);
    return menu_bar_;
  }
  [[nodiscard]] std::string menu_host() const {
    std::lock_guard lock(mutex_);
    return menu_host_;
  }
  [[nodiscard]] int menu_bar_installs() const {
    std::lock_guard lock(mutex_);
    return menu_bar_installs_;
  }
  void set_menu_bar_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    menu_bar_error_ = std::move(error);
  }
  [[nodiscard]] bool quit_requested() const { return quit_requested_; }

 private:
  // Does nothing for an unknown label. The change runs under the lock, so it must only touch the
  // window and not call methods that lock again.
  template <typename F>
  void with_window(std::string_view label, F change) {
    std::lock_guard lock(mutex_);
    if (Window* found = windows_.find(label)) change(*found);
  }
  // Moves the oldest entry out and releases the lock on return, so callers run its callback
  // unlocked. Empty when the queue is empty, which ends the loop in run_posted.
  template <typename T>
  std::optional<T> take_front(std::deque<T>& queue) {
    std::lock_guard lock(mutex_);
    if (queue.empty()) return std::nullopt;
    T front = std::move(queue.front());
    queue.pop_front();
    return front;
  }

  // Not recursive: a handler or callback called while it is held would deadlock on its first call
  // back into the fake. Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable picker_opened_;
  desktop::shell::WindowRegistry<Window> windows_;
  desktop::shell::InvokeHandler invoke_handler_;
  desktop::shell::WindowEventHandler event_handler_;
  desktop::shell::MenuHandler menu_handler_;
  desktop::shell::MenuBar menu_bar_;
  std::string menu_host_;
  // Counts successful installs only; a call refused by menu_bar_error_ does not add to it.
  int menu_bar_installs_ = 0;
  std::optional<std::string> menu_bar_error_;
  std::deque<std::function<void()>> posted_;
  std::deque<PendingPicker> pickers_;
  std::deque<PendingMessage> messages_;
  std::vector<Emitted> emitted_;
  std::vector<Evaluated> evaluated_;
  std::vector<std::string> opened_urls_;
  // Until a test sets another result, a script in a known window succeeds with JSON null.
  desktop::shell::ScriptResult script_result_ = nlohmann::json(nullptr);
  std::optional<std::string> open_url_error_;
  bool main_thread_ = true;
  bool quit_requested_ = false;
};

}  // namespace quorin::testing
