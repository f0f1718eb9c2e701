// The main window of the real program with a large notebook, as a user meets
// it, against the same program with one note and against the bare engine:
//
// - PIN Enter to the list painted, for 10,000 notes of about 2 KB, paired
//   round by round with the same flow on a vault of one note, and the ratio;
//   then when every note's text has reached the page (search covers it), and
//   a search typed at once: its first key's response and the complete result;
// - a note of five megabytes: opening it, starting and leaving an edit
//   without a change, opening it again, and a paste of the same five megabytes
//   into a new note until it shows, until "Saved locally", and the longest
//   stop of the window meanwhile; against a bare GTK window with one web view
//   laying out the same text in a block of the same width, font and
//   white-space (the engine's own cost, which the page cannot go below);
// - a note holding an attachment of 24,000,000 bytes with eight earlier
//   versions that hold it too, against the same note without history: PIN
//   Enter to its body shown, and a typing save until "Saved locally"; then
//   typing into it, a key every 700 ms so that each lands
//   while the save of the pause before it runs: each key's response (the key
//   sent to the second frame after it) and the longest stop of the window's
//   frames, against the same keys typed into a note of 2 KB of the same vault;
// - a small notebook (sent to the page whole) where a file of 24,000,000
//   bytes is attached through the picker and the note is edited a few times,
//   each edit leaving a version that holds the file; then Ctrl+Q with typing
//   still waiting for its pause: the size of the page's answer to the back
//   end's question for unsaved edits, the copies of the file it carries, and
//   Ctrl+Q to the program's exit (the answer saved);
// - keys typed at the end of that text pasted into a new note, a key every
//   700 ms, against the same keys typed at the end of the same text in a
//   contenteditable of the bare engine; a word typed into the search field beside that note (among
//   3,000 notes, the only match from the word's second letter) against the
//   same word without it;
// - memory: the program's anonymous resident memory at the PIN dialog, at
//   its peak while unlocking and once the notes have reached the page (the
//   memory the unlock left free handed back), beside a bare GTK window with
//   one web view, in multiples of the notebook's JSON.
//
// Each measured flow runs in a program of its own: this executable started
// again with "--scenario NAME" runs the program (the embedded pages, the
// production services, a temporary HOME) with a driver thread that plays the
// flow with real X input (xdotool) and reads the page's own clock. Run it on
// an X server of its own:
//   xvfb-run -a -s "-screen 0 1280x900x24" build/bench/page_bench [rounds]
//       [--large-note|--attachment-typing|--attach-close|--big-text|--unlock]
// It prints the figures with the machine's load; it asserts nothing.
#include <gtk/gtk.h>
#include <sched.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "core/pin.hpp"
#include "core/shared_attachments.hpp"
#include "core/state.hpp"
#include "core/unlock_config.hpp"
#include "core/vault.hpp"
#include "desktop/app/app_startup.hpp"
#include "desktop/editor/listed_notebook.hpp"
#include "platform/app_paths.hpp"
#include "platform/atomic_file.hpp"
#include "platform/linux/linux_system_environment.hpp"
#include "support/child_process.hpp"
#include "support/page_driver.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace {

using namespace std::chrono_literals;
using quorin::testing::DriverFailure;
using quorin::testing::PageDriver;
using quorin::testing::run_command;
using quorin::testing::wall_ms;
using Json = nlohmann::json;

constexpr auto kTimeout = 180s;
constexpr std::string_view kPin = "482916";
constexpr int kManyNotes = 10000;
constexpr int kSearchEvery = 97;  // every 97th note mentions the quay, deep in its text
constexpr std::string_view kSearchTerm = "quay";
constexpr std::string_view kLargeTitle = "Tide tables";
constexpr std::string_view kPasteLine = "Tide 04:12 high, 10:31 low; wind NW 4, swell 1.2 m\n";
constexpr std::size_t kPasteLines = 100000;  // five megabytes
constexpr std::string_view kAttachmentTitle = "Gauge export";
constexpr std::size_t kAttachmentBytes = 24000000;          // near the most an attachment may hold
constexpr int kAttachmentVersions = 8;                      // a few edits of the note holding it
constexpr std::string_view kSmallTitle = "Harbour log 19";  // near the top of the list; no other title holds it
constexpr int kTypedKeys = 10;
constexpr int kSearchNotes = 3000;
constexpr std::string_view kSearchWord = "swell";  // from "sw" on, only the five-megabyte note holds it
constexpr auto kSearchKeyGap = 250ms;              // a person typing a word: no pause between its keys
constexpr auto kKeyGap = 700ms;                    // past the typing pause, so each key meets the save it set off

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// ---- memory of this process ----

// A field of /proc/self/status in KiB.
double status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1));
    }
  }
  return 0;
}
double anonymous_mib() {
  return status_kib("RssAnon") / 1024;
}

// The highest anonymous resident memory seen while it runs, sampled every millisecond.
class PeakSampler {
 public:
  PeakSampler()
      : thread_([this] {
          while (!stop_) {
            const double now = anonymous_mib();
            double seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~PeakSampler() { stop(); }
  double stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

// Waits until the anonymous memory stops falling: what a finished job hands
// back is handed back by a job of its own, a moment later.
double settled_anonymous_mib() {
  double last = anonymous_mib();
  for (int quiet = 0, i = 0; quiet < 10 && i < 400; ++i) {
    std::this_thread::sleep_for(20ms);
    const double now = anonymous_mib();
    quiet = now >= last - 0.25 ? quiet + 1 : 0;
    last = now;
  }
  return last;
}

void record(const Json& figures) {
  std::ofstream(env("QUORIN_BENCH_RESULTS"), std::ios::app) << figures.dump() << '\n';
}

// ---- the page ----

// Evaluates `expression` until it yields something but null or false, as
// often as the page answers (a busy page answers late), and returns that.
Json poll(PageDriver& page, const std::string& expression, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      Json value = page.eval("main", "(() => { try { return (" + expression + "); } catch (e) { return null; } })()",
                             std::chrono::seconds(60));
      if (!value.is_null() && value != false && value != 0) return value;
    } catch (const DriverFailure&) {
      // The document is being replaced.
    }
    std::this_thread::sleep_for(5ms);
  }
  throw DriverFailure("timed out waiting for " + what);
}

void wait_dialog(PageDriver& page, std::string_view heading) {
  poll(page,
       "(() => { const d = document.querySelector('dialog[data-app-dialog]'); return d && d.open && "
       "d.innerText.includes(" +
           Json(std::string(heading)).dump() + "); })()",
       "the dialog " + std::string(heading));
}

// In the document that the unlock loads: the wall-clock time of the first
// frame painted after the list holds `notes` rows (a MutationObserver
// armed before the page mounts), and from then on, of the first moment the
// list is no longer marked busy (every note's text has arrived).
std::string list_probe(int notes) {
  return R"JS((() => {
    if (document.querySelector('[data-launch-draft]') || !document.getElementById('notebook-ui')) return null;
    const b = window.__bench || (window.__bench = { painted: 0, bodies: 0 });
    const list = () => document.querySelector('[data-notes]');
    if (!b.watching) {
      b.watching = true;
      const ready = () => { const row = document.querySelector('[data-notes] > button');
        return row && row.getAttribute('aria-setsize') === ')JS" +
         std::to_string(notes) + R"JS('; };
      const arm = () => { if (b.armed) return; b.armed = true;
        requestAnimationFrame(() => requestAnimationFrame(() => { b.painted = Date.now(); })); };
      if (ready()) arm();
      else { const o = new MutationObserver(() => { if (ready()) { o.disconnect(); arm(); } });
        o.observe(document, { subtree: true, childList: true, attributes: true }); }
    }
    if (b.painted && !b.bodies && list() && list().getAttribute('aria-busy') !== 'true') b.bodies = Date.now();
    return b;
  })())JS";
}

// From the launch draft to the PIN typed into the unlock dialog, Enter not yet pressed.
void reach_pin(PageDriver& page) {
  page.click("main", "[contenteditable]", "", kTimeout);
  page.key("Escape");  // "Done and open vault" with an empty draft
  wait_dialog(page, "Unlock");
  page.click("main", "#login-pin-input");
  page.type(kPin);
}

// Milliseconds in the page from the first `event` (captured on the window)
// to the second animation frame after the first change under `target` that
// follows it: the frame that shows the change has been painted. The result
// lands in window.__timed.
std::string arm_frame_timer(std::string_view event, std::string_view target) {
  return "(() => { window.__timed = null; const t = " + std::string(target) +
         "; let start = null; const o = new MutationObserver(() => { if (start === null) return; o.disconnect();"
         " requestAnimationFrame(() => requestAnimationFrame(() => { window.__timed = performance.now() - start; }));"
         " }); o.observe(t, {childList: true, subtree: true, characterData: true, attributes: true});"
         " window.addEventListener(" +
         Json(std::string(event)).dump() +
         ", () => { if (start === null) start = performance.now(); }, {capture: true, once: true}); return true; })()";
}

double read_frame_timer(PageDriver& page, const std::string& what) {
  return poll(page, "window.__timed", what).get<double>();
}

// Milliseconds in the page from the first `event` to the second animation
// frame after it: the window has answered the key and painted.
std::string arm_response_timer(std::string_view event) {
  return "(() => { window.__timed = null; window.addEventListener(" + Json(std::string(event)).dump() +
         ", () => { const start = performance.now(); setTimeout(() => requestAnimationFrame(() =>"
         " requestAnimationFrame(() => { window.__timed = performance.now() - start; })), 0); },"
         " {capture: true, once: true}); return true; })()";
}

// Runs from the PIN dialog to the list, then waits for the notes' text.
Json unlock_to_list(PageDriver& page, int notes) {
  reach_pin(page);
  const double before = settled_anonymous_mib();
  PeakSampler peak;
  const double pressed = wall_ms();
  run_command("xdotool key Return");
  const Json painted = poll(page, "(b => b && b.painted ? b : null)(" + list_probe(notes) + ")", "the list");
  Json figures{{"notes", notes}, {"list_ms", painted["painted"].get<double>() - pressed}, {"anon_before_mib", before}};
  const Json arrived = poll(page, "(b => b && b.bodies ? b : null)(" + list_probe(notes) + ")", "the notes' text");
  figures["bodies_ms"] = arrived["bodies"].get<double>() - pressed;
  figures["anon_peak_mib"] = peak.stop();
  figures["anon_after_mib"] = settled_anonymous_mib();
  return figures;
}

void scenario_unlock(PageDriver& page) {
  const int notes = std::stoi(env("QUORIN_BENCH_NOTES"));
  Json figures = unlock_to_list(page, notes);
  figures["scenario"] = "unlock";
  record(figures);
}

// The same unlock, then a search typed as soon as the list is painted: the
// first key's answer, and the complete result (every note holding the term,
// deep in its text, is listed).
void scenario_unlock_search(PageDriver& page) {
  const int notes = std::stoi(env("QUORIN_BENCH_NOTES"));
  const int expected = std::stoi(env("QUORIN_BENCH_MATCHES"));
  reach_pin(page);
  const double pressed = wall_ms();
  run_command("xdotool key Return");
  const Json painted = poll(page, "(b => b && b.painted ? b : null)(" + list_probe(notes) + ")", "the list");
  page.key("ctrl+k");
  poll(page, "document.activeElement && document.activeElement.type === 'search'", "the search field");
  page.eval("main", R"JS((() => { const s = window.__search = { key: 0, first: 0, done: 0 };
    const list = document.querySelector('[data-notes]');
    const o = new MutationObserver(() => { if (s.key && !s.first) s.first = performance.now(); });
    o.observe(list, { subtree: true, childList: true, attributes: true });
    window.addEventListener('keydown', () => { s.key = performance.now(); s.keyWall = Date.now(); },
                            { capture: true, once: true });
    return true; })())JS");
  run_command("xdotool type --delay 40 -- " + std::string(kSearchTerm));
  const Json done =
      poll(page,
           "(() => { const s = window.__search; const list = document.querySelector('[data-notes]');"
           " const row = list.querySelector(':scope > button');"
           " if (s.first && row && row.getAttribute('aria-setsize') === '" +
               std::to_string(expected) +
               "' && list.getAttribute('aria-busy') !== 'true') { s.done = s.done || performance.now(); return s; }"
               " return null; })()",
           "the complete search result");
  record({{"scenario", "unlock-search"},
          {"notes", notes},
          {"list_ms", painted["painted"].get<double>() - pressed},
          {"key_after_paint_ms", done["keyWall"].get<double>() - painted["painted"].get<double>()},
          {"first_key_ms", done["first"].get<double>() - done["key"].get<double>()},
          {"complete_ms", done["done"].get<double>() - done["key"].get<double>()}});
}

// A new note called "Pasted" with the caret in its body, and the 5 MB log on
// the clipboard as another program puts it there; returns the log.
std::string new_note_with_log_on_clipboard(PageDriver& page) {
  page.click("main", "body");
  page.key("ctrl+n");
  poll(page, "document.activeElement && document.activeElement.tagName === 'INPUT'", "the new note's title");
  page.type("Pasted");
  page.click("main", "[contenteditable=\"true\"]");
  std::string text;
  for (std::size_t i = 0; i < kPasteLines; ++i) text += kPasteLine;
  const auto file = std::filesystem::path(env("QUORIN_BENCH_FILES")) / "paste.txt";
  std::ofstream(file, std::ios::binary) << text;
  run_command("xclip -selection clipboard -t 'text/plain;charset=utf-8' -i " +
              quorin::testing::shell_quoted(file.string()) + " >/dev/null 2>&1");
  return text;
}

// The block the shown note's text is laid out in, for the bare engine to lay
// it out alike.
constexpr std::string_view kArticleShape = R"JS((() => { const a = document.querySelector('article');
    const p = a.querySelector('p'); const s = getComputedStyle(a); const ps = getComputedStyle(p);
    return { width: a.offsetWidth, height: a.offsetHeight, padding: s.padding, fontFamily: s.fontFamily,
      fontSize: s.fontSize, fontWeight: s.fontWeight, lineHeight: s.lineHeight, letterSpacing: s.letterSpacing,
      whiteSpace: s.whiteSpace, overflowWrap: s.overflowWrap, tabSize: s.tabSize, margin: ps.margin,
      windowWidth: window.innerWidth, windowHeight: window.innerHeight, length: a.textContent.length }; })())JS";

// The five-megabyte note: open, edit, leave, open again; then the same text
// pasted into a new note.
void scenario_large_note(PageDriver& page) {
  const int notes = std::stoi(env("QUORIN_BENCH_NOTES"));
  Json figures = unlock_to_list(page, notes);
  figures["scenario"] = "large-note";
  const std::string article = "document.querySelector('article')";
  const std::string row = "button[data-index]";

  page.eval("main", arm_frame_timer("mousedown", article));
  page.click("main", row, std::string(kLargeTitle));
  figures["open_ms"] = read_frame_timer(page, "opening the large note");
  figures["article"] = page.eval("main", std::string(kArticleShape));

  page.eval("main", arm_response_timer("keydown"));
  page.key("e");
  figures["start_edit_ms"] = read_frame_timer(page, "starting to edit");
  poll(page, "document.activeElement && document.activeElement.isContentEditable", "the editor");

  page.eval("main", arm_response_timer("keydown"));
  page.key("Escape");
  figures["leave_ms"] = read_frame_timer(page, "leaving the edit");

  page.click("main", row, "Harbour log 1");
  poll(page, article + ".textContent.length < 100000", "the other note");
  page.eval("main", arm_frame_timer("mousedown", article));
  page.click("main", row, std::string(kLargeTitle));
  figures["reopen_ms"] = read_frame_timer(page, "opening the large note again");

  // The paste: into a new note, from the clipboard of another program.
  const std::string text = new_note_with_log_on_clipboard(page);
  // The save may be said before the frame that shows the text (a busy
  // machine lays the text out after the back end has answered): the save
  // counts once the text is in the note, whether or not it is drawn yet.
  page.eval("main", R"JS((() => { const p = window.__paste = { key: 0, arrived: false, shown: 0, saved: 0, stall: 0 };
    const article = document.querySelector('article'); const status = document.querySelector('[data-status]');
    status.textContent = '';
    let last = 0;
    const beat = () => { const now = performance.now(); if (last && p.key) p.stall = Math.max(p.stall, now - last);
      last = now; if (!(p.saved && p.shown)) requestAnimationFrame(beat); };
    requestAnimationFrame(beat);
    const shown = new MutationObserver(() => { if (!p.key || p.shown) return; if (article.textContent.length < )JS" +
                        std::to_string(text.size()) + R"JS() return; p.arrived = true; shown.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => { p.shown = performance.now(); })); });
    shown.observe(article, { subtree: true, childList: true, characterData: true });
    const saved = new MutationObserver(() => { if (p.arrived && status.textContent === 'Saved locally') {
      p.saved = performance.now(); saved.disconnect(); } });
    saved.observe(status, { subtree: true, childList: true, characterData: true });
    window.addEventListener('keydown', () => { p.key = performance.now(); }, { capture: true, once: true });
    return true; })())JS");
  run_command("xdotool key ctrl+v");
  const Json pasted =
      poll(page, "window.__paste.saved && window.__paste.shown && window.__paste", "the pasted text shown and saved");
  figures["paste_shown_ms"] = pasted["shown"].get<double>() - pasted["key"].get<double>();
  figures["paste_saved_ms"] = pasted["saved"].get<double>() - pasted["key"].get<double>();
  figures["paste_longest_stop_ms"] = pasted["stall"];

  page.eval("main", arm_response_timer("keydown"));
  page.key("Escape");
  figures["leave_paste_ms"] = read_frame_timer(page, "leaving the pasted note's edit");
  record(figures);
}

// ---- typing beside a large attachment ----

// Keys typed into the note titled `title`, one every kKeyGap, at the end of
// its last paragraph: each key's response from the moment it was sent (the
// page's clock is the same wall clock) to the second frame after its
// keydown, and the longest stop of the frames from the first key until the
// last key's save has been said.
Json typed_keys(PageDriver& page, std::string_view title);

// Sets window.__drawn once two animation frames have been painted from now.
constexpr std::string_view kTwoFrames =
    "window.__drawn = false; requestAnimationFrame(() => requestAnimationFrame(() => { window.__drawn = true; }));"
    " true";

Json typed_series(PageDriver& page, std::string_view title, const std::string& opened) {
  page.click("main", "button[data-index]", std::string(title));
  poll(page, opened, "the note " + std::string(title));
  page.key("e");
  poll(page, "document.activeElement && document.activeElement.isContentEditable", "the editor");
  return typed_keys(page, title);
}

// The keys of typed_series in the note being edited.
Json typed_keys(PageDriver& page, std::string_view title) {
  page.key("ctrl+End");
  std::this_thread::sleep_for(1s);
  // The caret's move drawn: a note of megabytes takes the engine a while.
  page.eval("main", std::string(kTwoFrames));
  poll(page, "window.__drawn", "the caret drawn at the end of " + std::string(title));
  // A save is said on the status line, whose writes the page counts (the
  // same words again may leave the line as it was).
  page.eval("main", R"JS((() => { const t = window.__typing = { keys: [], saved: [], stall: 0, running: true };
    let last = 0;
    let writes = PageHelpers.statusWriteCount();
    const beat = () => { const now = performance.now(); if (last && t.keys.length) t.stall = Math.max(t.stall, now - last);
      last = now;
      if (PageHelpers.statusWriteCount() !== writes) { writes = PageHelpers.statusWriteCount();
        if (document.querySelector('[data-status]').textContent === 'Saved locally') t.saved.push(Date.now()); }
      if (t.running) requestAnimationFrame(beat); };
    requestAnimationFrame(beat);
    window.addEventListener('keydown', (event) => { const k = { handled: performance.now(), stamp: event.timeStamp };
      t.keys.push(k); setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => {
        k.frame = performance.now(); k.frameWall = Date.now(); })), 0); }, { capture: true });
    return true; })())JS");
  const auto start = std::chrono::steady_clock::now();
  std::vector<double> sent;
  std::string letters;
  for (int i = 0; i < kTypedKeys; ++i) {
    std::this_thread::sleep_until(start + i * kKeyGap);
    const char letter = static_cast<char>('a' + i % 26);
    letters += letter;
    sent.push_back(wall_ms());
    run_command(std::string("xdotool key ") + letter);
  }
  Json typed;
  try {
    typed = poll(page,
                 "(t => t.keys.length === " + std::to_string(kTypedKeys) +
                     " && t.keys.every(k => k.frame) && t.saved.some(at => at > t.keys[t.keys.length - 1]"
                     ".frameWall) ? t : null)(window.__typing)",
                 "every key answered and the last save said");
  } catch (const DriverFailure& failure) {
    throw DriverFailure(failure.what() +
                        (" in " + std::string(title) + ": " + page.eval("main", "window.__typing").dump() +
                         ", status " +
                         page.eval("main", "document.querySelector('[data-status]').textContent").dump()));
  }
  page.eval("main", "window.__typing.running = false; true");
  const Json text =
      page.eval("main", "document.querySelector('article').textContent.includes(" + Json(letters).dump() + ")");
  if (text != true) throw DriverFailure("the keys typed into " + std::string(title) + " are not in the note");
  Json figures{{"stall_ms", typed["stall"]}};
  Json response = Json::array();
  Json from_event = Json::array();
  for (int i = 0; i < kTypedKeys; ++i) {
    const Json& key = typed["keys"][i];
    response.push_back(key["frameWall"].get<double>() - sent[i]);
    from_event.push_back(key["frame"].get<double>() - key["stamp"].get<double>());
  }
  figures["response_ms"] = response;
  figures["from_event_ms"] = from_event;
  page.key("Escape");
  return figures;
}

// PIN Enter to the body of the note with the attachment (listed first, so
// shown first) on the screen, then until every note's text has arrived.
double unlock_to_attachment(PageDriver& page) {
  reach_pin(page);
  const double pressed = wall_ms();
  run_command("xdotool key Return");
  poll(page, "!!(document.getElementById('notebook-ui') && document.querySelector('article a[data-attachment]'))",
       "the attachment's note shown");
  const double shown = wall_ms() - pressed;
  poll(page,
       "(l => !!(l && l.querySelector(':scope > button') && l.getAttribute('aria-busy') !== 'true'))"
       "(document.querySelector('[data-notes]'))",
       "every note's text");
  return shown;
}

// Single keys typed at the end of the note with the attachment, each waiting
// for its typing save to be said ("Saved locally"): from the key to the words.
Json typing_saves(PageDriver& page, int count) {
  page.click("main", "button[data-index]", std::string(kAttachmentTitle));
  poll(page, "document.querySelector('article a[data-attachment]') !== null", "the attachment's note");
  page.key("e");
  poll(page, "document.activeElement && document.activeElement.isContentEditable", "the editor");
  page.key("ctrl+End");
  page.eval("main", std::string(kTwoFrames));
  poll(page, "window.__drawn", "the caret drawn at the end");
  Json saves = Json::array();
  for (int i = 0; i < count; ++i) {
    page.eval("main", R"JS((() => { const s = window.__save = { key: 0, saved: 0 };
      let writes = PageHelpers.statusWriteCount();
      const beat = () => { if (PageHelpers.statusWriteCount() !== writes) { writes = PageHelpers.statusWriteCount();
          if (s.key && document.querySelector('[data-status]').textContent === 'Saved locally') s.saved = Date.now(); }
        if (!s.saved) requestAnimationFrame(beat); };
      requestAnimationFrame(beat);
      return true; })())JS");
    const double sent = wall_ms();
    page.eval("main", "window.__save.key = 1; true");
    run_command("xdotool key x");
    const Json saved = poll(page, "window.__save.saved", "the typing save said");
    saves.push_back(saved.get<double>() - sent);
    std::this_thread::sleep_for(300ms);
  }
  page.key("Escape");
  return saves;
}

// The note with the attachment from PIN Enter, its typing saves, then keys
// typed into the note of 2 KB and beside the attachment, in one program.
void scenario_attachment_typing(PageDriver& page) {
  Json figures;
  figures["body_shown_ms"] = unlock_to_attachment(page);
  figures["save_ms"] = typing_saves(page, 3);
  figures["scenario"] = "attachment-typing";
  figures["small"] = typed_series(
      page, kSmallTitle,
      "document.querySelector('article').textContent.startsWith(" + Json(std::string(kSmallTitle) + ":").dump() + ")");
  figures["large"] =
      typed_series(page, kAttachmentTitle, "document.querySelector('article a[data-attachment]') !== null");
  record(figures);
}

// ---- attaching in a small notebook, then quitting with typing pending ----

constexpr std::string_view kAttachedFile = "gauge.bin";
constexpr int kCloseEdits = 5;  // edits after the attaching, each leaving a version that holds the file

// The page's answers to editor requests as the back end receives them: the
// characters of their strings (what the answer's size is made of) and the
// strings holding a data URL of a megabyte or more.
struct AnswerRecord {
  std::mutex mutex;
  std::optional<double> at_ms;
  std::uint64_t string_bytes = 0;
  int large_data_urls = 0;
};
AnswerRecord& pending_answer() {
  static AnswerRecord record;
  return record;
}

void measure_strings(const Json& value, std::uint64_t& bytes, int& large) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    bytes += text.size();
    for (std::size_t at = text.find("=\"data:"); at != std::string::npos; at = text.find("=\"data:", at + 7)) {
      const std::size_t end = text.find('"', at + 2);
      if (end != std::string::npos && end - at > 1000000) ++large;
    }
  } else if (value.is_structured()) {
    for (const auto& item : value) measure_strings(item, bytes, large);
  }
}

void observe_answers(const shell::Invocation& invocation) {
  if (invocation.command != "editor_rpc_reply") return;
  const auto result = invocation.args.find("result");
  if (result == invocation.args.end() || !result->is_object() || !result->contains("notes")) return;
  std::uint64_t bytes = 0;
  int large = 0;
  measure_strings(*result, bytes, large);
  auto& record = pending_answer();
  std::lock_guard lock(record.mutex);
  record.at_ms = wall_ms();
  record.string_bytes += bytes;
  record.large_data_urls += large;
}

std::vector<std::string> visible_windows() {
  std::istringstream ids(
      run_command("xdotool search --onlyvisible --pid " + std::to_string(::getpid()) + " 2>/dev/null || true"));
  std::vector<std::string> all;
  for (std::string id; ids >> id;) all.push_back(id);
  return all;
}

// Picks `path` in the file chooser the page's last action opened.
void choose_file(PageDriver& page, const std::vector<std::string>& before, const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  std::string opened;
  while (opened.empty()) {
    if (std::chrono::steady_clock::now() > deadline) throw DriverFailure("timed out waiting for the file chooser");
    for (const auto& id : visible_windows()) {
      if (std::find(before.begin(), before.end(), id) == before.end()) opened = id;
    }
    std::this_thread::sleep_for(20ms);
  }
  run_command("xdotool windowfocus --sync " + opened + " >/dev/null 2>&1 || true");
  page.key("ctrl+l");
  page.type(path.string());
  page.key("ctrl+a");
  page.type(path.string());
  page.key("Return");
}

// Arms a watch for the next "Saved locally" the status line says.
constexpr std::string_view kWatchSaved = R"JS((() => { const s = window.__saved = { at: 0 };
  let writes = PageHelpers.statusWriteCount();
  const beat = () => { if (PageHelpers.statusWriteCount() !== writes) { writes = PageHelpers.statusWriteCount();
      if (document.querySelector('[data-status]').textContent === 'Saved locally') s.at = Date.now(); }
    if (!s.at) requestAnimationFrame(beat); };
  requestAnimationFrame(beat);
  return true; })())JS";

void start_edit_at_end(PageDriver& page) {
  page.key("e");
  poll(page, "document.activeElement && document.activeElement.isContentEditable", "the editor");
  page.key("ctrl+End");
}

// The small note opened, a file attached at its end, then edited
// kCloseEdits times (each edit saved); then typing, and Ctrl+Q before its
// pause ends.
void scenario_attach_close(PageDriver& page) {
  Json figures = unlock_to_list(page, std::stoi(env("QUORIN_BENCH_NOTES")));
  figures["scenario"] = "attach-close";
  page.click("main", "button[data-index]", std::string(kSmallTitle));
  poll(page,
       "document.querySelector('article').textContent.startsWith(" + Json(std::string(kSmallTitle) + ":").dump() + ")",
       "the small note");
  start_edit_at_end(page);
  const auto before = visible_windows();
  page.key("ctrl+shift+a");
  choose_file(page, before, std::filesystem::path(env("QUORIN_BENCH_FILES")) / kAttachedFile);
  poll(page, "document.querySelector('article a[data-attachment]') !== null", "the attached file's chip");
  page.eval("main", std::string(kWatchSaved));
  page.key("Escape");
  poll(page, "window.__saved.at", "the attaching saved");
  for (int i = 0; i < kCloseEdits; ++i) {
    start_edit_at_end(page);
    page.eval("main", std::string(kWatchSaved));
    page.key(std::string(1, static_cast<char>('a' + i)));
    page.key("Escape");
    poll(page, "window.__saved.at", "an edit saved");
  }
  start_edit_at_end(page);
  page.key("z");
  const double pressed = wall_ms();
  run_command("xdotool key ctrl+q");
  figures["quit_pressed_wall_ms"] = pressed;
  auto& answer = pending_answer();
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  for (;;) {
    {
      std::lock_guard lock(answer.mutex);
      if (answer.at_ms) {
        figures["answer_ms"] = *answer.at_ms - pressed;
        figures["answer_string_bytes"] = answer.string_bytes;
        figures["answer_file_copies"] = answer.large_data_urls;
        break;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) throw DriverFailure("no answer with the notebook's edits");
    std::this_thread::sleep_for(5ms);
  }
  record(figures);
}

// ---- keys timed alike in the program and in the bare engine ----

// Watches every keydown from now on: for each, the wall-clock time of the
// second animation frame after it (the frame that shows what it did).
constexpr std::string_view kKeyWatch = R"JS((() => { const w = window.__keys = [];
  window.addEventListener('keydown', () => { const k = {}; w.push(k);
    setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => { k.frameWall = Date.now(); })), 0); },
    { capture: true });
  return true; })())JS";

std::string keys_answered(std::size_t count) {
  return "(w => w && w.length === " + std::to_string(count) +
         " && w.every(k => k.frameWall) ? w : null)(window.__keys)";
}

// Each key's response: from the moment it was sent to its second frame.
Json responses(const Json& answered, const std::vector<double>& sent) {
  Json out = Json::array();
  for (std::size_t i = 0; i < sent.size(); ++i) out.push_back(answered[i]["frameWall"].get<double>() - sent[i]);
  return out;
}

// A word typed into the search field at a person's pace, each key answered
// (the list and the note shown for its first result), in a notebook of
// kSearchNotes notes with or without the five-megabyte note (stored first,
// listed last: the preview turns to it only once the word leaves it alone).
void scenario_search_typing(PageDriver& page) {
  const int notes = std::stoi(env("QUORIN_BENCH_NOTES"));
  Json figures = unlock_to_list(page, notes);
  figures["scenario"] = "search-typing";
  page.key("ctrl+k");
  poll(page, "document.activeElement && document.activeElement.type === 'search'", "the search field");
  // A first key builds what the index still lacks; the search starts afresh.
  page.key("z");
  page.key("BackSpace");
  poll(page, "!!document.querySelector('[data-notes] > button[aria-setsize=\"" + std::to_string(notes) + "\"]')",
       "the whole list again");
  page.eval("main", std::string(kKeyWatch));
  const auto start = std::chrono::steady_clock::now();
  std::vector<double> sent;
  for (std::size_t i = 0; i < kSearchWord.size(); ++i) {
    std::this_thread::sleep_until(start + i * kSearchKeyGap);
    sent.push_back(wall_ms());
    run_command(std::string("xdotool key ") + kSearchWord[i]);
  }
  figures["response_ms"] = responses(poll(page, keys_answered(sent.size()), "every search key answered"), sent);
  if (env("QUORIN_BENCH_LARGE") == "1") {
    // Once the typing pauses, the one result is shown whole.
    const double paused = wall_ms();
    poll(page, "document.querySelector('article').textContent.length > 1000000", "the large note shown");
    figures["shown_after_pause_ms"] = wall_ms() - paused;
  }
  record(figures);
}

// Keys typed at the end of the stored five-megabyte note, then at the end of
// the same text pasted into a new note, as into the small note beside the
// attachment.
void scenario_large_typing(PageDriver& page) {
  Json figures = unlock_to_list(page, std::stoi(env("QUORIN_BENCH_NOTES")));
  figures["scenario"] = "large-typing";
  const double clicked = wall_ms();
  page.click("main", "button[data-index]", std::string(kLargeTitle));
  poll(page, "document.querySelector('article').textContent.length > 1000000", "the large note");
  page.eval("main", std::string(kTwoFrames));
  poll(page, "window.__drawn", "the large note drawn");
  figures["open_ms"] = wall_ms() - clicked;
  figures["article"] = page.eval("main", std::string(kArticleShape));
  figures["stored"] = typed_series(page, kLargeTitle, "document.querySelector('article').textContent.length > 1000000");
  const std::string text = new_note_with_log_on_clipboard(page);
  page.eval("main", "document.querySelector('[data-status]').textContent = ''; true");
  run_command("xdotool key ctrl+v");
  poll(page,
       "document.querySelector('article').textContent.length >= " + std::to_string(text.size()) +
           " && document.querySelector('[data-status]').textContent === 'Saved locally'",
       "the pasted text saved");
  page.eval("main", std::string(kTwoFrames));
  poll(page, "window.__drawn", "the pasted text drawn");
  figures["large"] = typed_keys(page, "Pasted");
  record(figures);
}

// ---- the bare engine ----

// A GTK window with one web view, as the program's main window has, showing
// an empty page: its anonymous memory; then the five megabytes laid out in
// a block like the program's note (`QUORIN_BENCH_ARTICLE`), three times.
int run_bare() {
  gtk_init(nullptr, nullptr);
  const Json article = Json::parse(env("QUORIN_BENCH_ARTICLE"));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), article["windowWidth"].get<int>(),
                              article["windowHeight"].get<int>());
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  const std::string style = "width:" + std::to_string(article["width"].get<int>()) +
                            "px;height:" + std::to_string(article["height"].get<int>()) +
                            "px;box-sizing:border-box;overflow:auto;padding:" + article["padding"].get<std::string>() +
                            ";font-family:" + article["fontFamily"].get<std::string>() +
                            ";font-size:" + article["fontSize"].get<std::string>() +
                            ";font-weight:" + article["fontWeight"].get<std::string>() +
                            ";line-height:" + article["lineHeight"].get<std::string>() +
                            ";letter-spacing:" + article["letterSpacing"].get<std::string>() +
                            ";white-space:" + article["whiteSpace"].get<std::string>() +
                            ";overflow-wrap:" + article["overflowWrap"].get<std::string>() +
                            ";tab-size:" + article["tabSize"].get<std::string>();
  std::string attribute;
  for (char c : style) attribute += c == '"' ? std::string("&quot;") : std::string(1, c);
  const std::string html =
      "<!doctype html><html><body style=\"margin:0\"><div id=\"note\" style=\"" + attribute + "\"></div></body></html>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "http://bare.localhost/");
  while (!loaded) g_main_context_iteration(nullptr, TRUE);

  // Runs a script and waits for its completion value.
  const auto evaluate = [view](const std::string& script) {
    struct Answer {
      bool done = false;
      Json value;
    } answer;
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Answer*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            char* json = jsc_value_to_json(value, 0);
            out->value = json ? Json::parse(json) : Json();
            g_free(json);
            g_object_unref(value);
          }
          if (error) g_error_free(error);
          out->done = true;
        },
        &answer);
    while (!answer.done) g_main_context_iteration(nullptr, TRUE);
    return answer.value;
  };
  const auto wait_for = [&](const std::string& expression) {
    for (;;) {
      Json value = evaluate(expression);
      if (!value.is_null() && value != false) return value;
      g_usleep(5000);
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
  };
  // Two frames painted since load: the window is on the screen and idle.
  evaluate("requestAnimationFrame(() => requestAnimationFrame(() => { window.__idle = true; })); true");
  wait_for("window.__idle === true");
  Json figures{{"scenario", "bare"}, {"anon_mib", anonymous_mib()}};

  std::string text;
  for (std::size_t i = 0; i < kPasteLines; ++i) text += kPasteLine;
  evaluate("window.__text = " + Json(text).dump() + "; true");
  Json layouts = Json::array();
  for (int round = 0; round < 3; ++round) {
    evaluate(R"JS((() => { window.__laid = null; const note = document.getElementById('note');
      note.replaceChildren(); void note.offsetHeight;
      requestAnimationFrame(() => requestAnimationFrame(() => { setTimeout(() => {
        const start = performance.now(); const p = document.createElement('p'); p.style.margin = )JS" +
             Json(article["margin"].get<std::string>()).dump() + R"JS(;
        p.textContent = window.__text; note.append(p); void note.scrollHeight; const laid = performance.now() - start;
        requestAnimationFrame(() => requestAnimationFrame(() => {
          window.__laid = { layout: laid, painted: performance.now() - start }; })); }, 0); })); return true; })())JS");
    layouts.push_back(wait_for("window.__laid"));
  }
  figures["layouts"] = layouts;
  if (env("QUORIN_BENCH_BARE_TYPING") == "1") {
    // The keys typed into the five-megabyte note, at the end of the same text
    // in a contenteditable of the same block: the engine's own cost per key.
    const auto pump = [](std::chrono::milliseconds duration) {
      const auto until = std::chrono::steady_clock::now() + duration;
      while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(1000);
      }
    };
    const Json at = evaluate(R"JS((() => { const note = document.getElementById('note');
      note.contentEditable = 'true'; const r = note.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + Math.min(r.height / 2, 200) }; })())JS");
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(view), &origin_x, &origin_y);
    PageDriver::move_pointer(origin_x + static_cast<int>(at["x"].get<double>()),
                             origin_y + static_cast<int>(at["y"].get<double>()));
    run_command("xdotool click 1");
    wait_for("document.activeElement && document.activeElement.isContentEditable");
    std::string letters;
    for (int i = 0; i < kTypedKeys; ++i) letters += static_cast<char>('a' + i % 26);
    const auto type_keys = [&]() -> std::optional<Json> {
      run_command("xdotool key ctrl+End");
      pump(1000ms);
      evaluate(std::string(kTwoFrames));
      wait_for("window.__drawn");
      evaluate(std::string(kKeyWatch));
      std::vector<double> sent(kTypedKeys);
      std::atomic<bool> typed{false};
      std::thread typist([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kTypedKeys; ++i) {
          std::this_thread::sleep_until(start + i * kKeyGap);
          sent[i] = wall_ms();
          run_command(std::string("xdotool key ") + letters[i]);
        }
        typed = true;
      });
      while (!typed) pump(10ms);
      typist.join();
      Json answered = responses(wait_for(keys_answered(kTypedKeys)), sent);
      if (evaluate("document.getElementById('note').textContent.includes(" + Json(letters).dump() + ")") != true) {
        return std::nullopt;
      }
      return answered;
    };
    // The text as one node, as a paste leaves it; then as the parser makes it
    // of the same markup, as a stored note opens.
    const auto pasted = type_keys();
    evaluate("document.getElementById('note').innerHTML = '<p style=\"margin:' + " + Json(article["margin"]).dump() +
             " + '\">' + window.__text + '</p>'; true");
    const auto parsed = type_keys();
    if (!pasted || !parsed) {
      std::cerr << "the keys typed into the bare engine's text are not in it" << std::endl;
      return 3;
    }
    figures["response_ms"] = *pasted;
    figures["parsed_response_ms"] = *parsed;
  }
  record(figures);
  gtk_widget_destroy(window);
  return 0;
}

// ---- scenarios in a program of their own ----

using Scenario = void (*)(PageDriver&);
const std::map<std::string, Scenario> kScenarios = {
    {"unlock", scenario_unlock},
    {"unlock-search", scenario_unlock_search},
    {"large-note", scenario_large_note},
    {"attachment-typing", scenario_attachment_typing},
    {"attach-close", scenario_attach_close},
    {"search-typing", scenario_search_typing},
    {"large-typing", scenario_large_typing},
};

int run_scenario(const std::string& name) {
  if (name == "bare") return run_bare();
  auto scenario = kScenarios.find(name);
  if (scenario == kScenarios.end()) return 2;
  std::thread driver;
  bool failed = false;
  // A scenario that ends by quitting leaves the program to end on its own.
  const bool quits = name == "attach-close";
  StartupOptions options;
  options.invocation_observer = observe_answers;
  options.after_setup = [&](shell::Shell& shell, DesktopState&) {
    driver = std::thread([&shell, &failed, quits, play = scenario->second] {
      PageDriver page(shell);
      try {
        play(page);
        if (quits) return;
        page.click("main", "body");
        page.key("ctrl+q");
      } catch (const DriverFailure& failure) {
        std::cerr << "scenario failed: " << failure.what() << std::endl;
        failed = true;
        shell.quit();
      }
    });
  };
  const char* argv[] = {"quorinnote"};
  const int status = run(1, argv, options);
  if (driver.joinable()) driver.join();
  return failed ? 3 : status;
}

// ---- the parent: vaults, rounds, figures ----

// A body of about 2 KB; the note's own words come first, every 97th note
// also mentions the quay in its last paragraph.
std::string seeded_body(int index) {
  std::string body = "<p>Harbour log " + std::to_string(index) + ": lights at dusk over the breakwater.</p>";
  while (body.size() < 1900) {
    body += "<p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit, sed do eiusmod tempor.</p>";
  }
  if (index % kSearchEvery == 0) body += "<p>Moored at the " + std::string(kSearchTerm) + " for the night.</p>";
  return body;
}

core::Note seeded_note(int index, std::string title, std::string body) {
  core::Note note;
  note.id = core::Uuid::new_v4()->upper();
  note.title = std::move(title);
  note.body = std::move(body);
  note.created = 1700000000000 + index;
  note.updated = note.created + 1;
  return note;
}

core::NotebookState many_notes(int count) {
  core::NotebookState state;
  for (int i = 0; i < count; ++i)
    state.notes.push_back(seeded_note(i, "Harbour log " + std::to_string(i), seeded_body(i)));
  return state;
}

core::NotebookState large_note_notebook() {
  core::NotebookState state = many_notes(20);
  std::string text;
  for (std::size_t i = 0; i < kPasteLines; ++i) text += kPasteLine;
  state.notes.push_back(seeded_note(20, std::string(kLargeTitle), "<p>" + text + "</p>"));
  return state;
}

// `count` bytes that do not compress, the same for the same `seed`.
std::vector<std::uint8_t> noise_bytes(std::size_t count, std::uint64_t seed) {
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    byte = static_cast<std::uint8_t>(seed);
  }
  return bytes;
}

// A body as the page stores a file attached inside it: a link holding the
// file's data URL, in a paragraph of its own between two of text.
std::string attachment_body() {
  const auto bytes = noise_bytes(kAttachmentBytes, 0x9e3779b97f4a7c15ULL);
  return "<p>Tide gauge readings, the raw export attached.</p><p><a href=\"data:application/octet-stream;base64," +
         core::base64_encode(bytes) +
         "\" data-attachment=\"gauge.bin\">↳ gauge.bin</a></p><p>Checked against the harbour master's table.</p>";
}

// Twenty notes of 2 KB and one with the attachment (the latest changed, so
// listed first), whose `versions` earlier versions (older titles and texts)
// hold the same attachment.
core::NotebookState attachment_notebook(int versions) {
  core::NotebookState state = many_notes(20);
  core::Note note = seeded_note(20, std::string(kAttachmentTitle), attachment_body());
  if (versions > 0) {
    note.history.emplace();
    for (int i = 0; i < versions; ++i) {
      note.history->push_back({"Gauge " + std::to_string(versions - i),
                               note.body + "<p>Reading " + std::to_string(versions - i) + ".</p>", note.created - i,
                               std::nullopt});
    }
  }
  state.notes.push_back(std::move(note));
  return state;
}

// A data folder under `home` holding `state` sealed, with the main PIN's slot;
// answers the notebook JSON's size.
std::size_t seed_home(const std::filesystem::path& home, const core::NotebookState& state) {
  // As the vault stores it: a version's copy of its note's attachment once.
  const core::SecretBytes json = core::to_vault_payload(state);
  auto key = core::VaultKey::generate();
  auto vault = core::NotebookVault::create(
      json.span(), *key, "legal winner thank year wave sausage worth useful legal winner thank yellow");
  auto root = platform::app_data_dir_from((home / ".local/share").c_str(), home.c_str());
  std::filesystem::create_directories(*root);
  const platform::AppPaths paths(*root);
  if (!platform::write_atomic(paths.vault_path(), vault->to_canonical_json_bytes()->span(), true)) std::abort();
  core::UnlockConfig config;
  config.main.vault_id = vault->id;
  config.main.pin_slot = *core::wrap_key_with_pin(core::VaultRole::Main, vault->id, *key, kPin);
  if (!platform::write_atomic(paths.unlock_config_path(), config.to_json_bytes()->span(), true)) std::abort();
  return json.size();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int usable_cores() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

class Bench {
 public:
  // Runs `scenario` in a program of its own with HOME `home`; its figures.
  Json play(const std::string& scenario, const std::filesystem::path& home, std::vector<std::string> environment) {
    const auto results = folder_.path() / "results.jsonl";
    std::filesystem::remove(results);
    const auto log = folder_.path() / (scenario + ".log");
    environment.insert(
        environment.end(),
        {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
         "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
         "QUORIN_BENCH_RESULTS=" + results.string(), "QUORIN_BENCH_FILES=" + folder_.path().string()});
    quorin::testing::ChildProcess program(
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--scenario", scenario}, environment, log.string());
    const auto status = program.wait_for_exit(std::chrono::minutes(10));
    const double exited = wall_ms();
    std::ifstream in(results);
    std::string line;
    if (status != std::optional<int>(0) || !std::getline(in, line)) {
      std::ifstream failed(log);
      std::cerr << "scenario " << scenario << " failed:\n" << failed.rdbuf() << std::endl;
      std::exit(1);
    }
    Json figures = Json::parse(line);
    figures["exited_wall_ms"] = exited;
    return figures;
  }

  [[nodiscard]] std::filesystem::path home(const std::string& name) const { return folder_.path() / name; }
  // Where the scenarios find the files they pick (QUORIN_BENCH_FILES).
  [[nodiscard]] std::filesystem::path files() const { return folder_.path(); }

 private:
  quorin::testing::TempDir folder_{"quorin-page-bench"};
};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string fixed(double value, int digits = 0) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(digits);
  out << value;
  return out.str();
}

// The five-megabyte note against the bare engine; answers the bare window's figures.
Json report_large_note(Bench& bench) {
  const Json large = bench.play("large-note", bench.home("large"), {"QUORIN_BENCH_NOTES=21"});
  const Json bare = bench.play("bare", bench.home("one"), {"QUORIN_BENCH_ARTICLE=" + large["article"].dump()});
  std::vector<double> bare_painted;
  for (const auto& layout : bare["layouts"]) bare_painted.push_back(layout["painted"]);
  const double engine = median(bare_painted);
  const double leave_reopen = large["leave_ms"].get<double>() + large["reopen_ms"].get<double>();
  std::cout << "5 MB note: bare engine lays it out and paints in " << fixed(engine) << " ms (" << bare["layouts"].dump()
            << ")\n  open " << fixed(large["open_ms"]) << " ms (" << fixed(large["open_ms"].get<double>() / engine, 2)
            << "x), start edit " << fixed(large["start_edit_ms"]) << " ms, leave " << fixed(large["leave_ms"])
            << " ms, open again " << fixed(large["reopen_ms"]) << " ms; leave and reopen " << fixed(leave_reopen)
            << " ms = " << fixed(leave_reopen / engine, 2) << "x the engine\n  paste shown "
            << fixed(large["paste_shown_ms"]) << " ms, saved " << fixed(large["paste_saved_ms"]) << " ms, longest stop "
            << fixed(large["paste_longest_stop_ms"]) << " ms ("
            << fixed(large["paste_longest_stop_ms"].get<double>() / engine, 2) << "x the engine), leaving that edit "
            << fixed(large["leave_paste_ms"]) << " ms" << std::endl;
  return bare;
}

// The note with the attachment and kAttachmentVersions versions against the
// same note without history: PIN Enter to its body shown, and a typing save;
// and typing beside the attachment against typing into a small note. Each
// round in programs of their own on vaults seeded afresh (each edit pass
// adds a version holding the attachment).
void report_attachment_typing(Bench& bench, int rounds) {
  std::vector<double> small, large, small_event, large_event, small_stall, large_stall;
  std::vector<double> shown_history, shown_plain, save_history, save_plain;
  for (int round = 1; round <= rounds; ++round) {
    const auto home = bench.home("attachment-" + std::to_string(round));
    const auto plain_home = bench.home("attachment-plain-" + std::to_string(round));
    const std::size_t history_bytes = seed_home(home, attachment_notebook(kAttachmentVersions));
    const std::size_t plain_bytes = seed_home(plain_home, attachment_notebook(0));
    const Json figures = bench.play("attachment-typing", home, {"QUORIN_BENCH_NOTES=21"});
    const Json plain = bench.play("attachment-typing", plain_home, {"QUORIN_BENCH_NOTES=21"});
    for (const auto& ms : figures["small"]["response_ms"]) small.push_back(ms);
    for (const auto& ms : figures["large"]["response_ms"]) large.push_back(ms);
    for (const auto& ms : figures["small"]["from_event_ms"]) small_event.push_back(ms);
    for (const auto& ms : figures["large"]["from_event_ms"]) large_event.push_back(ms);
    small_stall.push_back(figures["small"]["stall_ms"]);
    large_stall.push_back(figures["large"]["stall_ms"]);
    shown_history.push_back(figures["body_shown_ms"]);
    shown_plain.push_back(plain["body_shown_ms"]);
    for (const auto& ms : figures["save_ms"]) save_history.push_back(ms);
    for (const auto& ms : plain["save_ms"]) save_plain.push_back(ms);
    std::cout << "round " << round << " (load " << load_average() << "), notebooks of "
              << fixed(static_cast<double>(history_bytes) / 1e6, 1) << " MB (" << kAttachmentVersions
              << " versions) and " << fixed(static_cast<double>(plain_bytes) / 1e6, 1)
              << " MB (no history): PIN Enter to the note's body " << fixed(figures["body_shown_ms"]) << " ms vs "
              << fixed(plain["body_shown_ms"]) << " ms; typing saves " << figures["save_ms"].dump() << " ms vs "
              << plain["save_ms"].dump() << " ms\n  keys in the 2 KB note " << figures["small"]["response_ms"].dump()
              << " ms, longest stop " << fixed(small_stall.back()) << " ms\n  keys beside the attachment "
              << figures["large"]["response_ms"].dump() << " ms, longest stop " << fixed(large_stall.back())
              << " ms; beside it without history " << plain["large"]["response_ms"].dump() << " ms, longest stop "
              << fixed(plain["large"]["stall_ms"]) << " ms" << std::endl;
  }
  const auto worst = [](const std::vector<double>& values) { return std::ranges::max(values); };
  std::cout << "note with a 24,000,000-byte attachment, " << kAttachmentVersions
            << " versions against none, median: PIN Enter to its body " << fixed(median(shown_history)) << " vs "
            << fixed(median(shown_plain)) << " ms, ratio " << fixed(median(shown_history) / median(shown_plain), 2)
            << " (goal 2); typing save " << fixed(median(save_history)) << " vs " << fixed(median(save_plain))
            << " ms, ratio " << fixed(median(save_history) / median(save_plain), 2) << " (goal 2)\n";
  std::cout << "key sent to its second frame, median / worst: 2 KB note " << fixed(median(small)) << " / "
            << fixed(worst(small)) << " ms, beside a 24,000,000-byte attachment " << fixed(median(large)) << " / "
            << fixed(worst(large)) << " ms; ratio " << fixed(median(large) / median(small), 2) << " / "
            << fixed(worst(large) / worst(small), 2)
            << "\n  from the key event's own time stamp: " << fixed(median(small_event)) << " / "
            << fixed(worst(small_event)) << " ms vs " << fixed(median(large_event)) << " / "
            << fixed(worst(large_event)) << " ms\n  longest stop of the frames: " << fixed(worst(small_stall))
            << " ms vs " << fixed(worst(large_stall)) << " ms" << std::endl;
}

// A file of 24,000,000 bytes attached in a notebook of 21 small notes (sent
// to the page whole), the note edited kCloseEdits times, then Ctrl+Q with
// typing pending: the page's answer with the edits and the time to quit.
void report_attach_close(Bench& bench, int rounds) {
  {
    const auto bytes = noise_bytes(kAttachmentBytes, 0x2545f4914f6cdd1dULL);
    std::ofstream(bench.files() / kAttachedFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<double> answer_ms, close_ms, answer_mb;
  for (int round = 1; round <= rounds; ++round) {
    const auto home = bench.home("attach-close-" + std::to_string(round));
    seed_home(home, many_notes(21));
    const Json figures = bench.play("attach-close", home, {"QUORIN_BENCH_NOTES=21"});
    answer_ms.push_back(figures["answer_ms"]);
    close_ms.push_back(figures["exited_wall_ms"].get<double>() - figures["quit_pressed_wall_ms"].get<double>());
    answer_mb.push_back(static_cast<double>(figures["answer_string_bytes"].get<std::uint64_t>()) / 1e6);
    std::cout << "round " << round << " (load " << load_average() << "): a " << kAttachmentBytes
              << "-byte file attached, " << kCloseEdits << " edits, Ctrl+Q with typing pending: the answer with the"
              << " edits holds " << fixed(answer_mb.back(), 1)
              << " MB of text (copies of the file: " << figures["answer_file_copies"] << "), at the back end "
              << fixed(answer_ms.back()) << " ms after Ctrl+Q; the program"
              << " ended " << fixed(close_ms.back()) << " ms after Ctrl+Q" << std::endl;
  }
  std::cout << "attach, edit, quit with typing pending, median: answer " << fixed(median(answer_mb), 1) << " MB after "
            << fixed(median(answer_ms)) << " ms, program ended after " << fixed(median(close_ms)) << " ms" << std::endl;
}

// A search's notebook: kSearchNotes notes of 2 KB, with the five-megabyte
// note stored first (the oldest, listed last) when `large`.
core::NotebookState search_notebook(bool large) {
  core::NotebookState state = many_notes(kSearchNotes);
  if (!large) return state;
  std::string text;
  for (std::size_t i = 0; i < kPasteLines; ++i) text += kPasteLine;
  core::Note note = seeded_note(-1, std::string(kLargeTitle), "<p>" + text + "</p>");
  state.notes.insert(state.notes.begin(), std::move(note));
  return state;
}

// Keys typed into the five-megabyte note against the same keys typed into
// the same text in the bare engine; a search word typed beside that note
// against the same word without it. Each round in programs of their own,
// the typing on a vault seeded afresh.
void report_big_text(Bench& bench, int rounds) {
  seed_home(bench.home("search-large"), search_notebook(true));
  seed_home(bench.home("search-small"), search_notebook(false));
  std::vector<double> page_keys, engine_keys, stored_keys, parsed_keys, with_keys, without_keys, shown;
  for (int round = 1; round <= rounds; ++round) {
    const auto home = bench.home("large-typing-" + std::to_string(round));
    seed_home(home, large_note_notebook());
    const Json typed = bench.play("large-typing", home, {"QUORIN_BENCH_NOTES=21"});
    const Json bare = bench.play("bare", bench.home("one"),
                                 {"QUORIN_BENCH_ARTICLE=" + typed["article"].dump(), "QUORIN_BENCH_BARE_TYPING=1"});
    const Json with = bench.play("search-typing", bench.home("search-large"),
                                 {"QUORIN_BENCH_NOTES=" + std::to_string(kSearchNotes + 1), "QUORIN_BENCH_LARGE=1"});
    const Json without =
        bench.play("search-typing", bench.home("search-small"), {"QUORIN_BENCH_NOTES=" + std::to_string(kSearchNotes)});
    for (const auto& ms : typed["large"]["response_ms"]) page_keys.push_back(ms);
    for (const auto& ms : bare["response_ms"]) engine_keys.push_back(ms);
    for (const auto& ms : typed["stored"]["response_ms"]) stored_keys.push_back(ms);
    for (const auto& ms : bare["parsed_response_ms"]) parsed_keys.push_back(ms);
    for (const auto& ms : with["response_ms"]) with_keys.push_back(ms);
    for (const auto& ms : without["response_ms"]) without_keys.push_back(ms);
    shown.push_back(with["shown_after_pause_ms"]);
    std::cout << "round " << round << " (load " << load_average() << "): the stored 5 MB note opened in "
              << typed["open_ms"].dump() << " ms; keys in the pasted 5 MB note " << typed["large"]["response_ms"].dump()
              << " ms, in the bare engine " << bare["response_ms"].dump() << " ms\n  keys in the stored 5 MB note "
              << typed["stored"]["response_ms"].dump() << " ms, in the bare engine's parsed text "
              << bare["parsed_response_ms"].dump() << " ms\n  search keys beside the 5 MB note "
              << with["response_ms"].dump() << " ms, without it " << without["response_ms"].dump()
              << " ms; the note shown " << fixed(shown.back()) << " ms after the typing stopped" << std::endl;
  }
  const auto worst = [](const std::vector<double>& values) { return std::ranges::max(values); };
  std::cout << "key sent to its second frame, median / worst: pasted 5 MB note " << fixed(median(page_keys)) << " / "
            << fixed(worst(page_keys)) << " ms, bare engine " << fixed(median(engine_keys)) << " / "
            << fixed(worst(engine_keys)) << " ms; ratio " << fixed(median(page_keys) / median(engine_keys), 2) << " / "
            << fixed(worst(page_keys) / worst(engine_keys), 2) << " (goal 1.2)\n  stored 5 MB note "
            << fixed(median(stored_keys)) << " / " << fixed(worst(stored_keys)) << " ms, bare engine "
            << fixed(median(parsed_keys)) << " / " << fixed(worst(parsed_keys)) << " ms; ratio "
            << fixed(median(stored_keys) / median(parsed_keys), 2) << " / "
            << fixed(worst(stored_keys) / worst(parsed_keys), 2) << " (goal 1.2)\n  search key beside the 5 MB note "
            << fixed(median(with_keys)) << " / " << fixed(worst(with_keys)) << " ms, without it "
            << fixed(median(without_keys)) << " / " << fixed(worst(without_keys)) << " ms; ratio "
            << fixed(median(with_keys) / median(without_keys), 2) << " / "
            << fixed(worst(with_keys) / worst(without_keys), 2) << " (goal 1.5); the note shown "
            << fixed(median(shown)) << " ms after the typing stopped" << std::endl;
}

int run_bench(int rounds, bool large_note_only, bool attachment_typing_only, bool attach_close_only, bool big_text_only,
              bool unlock_only) {
  if (env("DISPLAY").empty()) {
    std::cerr << "page_bench needs an X server of its own: xvfb-run -a -s \"-screen 0 1280x900x24\" page_bench\n";
    return 2;
  }
  std::cout << "load at start " << load_average() << " on " << usable_cores() << " usable cores\n";
  Bench bench;
  if (attachment_typing_only) {
    report_attachment_typing(bench, rounds);
    std::cout << "load at end " << load_average() << std::endl;
    return 0;
  }
  if (attach_close_only) {
    report_attach_close(bench, rounds);
    std::cout << "load at end " << load_average() << std::endl;
    return 0;
  }
  if (big_text_only) {
    seed_home(bench.home("one"), many_notes(1));
    report_big_text(bench, rounds);
    std::cout << "load at end " << load_average() << std::endl;
    return 0;
  }
  if (large_note_only) {
    seed_home(bench.home("one"), many_notes(1));
    seed_home(bench.home("large"), large_note_notebook());
    (void)report_large_note(bench);
    std::cout << "load at end " << load_average() << std::endl;
    return 0;
  }
  const core::NotebookState many_state = many_notes(kManyNotes);
  const std::size_t many_bytes = seed_home(bench.home("many"), many_state);
  const std::size_t listing_bytes = list_notebook(many_state, 1).listing.size();
  const std::size_t one_bytes = seed_home(bench.home("one"), many_notes(1));
  const std::size_t large_bytes = seed_home(bench.home("large"), large_note_notebook());
  std::cout << "notebooks: " << kManyNotes << " notes " << fixed(static_cast<double>(many_bytes) / 1e6, 1)
            << " MB (the page's first answer lists them in " << fixed(static_cast<double>(listing_bytes) / 1e6, 2)
            << " MB), one note, and 21 notes with one of 5 MB\n";

  // PIN Enter to the list, 10,000 notes beside one, round by round.
  std::vector<double> many, one, ratios, bodies;
  Json last_many;
  for (int round = 1; round <= rounds; ++round) {
    const Json a = bench.play("unlock", bench.home("many"), {"QUORIN_BENCH_NOTES=" + std::to_string(kManyNotes)});
    const Json b = bench.play("unlock", bench.home("one"), {"QUORIN_BENCH_NOTES=1"});
    many.push_back(a["list_ms"]);
    one.push_back(b["list_ms"]);
    bodies.push_back(a["bodies_ms"]);
    ratios.push_back(a["list_ms"].get<double>() / b["list_ms"].get<double>());
    last_many = a;
    std::cout << "round " << round << ": PIN Enter to list " << fixed(a["list_ms"]) << " ms (10,000 notes), "
              << fixed(b["list_ms"]) << " ms (one note), ratio " << fixed(ratios.back(), 2) << "; every note's text in "
              << fixed(a["bodies_ms"]) << " ms" << std::endl;
  }
  std::cout << "median: PIN Enter to list " << fixed(median(many)) << " ms vs " << fixed(median(one)) << " ms, ratio "
            << fixed(median(ratios), 2) << "; text of every note after " << fixed(median(bodies)) << " ms" << std::endl;
  if (unlock_only) {
    std::cout << "load at end " << load_average() << std::endl;
    return 0;
  }

  const Json searched =
      bench.play("unlock-search", bench.home("many"),
                 {"QUORIN_BENCH_NOTES=" + std::to_string(kManyNotes),
                  "QUORIN_BENCH_MATCHES=" + std::to_string((kManyNotes + kSearchEvery - 1) / kSearchEvery)});
  std::cout << "search typed " << fixed(searched["key_after_paint_ms"]) << " ms after the list was painted: first key "
            << fixed(searched["first_key_ms"]) << " ms, complete result (every body searched) "
            << fixed(searched["complete_ms"]) << " ms after the first key" << std::endl;

  const Json bare = report_large_note(bench);
  report_attachment_typing(bench, 1);
  report_attach_close(bench, 1);
  report_big_text(bench, 1);

  // Memory, in notebooks.
  const double notebook_mib = static_cast<double>(many_bytes) / (1024 * 1024);
  const double bare_anon = bare["anon_mib"];
  const double after = last_many["anon_after_mib"];
  std::cout << "memory (10,000 notes, notebook " << fixed(notebook_mib, 1) << " MiB): program anonymous "
            << fixed(last_many["anon_before_mib"], 1) << " MiB at the PIN dialog, peak "
            << fixed(last_many["anon_peak_mib"], 1) << " MiB while unlocking, " << fixed(after, 1)
            << " MiB once every note reached the page; bare GTK+WebKit window " << fixed(bare_anon, 1)
            << " MiB\n  back end's own after unlock " << fixed(after - bare_anon, 1)
            << " MiB = " << fixed((after - bare_anon) / notebook_mib, 2)
            << "x the notebook; unlock's peak above the PIN dialog "
            << fixed(last_many["anon_peak_mib"].get<double>() - last_many["anon_before_mib"].get<double>(), 1)
            << " MiB = "
            << fixed((last_many["anon_peak_mib"].get<double>() - last_many["anon_before_mib"].get<double>()) /
                         notebook_mib,
                     2)
            << "x; kept after unlock above the PIN dialog "
            << fixed((after - last_many["anon_before_mib"].get<double>()) / notebook_mib, 2) << "x" << std::endl;
  (void)one_bytes;
  (void)large_bytes;
  std::cout << "load at end " << load_average() << std::endl;
  return 0;
}

}  // namespace
}  // namespace quorin::desktop

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--scenario") return quorin::desktop::run_scenario(argv[2]);
  // "--large-note" plays only the five-megabyte note and the bare engine beside
  // it; "--attachment-typing" only the typing beside an attachment;
  // "--attach-close" only attaching, editing and quitting with typing pending;
  // "--big-text" only the keys typed into that note and a search beside it;
  // "--unlock" only PIN Enter to the list, 10,000 notes beside one.
  const bool large_note_only = argc > 1 && std::string_view(argv[argc - 1]) == "--large-note";
  const bool attachment_typing_only = argc > 1 && std::string_view(argv[argc - 1]) == "--attachment-typing";
  const bool attach_close_only = argc > 1 && std::string_view(argv[argc - 1]) == "--attach-close";
  const bool big_text_only = argc > 1 && std::string_view(argv[argc - 1]) == "--big-text";
  const bool unlock_only = argc > 1 && std::string_view(argv[argc - 1]) == "--unlock";
  if (large_note_only || attachment_typing_only || attach_close_only || big_text_only || unlock_only) --argc;
  return quorin::desktop::run_bench(argc > 1 ? std::atoi(argv[1]) : 3, large_note_only, attachment_typing_only,
                                    attach_close_only, big_text_only, unlock_only);
}
