#include "desktop/shell/webkit_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "core/json_reader.hpp"
#include "core/url.hpp"
#include "desktop/pages/app_context.hpp"
#include "desktop/pages/page_urls.hpp"
#include "desktop/pages/window_labels.hpp"
#include "desktop/shell/gtk_native_dialogs.hpp"
#include "desktop/shell/ipc_request.hpp"
#include "desktop/shell/page_api_script.hpp"
#include "desktop/shell/window_registry.hpp"
#include "platform/linux/gtk_main_thread.hpp"

namespace quorin::desktop::shell {
namespace {

// Nesting accepted in a script's result.
constexpr std::size_t kMaxScriptResultDepth = 512;

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

template <typename T>
GRef<T> take_ref(T* object) {
  g_object_ref(object);
  return GRef<T>(object);
}

using Header = std::pair<std::string, std::string>;

// A stream over `body` that owns it, so large answers are not copied again.
template <typename Container>
GInputStream* stream_owning(Container body) {
  auto* owned = new Container(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<Container*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

template <typename Container>
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type, Container body,
                    const std::vector<Header>& headers) {
  const auto length = static_cast<gint64>(body.size());
  GInputStream* stream = stream_owning(std::move(body));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* http_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(http_headers, "Content-Type", type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(http_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, http_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Reads a request body of at most `limit` bytes into a buffer wiped when it
// goes (bodies carry PINs and bucket secrets); a larger one is refused as
// soon as it passes the limit. Blocking: runs on a worker thread.
std::expected<core::SecretBytes, std::string> read_body(GInputStream* stream, std::string_view command,
                                                        std::size_t limit) {
  constexpr std::size_t kChunk = 64 * 1024;
  core::SecretBytes body;
  if (stream == nullptr) return body;
  for (;;) {
    GError* error = nullptr;
    std::uint8_t* room = body.append_space(kChunk);
    const gssize read = g_input_stream_read(stream, room, kChunk, nullptr, &error);
    if (read < 0) {
      std::string text = error != nullptr ? error->message : "unreadable body";
      g_clear_error(&error);
      return std::unexpected(ipc::invalid_request_error(text));
    }
    if (read == 0) return body;
    body.commit_append(static_cast<std::size_t>(read));
    if (body.size() > limit) return std::unexpected(ipc::body_too_large_error(command, limit));
  }
}

// The answer of an invocation, finished on the main thread. Only the pages of
// the application may read it (the response names their origin for CORS).
void finish_invocation(WebKitURISchemeRequest* request, IpcAnswer answer, const std::optional<std::string>& origin) {
  ipc::HttpAnswer http = ipc::encode_answer(std::move(answer));
  std::vector<Header> headers = {{"Cache-Control", "no-store"}};
  if (origin) headers.emplace_back("Access-Control-Allow-Origin", *origin);
  finish_request(request, http.status, http.content_type, std::move(http.body), headers);
}

ScriptResult json_of(JSCValue* value) {
  if (jsc_value_is_undefined(value)) return nlohmann::json(nullptr);
  char* text = jsc_value_to_json(value, 0);
  if (text == nullptr) return std::unexpected(std::string("The script's result cannot be written as JSON."));
  core::TextSource source(std::string_view(text), kMaxScriptResultDepth);
  nlohmann::json result = source.read_value();
  source.finish();
  g_free(text);
  if (!source.ok()) return std::unexpected("The script's result cannot be read: " + source.error()->message);
  return result;
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptCallback> done(static_cast<ScriptCallback*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::string text = error != nullptr ? error->message : "The script could not be evaluated.";
    g_clear_error(&error);
    (*done)(std::unexpected(std::move(text)));
    return;
  }
  ScriptResult outcome = json_of(value);
  g_object_unref(value);
  (*done)(std::move(outcome));
}

// What a drag over one web view has shown so far. WebKit asks for the dragged
// data while the pointer moves and may not ask again on the drop, so the
// paths are kept from the last delivery and reported once the drop happens.
struct DropState {
  const GdkDragContext* context = nullptr;  // compared only, never dereferenced
  std::optional<std::vector<std::filesystem::path>> paths;
  bool dropped = false;
  bool delivered = false;
  double x = 0;
  double y = 0;
};

}  // namespace

bool allows_app_navigation(std::string_view uri) {
  auto parsed = core::parse_url(uri);
  return parsed && pages::is_allowed_app_url(*parsed);
}

// An invocation between its arrival and its dispatch: the worker thread reads
// and parses its body into `args`, the main thread dispatches it.
struct PendingInvocation {
  std::weak_ptr<WebKitShell::Impl> impl;
  GRef<WebKitURISchemeRequest> request;
  GRef<GInputStream> body;  // none for a request without a body
  std::string command;
  std::string label;
  std::optional<std::string> allowed_origin;
  std::size_t limit = 0;
  std::optional<std::string> byte_list_key;         // read by the byte-list reader first
  std::expected<nlohmann::json, std::string> args;  // set by the worker
  std::uint64_t arrival = 0;                        // its place in the order of arrival
};

// One window, owned by the registry; toolkit callbacks carry its address.
struct WindowEntry {
  ~WindowEntry() {
    for (GdkEvent* event : held_keys) gdk_event_free(event);
    if (view != nullptr) g_object_unref(view);
  }
  WebKitShell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;       // the window's content: the menu bar, if any, above the web view
  WebKitWebView* view = nullptr;  // one reference of our own
  bool capture_excluded = false;
  bool show_when_loaded = false;  // shown at the end of its page's first load
  DropState drop;
  // While its page loads (a reload the back end asked for, say), the keys
  // typed have no document to reach: they wait here, in order, and go to
  // the new page once it has loaded, whose scripts take them.
  bool loading = false;
  std::vector<GdkEvent*> held_keys;  // copies, freed once replayed or with the window
};

struct WebKitShell::Impl : std::enable_shared_from_this<WebKitShell::Impl> {
  explicit Impl(WebKitShellConfig shell_config) : config(std::move(shell_config)) {}
  ~Impl();

  EventResponse raise(WindowEvent event) const {
    if (!event_handler) return EventResponse::proceed;
    return event_handler(event);
  }
  [[nodiscard]] std::optional<std::string> label_of(const WebKitWebView* view) const;
  void handle_invocation(WebKitURISchemeRequest* request);
  // An invocation's body has been read and parsed: it is handed on in the
  // order of arrival, after every invocation that came before it.
  void invocation_parsed(std::unique_ptr<PendingInvocation> pending);
  // Hands an invocation whose body has been read and parsed to the handler.
  void dispatch_invocation(PendingInvocation& pending);
  void window_destroyed(WindowEntry* entry);
  void deliver_drop_if_ready(WindowEntry& entry);
  void build_window(WindowEntry& entry, const WindowOptions& options);
  // Builds the menu bar's widgets into the host window (when it exists).
  void show_menu_bar();
  void remove_menu_bar();
  void menu_item_chosen(const std::string& id, MenuRole role);

  platform::GtkMainThread main_thread;
  WebKitShellConfig config;
  WebKitWebContext* context = nullptr;
  WindowRegistry<WindowEntry> windows;
  InvokeHandler invoke_handler;
  WindowEventHandler event_handler;

  // The application menu bar: its model, the window that shows it, and the
  // widgets built for it there (gone with that window).
  MenuBar menu_bar;
  std::string menu_host;
  MenuHandler menu_handler;
  GtkAccelGroup* accel_group = nullptr;  // one reference of our own
  GtkWidget* menu_widget = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> menu_items;

  // Bodies are parsed side by side on worker threads, a small one sooner than
  // a large one, yet invocations reach the handler in the order the pages sent
  // them: a note's save must never be overtaken by a later save of the same
  // note, nor by the call that follows it. Main thread only.
  std::uint64_t arrivals = 0;
  std::uint64_t next_dispatch = 0;
  std::map<std::uint64_t, std::unique_ptr<PendingInvocation>> parsed_out_of_order;
};

namespace {

using Impl = WebKitShell::Impl;

// The scheme handlers outlive nothing they cannot check: they hold the shell
// weakly, since the web context may keep them after the shell is gone.
using WeakImpl = std::weak_ptr<Impl>;

void parse_body_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* pending = static_cast<PendingInvocation*>(data);
  auto body = read_body(pending->body.get(), pending->command, pending->limit);
  std::optional<nlohmann::json> byte_list;
  if (body && pending->byte_list_key)
    byte_list = ipc::byte_list_arguments_from_body(body->view(), *pending->byte_list_key);
  if (!body) {
    pending->args = std::unexpected(std::move(body.error()));
  } else if (byte_list) {
    pending->args = std::move(*byte_list);
  } else if (auto args = ipc::arguments_from_body(body->view()); !args) {
    pending->args = std::unexpected(ipc::invalid_arguments_error(pending->command, args.error()));
  } else {
    pending->args = std::move(*args);
  }
  pending->body.reset();
  g_task_return_boolean(task, TRUE);
}

// On the main thread, where the task was made.
void on_body_parsed(GObject*, GAsyncResult* result, gpointer) {
  auto* pending = static_cast<PendingInvocation*>(g_task_get_task_data(G_TASK(result)));
  if (auto impl = pending->impl.lock())
    impl->invocation_parsed(std::make_unique<PendingInvocation>(std::move(*pending)));
}

void delete_weak_impl(gpointer data) {
  delete static_cast<WeakImpl*>(data);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto impl = static_cast<WeakImpl*>(data)->lock();
  if (!impl) {
    finish_with_error(request, "The application is shutting down.");
    return;
  }
  pages::PageResponse page = pages::serve_page(*impl->config.pages, webkit_uri_scheme_request_get_uri(request));
  std::vector<Header> headers;
  if (page.content_security_policy) headers.emplace_back("Content-Security-Policy", *page.content_security_policy);
  finish_request(request, page.status, page.content_type, std::move(page.body), headers);
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto impl = static_cast<WeakImpl*>(data)->lock();
  if (!impl) {
    finish_with_error(request, "The application is shutting down.");
    return;
  }
  impl->handle_invocation(request);
}

// The main page's event that selects the text of the note being read.
constexpr std::string_view kSelectNoteTextEvent = "quorin://select-note-text";

void on_select_note_text(GSimpleAction*, GVariant*, gpointer view) {
  const std::string script = event_dispatch_script(kSelectNoteTextEvent, nullptr);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// The web engine's own right-click menu offers navigation (Back, Forward,
// Stop, Reload): a reload restarts the page, which a notes editor never asks
// for. The menu offers the editing actions where text can be edited; in the
// main window, on selected text outside them (a note being read), Copy and
// Select All, whose selection is the text of that note, not the whole
// window's (the engine's own Select All there takes every list row and
// button); elsewhere no menu. The page never cancels the menu itself: once a
// menu has been shown, the engine shows that last menu again, where it was,
// for a right-click whose event the page cancelled. The other windows offer
// nothing outside their fields: a window showing a secret copies it through
// the back end, which clears the clipboard again.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
  const auto* entry = static_cast<const WindowEntry*>(data);
  webkit_context_menu_remove_all(menu);
  if (webkit_hit_test_result_context_is_editable(hit) != FALSE) {
    constexpr WebKitContextMenuAction kEditingActions[] = {
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL};
    for (const auto action : kEditingActions) {
      webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    }
    return FALSE;
  }
  if (entry->label != kMainWindowLabel || entry->capture_excluded ||
      webkit_hit_test_result_context_is_selection(hit) == FALSE) {
    return TRUE;  // TRUE: nothing is shown
  }
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_COPY));
  GSimpleAction* select_all = g_simple_action_new("select-note-text", nullptr);
  g_signal_connect_object(select_all, "activate", G_CALLBACK(on_select_note_text), view, GConnectFlags{});
  webkit_context_menu_append(menu,
                             webkit_context_menu_item_new_from_gaction(G_ACTION(select_all), "Select All", nullptr));
  g_object_unref(select_all);  // the item holds it
  return FALSE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  const bool prevent = entry->impl->raise({entry->label, CloseRequested{}}) == EventResponse::prevent_close;
  return prevent ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->impl->window_destroyed(entry);
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->impl->raise({entry->label, FocusChanged{true}});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->impl->raise({entry->label, FocusChanged{false}});
  return FALSE;
}

// A window held back until its page has loaded is shown now; a page that
// failed to load also ends its load, so the window never stays hidden.
void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (load_event == WEBKIT_LOAD_STARTED) entry->loading = true;
  if (load_event != WEBKIT_LOAD_FINISHED) return;
  entry->loading = false;
  // The keys held while the page loaded go to it now, in order, through the
  // window's own key handling as if typed now.
  std::vector<GdkEvent*> held = std::exchange(entry->held_keys, {});
  for (GdkEvent* event : held) {
    gtk_widget_event(entry->window, event);
    gdk_event_free(event);
  }
  if (!entry->show_when_loaded) return;
  entry->show_when_loaded = false;
  // Presenting a hidden window only shows it; presenting it shown also
  // gives it the focus, which a screen without a window manager needs.
  gtk_widget_show(entry->window);
  gtk_window_present(GTK_WINDOW(entry->window));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages never open windows of their own; links leave through the back end.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const auto& filter = entry->impl->config.navigation_filter;
  if (uri != nullptr && filter && filter(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  // The media proxy asks each window for the token made for it; no page is
  // ever shown a login prompt.
  auto* entry = static_cast<WindowEntry*>(data);
  const auto& token_for = entry->impl->config.media_proxy_token;
  if (webkit_authentication_request_is_for_proxy(request) && token_for) {
    const std::string token = token_for(entry->label);
    WebKitCredential* credential = webkit_credential_new("quorin", token.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
    webkit_authentication_request_authenticate(request, credential);
    webkit_credential_free(credential);
    return TRUE;
  }
  webkit_authentication_request_cancel(request);
  return TRUE;
}

void reset_drop_if_new(DropState& drop, const GdkDragContext* context) {
  if (drop.context == context) return;
  drop = DropState{};
  drop.context = context;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  reset_drop_if_new(entry->drop, context);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (uris == nullptr) return;
  std::vector<std::string> list;
  for (gchar** uri = uris; *uri != nullptr; ++uri) list.emplace_back(*uri);
  g_strfreev(uris);
  entry->drop.paths = local_paths_of(list);
  entry->impl->deliver_drop_if_ready(*entry);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  reset_drop_if_new(entry->drop, context);
  entry->drop.dropped = true;
  entry->drop.x = x;
  entry->drop.y = y;
  entry->impl->deliver_drop_if_ready(*entry);
  return FALSE;  // the page still receives its own drop event
}

// Keys go to the focused widget first, so the page decides before any menu
// accelerator. The web view takes every key and, once its page has left one
// unhandled (no editing command, keydown not cancelled), dispatches it again;
// only then does it reach the accelerators and the window's key bindings.
// GTK's own order (accelerators first) would take the editor's Ctrl
// shortcuts away from it.
// Holds a key typed while the window's page loads; false when none loads.
bool hold_key_while_loading(WindowEntry* entry, GdkEventKey* event) {
  if (!entry->loading) return false;
  entry->held_keys.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return true;
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  return hold_key_while_loading(static_cast<WindowEntry*>(data), event) ? TRUE : FALSE;
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  if (hold_key_while_loading(static_cast<WindowEntry*>(data), event)) return TRUE;
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(window, event) != FALSE) return TRUE;
  if (gtk_window_activate_key(window, event) != FALSE) return TRUE;
  gtk_bindings_activate_event(G_OBJECT(window), event);
  // Never the default handler: it would hand the key to the web view again.
  return TRUE;
}

void disconnect_entry(WindowEntry& entry) {
  if (entry.view != nullptr) g_signal_handlers_disconnect_by_data(entry.view, &entry);
  if (entry.window != nullptr) g_signal_handlers_disconnect_by_data(entry.window, &entry);
}

// `related`, when given, is a view whose web process the new one shares: a
// window that must show its page at once does not wait for a process to start.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitWebView* related) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string source(page_api_script());
  // Only documents of the pages' own origin get the API: a foreign document
  // that somehow loads must not be able to call the back end.
  const std::string pattern(app_context::kPageUriPattern);
  const gchar* const allowed[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = related != nullptr
                   ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                                  "user-content-manager", content, nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                                  "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  return view;
}

// Room left on the screen for the window manager's frame around a window
// that is sized to fit the screen.
constexpr int kFrameAllowance = 64;

// Keeps `window` above `parent`, centred on it and no larger than the work
// area of the parent's monitor, so it opens whole on a small screen.
void place_over_parent(GtkWindow* window, GtkWindow* parent, const WindowOptions& options) {
  gtk_window_set_transient_for(window, parent);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  GdkWindow* parent_surface = gtk_widget_get_window(GTK_WIDGET(parent));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(parent));
  GdkMonitor* monitor = parent_surface != nullptr ? gdk_display_get_monitor_at_window(display, parent_surface)
                                                  : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int width = std::max(1, std::min(options.inner_size.width, area.width - kFrameAllowance));
  const int height = std::max(1, std::min(options.inner_size.height, area.height - kFrameAllowance));
  gtk_window_set_default_size(window, width, height);
}

// A window of its own opens whole on the screen: centred, and no larger
// than the work area of the primary monitor (a window manager may otherwise
// place it where part of it is off the screen).
void place_on_screen(GtkWindow* window, const WindowOptions& options) {
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window)));
  if (monitor == nullptr) monitor = gdk_display_get_monitor(gtk_widget_get_display(GTK_WIDGET(window)), 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int width = std::max(1, std::min(options.inner_size.width, area.width - kFrameAllowance));
  const int height = std::max(1, std::min(options.inner_size.height, area.height - kFrameAllowance));
  gtk_window_set_default_size(window, width, height);
}

std::string page_uri(std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  std::string uri(app_context::kPageScheme);
  uri += "://";
  uri += app_context::kPageSchemeHost;
  uri += '/';
  uri += page;
  return uri;
}

// "&File" becomes GTK's "_File"; a literal "_" is doubled.
std::string mnemonic_label(std::string_view label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_') {
      out += "__";
    } else if (label[i] == '&' && i + 1 < label.size()) {
      out += '_';
    } else {
      out += label[i];
    }
  }
  return out;
}

struct MenuActivation {
  Impl* impl;
  std::string id;
  MenuRole role;
};

void on_menu_activate(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<MenuActivation*>(data);
  activation->impl->menu_item_chosen(activation->id, activation->role);
}

void delete_menu_activation(gpointer data, GClosure*) {
  delete static_cast<MenuActivation*>(data);
}

GtkWidget* build_menu_item(Impl& impl, const MenuItem& item) {
  if (item.kind == MenuItem::Kind::separator) return gtk_separator_menu_item_new();
  const std::string label = mnemonic_label(item.label);
  if (item.kind == MenuItem::Kind::submenu) {
    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(label.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), impl.accel_group);
    for (const auto& child : item.items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_menu_item(impl, child));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
    return widget;
  }
  GtkWidget* widget = nullptr;
  if (item.kind == MenuItem::Kind::check) {
    widget = gtk_check_menu_item_new_with_mnemonic(label.c_str());
    // Before the handler is connected: setting the state activates the item.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked ? TRUE : FALSE);
  } else {
    widget = gtk_menu_item_new_with_mnemonic(label.c_str());
  }
  if (auto accelerator = parse_accelerator(item.accelerator)) {
    guint modifiers = 0;
    if (accelerator->control) modifiers |= GDK_CONTROL_MASK;
    if (accelerator->shift) modifiers |= GDK_SHIFT_MASK;
    if (accelerator->alt) modifiers |= GDK_MOD1_MASK;
    gtk_widget_add_accelerator(widget, "activate", impl.accel_group, gdk_unicode_to_keyval(accelerator->key),
                               static_cast<GdkModifierType>(modifiers), GTK_ACCEL_VISIBLE);
  }
  gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_menu_activate), new MenuActivation{&impl, item.id, item.role},
                        delete_menu_activation, GConnectFlags(0));
  if (!item.id.empty()) impl.menu_items[item.id] = widget;
  return widget;
}

const char* editing_command(MenuRole role) {
  switch (role) {
    case MenuRole::undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case MenuRole::redo: return WEBKIT_EDITING_COMMAND_REDO;
    case MenuRole::cut: return WEBKIT_EDITING_COMMAND_CUT;
    case MenuRole::copy: return WEBKIT_EDITING_COMMAND_COPY;
    case MenuRole::paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuRole::select_all: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    case MenuRole::none:
    case MenuRole::about: break;
  }
  return nullptr;
}

}  // namespace

WebKitShell::Impl::~Impl() {
  std::vector<GtkWidget*> toplevels;
  windows.for_each([&](const std::string&, WindowEntry& entry) {
    disconnect_entry(entry);
    toplevels.push_back(entry.window);
  });
  for (GtkWidget* window : toplevels) gtk_widget_destroy(window);
  if (accel_group != nullptr) g_object_unref(accel_group);
  if (context != nullptr) g_object_unref(context);
}

std::optional<std::string> WebKitShell::Impl::label_of(const WebKitWebView* view) const {
  if (view == nullptr) return std::nullopt;
  return windows.label_where([view](const WindowEntry& entry) { return entry.view == view; });
}

void WebKitShell::Impl::handle_invocation(WebKitURISchemeRequest* request) {
  const auto origin = request_header(request, "Origin");
  // Only the application's own pages may call, and read an answer.
  const std::optional<std::string> allowed_origin =
      origin && pages::is_app_origin(*origin) ? origin : std::optional<std::string>();
  auto refuse = [&](std::string text) { finish_invocation(request, IpcError{std::move(text)}, allowed_origin); };

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST") {
    refuse(ipc::invalid_request_error("invocations are POST requests"));
    return;
  }
  if (!allowed_origin) {
    refuse(ipc::invalid_request_error("the caller is not an application page"));
    return;
  }
  auto command = ipc::command_from_uri(webkit_uri_scheme_request_get_uri(request));
  if (!command) {
    refuse(command.error());
    return;
  }
  // The caller is the web view the request came from, whatever the page says.
  auto label = label_of(webkit_uri_scheme_request_get_web_view(request));
  if (!label) {
    refuse(ipc::invalid_request_error("the calling window is gone"));
    return;
  }
  const std::size_t limit = config.body_limit ? config.body_limit(*command) : ipc::kMaxBodyBytes;
  // A body declared larger than the limit is refused before a byte is read.
  if (auto declared = request_header(request, "Content-Length")) {
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
    if (error == std::errc() && end == declared->data() + declared->size() && length > limit) {
      refuse(ipc::body_too_large_error(*command, limit));
      return;
    }
  }
  // The body is read and parsed on a worker thread, so a large one never
  // holds up the window; the command is dispatched back on the main thread.
  auto* pending = new PendingInvocation{WeakImpl(shared_from_this()),
                                        take_ref(request),
                                        GRef<GInputStream>(webkit_uri_scheme_request_get_http_body(request)),
                                        std::move(*command),
                                        std::move(*label),
                                        allowed_origin,
                                        limit,
                                        std::nullopt,
                                        nlohmann::json::object(),
                                        arrivals++};
  if (config.byte_list_key) {
    if (auto key = config.byte_list_key(pending->command)) pending->byte_list_key = std::string(*key);
  }
  GTask* task = g_task_new(nullptr, nullptr, on_body_parsed, nullptr);
  g_task_set_task_data(task, pending, [](gpointer data) { delete static_cast<PendingInvocation*>(data); });
  g_task_run_in_thread(task, parse_body_in_thread);
  g_object_unref(task);
}

void WebKitShell::Impl::invocation_parsed(std::unique_ptr<PendingInvocation> pending) {
  const std::uint64_t arrival = pending->arrival;
  parsed_out_of_order.emplace(arrival, std::move(pending));
  // A handler may run a nested main loop in which later bodies finish: each
  // turn takes its invocation out and moves the counter on before it runs.
  for (auto next = parsed_out_of_order.find(next_dispatch); next != parsed_out_of_order.end();
       next = parsed_out_of_order.find(next_dispatch)) {
    std::unique_ptr<PendingInvocation> ready = std::move(next->second);
    parsed_out_of_order.erase(next);
    ++next_dispatch;
    dispatch_invocation(*ready);
  }
}

void WebKitShell::Impl::dispatch_invocation(PendingInvocation& pending) {
  WebKitURISchemeRequest* request = pending.request.get();
  if (!pending.args) {
    finish_invocation(request, IpcError{std::move(pending.args.error())}, pending.allowed_origin);
    return;
  }
  Reply reply([request = std::move(pending.request), allowed_origin = pending.allowed_origin,
               main = main_thread](IpcAnswer answer) mutable {
    auto finish = [request = std::move(request), allowed_origin = std::move(allowed_origin),
                   answer = std::move(answer)]() mutable {
      finish_invocation(request.get(), std::move(answer), allowed_origin);
    };
    if (main.is_current()) {
      finish();
    } else {
      platform::GtkMainThread::post(std::move(finish));
    }
  });
  Invocation invocation{pending.command, std::move(*pending.args), std::move(pending.label), std::move(reply)};
  const bool known = invoke_handler && invoke_handler(invocation);
  if (!known && invocation.reply.pending()) invocation.reply.reject(ipc::unknown_command_error(pending.command));
}

void WebKitShell::Impl::window_destroyed(WindowEntry* entry) {
  const std::string label = entry->label;
  if (label == menu_host) {  // the bar's widgets went with the window
    menu_widget = nullptr;
    menu_items.clear();
    if (accel_group != nullptr) g_object_unref(accel_group);
    accel_group = nullptr;
  }
  disconnect_entry(*entry);
  windows.remove(label);  // frees `entry`
  raise({label, Destroyed{}});
  if (windows.empty() && gtk_main_level() > 0) gtk_main_quit();
}

void WebKitShell::Impl::deliver_drop_if_ready(WindowEntry& entry) {
  DropState& drop = entry.drop;
  if (!drop.dropped || !drop.paths || drop.delivered) return;
  drop.delivered = true;
  if (drop.paths->empty()) return;
  raise({entry.label, FilesDropped{*drop.paths, drop.x, drop.y}});
}

void WebKitShell::Impl::show_menu_bar() {
  WindowEntry* host = windows.find(menu_host);
  if (host == nullptr || menu_widget != nullptr) return;
  accel_group = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(host->window), accel_group);
  menu_widget = gtk_menu_bar_new();
  for (const auto& item : menu_bar) gtk_menu_shell_append(GTK_MENU_SHELL(menu_widget), build_menu_item(*this, item));
  gtk_box_pack_start(GTK_BOX(host->box), menu_widget, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_widget);
}

void WebKitShell::Impl::remove_menu_bar() {
  if (WindowEntry* host = windows.find(menu_host); host != nullptr && accel_group != nullptr) {
    gtk_window_remove_accel_group(GTK_WINDOW(host->window), accel_group);
  }
  if (menu_widget != nullptr) gtk_widget_destroy(menu_widget);
  menu_widget = nullptr;
  menu_items.clear();
  if (accel_group != nullptr) g_object_unref(accel_group);
  accel_group = nullptr;
}

void WebKitShell::Impl::menu_item_chosen(const std::string& id, MenuRole role) {
  WindowEntry* host = windows.find(menu_host);
  if (role == MenuRole::about) {
    if (host == nullptr) return;
    gtk_show_about_dialog(GTK_WINDOW(host->window), "program-name", gtk_window_get_title(GTK_WINDOW(host->window)),
                          nullptr);
    return;
  }
  if (const char* command = editing_command(role)) {
    if (host != nullptr) webkit_web_view_execute_editing_command(host->view, command);
    return;
  }
  // Reported from the main loop, not from inside the item's own signal: the
  // handler may replace the whole bar.
  platform::GtkMainThread::post([weak = WeakImpl(shared_from_this()), id] {
    auto impl = weak.lock();
    if (impl && impl->menu_handler) impl->menu_handler(id);
  });
}

void WebKitShell::Impl::build_window(WindowEntry& entry, const WindowOptions& options) {
  WindowEntry* parent = options.transient_for.empty() ? nullptr : windows.find(options.transient_for);
  if (parent == &entry) parent = nullptr;
  entry.view = new_web_view(context, parent != nullptr ? parent->view : nullptr);
  g_object_ref_sink(entry.view);

  entry.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(entry.window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.inner_size.width, options.inner_size.height);
  GdkGeometry geometry{};
  geometry.min_width = options.min_inner_size.width;
  geometry.min_height = options.min_inner_size.height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (parent != nullptr) {
    place_over_parent(window, GTK_WINDOW(parent->window), options);
  } else {
    place_on_screen(window, options);
  }
  entry.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(entry.box), GTK_WIDGET(entry.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), entry.box);

  g_signal_connect(entry.window, "delete-event", G_CALLBACK(on_delete_event), &entry);
  g_signal_connect(entry.window, "destroy", G_CALLBACK(on_destroy), &entry);
  g_signal_connect(entry.window, "focus-in-event", G_CALLBACK(on_focus_in), &entry);
  g_signal_connect(entry.window, "focus-out-event", G_CALLBACK(on_focus_out), &entry);
  g_signal_connect(entry.window, "key-press-event", G_CALLBACK(on_key_press), &entry);
  g_signal_connect(entry.window, "key-release-event", G_CALLBACK(on_key_release), &entry);
  g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
  g_signal_connect(entry.view, "authenticate", G_CALLBACK(on_authenticate), &entry);
  g_signal_connect(entry.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &entry);
  g_signal_connect(entry.view, "drag-drop", G_CALLBACK(on_drag_drop), &entry);
  g_signal_connect(entry.view, "context-menu", G_CALLBACK(on_context_menu), &entry);
  g_signal_connect(entry.view, "load-changed", G_CALLBACK(on_load_changed), &entry);

  gtk_widget_show(GTK_WIDGET(entry.view));
  gtk_widget_show(entry.box);
  gtk_widget_grab_focus(GTK_WIDGET(entry.view));
  if (entry.label == menu_host) show_menu_bar();
  // A window that belongs to another opens with its page drawn, not as an
  // empty frame over its parent while a web process starts.
  entry.show_when_loaded = options.visible && !options.transient_for.empty();
  if (options.visible && !entry.show_when_loaded) gtk_widget_show(entry.window);
  webkit_web_view_load_uri(entry.view, page_uri(options.page).c_str());
}

std::expected<std::unique_ptr<WebKitShell>, std::string> WebKitShell::create(WebKitShellConfig config) {
  if (gtk_init_check(nullptr, nullptr) == FALSE) return std::unexpected(std::string("Could not open a display."));
  // GTK 3 has no per-window appearance; the application's windows are all dark.
  // Nothing picked in a file chooser (a vault, an export, a QR image, the
  // decoy's files) goes into the desktop's list of recently used files.
  if (GtkSettings* settings = gtk_settings_get_default(); settings != nullptr) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, "gtk-recent-files-enabled", FALSE, nullptr);
  }

  auto impl = std::make_shared<Impl>(std::move(config));
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new_ephemeral();
  if (impl->config.media_proxy_port != 0) {
    // Video bytes come over http from the loopback media proxy only.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(impl->config.media_proxy_port);
    WebKitNetworkProxySettings* proxy_settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data_manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           proxy_settings);
    webkit_network_proxy_settings_free(proxy_settings);
  }
  impl->context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string page_scheme(app_context::kPageScheme);
  const std::string ipc_scheme(ipc::kScheme);
  webkit_web_context_register_uri_scheme(impl->context, page_scheme.c_str(), on_page_request, new WeakImpl(impl),
                                         delete_weak_impl);
  webkit_web_context_register_uri_scheme(impl->context, ipc_scheme.c_str(), on_ipc_request, new WeakImpl(impl),
                                         delete_weak_impl);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  for (const auto& scheme : {page_scheme, ipc_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  return std::unique_ptr<WebKitShell>(new WebKitShell(std::move(impl)));
}

WebKitShell::WebKitShell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebKitShell::~WebKitShell() = default;

void WebKitShell::post(std::function<void()> work) {
  platform::GtkMainThread::post(std::move(work));
}

bool WebKitShell::is_main_thread() const {
  return impl_->main_thread.is_current();
}

void WebKitShell::set_invoke_handler(InvokeHandler handler) {
  impl_->invoke_handler = std::move(handler);
}

void WebKitShell::set_window_event_handler(WindowEventHandler handler) {
  impl_->event_handler = std::move(handler);
}

std::expected<void, std::string> WebKitShell::create_window(WindowOptions options) {
  if (!is_main_thread()) return std::unexpected(std::string("Windows are created on the main thread."));
  auto entry = std::make_unique<WindowEntry>();
  entry->impl = impl_.get();
  entry->label = options.label;
  entry->capture_excluded = options.exclude_from_capture;
  auto added = impl_->windows.add(options.label, std::move(entry));
  if (!added) return std::unexpected(added.error());
  impl_->build_window(**added, options);
  return {};
}

bool WebKitShell::has_window(std::string_view label) const {
  return impl_->windows.find(label) != nullptr;
}

namespace {

// Queues `work` on the main loop with the window labelled `label`, if the
// shell and the window still exist when it runs.
void with_window(const std::shared_ptr<Impl>& impl, std::string label,
                 std::move_only_function<void(WindowEntry&)> work) {
  platform::GtkMainThread::post([weak = WeakImpl(impl), label = std::move(label), work = std::move(work)]() mutable {
    auto shell = weak.lock();
    if (!shell) return;
    if (WindowEntry* entry = shell->windows.find(label)) work(*entry);
  });
}

}  // namespace

void WebKitShell::show(std::string label) {
  with_window(impl_, std::move(label), [](WindowEntry& entry) { gtk_widget_show(entry.window); });
}

void WebKitShell::focus(std::string label) {
  with_window(impl_, std::move(label), [](WindowEntry& entry) {
    // A window waiting for its page is presented, and so focused, once loaded.
    if (!entry.show_when_loaded) gtk_window_present(GTK_WINDOW(entry.window));
  });
}

void WebKitShell::unminimize(std::string label) {
  with_window(impl_, std::move(label), [](WindowEntry& entry) { gtk_window_deiconify(GTK_WINDOW(entry.window)); });
}

void WebKitShell::request_close(std::string label) {
  with_window(impl_, std::move(label), [](WindowEntry& entry) { gtk_window_close(GTK_WINDOW(entry.window)); });
}

void WebKitShell::destroy(std::string label) {
  with_window(impl_, std::move(label), [](WindowEntry& entry) { gtk_widget_destroy(entry.window); });
}

void WebKitShell::set_capture_excluded(std::string label, bool excluded) {
  with_window(impl_, std::move(label), [excluded](WindowEntry& entry) { entry.capture_excluded = excluded; });
}

bool WebKitShell::capture_excluded(std::string_view label) const {
  const WindowEntry* entry = impl_->windows.find(label);
  return entry != nullptr && entry->capture_excluded;
}

std::expected<void, std::string> WebKitShell::set_menu_bar(std::string host_label, MenuBar bar) {
  if (!is_main_thread()) return std::unexpected(std::string("The menu bar is set on the main thread."));
  impl_->remove_menu_bar();
  impl_->menu_bar = std::move(bar);
  impl_->menu_host = std::move(host_label);
  impl_->show_menu_bar();
  return {};
}

void WebKitShell::set_menu_handler(MenuHandler handler) {
  impl_->menu_handler = std::move(handler);
}

void WebKitShell::set_menu_item_enabled(std::string id, bool enabled) {
  platform::GtkMainThread::post([weak = WeakImpl(impl_), id = std::move(id), enabled] {
    auto impl = weak.lock();
    if (!impl) return;
    if (MenuItem* item = find_menu_item(impl->menu_bar, id)) item->enabled = enabled;
    if (auto it = impl->menu_items.find(id); it != impl->menu_items.end()) {
      gtk_widget_set_sensitive(it->second, enabled ? TRUE : FALSE);
    }
  });
}

std::optional<bool> WebKitShell::menu_item_checked(std::string_view id) const {
  const MenuItem* item = find_menu_item(impl_->menu_bar, id);
  if (item == nullptr || item->kind != MenuItem::Kind::check) return std::nullopt;
  if (auto it = impl_->menu_items.find(id); it != impl_->menu_items.end()) {
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second)) != FALSE;
  }
  return item->checked;
}

void WebKitShell::emit_to(std::string label, std::string name, nlohmann::json payload) {
  with_window(impl_, std::move(label), [script = event_dispatch_script(name, payload)](WindowEntry& entry) {
    webkit_web_view_evaluate_javascript(entry.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void WebKitShell::emit_json_text_to(std::string label, std::string name, std::string_view json_text) {
  // Only a JSON value may be spliced into the dispatch script.
  if (!nlohmann::json::accept(json_text)) return;
  with_window(impl_, std::move(label), [script = event_dispatch_script_for_text(name, json_text)](WindowEntry& entry) {
    webkit_web_view_evaluate_javascript(entry.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void WebKitShell::emit_to_all(std::string name, nlohmann::json payload) {
  platform::GtkMainThread::post([weak = WeakImpl(impl_), script = event_dispatch_script(name, payload)] {
    auto impl = weak.lock();
    if (!impl) return;
    impl->windows.for_each([&script](const std::string&, WindowEntry& entry) {
      webkit_web_view_evaluate_javascript(entry.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  });
}

void WebKitShell::evaluate_script(std::string label, std::string script, ScriptCallback done) {
  platform::GtkMainThread::post(
      [weak = WeakImpl(impl_), label = std::move(label), script = std::move(script), done = std::move(done)]() mutable {
        auto impl = weak.lock();
        WindowEntry* entry = impl ? impl->windows.find(label) : nullptr;
        if (entry == nullptr) {
          done(std::unexpected("No window is labelled " + label + "."));
          return;
        }
        webkit_web_view_evaluate_javascript(entry->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, on_script_done, new ScriptCallback(std::move(done)));
      });
}

void WebKitShell::pick_file_to_open(FileFilter filter, PickedFileCallback done) {
  if (impl_->config.pickers_answer_cancelled) {
    std::thread([done = std::move(done)]() mutable { done(std::optional<std::filesystem::path>()); }).detach();
    return;
  }
  platform::GtkMainThread::post([filter = std::move(filter), done = std::move(done)]() mutable {
    show_open_picker(std::move(filter), std::move(done));
  });
}

void WebKitShell::pick_file_to_save(FileFilter filter, std::string suggested_name, PickedFileCallback done) {
  if (impl_->config.pickers_answer_cancelled) {
    std::thread([done = std::move(done)]() mutable { done(std::optional<std::filesystem::path>()); }).detach();
    return;
  }
  platform::GtkMainThread::post(
      [filter = std::move(filter), suggested_name = std::move(suggested_name), done = std::move(done)]() mutable {
        show_save_picker(std::move(filter), std::move(suggested_name), std::move(done));
      });
}

void WebKitShell::show_message(MessageBox box, MessageCallback done) {
  platform::GtkMainThread::post(
      [box = std::move(box), done = std::move(done)]() mutable { show_message_box(std::move(box), std::move(done)); });
}

std::expected<void, std::string> WebKitShell::open_url(std::string url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) != FALSE) return {};
  std::string text = error != nullptr ? error->message : "No application opens this address.";
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

void WebKitShell::run() {
  if (is_main_thread()) gtk_main();
}

void WebKitShell::quit() {
  platform::GtkMainThread::post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

}  // namespace quorin::desktop::shell
