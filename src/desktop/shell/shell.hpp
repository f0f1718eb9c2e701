// Shell: the desktop program's view of its windowing and web-view layer.
// Windows are found by label; pages talk to the back end through IPC
// invocations (answered through a Reply) and receive named events; native
// pickers and message boxes answer on short-lived threads of their own.
//
// Threads: create_window, has_window, set_menu_bar, menu_item_checked and the
// handler setters must be called on the main thread (the one running run()).
// Every other operation may be called from any thread: window operations,
// events, scripts and dialogs are queued on the main loop and run there in the
// order queued, even when queued from the main thread, so a handler may call
// them without re-entering the toolkit. Handlers are called on the main
// thread; an invocation's Reply may be answered from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/runtime/task_runtime.hpp"
#include "desktop/shell/ipc_reply.hpp"
#include "desktop/shell/menu_model.hpp"

namespace quorin::desktop::shell {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// One window holding one web view.
struct WindowOptions {
  std::string label;  // "main", "settings", "sensitive"
  std::string page;   // a file of the page table, "index.html"; may carry "?query"
  std::string title;
  Size inner_size;  // logical pixels
  Size min_inner_size;
  bool visible = true;                // false: built and loaded, but not shown
  bool exclude_from_capture = false;  // see Shell::set_capture_excluded
  // The label of the window this one belongs to, or empty. A window that
  // belongs to another is kept above it, centred on it and sized to fit its
  // screen, and its page runs in its parent's web process, so it needs no
  // process of its own to start; when it is also `visible` it is shown only
  // once its page has loaded, so it never opens as an empty frame.
  std::string transient_for;
};

// One call of core.invoke from a page. The calling window's label comes from
// the web view the request arrived on, never from the page.
struct Invocation {
  std::string command;
  nlohmann::json args;  // always an object; {} when the page sent none
  std::string window_label;
  Reply reply;  // move it away to answer later
};

// Answers false when the command name is unknown; the shell then rejects the
// call with its own text (unless the handler answered anyway).
using InvokeHandler = std::function<bool(Invocation&)>;

struct CloseRequested {};
struct FocusChanged {
  bool focused = false;
};
struct Destroyed {};
struct FilesDropped {
  std::vector<std::filesystem::path> paths;
  double x = 0;  // the drop position in logical pixels, relative to the window
  double y = 0;
};
struct WindowEvent {
  std::string label;
  std::variant<CloseRequested, FocusChanged, Destroyed, FilesDropped> detail;
};

// What a window-event handler wants done; only a close request can be prevented.
enum class EventResponse { proceed, prevent_close };
using WindowEventHandler = std::function<EventResponse(const WindowEvent&)>;

// The one named extension filter of a picker ("Videos": mp4, m4v, ...),
// extensions without the dot, matched in any letter case.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// A picker's answer: the chosen file, nothing when cancelled, or an error text
// when the chosen entry is not a local file.
using PickedFile = std::expected<std::optional<std::filesystem::path>, std::string>;
using PickedFileCallback = std::move_only_function<void(PickedFile)>;

enum class MessageKind { info, warning, error };
struct MessageBox {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  std::string first_button;  // the confirming one
  std::string second_button;
};
// Which button answered; dismissed when the box was closed otherwise.
enum class MessageAnswer { first_button, second_button, dismissed };
using MessageCallback = std::move_only_function<void(MessageAnswer)>;

// Called with the id of the menu item the user chose (by pointer or by its
// accelerator). Items with a role are the shell's own and are not reported.
using MenuHandler = std::function<void(std::string_view id)>;

// A script's completion value as JSON (undefined counts as null), or the
// error text of a refusal or a thrown exception.
using ScriptResult = std::expected<nlohmann::json, std::string>;
using ScriptCallback = std::move_only_function<void(ScriptResult)>;

class Shell : public MainThread {
 public:
  ~Shell() override = default;

  // Hooks; set them before the first window is created.
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;

  // Windows. create_window fails when the label is taken or empty.
  [[nodiscard]] virtual std::expected<void, std::string> create_window(WindowOptions options) = 0;
  [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;
  // Fire-and-forget: a window that does not exist is ignored.
  virtual void show(std::string label) = 0;
  virtual void focus(std::string label) = 0;
  virtual void unminimize(std::string label) = 0;
  // Raises a close request, as the window's close button would.
  virtual void request_close(std::string label) = 0;
  // Removes the window without raising a close request; its Destroyed event
  // still follows.
  virtual void destroy(std::string label) = 0;
  // Asks that the window's content be left out of screen captures. Where the
  // windowing system has no such facility the wish is only recorded.
  virtual void set_capture_excluded(std::string label, bool excluded) = 0;

  // The application menu bar, shown in the window labelled `host_label` now
  // or once that window is created; it replaces any earlier bar. Its
  // accelerators are offered to the page first: one the page handles (an
  // editing key, a shortcut whose keydown it cancels) never reaches the
  // menu. Main thread; fails when the toolkit cannot build the bar.
  [[nodiscard]] virtual std::expected<void, std::string> set_menu_bar(std::string host_label, MenuBar bar) = 0;
  virtual void set_menu_handler(MenuHandler handler) = 0;
  // Fire-and-forget: an id the bar does not have is ignored.
  virtual void set_menu_item_enabled(std::string id, bool enabled) = 0;
  // Whether the check item `id` of the bar is checked; nothing when the bar
  // has no such item. Main thread.
  [[nodiscard]] virtual std::optional<bool> menu_item_checked(std::string_view id) const = 0;

  // Events: the page's event.listen handlers for `name` receive {event, payload}.
  virtual void emit_to(std::string label, std::string name, nlohmann::json payload) = 0;
  virtual void emit_to_all(std::string name, nlohmann::json payload) = 0;
  // As emit_to, with the payload already written as JSON text: its members
  // reach the page in the order written, so records keep their declared key
  // order (a nlohmann::json payload arrives with sorted keys). The text must
  // be one JSON value; the caller keeps it (and wipes it when it is secret).
  virtual void emit_json_text_to(std::string label, std::string name, std::string_view json_text) {
    emit_to(std::move(label), std::move(name), nlohmann::json::parse(json_text, nullptr, false));
  }
  // The callback runs on the main thread.
  virtual void evaluate_script(std::string label, std::string script, ScriptCallback done) = 0;

  // Native dialogs; each callback runs once, on a short-lived thread of its own.
  virtual void pick_file_to_open(FileFilter filter, PickedFileCallback done) = 0;
  virtual void pick_file_to_save(FileFilter filter, std::string suggested_name, PickedFileCallback done) = 0;
  virtual void show_message(MessageBox box, MessageCallback done) = 0;

  // Hands `url` to the system's default handler for its scheme, on the calling thread.
  [[nodiscard]] virtual std::expected<void, std::string> open_url(std::string url) = 0;

  // post() (from MainThread) queues work on the main thread from any thread.
  [[nodiscard]] virtual bool is_main_thread() const = 0;

  // Runs the event loop until quit() or until the last window is gone.
  virtual void run() = 0;
  virtual void quit() = 0;
};

}  // namespace quorin::desktop::shell
