// Drives the real program's pages as a user would, from a thread of its own
// while the program's main loop runs: real pointer and key events through
// xdotool on the X server of the test (xvfb-run), screenshots of the whole
// screen through ImageMagick's import, and the page's state read back through
// the shell's script evaluation, which only a test program reaches (through
// StartupOptions::after_setup): the program itself has no switch that turns
// it on.
//
// Every wait of a scenario goes through wait_for_condition (or the page's
// wait_for and read built on it): it polls for the state the step needs (an
// element, a status text, a save, a file), never sleeps for a time that a
// loaded machine may overrun, and fails only after a deadline far beyond what
// the step takes there, with a message naming what it waited for and what it
// saw last.
//
// Threads: every method blocks and must be called from the driver's thread,
// never from the main thread (a script's answer arrives on the main loop).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop/shell/shell.hpp"

namespace quorin::testing {

// A step of a scenario that could not be done; the scenario ends with it.
struct DriverFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The deadline of a wait: far beyond what any step takes on a two-core
// machine running other suites beside it (the slowest steps, a page of ten
// thousand notes or a five-megabyte paste, take seconds there), so a wait
// that runs out means the state never came.
inline constexpr std::chrono::seconds kWaitLimit{120};

// Polls `probe` until it yields: a probe returning bool until true (then
// nothing is returned), one returning std::optional<T> until it holds a value
// (then that value). A probe may take a std::string& and describe in it what
// it saw, for the failure message. Past `limit` it throws DriverFailure:
// "timed out after <limit> waiting for <what> (last seen: ...)".
template <class Probe>
auto wait_for_condition(std::string_view what, Probe probe, std::chrono::seconds limit = kWaitLimit,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(50)) {
  constexpr bool kDescribes = std::is_invocable_v<Probe&, std::string&>;
  std::string seen;
  const auto call = [&] {
    if constexpr (kDescribes) {
      return probe(seen);
    } else {
      return probe();
    }
  };
  using Result = decltype(call());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if constexpr (std::is_same_v<Result, bool>) {
      if (call()) return;
    } else {
      Result result = call();
      if (result) return std::move(*result);
    }
    if (late) {
      if (seen.size() > 400) seen = seen.substr(0, 400) + "...";
      throw DriverFailure("timed out after " + std::to_string(limit.count()) + " s waiting for " + std::string(what) +
                          (seen.empty() ? std::string() : " (last seen: " + seen + ")"));
    }
    std::this_thread::sleep_for(interval);
  }
}

// Runs a command through the shell and answers its standard output.
inline std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw DriverFailure("cannot run: " + command);
  std::array<char, 512> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
  if (::pclose(pipe) != 0) throw DriverFailure("failed: " + command);
  return output;
}

// A text quoted for the shell, whatever it holds.
inline std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

class PageDriver {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PageDriver(desktop::shell::Shell& shell) : shell_(shell) {}

  // The completion value of `script` in the window `label`. For a script
  // that acts on the page or reads what a wait has just shown to be there;
  // a script that reads an element the page may still be building goes
  // through read or wait_for.
  nlohmann::json eval(const std::string& label, const std::string& script, std::chrono::seconds timeout = kWaitLimit) {
    auto answer = std::make_shared<std::promise<desktop::shell::ScriptResult>>();
    auto future = answer->get_future();
    shell_.evaluate_script(label, script,
                           [answer](desktop::shell::ScriptResult result) { answer->set_value(std::move(result)); });
    if (future.wait_for(timeout) != std::future_status::ready) {
      throw DriverFailure("no answer in " + std::to_string(timeout.count()) + " s from " + label + ": " + script);
    }
    auto result = future.get();
    if (!result) throw DriverFailure("script failed in " + label + ": " + result.error() + "\n  " + script);
    return *result;
  }

  // Polls `expression` in the window `label` until it yields something other
  // than null, false or an error (the window or an element it reads may not
  // exist yet), and answers that. The failure names `what` and the last
  // answer or error.
  nlohmann::json wait_for(const std::string& label, const std::string& expression, std::chrono::seconds timeout,
                          const std::string& what) {
    return poll(label, expression, timeout, what, truthy);
  }
  nlohmann::json wait_for(const std::string& label, const std::string& expression, const std::string& what) {
    return poll(label, expression, kWaitLimit, what, truthy);
  }

  // Polls `expression` in the window `label` until its value (JSON) is
  // `accepted`, and answers it; the failure shows the last value.
  template <class Accepted>
  nlohmann::json wait_for_match(const std::string& label, const std::string& expression, const std::string& what,
                                Accepted accepted, std::chrono::seconds timeout = kWaitLimit) {
    return poll(label, expression, timeout, what, accepted);
  }

  // Polls `expression` in the window `label` until it equals `expected`; the
  // failure shows the last value.
  void wait_for_value(const std::string& label, const std::string& expression, const nlohmann::json& expected,
                      const std::string& what, std::chrono::seconds timeout = kWaitLimit) {
    poll(label, expression, timeout, what, [&](const nlohmann::json& value) { return value == expected; });
  }

  // The value of `expression` in the window `label` once it can be read: it
  // is evaluated until it answers without an error (an element it reads is
  // there), whatever the value, null and false included.
  nlohmann::json read(const std::string& label, const std::string& expression, const std::string& what,
                      std::chrono::seconds timeout = kWaitLimit) {
    return poll(label, expression, timeout, what, [](const nlohmann::json&) { return true; });
  }

  // The visible text of the window's page.
  std::string text(const std::string& label) {
    return read(label, "document.body.innerText", "the page's text").get<std::string>();
  }

  // Clicks the centre of the first visible element matching `selector` whose
  // text contains `contains` (any text when empty), waiting for it to appear
  // and scrolling it into view first, as a user would. `button` 3 is the
  // right button. The button is pressed only once the element is still under
  // the pointer: a view the page rebuilds after an action brings its focused
  // control back into view, and on a loaded machine that can scroll the
  // element away while the pointer travels; it is then found and reached
  // again, until the timeout, after which the press goes where it points.
  void click(const std::string& label, const std::string& selector, const std::string& contains = {},
             std::chrono::seconds timeout = kWaitLimit, int button = 1) {
    const std::string find =
        "(() => { for (const e of document.querySelectorAll(" + nlohmann::json(selector).dump() +
        ")) { if (!(e.innerText || e.value || '').includes(" + nlohmann::json(contains).dump() +
        ")) continue; e.scrollIntoView({block: 'nearest'}); const r = e.getBoundingClientRect();"
        " if (r.width > 0 && r.height > 0) { window.__clickTarget = e; return {x: r.left + r.width / 2,"
        " y: r.top + r.height / 2, w: window.innerWidth, h: window.innerHeight}; } } return null; })()";
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      nlohmann::json at = wait_for(label, find, timeout, selector + " \"" + contains + "\" on the screen");
      const double page_x = at["x"].get<double>();
      const double page_y = at["y"].get<double>();
      const auto [left, top] = page_origin(label, at["w"].get<int>(), at["h"].get<int>());
      move_pointer(left + static_cast<int>(page_x), top + static_cast<int>(page_y));
      const std::string still_there =
          "(() => { const e = window.__clickTarget; if (!e || !e.isConnected) return false;"
          " const r = e.getBoundingClientRect(); return r.left <= " +
          std::to_string(page_x) + " && " + std::to_string(page_x) +
          " <= r.right && r.top <= " + std::to_string(page_y) + " && " + std::to_string(page_y) + " <= r.bottom; })()";
      if (eval(label, still_there) == true || Clock::now() >= deadline) break;
    }
    run_command("xdotool click " + std::to_string(button));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // Clicks `button` `count` times on the words `text` inside the first
  // element matching `selector` (the words themselves, not the block they
  // stand in), waiting for them to appear.
  void click_text(const std::string& label, const std::string& selector, std::string_view text, int button = 1,
                  int count = 1) {
    const std::string find =
        "(() => { const e = document.querySelector(" + nlohmann::json(selector).dump() +
        "); if (!e) return null; const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);"
        " for (let n = walker.nextNode(); n; n = walker.nextNode()) { const at = n.data.indexOf(" +
        nlohmann::json(std::string(text)).dump() +
        "); if (at < 0) continue; const range = document.createRange(); range.setStart(n, at);"
        " range.setEnd(n, at + " +
        std::to_string(text.size()) +
        "); const r = range.getBoundingClientRect(); if (r.width === 0) return null;"
        " return {x: r.left + r.width / 2, y: r.top + r.height / 2, w: window.innerWidth, h: window.innerHeight}; }"
        " return null; })()";
    const nlohmann::json at = wait_for(label, find, kWaitLimit, "\"" + std::string(text) + "\" in " + selector);
    const auto [left, top] = page_origin(label, at["w"].get<int>(), at["h"].get<int>());
    move_pointer(left + static_cast<int>(at["x"].get<double>()), top + static_cast<int>(at["y"].get<double>()));
    run_command("xdotool click --repeat " + std::to_string(count) + " --delay 80 " + std::to_string(button));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // Puts the pointer at (x, y) on the screen and returns once it is there.
  // xdotool's --sync waits until the pointer has left where it was, so a
  // move to the spot it already holds would wait out xdotool's 15 seconds:
  // that move is left out.
  static void move_pointer(int x, int y) {
    std::istringstream location(run_command("xdotool getmouselocation --shell"));
    int at_x = -1, at_y = -1;
    for (std::string line; std::getline(location, line);) {
      if (line.starts_with("X=")) at_x = std::atoi(line.c_str() + 2);
      if (line.starts_with("Y=")) at_y = std::atoi(line.c_str() + 2);
    }
    if (at_x == x && at_y == y) return;
    run_command("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
  }

  // Types `text` with real key events into whatever has the keyboard focus.
  void type(std::string_view text) {
    run_command("xdotool type --delay 40 -- " + shell_quoted(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  // Presses keys by their X names ("Return", "Escape", "ctrl+q").
  void key(const std::string& keys) {
    run_command("xdotool key --delay 60 " + keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  // Puts `text` on the X clipboard as another program's copy would (xclip
  // stays behind to answer for it until something else takes the clipboard).
  // Offered as "text/plain;charset=utf-8", as GTK and browser copies offer it:
  // WebKitGTK pastes nothing from a clipboard that offers only xclip's
  // default UTF8_STRING.
  // Returns once the clipboard answers with `text`: xclip takes the
  // selection in a child it forks, which on a loaded machine may not own it
  // yet when the parent returns, and a paste then finds the clipboard empty.
  void copy_to_clipboard(std::string_view text) {
    run_command("printf %s " + shell_quoted(text) +
                " | xclip -selection clipboard -t 'text/plain;charset=utf-8' -i >/dev/null 2>&1");
    wait_for_condition("the clipboard to hold the copied text", [&] {
      return run_command("xclip -selection clipboard -t 'text/plain;charset=utf-8' -o 2>/dev/null || true") == text;
    });
  }

  // Waits until the page of `label` has laid out its last change and, where
  // the page gets animation frames, has produced two since the call, so what
  // it changed last is on the screen, not only in its document. A page busy
  // building a long list answers late; a window WebKit throttles gets no
  // frames, and its layout is all there is to wait for.
  void wait_painted(const std::string& label) {
    // Armed through wait_for: the window may still be opening.
    wait_for(label,
             "(document.body.offsetHeight, window.__painted = false,"
             " requestAnimationFrame(() => requestAnimationFrame(() => { window.__painted = true; })), true)",
             label + " to lay out its page");
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline && eval(label, "window.__painted === true") != true)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Closes the window as its close button would (the window manager's
  // request; Xvfb runs without one).
  void close_window(const std::string& label) { shell_.request_close(label); }

  // The whole virtual screen as a PNG.
  void screenshot(const std::string& path) { run_command("import -window root " + shell_quoted(path)); }

 private:
  static bool truthy(const nlohmann::json& value) { return !value.is_null() && value != false; }

  // One evaluation of `expression` per turn, each answering {value} or
  // {error}, until an answer without an error is `accepted`.
  template <class Accepted>
  nlohmann::json poll(const std::string& label, const std::string& expression, std::chrono::seconds timeout,
                      const std::string& what, Accepted accepted) {
    const std::string probe = "(() => { try { const value = (" + expression +
                              "); return {value: value === undefined ? null : value}; }"
                              " catch (e) { return {error: String(e)}; } })()";
    return wait_for_condition(
        what + " in " + label,
        [&](std::string& seen) -> std::optional<nlohmann::json> {
          nlohmann::json answer;
          try {
            // A page busy for a while answers late; the next turn asks again.
            answer = eval(label, probe, std::min<std::chrono::seconds>(timeout, std::chrono::seconds(30)));
          } catch (const DriverFailure& failure) {
            seen = failure.what();
            return std::nullopt;
          }
          if (!answer.is_object() || answer.contains("error")) {
            seen = answer.is_object() ? answer["error"].dump() : answer.dump();
            return std::nullopt;
          }
          nlohmann::json value = answer["value"];
          seen = value.dump();
          if (!accepted(value)) return std::nullopt;
          return value;
        },
        timeout, std::chrono::milliseconds(100));
  }

  // Where the page of `label` starts on the screen: the toplevel window of
  // that title, with the web view at its bottom right (a menu bar may sit
  // above it). Titles: the main window has the product's name, the others
  // their own.
  // The window may be between a map and its first full size (a busy machine
  // has shown it so): it is looked for again until a deadline.
  std::pair<int, int> page_origin(const std::string& label, int page_width, int page_height) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (auto origin = find_page_origin(label, page_width, page_height)) return *origin;
      if (std::chrono::steady_clock::now() > deadline) {
        throw DriverFailure("no window on screen for " + label + " within 20 s");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::optional<std::pair<int, int>> find_page_origin(const std::string& label, int page_width, int page_height) {
    const std::string title = label == "main" ? "QuorinNote" : label == "settings" ? "QuorinNote Settings" : "";
    const std::string search = title.empty() ? "xdotool search --onlyvisible --name . "
                                             : "xdotool search --onlyvisible --name " + shell_quoted("^" + title + "$");
    std::istringstream ids(run_command(search + " 2>/dev/null || true"));
    std::string id;
    while (ids >> id) {
      const std::string name = run_command("xdotool getwindowname " + id);
      if (!title.empty() || (name.rfind("QuorinNote", 0) != 0)) {
        // xwininfo's absolute position: under a reparenting window manager
        // xdotool's getwindowgeometry adds the frame's offset twice.
        std::istringstream geometry(run_command("xwininfo -id " + id));
        int x = 0, y = 0, width = 0, height = 0;
        std::string line;
        while (std::getline(geometry, line)) {
          const auto colon = line.find(':');
          if (colon == std::string::npos) continue;
          const std::string field = line.substr(0, colon);
          const char* value = line.c_str() + colon + 1;
          if (field == "  Absolute upper-left X")
            x = std::atoi(value);
          else if (field == "  Absolute upper-left Y")
            y = std::atoi(value);
          else if (field == "  Width")
            width = std::atoi(value);
          else if (field == "  Height")
            height = std::atoi(value);
        }
        if (width >= page_width && height >= page_height) {
          return std::pair{x + width - page_width, y + height - page_height};
        }
      }
    }
    return std::nullopt;
  }

  desktop::shell::Shell& shell_;
};

// Milliseconds since the epoch on the wall clock, as the page's Date.now().
inline double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The back end's side of the page's note saves: every editor_save_note as it
// arrives, stamped with the wall clock so it compares with times the page
// takes. Fed by the program's invocation observer on the main thread, read
// from the driver's thread.
class SaveRecorder {
 public:
  struct Save {
    double at_ms = 0;
    std::string title;
    std::string body;
  };

  // For StartupOptions::invocation_observer.
  void observe(const desktop::shell::Invocation& invocation) {
    if (invocation.command == "editor_ready") {
      std::lock_guard lock(mutex_);
      ++editor_ready_calls_;
      return;
    }
    if (invocation.command != "editor_save_note") return;
    const double at = wall_ms();
    const nlohmann::json note =
        invocation.args.value("payload", nlohmann::json::object()).value("note", nlohmann::json());
    if (!note.is_object()) return;
    std::lock_guard lock(mutex_);
    saves_.push_back(Save{at, note.value("title", ""), note.value("body", "")});
  }

  // The latest save of the note titled `title` once one arrived after
  // `after_ms` and no other followed it for `quiet`.
  Save wait_for_last(std::string_view title, double after_ms, std::chrono::milliseconds quiet,
                     std::chrono::seconds timeout = kWaitLimit) {
    return wait_for_condition(
        "a save of \"" + std::string(title) + "\"",
        [&](std::string& seen) -> std::optional<Save> {
          std::lock_guard lock(mutex_);
          for (auto save = saves_.rbegin(); save != saves_.rend(); ++save) {
            if (save->title != title) continue;
            seen = "a save of " + std::to_string(save->body.size()) + " bytes";
            if (save->at_ms > after_ms && wall_ms() - save->at_ms >= static_cast<double>(quiet.count())) return *save;
            break;
          }
          return std::nullopt;
        },
        timeout);
  }

  // The latest save of the note titled `title` once one holding `body`
  // arrived and no other followed it for `quiet`. A page that types slowly
  // saves the words it has so far at each pause, so a save is known to be the
  // last one only by what it holds. When none holds `body` by `timeout`, the
  // latest save there is, for the caller's comparison to show.
  Save wait_for_body(std::string_view title, std::string_view body, std::chrono::milliseconds quiet,
                     std::chrono::seconds timeout = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        const auto latest =
            std::find_if(saves_.rbegin(), saves_.rend(), [&](const Save& s) { return s.title == title; });
        const bool expired = std::chrono::steady_clock::now() >= deadline;
        if (latest == saves_.rend()) {
          if (expired) {
            throw DriverFailure("timed out after " + std::to_string(timeout.count()) + " s waiting for a save of \"" +
                                std::string(title) + "\"");
          }
        } else if (expired ||
                   (latest->body == body && wall_ms() - latest->at_ms >= static_cast<double>(quiet.count()))) {
          return *latest;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // How many times a main page said it was ready (it does after every load).
  std::size_t editor_ready_calls() {
    std::lock_guard lock(mutex_);
    return editor_ready_calls_;
  }

  void wait_for_editor_ready(std::size_t calls, std::chrono::seconds timeout = kWaitLimit) {
    wait_for_condition(
        "the main page to start again",
        [&](std::string& seen) {
          const std::size_t now = editor_ready_calls();
          seen = std::to_string(now) + " of " + std::to_string(calls) + " starts";
          return now >= calls;
        },
        timeout);
  }

 private:
  std::mutex mutex_;
  std::vector<Save> saves_;
  std::size_t editor_ready_calls_ = 0;
};

}  // namespace quorin::testing
