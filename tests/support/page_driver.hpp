// Drives the real program's pages as a user would, from a thread of its own
// while the program's main loop runs: real pointer and key events through
// xdotool on the X server of the test (xvfb-run), screenshots of the whole
// screen through ImageMagick's import, and the page's state read back through
// the shell's script evaluation, which only a test program reaches (through
// StartupOptions::after_setup): the program itself has no switch that turns
// it on.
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
#include <vector>

#include "desktop/shell/shell.hpp"

namespace quorin::testing {

// A step of a scenario that could not be done; the scenario ends with it.
struct DriverFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

  // The completion value of `script` in the window `label`.
  nlohmann::json eval(const std::string& label, const std::string& script,
                      std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto answer = std::make_shared<std::promise<desktop::shell::ScriptResult>>();
    auto future = answer->get_future();
    shell_.evaluate_script(label, script,
                           [answer](desktop::shell::ScriptResult result) { answer->set_value(std::move(result)); });
    if (future.wait_for(timeout) != std::future_status::ready)
      throw DriverFailure("no answer in " + label + ": " + script);
    auto result = future.get();
    if (!result) throw DriverFailure("script failed in " + label + ": " + result.error() + "\n  " + script);
    return *result;
  }

  // Polls `expression` until it yields something other than null, false or
  // an error (the window may not exist yet), and answers that.
  nlohmann::json wait_for(const std::string& label, const std::string& expression, std::chrono::seconds timeout,
                          const std::string& what) {
    const auto deadline = Clock::now() + timeout;
    std::string last_error;
    while (Clock::now() < deadline) {
      try {
        nlohmann::json value =
            eval(label, "(() => { try { return (" + expression + "); } catch (e) { return null; } })()",
                 std::chrono::seconds(10));
        if (!value.is_null() && value != false) return value;
      } catch (const DriverFailure& failure) {
        last_error = failure.what();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    throw DriverFailure("timed out waiting for " + what + (last_error.empty() ? "" : " (" + last_error + ")"));
  }

  // The visible text of the window's page.
  std::string text(const std::string& label) { return eval(label, "document.body.innerText").get<std::string>(); }

  // Clicks the centre of the first visible element matching `selector` whose
  // text contains `contains` (any text when empty), waiting for it to appear
  // and scrolling it into view first, as a user would. `button` 3 is the
  // right button.
  void click(const std::string& label, const std::string& selector, const std::string& contains = {},
             std::chrono::seconds timeout = std::chrono::seconds(60), int button = 1) {
    const std::string find =
        "(() => { for (const e of document.querySelectorAll(" + nlohmann::json(selector).dump() +
        ")) { if (!(e.innerText || e.value || '').includes(" + nlohmann::json(contains).dump() +
        ")) continue; e.scrollIntoView({block: 'nearest'}); const r = e.getBoundingClientRect();"
        " if (r.width > 0 && r.height > 0) return {x: r.left + r.width / 2, y: r.top + r.height / 2,"
        " w: window.innerWidth, h: window.innerHeight}; } return null; })()";
    nlohmann::json at = wait_for(label, find, timeout, selector + " \"" + contains + "\" in " + label);
    const auto [left, top] = page_origin(label, at["w"].get<int>(), at["h"].get<int>());
    const int x = left + static_cast<int>(at["x"].get<double>());
    const int y = top + static_cast<int>(at["y"].get<double>());
    move_pointer(x, y);
    run_command("xdotool click " + std::to_string(button));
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
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (run_command("xclip -selection clipboard -t 'text/plain;charset=utf-8' -o 2>/dev/null || true") != text) {
      if (Clock::now() >= deadline) throw DriverFailure("the clipboard never held the copied text");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
             std::chrono::seconds(60), label + " to lay out its page");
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
  // Where the page of `label` starts on the screen: the toplevel window of
  // that title, with the web view at its bottom right (a menu bar may sit
  // above it). Titles: the main window has the product's name, the others
  // their own.
  std::pair<int, int> page_origin(const std::string& label, int page_width, int page_height) {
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
        if (width >= page_width && height >= page_height) return {x + width - page_width, y + height - page_height};
      }
    }
    throw DriverFailure("no window on screen for " + label);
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
                     std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        for (auto save = saves_.rbegin(); save != saves_.rend(); ++save) {
          if (save->title != title) continue;
          if (save->at_ms > after_ms && wall_ms() - save->at_ms >= static_cast<double>(quiet.count())) return *save;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw DriverFailure("no save of \"" + std::string(title) + "\" arrived");
  }

  // The latest save of the note titled `title` once one holding `body`
  // arrived and no other followed it for `quiet`. A page that types slowly
  // saves the words it has so far at each pause, so a save is known to be the
  // last one only by what it holds. When none holds `body` by `timeout`, the
  // latest save there is, for the caller's comparison to show.
  Save wait_for_body(std::string_view title, std::string_view body, std::chrono::milliseconds quiet,
                     std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        const auto latest =
            std::find_if(saves_.rbegin(), saves_.rend(), [&](const Save& s) { return s.title == title; });
        const bool expired = std::chrono::steady_clock::now() >= deadline;
        if (latest == saves_.rend()) {
          if (expired) throw DriverFailure("no save of \"" + std::string(title) + "\" arrived");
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

  void wait_for_editor_ready(std::size_t calls, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (editor_ready_calls() < calls) {
      if (std::chrono::steady_clock::now() > deadline) throw DriverFailure("the main page did not start again");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  std::mutex mutex_;
  std::vector<Save> saves_;
  std::size_t editor_ready_calls_ = 0;
};

}  // namespace quorin::testing
