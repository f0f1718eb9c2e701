// WebKitShell: the Shell on GTK 3 and WebKitGTK. One ephemeral web context
// serves the pages from the "quorin" scheme (the page source's files, HTML
// with the content-security policy header) and answers core.invoke on the
// "ipc" scheme, reading and parsing each request body on a worker thread
// within its command's limit and dispatching the command on the main thread;
// every window holds one web view with the page API injected at document
// start into documents of the pages' origin only, a navigation filter,
// developer tools off and the dark appearance.
//
// Threads: create it on the process's main thread, which then runs the GTK
// main loop (it initialises GTK there); the Shell rules apply from then on.
// Destroy it on that thread, after run() has returned or before it was called.
// WebKit binds itself to the first thread that uses it and deadlocks if that
// thread ends while the process goes on, hence the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/secret.hpp"
#include "desktop/pages/page_source.hpp"
#include "desktop/shell/shell.hpp"

namespace quorin::desktop::shell {

// The application's navigation rule: only its own page origin
// (pages::is_allowed_app_url) may be loaded in a web view.
[[nodiscard]] bool allows_app_navigation(std::string_view uri);

struct WebKitShellConfig {
  std::shared_ptr<const pages::PageSource> pages = std::make_shared<pages::EmbeddedPageSource>();
  // Decides every top-level and frame navigation of every web view.
  std::function<bool(std::string_view uri)> navigation_filter = allows_app_navigation;
  // The largest request body a command accepts; a larger one is refused
  // before it is parsed. Called on the main thread. Unset: ipc::kMaxBodyBytes.
  std::function<std::size_t(std::string_view command)> body_limit;
  // The key of a command whose one argument is a list of byte values (an
  // image the page holds): its body is read by the one-pass byte-list reader
  // first. Empty, or nothing for a command: the general reader.
  std::function<std::optional<std::string_view>(std::string_view command)> byte_list_key;
  // The loopback media proxy every http request goes through (0: none), and
  // the credentials token each window answers its 407 with.
  std::uint16_t media_proxy_port = 0;
  std::function<std::string(std::string_view label)> media_proxy_token;
  // No file picker is shown: each answers as cancelled at once, as when
  // nobody is at the machine to choose (the self-test).
  bool pickers_answer_cancelled = false;
};

class WebKitShell final : public Shell {
 public:
  // Fails when GTK cannot open a display.
  [[nodiscard]] static std::expected<std::unique_ptr<WebKitShell>, std::string> create(WebKitShellConfig config);
  ~WebKitShell() override;
  WebKitShell(const WebKitShell&) = delete;
  WebKitShell& operator=(const WebKitShell&) = delete;

  void post(std::function<void()> work) override;
  [[nodiscard]] bool is_main_thread() const override;

  void set_invoke_handler(InvokeHandler handler) override;
  void set_window_event_handler(WindowEventHandler handler) override;

  [[nodiscard]] std::expected<void, std::string> create_window(WindowOptions options) override;
  [[nodiscard]] bool has_window(std::string_view label) const override;
  void show(std::string label) override;
  void focus(std::string label) override;
  void unminimize(std::string label) override;
  void request_close(std::string label) override;
  void destroy(std::string label) override;
  // X11 offers no way to keep a window out of screen captures; the wish is
  // recorded and reported by capture_excluded(), nothing more.
  void set_capture_excluded(std::string label, bool excluded) override;
  [[nodiscard]] bool capture_excluded(std::string_view label) const;

  [[nodiscard]] std::expected<void, std::string> set_menu_bar(std::string host_label, MenuBar bar) override;
  void set_menu_handler(MenuHandler handler) override;
  void set_menu_item_enabled(std::string id, bool enabled) override;
  [[nodiscard]] std::optional<bool> menu_item_checked(std::string_view id) const override;

  void emit_to(std::string label, std::string name, nlohmann::json payload) override;
  void emit_to_all(std::string name, nlohmann::json payload) override;
  void emit_json_text_to(std::string label, std::string name, std::string_view json_text) override;
  void evaluate_script(std::string label, std::string script, ScriptCallback done) override;

  void pick_file_to_open(FileFilter filter, PickedFileCallback done) override;
  void pick_file_to_save(FileFilter filter, std::string suggested_name, PickedFileCallback done) override;
  void show_message(MessageBox box, MessageCallback done) override;
  [[nodiscard]] std::expected<void, std::string> open_url(std::string url) override;

  void run() override;
  void quit() override;

  // The toolkit state, opaque outside webkit_shell.cpp.
  struct Impl;

 private:
  explicit WebKitShell(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorin::desktop::shell
