// The WebKitGTK shell end to end: the real GTK main loop on the main thread, two
// windows showing a test page served through the page scheme with the
// application's content-security policy, and the page talking back through
// core.invoke. Runs under xvfb-run.
#include "desktop/shell/webkit_shell.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace quorin::desktop::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pages::PageFile;
using pages::PageSource;

// A ceiling for answers that come as soon as they are ready: a GTK file
// chooser opening on a loaded machine took longer than 10 s.
constexpr auto kWait = 60s;
// The body limit the harness gives "echo"; other commands take 1 MiB.
constexpr std::size_t kEchoLimit = 4096;

// The external script blocks the parser, so its securitypolicyviolation listener is in place
// before the inline block is reached. If the policy let that block run, it would leave two traces:
// the inlineRan global and an inline_ran report.
constexpr std::string_view kTestPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>shell test</title>
<script src="shell-test.js"></script></head>
<body><p>shell test</p>
<script>window.inlineRan = true; window.__QUORIN__.core.invoke("report", {what: "inline_ran", claimed: null, detail: null});</script>
</body></html>
)HTML";

// The page says who it is from the w parameter of its URL, which tests compare with the label the
// shell reports. "ready" is sent only once listen() has resolved, so an event emitted after it
// finds its listener. capture() turns either outcome into an object, so one rejected call does not
// end the checks. The padded "arrive" bodies of 900000 characters stay below the 1 MiB limit.
constexpr std::string_view kTestScript = R"JS("use strict";
(function () {
  const api = window.__QUORIN__;
  const claimed = new URLSearchParams(location.search).get("w");
  const report = (what, detail) => api.core.invoke("report", { what: what, claimed: claimed, detail: detail });
  window.receivedEvents = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    report("csp_violation", { directive: event.effectiveDirective });
  });
  async function capture(promise) {
    try {
      return { resolved: await promise };
    } catch (error) {
      return { rejected: error };
    }
  }
  window.runInvokeChecks = async function () {
    const invoke = api.core.invoke;
    const out = {};
    out.sync = await capture(invoke("echo", { value: { n: 1, s: "\u00e9\u2028" } }));
    out.async = await capture(invoke("echo_later", { value: [1, 2, 3] }));
    out.fail = await capture(invoke("fail", {}));
    out.unknown = await capture(invoke("no_such_command"));
    out.forgotten = await capture(invoke("forget"));
    const bytes = await capture(invoke("bytes"));
    out.bytes = bytes.resolved instanceof ArrayBuffer ? Array.from(new Uint8Array(bytes.resolved)) : bytes;
    out.noArgs = await capture(invoke("args_of"));
    out.whoami = await capture(invoke("whoami"));
    out.tooLarge = await capture(invoke("echo", { value: "x".repeat(5000) }));
    out.largeElsewhere = await capture(invoke("args_of", { value: "x".repeat(5000) }));
    out.parallel = await capture(Promise.all(Array.from({ length: 20 }, (_, i) => invoke("echo_later", { value: i }))));
    // Sent without waiting, large bodies before small ones: they arrive in order.
    const sent = [];
    for (let i = 0; i < 6; ++i) sent.push(invoke("arrive", { i, pad: i % 2 === 0 ? "x".repeat(900000) : "" }));
    await Promise.all(sent);
    out.order = await capture(invoke("arrivals"));
    await report("invoke_checks", out);
  };
  api.event.listen("test://ping", (event) => {
    window.receivedEvents.push(event.payload);
    report("event", { event: event.event, payload: event.payload });
  }).then(() => report("ready", { search: location.search }));
})();
)JS";

class TestPages final : public PageSource {
 public:
  // Paths are compared whole, with a leading slash and without a query, although the windows open
  // shell-test.html?w=alpha; the query has to be gone by the time a path arrives here.
  std::expected<std::optional<PageFile>, std::string> load(std::string_view path) const override {
    if (path == "/shell-test.html") return PageFile{std::string(kTestPage), "text/html"};
    if (path == "/shell-test.js") return PageFile{std::string(kTestScript), "text/javascript"};
    // A successful result holding an empty optional: there is no such page, which is different
    // from a failure to load one.
    return std::optional<PageFile>();
  }
};

// What the page says about itself is kept apart from what the shell says about the caller, so a
// test can check that the two agree.
struct Report {
  std::string what;
  json claimed;
  json detail;
  std::string caller;  // the label the shell attributed the call to
};

// One decision of the navigation filter, recorded for refused and admitted addresses alike.
struct Navigation {
  std::string uri;
  bool allowed;
};

// Everything the shell's hooks saw, for the test thread to wait on.
class Recorder {
 public:
  void add_report(Report report) {
    change([&] { reports_.push_back(std::move(report)); });
  }
  void add_event(WindowEvent event) {
    change([&] { events_.push_back(std::move(event)); });
  }
  void add_navigation(Navigation navigation) {
    change([&] { navigations_.push_back(std::move(navigation)); });
  }
  // The order in which "arrive" invocations reached the handler (main thread).
  void add_arrival(int index) { arrivals_.push_back(index); }
  // Takes the list and leaves an empty one behind, so a second round of checks would start from
  // zero. No lock is needed because both arrival methods are called from the invocation handler on
  // the main thread.
  json take_arrivals() { return std::exchange(arrivals_, {}); }

  // The first report matching `matches`, waiting for it up to kWait.
  std::optional<Report> wait_report(const std::function<bool(const Report&)>& matches) {
    // The match is copied while the lock is held; a pointer into the vector could dangle as soon
    // as another report is added. It stays empty if the wait runs out.
    std::optional<Report> found;
    wait([&] {
      for (const auto& report : reports_) {
        if (matches(report)) {
          found = report;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The comparison is between a JSON value and a string, so a report whose claimed label is null
  // matches no label.
  std::optional<Report> wait_report(std::string_view what, std::string_view claimed) {
    return wait_report([&](const Report& r) { return r.what == what && r.claimed == claimed; });
  }
  // The whole history is searched, so an event that arrived before this call counts too.
  bool wait_event(const std::function<bool(const WindowEvent&)>& matches) {
    return wait([&] { return std::ranges::any_of(events_, matches); });
  }
  // Matches by prefix and returns the oldest entry, so a test should ask for an address that no
  // earlier test has tried.
  std::optional<Navigation> wait_navigation(std::string_view prefix) {
    std::optional<Navigation> found;
    wait([&] {
      for (const auto& navigation : navigations_) {
        if (navigation.uri.starts_with(prefix)) {
          found = navigation;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Looks once and does not wait. It suits a check that something did not happen, made after a
  // later event has been seen.
  bool any_event(const std::function<bool(const WindowEvent&)>& matches) {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(events_, matches);
  }
  std::size_t count_reports(std::string_view what) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(reports_, [&](const Report& r) { return r.what == what; }));
  }

 private:
  // The lock is released before the notification, so a woken waiter can take it at once.
  template <typename F>
  void change(F&& mutate) {
    {
      std::lock_guard lock(mutex_);
      mutate();
    }
    changed_.notify_all();
  }
  // The condition is tested before any sleeping and again after each change, so entries already
  // recorded are found without delay; false means kWait ran out. It runs with mutex_ held and must
  // not call a Recorder method that locks, or the thread would deadlock.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, done);
  }

  // Guards the reports, events and navigations, which the hooks fill and the test thread reads.
  // The arrivals are outside it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
  std::vector<WindowEvent> events_;
  std::vector<Navigation> navigations_;
  std::vector<int> arrivals_;
};

// The commands of the test page.
bool handle_invocation(Invocation& invocation, Recorder& recorder, std::vector<std::jthread>& workers) {
  // Returns true for a command it knows, even when it leaves the reply unanswered, and false for
  // others, which the shell is expected to reject as unknown. The order of arrival is recorded
  // here, on the main thread, before the reply is given.
  const std::string& command = invocation.command;
  if (command == "report") {
    recorder.add_report({invocation.args.value("what", ""), invocation.args.value("claimed", json()),
                         invocation.args.value("detail", json()), invocation.window_label});
    invocation.reply.resolve(nullptr);
  } else if (command == "echo") {
    invocation.reply.resolve(invocation.args.value("value", json()));
  } else if (command == "echo_later") {
    // Answered from another thread, after the handler has returned.
    workers.emplace_back(
        [reply = std::move(invocation.reply), value = invocation.args.value("value", json())]() mutable {
          // The reply was moved into this thread, so the invocation object may be gone by now. The
          // lambda is mutable because resolving and moving the value change its captures; the
          // thread itself stays in the workers list until finish() joins it.
          reply.resolve(std::move(value));
        });
  } else if (command == "fail") {
    invocation.reply.reject("Nope.");
  } else if (command == "bytes") {
    invocation.reply.resolve_bytes({0, 1, 2, 255});
  } else if (command == "args_of") {
    // Sends back all the arguments as they arrived, which lets the page show that a call without
    // arguments reaches the handler as an empty object.
    invocation.reply.resolve(invocation.args);
  } else if (command == "arrive") {
    // The default of -1 would show up in the compared order if an index got lost on the way.
    recorder.add_arrival(invocation.args.value("i", -1));
    invocation.reply.resolve(nullptr);
  } else if (command == "arrivals") {
    invocation.reply.resolve(recorder.take_arrivals());
  } else if (command == "whoami") {
    invocation.reply.resolve(invocation.window_label);
  } else if (command == "forget") {
    // Recognised, never answered: the dropped reply must still settle the call.
  } else {
    return false;
  }
  return true;
}

WindowOptions test_window(std::string label) {
  WindowOptions options;
  // Built before the label is moved away on the next line; the title then reads options.label,
  // because the parameter no longer holds the text.
  options.page = "shell-test.html?w=" + label;
  options.label = std::move(label);
  options.title = "Shell test " + options.label;
  options.inner_size = {480, 360};
  options.min_inner_size = {320, 240};
  return options;
}

// The shell on the program's main thread, as in the application; the tests
// run on a thread of their own (see main below). WebKit ties itself to the
// thread that first used it and cannot let that thread end while it lives, so
// the main thread is the one place for it.
class ShellHarness {
 public:
  // On the main thread: the shell, its hooks and the two windows.
  void start() {
    // A failure is stored in start_error_ instead of ending the program: run_loop() then skips the
    // loop, and each test fails in SetUp with the text.
    WebKitShellConfig config;
    config.pages = std::make_shared<TestPages>();
    config.navigation_filter = [this](std::string_view uri) {
      // The extra prefix is consulted only when the application's own rule refuses. The verdict is
      // recorded before it is returned, so a test can wait for the refusal itself.
      const bool allowed = allows_app_navigation(uri) || also_allowed(uri);
      recorder_.add_navigation({std::string(uri), allowed});
      return allowed;
    };
    config.body_limit = [](std::string_view command) -> std::size_t {
      // The small limit for one command shows that limits are applied per command: 5000 characters
      // are too many for echo but pass in args_of.
      return command == "echo" ? kEchoLimit : 1 << 20;
    };
    auto created = WebKitShell::create(std::move(config));
    if (!created) {
      start_error_ = created.error();
      return;
    }
    shell_ = std::move(*created);
    // Both handlers are set before any window exists, so the first reports and events of a page
    // cannot come before them.
    shell_->set_invoke_handler(
        [this](Invocation& invocation) { return handle_invocation(invocation, recorder_, workers_); });
    shell_->set_window_event_handler([this](const WindowEvent& event) {
      recorder_.add_event(event);
      // Only a close request can be held back; for any other event the answer is to proceed,
      // whatever the flag says.
      const bool prevent = std::holds_alternative<CloseRequested>(event.detail) && prevent_close_;
      return prevent ? EventResponse::prevent_close : EventResponse::proceed;
    });
    for (const char* label : {"alpha", "beta"}) {
      if (auto made = shell_->create_window(test_window(label)); !made) {
        start_error_ = made.error();
        return;
      }
    }
  }
  // On the main thread: the event loop, until the last window is gone or quit().
  void run_loop() {
    // With a failed start there is no loop to run, but the end is still signalled, so nobody waits
    // for it in vain. The flag is set before the promise, so a thread woken by wait_loop_end()
    // already sees it in quit().
    if (shell_ != nullptr && start_error_.empty()) shell_->run();
    loop_ended_.store(true);
    loop_end_promise_.set_value();
  }
  // On the main thread, after the loop.
  void finish() {
    // Clearing the list joins the worker threads, which may still hold replies, so they are
    // finished before the shell is destroyed.
    workers_.clear();
    shell_.reset();
  }
  // From the test thread once the tests are done.
  void quit() {
    // The last test ends the loop by removing the last window, so quitting is needed only when
    // that test was filtered out or failed.
    if (shell_ != nullptr && !loop_ended_.load()) shell_->quit();
  }

  // Lets the web views also load URLs starting with `prefix`, as a filter
  // that missed a foreign page would; empty admits nothing more.
  void also_allow(std::string prefix) {
    // Written by the test thread and read by the navigation filter, hence the lock.
    std::lock_guard lock(also_allowed_mutex_);
    also_allowed_ = std::move(prefix);
  }

  [[nodiscard]] const std::string& start_error() const { return start_error_; }
  // Valid only after a successful start; SetUp checks start_error() before a test body gets here.
  WebKitShell& shell() { return *shell_; }
  Recorder& recorder() { return recorder_; }
  // Hands out a plain reference without a lock, so read or write it only inside on_main().
  bool& prevent_close() { return prevent_close_; }

  // Runs `work` on the main thread and returns its result.
  template <typename F>
  auto on_main(F work) -> std::invoke_result_t<F&> {
    using T = std::invoke_result_t<F&>;
    // A packaged_task cannot be copied, so it is shared with the posted lambda, which also keeps
    // it alive if this call gives up waiting. An exception thrown by the work travels through the
    // future and is rethrown on the test thread.
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
    auto result = task->get_future();
    shell_->post([task] { (*task)(); });
    // An exception fails the one test, where waiting without a limit would hang the whole run.
    if (result.wait_for(kWait) != std::future_status::ready) throw std::runtime_error("main thread did not answer");
    return result.get();
  }

  ScriptResult evaluate(std::string label, std::string script) {
    // Shared with the callback, so an answer that comes after the timeout still finds a living
    // promise.
    auto answer = std::make_shared<std::promise<ScriptResult>>();
    auto result = answer->get_future();
    shell_->evaluate_script(std::move(label), std::move(script),
                            [answer](ScriptResult value) { answer->set_value(std::move(value)); });
    // Running out of time looks like any other script failure to the caller, with a text of its
    // own.
    if (result.wait_for(kWait) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return result.get();
  }

  bool wait_loop_end() { return loop_end_.wait_for(kWait) == std::future_status::ready; }

 private:
  // The empty check matters: starts_with("") is true for every address, so without it the default
  // setting would admit them all.
  bool also_allowed(std::string_view uri) {
    std::lock_guard lock(also_allowed_mutex_);
    return !also_allowed_.empty() && uri.starts_with(also_allowed_);
  }

  std::unique_ptr<WebKitShell> shell_;
  std::mutex also_allowed_mutex_;
  std::string also_allowed_;
  Recorder recorder_;
  std::vector<std::jthread> workers_;  // main thread only
  bool prevent_close_ = false;         // main thread only
  std::atomic<bool> loop_ended_{false};
  std::promise<void> loop_end_promise_;
  // Initialised from the promise declared just above, so the two must keep this order. It is a
  // member because get_future() may be called only once.
  std::future<void> loop_end_ = loop_end_promise_.get_future();
  std::string start_error_;
};

// Set by main() before the test thread starts and not changed afterwards, so the tests read it
// without a lock.
ShellHarness* harness_ = nullptr;

// A loopback TCP port that counts whether anybody connected.
class ListeningSocket {
 public:
  // Binding without a port number lets the system choose a free one, and getsockname() then tells
  // which. If any step fails, port_ stays 0, which the users of this class check.
  ListeningSocket() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~ListeningSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int fd() const { return fd_; }
  // A listening socket becomes readable when a connection is waiting to be accepted. Nothing is
  // accepted here, so an attempt stays visible to a later call; the result is false when the limit
  // passes quietly.
  [[nodiscard]] bool connected_within(std::chrono::milliseconds limit) const {
    pollfd watch{fd_, POLLIN, 0};
    return ::poll(&watch, 1, static_cast<int>(limit.count())) > 0;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A page of another origin: a loopback HTTP server answering every request
// with `html`, as some local process reached by a link in a note would.
class ForeignPageServer {
 public:
  explicit ForeignPageServer(std::string html) : html_(std::move(html)) {
    // Without a port there is nothing to serve and no thread is started; the test sees port()
    // return 0.
    if (socket_.port() == 0) return;
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  [[nodiscard]] std::uint16_t port() const { return socket_.port(); }

 private:
  // Handles one client at a time. The wait of 50 ms between looks at the stop token bounds how
  // long the destructor waits for an idle server.
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      if (!socket_.connected_within(50ms)) continue;
      const int client = ::accept(socket_.fd(), nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      // The headers can come in several pieces, so it reads on until the blank line that ends
      // them. A closed or failed connection ends the reading as well.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      // The length is counted from the page itself, so the browser knows where the answer ends.
      // MSG_NOSIGNAL below turns a client that has already gone into an error result instead of a
      // SIGPIPE that would end the program.
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(html_.size()) +
          "\r\nConnection: close\r\n\r\n" + html_;
      (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  ListeningSocket socket_;
  std::string html_;
  // Declared last so that it is destroyed first: the jthread asks for a stop and joins while the
  // socket and the page text it uses still exist.
  std::jthread thread_;
};

// The visible toplevel window of `type` the shell has opened, if any.
GtkWidget* find_toplevel(GType type) {
  // Call it on the main thread, as with other GTK calls. If several windows fit, the last in the
  // list wins. Only the list is freed; the widgets belong to GTK, and the returned pointer holds
  // no reference.
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(toplevels);
  return found;
}

// The button labelled `label` inside `widget`, if any.
GtkWidget* find_button(GtkWidget* widget, std::string_view label) {
  // The label is compared as it was set, including the underscore that marks a mnemonic, so a
  // Cancel button may have to be asked for as "_Cancel".
  if (GTK_IS_BUTTON(widget)) {
    const char* text = gtk_button_get_label(GTK_BUTTON(widget));
    if (text != nullptr && label == text) return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  // Goes depth first and stops at the first match, so the list is still freed below after an early
  // find.
  for (GList* item = children; item != nullptr && found == nullptr; item = item->next) {
    found = find_button(GTK_WIDGET(item->data), label);
  }
  g_list_free(children);
  return found;
}

template <typename T>
struct Answered {
  T value;
  std::thread::id thread;
};

// A callback that hands its answer and the thread it ran on to the test.
template <typename T>
std::pair<std::function<void(T)>, std::future<Answered<T>>> answer_slot() {
  // std::function needs a callable that can be copied, which a promise is not, so the promise is
  // shared. The callback may be called once; a second set_value() would throw.
  auto promise = std::make_shared<std::promise<Answered<T>>>();
  auto future = promise->get_future();
  return {[promise](T value) {
            promise->set_value({std::move(value), std::this_thread::get_id()});
          },
          std::move(future)};
}

class WebKitShellTest : public ::testing::Test {
 protected:
  // Waits for both pages, so that a test can send events without racing the first load. After a
  // failed start no page will ever report, and waiting would cost the full time for each label. A
  // missing page is not an error here; the first test asserts on it.
  static void SetUpTestSuite() {
    if (!harness_->start_error().empty()) return;
    for (const char* label : {"alpha", "beta"}) harness_->recorder().wait_report("ready", label);
  }
  // A fatal failure in SetUp makes GoogleTest skip the test body, which could not use a missing
  // shell.
  void SetUp() override { ASSERT_EQ(harness_->start_error(), ""); }
};

TEST_F(WebKitShellTest, EveryPageReachesTheBackEndAsItsOwnWindow) {
  for (const char* label : {"alpha", "beta"}) {
    auto ready = harness_->recorder().wait_report("ready", label);
    ASSERT_TRUE(ready.has_value()) << label;
    EXPECT_EQ(ready->caller, label);
  }
}

TEST_F(WebKitShellTest, InvokeResolvesAnswersAndRejectsWithTheErrorText) {
  // The void makes the script answer at once with undefined instead of a promise. The real results
  // arrive later as a report.
  ASSERT_TRUE(harness_->evaluate("beta", "void window.runInvokeChecks()").has_value());
  auto checks = harness_->recorder().wait_report("invoke_checks", "beta");
  ASSERT_TRUE(checks.has_value());
  EXPECT_EQ(checks->caller, "beta");
  const json& out = checks->detail;
  std::vector<json> parallel;
  for (int i = 0; i < 20; ++i) parallel.emplace_back(i);

  struct Case {
    const char* key;
    json expected;
  };
  // The byte answer has no "resolved" wrapper because the page unpacks the buffer into a plain
  // array. The order 0 to 5 shows that the large even-numbered bodies were not overtaken by the
  // small odd ones, and "forgotten" that dropping a reply still settles the call.
  const Case kCases[] = {
      {"sync", {{"resolved", {{"n", 1}, {"s", "\u00e9\u2028"}}}}},
      {"async", {{"resolved", {1, 2, 3}}}},
      {"fail", {{"rejected", "Nope."}}},
      {"unknown", {{"rejected", "Unknown command: no_such_command"}}},
      {"forgotten", {{"rejected", std::string(kUnansweredCommandError)}}},
      {"bytes", {0, 1, 2, 255}},
      {"noArgs", {{"resolved", json::object()}}},
      {"whoami", {{"resolved", "beta"}}},
      {"parallel", {{"resolved", parallel}}},
      {"order", {{"resolved", {0, 1, 2, 3, 4, 5}}}},
      {"tooLarge",
       {{"rejected",
         "Invalid arguments for command echo: the request is larger than the command's limit of 4096 bytes"}}},
      {"largeElsewhere", {{"resolved", {{"value", std::string(5000, 'x')}}}}},
  };
  // A key missing from the report reads as null, so it fails as a mismatch with the whole report
  // printed.
  for (const auto& c : kCases) EXPECT_EQ(out.value(c.key, json()), c.expected) << c.key << " in " << out.dump();
}

TEST_F(WebKitShellTest, EventsReachTheListenersOfTheirWindowsOnly) {
  // Beta is sent 1 and then 2, alpha only 2. Waiting for the 2 in both windows therefore shows
  // that whatever was sent before has been delivered. The quote and the closing script tag in the
  // text must survive the trip.
  harness_->shell().emit_to("beta", "test://ping", {{"n", 1}});
  harness_->shell().emit_to_all("test://ping", {{"n", 2}, {"text", "\u00fc\"</script>"}});
  auto& recorder = harness_->recorder();
  for (const char* label : {"alpha", "beta"}) {
    // The kind and the label are tested first: other reports have no payload, and indexing a const
    // json with a missing key is undefined behaviour.
    auto seen = recorder.wait_report(
        [&](const Report& r) { return r.what == "event" && r.claimed == label && r.detail["payload"]["n"] == 2; });
    ASSERT_TRUE(seen.has_value()) << label;
    EXPECT_EQ(seen->detail["event"], "test://ping");
    EXPECT_EQ(seen->detail["payload"]["text"], "\u00fc\"</script>");
  }
  // Scripts run in a page in the order sent, so the lists are complete now.
  auto alpha = harness_->evaluate("alpha", "window.receivedEvents.map(p => p.n)");
  auto beta = harness_->evaluate("beta", "window.receivedEvents.map(p => p.n)");
  ASSERT_TRUE(alpha.has_value() && beta.has_value());
  // These lists belong to the loaded document, so the numbers hold only while no earlier test
  // pings the pages or reloads them.
  EXPECT_EQ(*alpha, json({2}));
  EXPECT_EQ(*beta, json({1, 2}));
}

TEST_F(WebKitShellTest, ScriptEvaluationAnswersJsonOrTheFailure) {
  struct Case {
    const char* label;
    const char* script;
    std::optional<json> value;  // none: a failure is expected
    const char* failure_part;
  };
  // A script that ends in undefined is expected as a JSON null. The syntax error has an empty
  // failure part, which find() locates in any text, so just the failure counts there. For an
  // unknown window the message must contain its label.
  const Case kCases[] = {
      {"alpha", "1 + 2", json(3), ""},
      {"alpha", "({a: [1, 'x'], b: null})", json({{"a", {1, "x"}}, {"b", nullptr}}), ""},
      {"alpha", "undefined", json(nullptr), ""},
      {"alpha", "document.title", json("shell test"), ""},
      {"alpha", "throw new Error('boom')", std::nullopt, "boom"},
      {"alpha", "this is not javascript", std::nullopt, ""},
      {"nobody", "1", std::nullopt, "nobody"},
  };
  for (const auto& c : kCases) {
    auto result = harness_->evaluate(c.label, c.script);
    if (c.value) {
      ASSERT_TRUE(result.has_value()) << c.script << ": " << result.error();
      EXPECT_EQ(*result, *c.value) << c.script;
    } else {
      ASSERT_FALSE(result.has_value()) << c.script;
      EXPECT_NE(result.error().find(c.failure_part), std::string::npos) << result.error();
    }
  }
}

TEST_F(WebKitShellTest, PolicyBlocksAnInlineScriptWhoseHashIsNotListed) {
  auto violation = harness_->recorder().wait_report("csp_violation", "alpha");
  ASSERT_TRUE(violation.has_value());
  // Only the beginning is compared, because an engine may name the more specific script-src-elem.
  EXPECT_TRUE(violation->detail["directive"].get<std::string>().starts_with("script-src"));
  // Asking for typeof gives the string "undefined", which cannot be confused with a script that
  // returned nothing.
  auto inline_ran = harness_->evaluate("alpha", "typeof window.inlineRan");
  ASSERT_TRUE(inline_ran.has_value());
  EXPECT_EQ(*inline_ran, "undefined");
  EXPECT_EQ(harness_->recorder().count_reports("inline_ran"), 0u);
}

TEST_F(WebKitShellTest, NavigationLeavesOnlyForTheApplicationsOwnPages) {
  // It listens but does not answer, so the test can tell whether the web view tried to connect at
  // all.
  ListeningSocket elsewhere;
  ASSERT_NE(elsewhere.port(), 0);
  const std::string port = std::to_string(elsewhere.port());
  // Another host, and the pages' own host name over http on a loopback port.
  for (const std::string& foreign : {"http://127.0.0.1:" + port + "/", "http://quorin.localhost:" + port + "/"}) {
    ASSERT_TRUE(harness_->evaluate("alpha", "location.href = '" + foreign + "'; 0").has_value());
    // The verdict has to be in before the address is checked; otherwise the old address could be
    // read before the navigation was even attempted.
    auto refused = harness_->recorder().wait_navigation(foreign);
    ASSERT_TRUE(refused.has_value()) << foreign;
    EXPECT_FALSE(refused->allowed) << foreign;
    // The page stays and no request leaves for the other origin.
    auto still_here = harness_->evaluate("alpha", "location.href");
    ASSERT_TRUE(still_here.has_value());
    EXPECT_EQ(*still_here, "quorin://localhost/shell-test.html?w=alpha");
    // A request would come shortly after the refusal, so a limited time is watched. A connection
    // from the first address would also still be waiting in the second round.
    EXPECT_FALSE(elsewhere.connected_within(300ms)) << foreign;
  }

  // The application's own page loads, and its calls still come from "alpha".
  ASSERT_TRUE(harness_->evaluate("alpha", "location.href = 'quorin://localhost/shell-test.html?w=alpha&again=1'; 0")
                  .has_value());
  // The added parameter tells this load from the first one, whose report is still in the recorder.
  auto again = harness_->recorder().wait_report(
      [](const Report& r) { return r.what == "ready" && r.detail["search"] == "?w=alpha&again=1"; });
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->caller, "alpha");
}

// A foreign document that a faulty filter let in, on the very host name the
// pages would have over http: it gets no page API, and its own request to the
// invocation scheme reaches no command.
TEST_F(WebKitShellTest, ADocumentOfAnotherOriginHasNoApiAndItsCallsAreRefused) {
  ForeignPageServer server(R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>foreign</title></head>
<body><script>
window.apiType = typeof window.__QUORIN__;
fetch("ipc://localhost/report", {method: "POST", body: JSON.stringify({what: "foreign_call", claimed: "alpha", detail: null})})
  .then((answer) => answer.text()).then((text) => "answered: " + text, (error) => "failed: " + error)
  .then((outcome) => { window.ipcOutcome = outcome; });
</script></body></html>)HTML");
  ASSERT_NE(server.port(), 0);
  const std::string foreign = "http://quorin.localhost:" + std::to_string(server.port()) + "/";
  // The application's rule refuses this address, so it has to be admitted by hand to see what a
  // foreign document can do once it is loaded.
  harness_->also_allow(foreign);
  ASSERT_TRUE(harness_->evaluate("alpha", "location.href = '" + foreign + "'; 0").has_value());

  std::optional<json> outcome;
  // The script can run while the old page is still there, before the request has settled, or fail
  // during the change of pages. The first two give null and the last an error, and each leads to
  // another try until the deadline.
  for (auto deadline = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < deadline;) {
    auto seen = harness_->evaluate("alpha", "location.href === '" + foreign + "' ? (window.ipcOutcome ?? null) : null");
    if (seen && !seen->is_null()) {
      outcome = *seen;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Withdrawn before the assertions, since a fatal one leaves the test at once and later tests
  // would otherwise run with the foreign address admitted.
  harness_->also_allow("");
  ASSERT_TRUE(outcome.has_value()) << "the foreign page did not load";
  EXPECT_EQ(harness_->evaluate("alpha", "window.apiType"), json("undefined"));
  // The page puts "failed" in front only when its fetch was rejected; an answer of any status
  // would begin with "answered". The count below shows separately that no handler saw the call.
  EXPECT_TRUE(outcome->get<std::string>().starts_with("failed")) << *outcome;
  EXPECT_EQ(harness_->recorder().count_reports("foreign_call"), 0u);

  // Back on the application's own page, the API and its calls are there again.
  ASSERT_TRUE(harness_->evaluate("alpha", "location.href = 'quorin://localhost/shell-test.html?w=alpha&back=1'; 0")
                  .has_value());
  // The window has to be back on its own page, because later tests still use alpha.
  auto back = harness_->recorder().wait_report(
      [](const Report& r) { return r.what == "ready" && r.detail["search"] == "?w=alpha&back=1"; });
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->caller, "alpha");
}

TEST_F(WebKitShellTest, MessageBoxAnswersWithItsButtonOnAThreadOfItsOwn) {
  struct Case {
    const char* press;  // a button label; nullptr: the box is closed
    MessageAnswer answer;
  };
  const Case kCases[] = {
      {"Discard & Close", MessageAnswer::first_button},
      {"Cancel", MessageAnswer::second_button},
      {nullptr, MessageAnswer::dismissed},
  };
  // Fetched through the loop itself, so that the thread each answer arrived on can be compared
  // with it.
  const auto main_thread = harness_->on_main([] { return std::this_thread::get_id(); });
  for (const auto& c : kCases) {
    auto [callback, answered] = answer_slot<MessageAnswer>();
    harness_->shell().show_message(
        {"QuorinNote", "Discard this draft note and quit?", MessageKind::warning, "Discard & Close", "Cancel"},
        [callback = callback](MessageAnswer answer) { callback(answer); });
    // Queued after the box, so the box is up when this runs.
    const bool pressed = harness_->on_main([&c] {
      GtkWidget* box = find_toplevel(GTK_TYPE_MESSAGE_DIALOG);
      if (box == nullptr) return false;
      // Checking the title makes sure that the box found is the one asked for and not some other
      // message dialog.
      if (std::string_view(gtk_window_get_title(GTK_WINDOW(box))) != "QuorinNote") return false;
      if (c.press == nullptr) {
        // Closes the box the way a window manager would, without pressing a button, which must be
        // told apart from the second button's answer.
        gtk_window_close(GTK_WINDOW(box));
        return true;
      }
      GtkWidget* button = find_button(box, c.press);
      if (button != nullptr) gtk_button_clicked(GTK_BUTTON(button));
      return button != nullptr;
    });
    ASSERT_TRUE(pressed) << (c.press != nullptr ? c.press : "close");
    ASSERT_EQ(answered.wait_for(kWait), std::future_status::ready);
    auto result = answered.get();
    EXPECT_EQ(result.value, c.answer) << (c.press != nullptr ? c.press : "close");
    EXPECT_NE(result.thread, main_thread);
  }
}

// Only the cancelling answer is driven here: GTK's own save dialog does not
// finish checking a typed name on the virtual screen without a session bus.
TEST_F(WebKitShellTest, SavePickerOffersItsFilterAndNameAndAnswersOffTheMainThread) {
  const auto main_thread = harness_->on_main([] { return std::this_thread::get_id(); });
  auto [callback, answered] = answer_slot<PickedFile>();
  harness_->shell().pick_file_to_save({"PNG Image", {"png"}}, "QuorinNote-Pairing-QR.png",
                                      [callback = callback](PickedFile file) { callback(std::move(file)); });
  struct Seen {
    std::string filter;
    std::string name;
  };
  // Queued after the picker, so the picker is up when this runs.
  auto seen = harness_->on_main([] {
    // If no dialog is found, both texts stay empty and the expectations below fail, without
    // touching a null widget.
    Seen shown;
    GtkWidget* dialog = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    if (dialog == nullptr) return shown;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // The filter keeps ownership of its name, while the current file name is a copy that has to be
    // freed.
    if (GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser)) shown.filter = gtk_file_filter_get_name(filter);
    char* name = gtk_file_chooser_get_current_name(chooser);
    shown.name = name != nullptr ? name : "";
    g_free(name);
    // Pressed after the fields are read, because the answer may take the dialog down.
    if (GtkWidget* cancel = find_button(dialog, "_Cancel")) gtk_button_clicked(GTK_BUTTON(cancel));
    return shown;
  });
  EXPECT_EQ(seen.filter, "PNG Image");
  EXPECT_EQ(seen.name, "QuorinNote-Pairing-QR.png");
  ASSERT_EQ(answered.wait_for(kWait), std::future_status::ready);
  auto result = answered.get();
  // A cancelled picker is a successful result with no path in it, not an error.
  EXPECT_EQ(result.value, PickedFile(std::optional<std::filesystem::path>()));
  EXPECT_NE(result.thread, main_thread);
}

// A picker asked for while one is on screen (the attach key pressed twice)
// is not stacked over it: it is answered at once as cancelled, the first one
// stays and gives its own answer, and once it is gone a picker opens again.
TEST_F(WebKitShellTest, OnlyOnePickerIsShownAndASecondIsAnsweredAsCancelled) {
  const auto main_thread = harness_->on_main([] { return std::this_thread::get_id(); });
  const PickedFile nothing = std::optional<std::filesystem::path>();
  // Counts instead of stopping at the first, since find_toplevel() could not tell one picker from
  // two.
  auto pickers_shown = [] {
    int shown = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      auto* widget = GTK_WIDGET(item->data);
      if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) ++shown;
    }
    g_list_free(toplevels);
    return shown;
  };
  auto cancel_shown = [] {
    GtkWidget* dialog = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    GtkWidget* cancel = dialog != nullptr ? find_button(dialog, "_Cancel") : nullptr;
    if (cancel != nullptr) gtk_button_clicked(GTK_BUTTON(cancel));
    return cancel != nullptr;
  };
  // The second request is made once with each kind of picker, so the rule is checked across both
  // and not only for opening.
  for (const bool second_saves : {false, true}) {
    SCOPED_TRACE(second_saves ? "a save picker second" : "an open picker second");
    auto [first_callback, first_answered] = answer_slot<PickedFile>();
    auto [second_callback, second_answered] = answer_slot<PickedFile>();
    harness_->shell().pick_file_to_open({},
                                        [callback = first_callback](PickedFile file) { callback(std::move(file)); });
    if (second_saves) {
      harness_->shell().pick_file_to_save({"PNG Image", {"png"}}, "QuorinNote-Pairing-QR.png",
                                          [callback = second_callback](PickedFile file) { callback(std::move(file)); });
    } else {
      harness_->shell().pick_file_to_open({},
                                          [callback = second_callback](PickedFile file) { callback(std::move(file)); });
    }
    // The first picker has not been touched yet, so this answer can only come from the second
    // request being turned away.
    ASSERT_EQ(second_answered.wait_for(kWait), std::future_status::ready);
    auto second = second_answered.get();
    EXPECT_EQ(second.value, nothing);
    EXPECT_NE(second.thread, main_thread);
    // Queued after both requests, so both were handled when this runs.
    EXPECT_EQ(harness_->on_main(pickers_shown), 1);
    // A wait of zero only looks: a timeout means that no answer has been given so far.
    EXPECT_EQ(first_answered.wait_for(0s), std::future_status::timeout)
        << "the first picker was answered by the second";

    ASSERT_TRUE(harness_->on_main(cancel_shown));
    ASSERT_EQ(first_answered.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(first_answered.get().value, nothing);

    auto [again_callback, again_answered] = answer_slot<PickedFile>();
    harness_->shell().pick_file_to_open({},
                                        [callback = again_callback](PickedFile file) { callback(std::move(file)); });
    // The first picker's answer must also make room for the next one; if the shell still counted
    // it as open, nothing would be shown here.
    EXPECT_EQ(harness_->on_main(pickers_shown), 1) << "no picker opened once the first was gone";
    ASSERT_TRUE(harness_->on_main(cancel_shown));
    ASSERT_EQ(again_answered.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(again_answered.get().value, nothing);
  }
}

// A file picked in the open picker reaches the program and nothing else:
// GTK's list of recently used files, which other programs read, never gets it.
TEST_F(WebKitShellTest, APickedFileIsAnsweredAndNotRecordedAsRecentlyUsed) {
  // The process id in the name keeps test programs running at the same time out of each other's
  // folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quorin-pick-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The stream below lives in a block of its own, so the file is written and closed before the
  // chooser looks for it.
  const std::filesystem::path picked = folder / "Harbour vault.quorinvault";
  { std::ofstream(picked) << "vault"; }
  auto [callback, answered] = answer_slot<PickedFile>();
  harness_->shell().pick_file_to_open({}, [callback = callback](PickedFile file) { callback(std::move(file)); });
  // The chooser lists its folder in the background: the file is chosen once it shows.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  bool chosen = false;
  while (!chosen && std::chrono::steady_clock::now() < deadline) {
    // Each round either finds the file selected and presses Open, or asks for the selection and
    // returns false. The selection may take effect only later, so it is confirmed in a following
    // round, with the main loop free to work in between.
    chosen = harness_->on_main([&picked] {
      GtkWidget* dialog = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
      if (dialog == nullptr) return false;
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      char* current = gtk_file_chooser_get_filename(chooser);
      const bool selected = current != nullptr && picked == current;
      g_free(current);
      if (!selected) {
        gtk_file_chooser_select_filename(chooser, picked.c_str());
        return false;
      }
      if (GtkWidget* open = find_button(dialog, "_Open")) gtk_button_clicked(GTK_BUTTON(open));
      return true;
    });
    if (!chosen) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(chosen) << "the file was never shown in the chooser";
  ASSERT_EQ(answered.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(answered.get().value, PickedFile(std::optional<std::filesystem::path>(picked)));
  const bool recorded = harness_->on_main([&picked] {
    // The list of recent files is keyed by URI, so the path is converted first. A failed
    // conversion gives null, which must not reach the lookup.
    gchar* uri = g_filename_to_uri(picked.c_str(), nullptr, nullptr);
    const bool found = uri != nullptr && gtk_recent_manager_has_item(gtk_recent_manager_get_default(), uri);
    g_free(uri);
    return found;
  });
  EXPECT_FALSE(recorded) << "the picked file is in the recently used files";
  std::filesystem::remove_all(folder);
}

// The last two tests remove the windows; they run after the others.
TEST_F(WebKitShellTest, CloseRequestCanBePreventedAndThenGoesThrough) {
  auto& recorder = harness_->recorder();
  auto close_requests = [&recorder](std::size_t count) {
    std::size_t seen = 0;
    return recorder.wait_event([&seen, count](const WindowEvent& event) {
      if (event.label == "beta" && std::holds_alternative<CloseRequested>(event.detail)) ++seen;
      return seen >= count;
    });
  };
  // Changed on the main thread, where the event handler reads it without a lock.
  harness_->on_main([&] { harness_->prevent_close() = true; });
  harness_->shell().request_close("beta");
  ASSERT_TRUE(close_requests(1));
  // The event is recorded while the handler is still running, before the shell has its verdict.
  // This question is queued to the same thread and so is answered after the request has been dealt
  // with.
  EXPECT_TRUE(harness_->on_main([&] { return harness_->shell().has_window("beta"); }));

  harness_->on_main([&] { harness_->prevent_close() = false; });
  harness_->shell().request_close("beta");
  // Waits for the window to be really gone; seeing the close request alone would not show that it
  // went through.
  ASSERT_TRUE(recorder.wait_event([](const WindowEvent& event) {
    return event.label == "beta" && std::holds_alternative<Destroyed>(event.detail);
  }));
  EXPECT_FALSE(harness_->on_main([&] { return harness_->shell().has_window("beta"); }));
  auto gone = harness_->evaluate("beta", "1");
  EXPECT_FALSE(gone.has_value());
}

TEST_F(WebKitShellTest, DestroyingTheLastWindowEndsTheLoopWithoutACloseRequest) {
  auto& recorder = harness_->recorder();
  harness_->shell().destroy("alpha");
  ASSERT_TRUE(recorder.wait_event([](const WindowEvent& event) {
    return event.label == "alpha" && std::holds_alternative<Destroyed>(event.detail);
  }));
  // No waiting is needed: a close request would have come before the destruction that has just
  // been seen.
  EXPECT_FALSE(recorder.any_event([](const WindowEvent& event) {
    return event.label == "alpha" && std::holds_alternative<CloseRequested>(event.detail);
  }));
  // Alpha is the last window only because the test before this one closed beta. Run alone, this
  // test would leave beta open and the loop running.
  EXPECT_TRUE(harness_->wait_loop_end());
}

}  // namespace
}  // namespace quorin::desktop::shell

// Turns the usual order around: the main thread belongs to the GTK loop, and the tests run on a
// second thread that talks to it through the harness.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quorin::desktop::shell::ShellHarness harness;
  // Must be set before the thread starts, since the tests reach the shell through this pointer.
  quorin::desktop::shell::harness_ = &harness;
  harness.start();
  // Written by the test thread and read after the join, so it needs no lock. The initial 1 stands
  // for failure.
  int result = 1;
  std::thread tests([&] {
    result = RUN_ALL_TESTS();
    // Without this the main thread would stay in the loop after the last test and never reach the
    // join.
    harness.quit();
  });
  // Returns at once when the start failed; the tests then still run and report the error one by
  // one.
  harness.run_loop();
  tests.join();
  // Comes after the join, because the tests may use the shell until their thread has ended.
  harness.finish();
  return result;
}
