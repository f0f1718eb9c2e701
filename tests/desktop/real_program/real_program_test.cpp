// The real program end to end under Xvfb: a temporary HOME, the embedded
// pages, the production services, and a user's real pointer and key events
// (xdotool). Each start of the program is a process of its own (WebKit binds
// itself to the first main thread that uses it), so the test starts this
// program again with "--scenario NAME": that process runs the program with a
// driver thread that plays one scenario through the pages and quits through
// the menu's Ctrl+Q. The test checks the files the runs leave and searches
// their captured output.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/pairing/pairing_payload.hpp"
#include "core/pin.hpp"
#include "core/state.hpp"
#include "core/sync/note_sync.hpp"
#include "core/text.hpp"
#include "core/unlock_config.hpp"
#include "core/vault.hpp"
#include "core/vault_file.hpp"
#include "desktop/app/app_startup.hpp"
#include "desktop/self_test/sample_video.hpp"
#include "platform/app_paths.hpp"
#include "platform/atomic_file.hpp"
#include "platform/linux/gst_video_recorder.hpp"
#include "platform/linux/linux_system_environment.hpp"
#include "platform/qr_image_reader.hpp"
#include "support/child_process.hpp"
#include "support/moto_server.hpp"
#include "support/note_fixtures.hpp"
#include "support/page_driver.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace quorin::desktop {
namespace {

using namespace std::chrono_literals;
using quorin::testing::DriverFailure;
using quorin::testing::PageDriver;
using quorin::testing::SaveRecorder;

// Every wait's deadline: far beyond what a step takes on a loaded machine.
constexpr auto kPageTimeout = quorin::testing::kWaitLimit;
// How long one start of the program may take to play its scenario and quit.
constexpr auto kScenarioLimit = std::chrono::minutes(10);
constexpr std::string_view kMainPin = "482916";
constexpr std::string_view kNoteTitle = "Harbour log";
constexpr std::string_view kNoteText = "Lights at dusk over the breakwater";

// Set by the parent for the scenario process: where screenshots go and where
// the "paper" the user wrote the recovery words on lies (outside HOME).
std::filesystem::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::filesystem::path(value) : std::filesystem::path();
}

// A picture of the screen once the page of `label` has painted its last
// change: a document that holds the new rows is not yet a screen that shows
// them, and a busy page paints late. After the page's frame the window still
// has to reach the X server, hence the short pause.
void screenshot(PageDriver& page, std::string_view name, const std::string& label = "main") {
  const auto folder = env_path("QUORIN_SCREENSHOTS");
  if (folder.empty()) return;
  std::filesystem::create_directories(folder);
  if (!label.empty()) page.wait_painted(label);
  std::this_thread::sleep_for(300ms);
  page.screenshot((folder / (std::string(name) + ".png")).string());
}

// The dialog host's dialog, once it shows a heading containing `heading`.
std::string dialog_expr(std::string_view heading) {
  return "(() => { const d = document.querySelector('dialog[data-app-dialog]');"
         " return d && d.open && d.innerText.includes(" +
         nlohmann::json(std::string(heading)).dump() + ") ? d.innerText : null; })()";
}

void wait_dialog(PageDriver& page, std::string_view heading) {
  page.wait_for("main", dialog_expr(heading), kPageTimeout, "the dialog \"" + std::string(heading) + "\"");
}

// The editor's text, once it contains `text`.
std::string editor_holds(std::string_view text) {
  return "(() => { const e = document.querySelector('[contenteditable]');"
         " return e && e.innerText.includes(" +
         nlohmann::json(std::string(text)).dump() + ") ? e.innerText : null; })()";
}

// Types `text` into the focused field of `window` and waits until the field
// holds it: keys wait in the X server's queue and pass through WebKit's input
// method, while a click that follows may overtake them and move the focus.
void type_into_field(PageDriver& page, const std::string& window, std::string_view text) {
  page.type(text);
  page.wait_for(
      window, "document.activeElement && document.activeElement.value === " + nlohmann::json(std::string(text)).dump(),
      kPageTimeout, "the typed field");
}

// Answers the PIN login; `pin` is typed into the field and sent with Enter.
void enter_pin(PageDriver& page, std::string_view pin) {
  page.click("main", "#login-pin-input");
  page.type(pin);
  page.key("Return");
}

// Quits through the menu's accelerator, as each scenario but the closing one ends.
void quit(PageDriver& page) {
  page.click("main", "body");
  page.key("ctrl+q");
}

// ---- scenarios (in the scenario process) ----

// First run: Create, the twelve words, the spot check, a main PIN, no decoy,
// then a note typed into the editor.
// Every start opens on the launch draft; Esc is "Done and open vault".
void leave_launch_draft(PageDriver& page, std::string_view screenshot_name = {}) {
  page.click("main", "[contenteditable]", "", kPageTimeout);
  if (!screenshot_name.empty()) screenshot(page, screenshot_name);
  page.key("Escape");
}

// Clicks a text field until it holds the page's focus: a window that has just
// opened may still be moved over its parent when the first click lands, and
// that click then goes to the window beneath. A field that has not taken the
// focus a few seconds after a click is clicked again.
void focus_field(PageDriver& page, const std::string& window, const std::string& selector) {
  const std::string focused =
      "document.activeElement !== null && document.activeElement.matches(" + nlohmann::json(selector).dump() + ")";
  auto clicked = std::chrono::steady_clock::time_point();
  quorin::testing::wait_for_condition("the focus in " + selector + " of " + window, [&] {
    if (std::chrono::steady_clock::now() - clicked > 5s) {
      page.click(window, selector);
      clicked = std::chrono::steady_clock::now();
    }
    return page.read(window, focused, "the focus") == true;
  });
}

// From the new phrase on to its spot check, answered with the words shown.
// From the new phrase on to its spot check: its two fields, each with the
// position of the word it asks for.
nlohmann::json open_spot_check(PageDriver& page) {
  page.click("sensitive", "button", "Continue");
  return page.wait_for(
      "sensitive",
      "(() => { const l = [...document.querySelectorAll('label[for^=\"spot-word-\"]')];"
      " return l.length === 2 ? l.map(e => [e.htmlFor, Number(e.textContent.replace('Word #', '')) - 1]) : null; })()",
      kPageTimeout, "the spot check");
}

void answer_spot_check(PageDriver& page, const nlohmann::json& words, std::string_view screenshot_name = {}) {
  const auto positions = open_spot_check(page);
  if (!screenshot_name.empty()) screenshot(page, screenshot_name, "sensitive");
  for (const auto& field : positions) {
    focus_field(page, "sensitive", "#" + field[0].get<std::string>());
    type_into_field(page, "sensitive", words[field[1].get<int>()].get<std::string>());
  }
  page.key("Return");
}

// The screenshots of the steps after a vault is on the device: its PIN, the
// decoy offer and the library.
struct PinStepShots {
  std::string_view pin, decoy, library;
};

// The main PIN chosen for a new vault on this device, no decoy, then the library.
void set_main_pin_without_decoy(PageDriver& page, const PinStepShots& shots) {
  wait_dialog(page, "Protect Your Vault with a PIN");
  page.click("main", "#setup-main-pin");
  type_into_field(page, "main", kMainPin);
  page.click("main", "#setup-main-pin-confirm");
  type_into_field(page, "main", kMainPin);
  screenshot(page, shots.pin);
  page.key("Return");

  wait_dialog(page, "Decoy");
  screenshot(page, shots.decoy);
  page.click("main", "dialog[data-app-dialog] button", "Skip for Now");
  page.wait_for("main", "document.body.innerText.includes('Sorted by')", kPageTimeout, "the library");
  screenshot(page, shots.library);
}

// The twelve words once the sensitive page shows them, or null.
constexpr std::string_view kShownWords =
    "(() => { const w = [...document.querySelectorAll('.word-text')].map(e => e.textContent);"
    " return w.length === 12 ? w : null; })()";

// The twelve words of a new vault's recovery phrase, once the sensitive window shows them.
nlohmann::json wait_for_twelve_words(PageDriver& page) {
  return page.wait_for("sensitive", std::string(kShownWords), kPageTimeout, "the twelve words");
}

// A new note of our own: Ctrl+N, its title, then typing into its editor.
void write_new_note(PageDriver& page, std::string_view title = kNoteTitle, std::string_view text = kNoteText) {
  page.click("main", "body");
  page.key("ctrl+n");
  page.wait_for("main", "document.activeElement && document.activeElement.tagName === 'INPUT'", kPageTimeout,
                "the new note's title field");
  type_into_field(page, "main", title);
  page.click("main", "[contenteditable=\"true\"]");
  page.type(text);
}

void create_vault_with_note(PageDriver& page) {
  leave_launch_draft(page, "00-launch-draft");
  page.click("main", "dialog[data-app-dialog] button", "Create Vault", kPageTimeout);
  screenshot(page, "01-setup-vault-dialog", "sensitive");  // taken after the click: the sensitive window opens on top
  const auto words = wait_for_twelve_words(page);
  screenshot(page, "02-sensitive-recovery-phrase", "sensitive");
  // The narrow window keeps its buttons on one row.
  const auto rows = page.eval("sensitive",
                              "new Set([...document.querySelectorAll('#sensitive-actions button')]"
                              ".map(b => Math.round(b.getBoundingClientRect().top))).size");
  if (rows != 1) throw DriverFailure("the sensitive window's buttons take " + rows.dump() + " rows");
  {
    std::ofstream paper(env_path("QUORIN_PAPER"));
    for (const auto& word : words) paper << word.get<std::string>() << '\n';
  }
  answer_spot_check(page, words, "03-sensitive-spot-check");

  set_main_pin_without_decoy(page, {"04-setup-main-pin-dialog", "05-setup-decoy-dialog", "06-library-welcome-note"});

  write_new_note(page);
  page.wait_for("main", editor_holds(kNoteText), kPageTimeout, "the typed note");
  screenshot(page, "07-note-open");
}

// The empty launch draft of a first run, with real keys: Tab makes the line a
// bullet item, Tab again a numbered one, Shift+Tab takes the list away; each
// step is read once the page shows its outcome or the focus has left the
// editor, whichever comes first.
void scenario_draft_list_keys(PageDriver& page) {
  page.click("main", "[contenteditable]", "", kPageTimeout);
  struct Step {
    const char* key;
    const char* shown;  // the outcome, an expression over the editor `a`
  };
  const Step kSteps[] = {
      {"Tab", "a.querySelector('ul > li') !== null && a.querySelector('ol') === null"},
      {"Tab", "a.querySelector('ol > li') !== null && a.querySelector('ul') === null"},
      {"shift+Tab", "a.querySelector('ul, ol, li') === null"},
  };
  nlohmann::json steps = nlohmann::json::array();
  for (const auto& step : kSteps) {
    page.key(step.key);
    page.wait_for("main",
                  "(() => { const a = document.querySelector('article');"
                  " return document.activeElement !== a || (" +
                      std::string(step.shown) + "); })()",
                  kPageTimeout, std::string("the outcome of ") + step.key);
    steps.push_back(page.eval("main",
                              "(() => { const f = document.activeElement;"
                              " return {key: " +
                                  nlohmann::json(std::string(step.key)).dump() +
                                  ", body: document.querySelector('article').innerHTML,"
                                  " focus: f ? f.localName + (f.getAttribute('aria-label') ?"
                                  " '[' + f.getAttribute('aria-label') + ']' : '') : null}; })()"));
  }
  screenshot(page, "60-draft-after-shift-tab");
  std::ofstream(env_path("QUORIN_RESULTS")) << steps.dump();
  quit(page);
}

void scenario_create(PageDriver& page) {
  create_vault_with_note(page);
  quit(page);
}

// Restarted: a wrong PIN is refused, the right one shows the note.
void scenario_unlock(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  screenshot(page, "08-login-dialog");
  enter_pin(page, "000000");
  const auto refused = page.wait_for("main",
                                     "(() => { const e = document.getElementById('login-pin-error'); return e && "
                                     "!e.hidden ? e.textContent : null; })()",
                                     kPageTimeout, "the wrong PIN refused");
  std::cout << "wrong PIN: " << refused.get<std::string>() << std::endl;
  screenshot(page, "09-login-wrong-pin");
  enter_pin(page, kMainPin);
  page.wait_for("main", "document.body.innerText.includes(" + nlohmann::json(std::string(kNoteText)).dump() + ")",
                kPageTimeout, "the note after unlocking");
  screenshot(page, "10-library-after-unlock");
  quit(page);
}

// The recovery words written on the paper (QUORIN_PAPER), as one line.
std::string phrase_on_paper() {
  std::ifstream paper(env_path("QUORIN_PAPER"));
  std::string phrase, word;
  while (paper >> word) phrase += (phrase.empty() ? "" : " ") + word;
  return phrase;
}

// Restarted with the PIN forgotten: the twelve words from the paper open the vault.
void scenario_recover(PageDriver& page) {
  leave_launch_draft(page);
  page.click("main", "dialog[data-app-dialog] button", "Recovery Code", kPageTimeout);
  page.click("main", "#recovery-phrase-input", "", kPageTimeout);
  const std::string phrase = phrase_on_paper();
  page.type(phrase);
  screenshot(page, "11-recovery-entry-dialog");
  page.key("Return");
  const nlohmann::json next =
      page.wait_for("main",
                    "(() => { const d = document.querySelector('dialog[data-app-dialog]');"
                    " if (d && d.open) return 'dialog: ' + d.innerText;"
                    " return document.body.innerText.includes(" +
                        nlohmann::json(std::string(kNoteText)).dump() + ") ? 'note' : null; })()",
                    kPageTimeout, "the vault after recovery");
  if (next != "note") throw DriverFailure("after the recovery phrase: " + next.get<std::string>());
  screenshot(page, "12-library-after-recovery");
  quit(page);
}

// Unlocks with the main PIN and starts a new note with `title` typed into its
// title field, which keeps the focus.
void unlock_and_start_note(PageDriver& page, std::string_view title, std::chrono::seconds unlock_limit = kPageTimeout) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.wait_for("main", "document.body.innerText.includes('Sorted by')", unlock_limit, "the library");
  page.click("main", "body");
  page.key("ctrl+n");
  page.wait_for("main", "document.activeElement && document.activeElement.tagName === 'INPUT'", kPageTimeout,
                "the new note's title field");
  type_into_field(page, "main", title);
}

constexpr std::string_view kLastWords = "Typed just before the window went";

// Types into a new note and closes the main window at once, well inside the
// page's half-second pause before it posts an edit.
void scenario_type_and_close(PageDriver& page) {
  unlock_and_start_note(page, "Last minute");
  page.click("main", "[contenteditable=\"true\"]");
  page.type(kLastWords);
  // The close below reaches the window through the shell, not through the X
  // server's queue behind the keys: it waits only until the page has the
  // words, which is far quicker than the page's pause before it posts them.
  page.wait_for("main",
                "document.querySelector('[contenteditable=\"true\"]').innerText.includes(" +
                    nlohmann::json(std::string(kLastWords)).dump() + ")",
                kPageTimeout, "the typed words in the editor");
  page.close_window("main");
}

// Started again and unlocked: the words typed last are in the note.
void scenario_find_typed(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.click("main", "button[data-index]", "Last minute", kPageTimeout);
  page.wait_for("main", editor_holds(kLastWords), kPageTimeout, "the words typed before the close");
  quit(page);
}

constexpr std::string_view kDraftText = "Draft on the quay";
constexpr std::string_view kSeededTyping = "Tide tables checked";
constexpr int kSeededNotes = 10000;

// Milliseconds from a real key or click to the first change under `target`
// (a script naming an element) that follows it, measured in the page.
std::string arm_timer(std::string_view event, std::string_view target) {
  return "(() => { window.__timing = null; const t = " + std::string(target) +
         "; let start = null; const o = new MutationObserver(() => { if (start !== null && window.__timing === null)"
         " { window.__timing = performance.now() - start; o.disconnect(); } });"
         " o.observe(t, {childList: true, subtree: true, characterData: true});"
         " window.addEventListener(" +
         nlohmann::json(std::string(event)).dump() +
         ", () => { if (start === null) start = performance.now(); }, {capture: true, once: true}); return true; })()";
}

double read_timer(PageDriver& page, std::string_view what) {
  return page.wait_for("main", "window.__timing", kPageTimeout, std::string(what)).get<double>();
}

// The back end's record of the page's note saves in the scenario process.
SaveRecorder& recorded_saves() {
  static SaveRecorder recorder;
  return recorder;
}

// Waits until a save of the note `title` holds `text` (a save taken while the
// text was still being typed is followed by another).
void wait_saved(std::string_view title, std::string_view text) {
  double after = 0;
  for (;;) {
    const auto saved = recorded_saves().wait_for_last(title, after, 600ms, kPageTimeout);
    if (saved.body.find(text) != std::string::npos) return;
    after = saved.at_ms;
  }
}

// Bounds loose enough for a loaded two-core machine, tight enough that a
// page that re-renders the list per key or a save that rewrites the vault
// many times over shows up.
constexpr double kMaxKeyToVisibleMs = 1500;
constexpr double kTypingPauseMs = 500;
constexpr double kMaxPauseOverrunMs = 1500;
constexpr double kMaxSaveRoundTripMs = 4000;

// One typed character in the open note `title`: from the key event to the
// character in the editor, and from the moment the back end has the page's
// save (after its typing pause) to the page showing "Saved locally". The
// page's times are its own; the arrival is the back end's wall clock, which
// the page's Date.now() shares.
std::string measure_one_character_save(PageDriver& page, std::string_view title) {
  // Start from a quiet editor whose earlier typing is saved.
  page.wait_for("main", "document.querySelector('[data-status]').textContent === 'Saved locally'", kPageTimeout,
                "the earlier typing saved");
  recorded_saves().wait_for_last(title, 0, 1000ms, kPageTimeout);
  page.eval("main", R"JS((() => {
    const status = document.querySelector('[data-status]');
    const editor = document.querySelector('[contenteditable="true"]');
    status.textContent = '';
    const t = window.__save = {};
    const typed = new MutationObserver(() => {
      if (t.key !== undefined && t.visible === undefined) { t.visible = performance.now(); typed.disconnect(); }
    });
    typed.observe(editor, {childList: true, subtree: true, characterData: true});
    const saved = new MutationObserver(() => {
      if (status.textContent === 'Saved locally') { t.saved = performance.now(); t.savedWall = Date.now(); saved.disconnect(); }
    });
    saved.observe(status, {childList: true, subtree: true, characterData: true});
    window.addEventListener('keydown', () => { t.key = performance.now(); t.keyWall = Date.now(); },
                            {capture: true, once: true});
    return true;
  })())JS");
  const double before_key = quorin::testing::wall_ms();
  page.key("period");
  const nlohmann::json t = page.wait_for(
      "main", "window.__save.saved !== undefined && window.__save.visible !== undefined ? window.__save : null",
      kPageTimeout, "the page showing the typed character saved");
  const auto save = recorded_saves().wait_for_last(title, before_key, 0ms, kPageTimeout);
  if (!save.body.ends_with(".</p>")) throw DriverFailure("the save after the key holds " + save.body);
  const double visible_ms = t["visible"].get<double>() - t["key"].get<double>();
  const double to_back_end_ms = save.at_ms - t["keyWall"].get<double>();
  const double round_trip_ms = t["savedWall"].get<double>() - save.at_ms;
  const double durable_ms = t["saved"].get<double>() - t["key"].get<double>();
  std::ostringstream figures;
  figures << "one character: key to visible " << visible_ms << " ms, key to editor_save_note at the back end "
          << to_back_end_ms << " ms (typing pause " << kTypingPauseMs << " ms), save round trip " << round_trip_ms
          << " ms, key to \"Saved locally\" " << durable_ms << " ms";
  if (visible_ms > kMaxKeyToVisibleMs || to_back_end_ms < kTypingPauseMs - 2 ||
      to_back_end_ms > kTypingPauseMs + kMaxPauseOverrunMs || round_trip_ms > kMaxSaveRoundTripMs || round_trip_ms < 0)
    throw DriverFailure("out of bounds: " + figures.str());
  return figures.str();
}

// This process's resident memory in MB (the program and the driver thread
// that plays the scenario, which holds next to nothing).
double resident_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

// A vault the core made, with ten thousand notes: the launch draft typed and
// handed over with "Done and open vault", the PIN login, figures for the
// list, a search keystroke and opening a note, then typing into a note.
void scenario_seeded(PageDriver& page) {
  page.click("main", "[contenteditable]", "", kPageTimeout);
  page.type(kDraftText);
  page.wait_for("main", editor_holds(kDraftText), kPageTimeout, "the typed draft");
  page.click("main", "[data-done]");
  wait_dialog(page, "Unlock");
  page.click("main", "#login-pin-input");
  page.type(kMainPin);
  const auto unlocked = std::chrono::steady_clock::now();
  page.key("Return");
  // The launch draft's own row is there before the vault opens: wait for the
  // list of the whole vault (the draft and the seeded notes).
  page.wait_for("main",
                "Array.from(document.querySelectorAll('button[data-index]')).some("
                "r => r.getAttribute('aria-setsize') === '" +
                    std::to_string(kSeededNotes + 1) + "')",
                kPageTimeout, "the list");
  const auto list_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - unlocked).count();
  screenshot(page, "13-library-ten-thousand");

  page.click("main", "body");
  page.key("ctrl+k");
  page.wait_for("main", "document.activeElement && document.activeElement.tagName === 'INPUT'", kPageTimeout,
                "the search field");
  page.eval("main", arm_timer("keydown", "document.querySelector('button[data-index]').parentElement"));
  page.type("7");
  const double search_ms = read_timer(page, "the search keystroke");
  screenshot(page, "14-search");
  page.key("Escape");

  page.eval("main", arm_timer("mousedown", "document.querySelector('[contenteditable]')"));
  page.click("main", "button[data-index]", "Seeded note 9998");
  const double open_ms = read_timer(page, "opening a note");
  std::cout << "figures: notes " << kSeededNotes << ", PIN Enter to list " << list_ms << " ms, search keystroke "
            << search_ms << " ms, open " << open_ms << " ms, back end resident " << resident_mb() << " MB" << std::endl;

  page.key("e");
  page.click("main", "[contenteditable=\"true\"]");
  page.key("ctrl+End");
  page.type(std::string(" ") + std::string(kSeededTyping));
  page.wait_for("main", editor_holds(kSeededTyping), kPageTimeout, "the typed words");
  std::cout << "figures: " << measure_one_character_save(page, "Seeded note 9998") << std::endl;
  screenshot(page, "15-seeded-note-open");
  quit(page);
}

// Keys a person sends without waiting while a notebook of thousands of notes
// opens after the PIN: Ctrl+N, a title, Tab and a body.
constexpr int kBusyNotes = 3000;
constexpr std::string_view kBusyTitle = "Cold kill note";
constexpr std::string_view kBusyBody = "typed just after unlock";

// The page's sign that keys typed while the notebook opened were not taken.
constexpr std::string_view kKeysRefused =
    "(() => { const s = document.querySelector('[data-status]');"
    " return s && s.textContent.startsWith('Keys typed while the notebook opened') ? s.textContent : null; })()";

void scenario_keys_after_unlock(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.key("ctrl+n");
  page.type(kBusyTitle);
  page.key("Tab");
  page.type(kBusyBody);
  const auto outcome = page.wait_for(
      "main",
      "(() => { const refused = " + std::string(kKeysRefused) +
          "; if (refused) return {refused}; const e = document.querySelector('[contenteditable=\"true\"]');"
          " const t = document.querySelector('[data-title-input]');"
          " return e && t && e.innerText.includes(" +
          nlohmann::json(std::string(kBusyBody)).dump() + ") ? {title: t.value} : null; })()",
      kPageTimeout, "the typed note, or the page's refusal of the keys");
  std::cout << "keys after unlock: " << outcome.dump() << std::endl;
  if (!outcome.contains("refused")) wait_saved(kBusyTitle, kBusyBody);
  screenshot(page, "keys-after-unlock");
  quit(page);
}

// A notebook of over a megabyte of text is listed first and its notes follow:
// a word deep in some notes' text is found in all of them once they are in,
// and a note of the last part is opened, edited and saved.
constexpr int kListedNotes = 2000;
constexpr int kListedEvery = 250;  // these notes mention the kittiwake at their end
constexpr std::string_view kListedTyping = "Ternery counted";

void scenario_listed(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.wait_for("main",
                "document.querySelector('button[data-index]') && document.querySelector('button[data-index]')"
                ".getAttribute('aria-setsize') === '" +
                    std::to_string(kListedNotes) + "'",
                kPageTimeout, "the list");
  page.click("main", "body");
  page.key("ctrl+k");
  page.type("kittiwake");
  page.wait_for("main",
                "(() => { const list = document.querySelector('[data-notes]');"
                " const row = list.querySelector('button[data-index]');"
                " return !list.hasAttribute('aria-busy') && row && row.getAttribute('aria-setsize') === '" +
                    std::to_string(kListedNotes / kListedEvery) + "'; })()",
                kPageTimeout, "every note that mentions the kittiwake");
  page.click("main", "button[data-index]", "Listed note 1750");
  page.key("e");
  page.click("main", "[contenteditable=\"true\"]", "", kPageTimeout);
  page.key("ctrl+End");
  page.type(std::string(" ") + std::string(kListedTyping));
  wait_saved("Listed note 1750", kListedTyping);
  quit(page);
}

// Started again: the draft and the typed words are both in the vault.
void scenario_seeded_again(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.click("main", "button[data-index]", "Seeded note 9998", kPageTimeout);
  page.wait_for("main", editor_holds(std::string(kSeededTyping) + "."), kPageTimeout,
                "the typed words after a restart");
  page.key("ctrl+k");
  page.type("quay");
  page.wait_for("main",
                "document.querySelector('button[data-index]') && "
                "document.querySelector('button[data-index]').innerText.includes('Draft on the quay')",
                kPageTimeout, "the launch draft as a note");
  quit(page);
}

// What the editor keeps of line breaks, joins and pastes in WebKitGTK: the
// same bodies as the page tests expect in Chromium for the same keys, from a
// note "<p>milk</p>" with the caret at its end. Steps: keys by their X names,
// text typed, or text pasted from the clipboard.
struct MarkupStep {
  enum Kind { kKeys, kType, kPaste } kind;
  std::string_view text;
};
struct MarkupCase {
  std::string_view name;
  std::vector<MarkupStep> steps;
  std::string_view body;
};
constexpr std::string_view kMarkupStart = "<p>milk</p>";
const MarkupCase kMarkupCases[] = {
    {"Enter starts a paragraph",
     {{MarkupStep::kKeys, "Return"}, {MarkupStep::kType, "eggs"}},
     "<p>milk</p><p>eggs</p>"},
    {"Shift+Enter breaks the line",
     {{MarkupStep::kKeys, "shift+Return"}, {MarkupStep::kType, "eggs"}},
     "<p>milk\neggs</p>"},
    {"Backspace at a paragraph's start joins it to the one before",
     {{MarkupStep::kKeys, "Return"}, {MarkupStep::kType, "eggs"}, {MarkupStep::kKeys, "Home BackSpace"}},
     "<p>milkeggs</p>"},
    {"Backspace after a line break joins the lines",
     {{MarkupStep::kKeys, "shift+Return"}, {MarkupStep::kType, "eggs"}, {MarkupStep::kKeys, "Home BackSpace"}},
     "<p>milkeggs</p>"},
    {"a pasted plain text keeps its lines",
     {{MarkupStep::kType, " and "}, {MarkupStep::kPaste, "eggs\nbread"}},
     "<p>milk and eggs\nbread</p>"},
    {"a pasted blank line stays",
     {{MarkupStep::kKeys, "Return"}, {MarkupStep::kPaste, "eggs\n\nbread"}},
     "<p>milk</p><p>eggs\n\nbread</p>"},
    {"a pasted text's markup characters stay text",
     {{MarkupStep::kPaste, " <b>tea</b> & \"jam\""}},
     "<p>milk &lt;b&gt;tea&lt;/b&gt; &amp; \"jam\"</p>"},
};

std::string markup_note_title(std::size_t index) {
  return "Markup case " + std::to_string(index);
}

// Each case in a note of its own: open it, edit, the steps, then the last
// save the back end received, written for the test as {title: body}.
void scenario_markup(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  nlohmann::json received = nlohmann::json::object();
  for (std::size_t i = 0; i < std::size(kMarkupCases); ++i) {
    const std::string title = markup_note_title(i);
    page.click("main", "button[data-index]", title, kPageTimeout);
    page.wait_for("main", "document.querySelector('[data-title-view]').textContent === " + nlohmann::json(title).dump(),
                  kPageTimeout, title + " open");
    page.key("e");
    page.wait_for("main", "document.activeElement && document.activeElement.isContentEditable", kPageTimeout,
                  "the keyboard in " + title);
    page.key("ctrl+End");
    for (const auto& step : kMarkupCases[i].steps) {
      if (step.kind == MarkupStep::kKeys) page.key(std::string(step.text));
      if (step.kind == MarkupStep::kType) page.type(step.text);
      if (step.kind == MarkupStep::kPaste) {
        page.copy_to_clipboard(step.text);
        page.key("ctrl+v");
      }
    }
    // On a loaded machine the page may pause between two typed letters and
    // save half a word, and xdotool may take longer than the typing pause:
    // neither a time nor the first quiet moment tells the last save, so it
    // is the one holding the body expected, or the latest after 30 s. The
    // vault's stored bodies are compared after the run as well.
    received[title] = recorded_saves().wait_for_body(title, kMarkupCases[i].body, 1000ms, kPageTimeout).body;
    page.key("Escape");
  }
  std::ofstream(env_path("QUORIN_RESULTS")) << received.dump();
  quit(page);
}

constexpr std::string_view kReloadTitle = "Written before the reload";
constexpr std::string_view kReloadText = "Moored at the north pier";
constexpr std::string_view kDoubleClickTitle = "Made by a double click";

// A double click on New note while a note is read and the status line shows
// a save: in this window the footer then wraps onto a second line, and the
// edit the first click starts takes it back to one. The second click still
// presses New note (a note of its own), so the keys that follow go into the
// new title, not to the shortcuts of a note being read.
void double_click_new_note(PageDriver& page) {
  page.wait_for("main", "document.querySelector('[data-status]').textContent !== ''", kPageTimeout,
                "the status line of the save");
  page.click("main", "[data-new]");
  quorin::testing::run_command("xdotool click 1");
  page.wait_for("main",
                "document.activeElement === document.querySelector('[data-title-input]') && "
                "document.querySelector('article').isContentEditable && "
                "document.querySelectorAll('button[data-index]').length === 6",
                kPageTimeout, "the title of the second new note taking the keys");
  type_into_field(page, "main", kDoubleClickTitle);
  page.key("Escape");
  recorded_saves().wait_for_last(kDoubleClickTitle, 0, 300ms, kPageTimeout);
}

// The program's right-click menu (a popup window of its own) once it is
// shown: its left, top, width and height on the screen.
std::array<int, 4> wait_for_right_click_menu() {
  std::array<int, 4> box{};
  quorin::testing::wait_for_condition("the right-click menu", [&] {
    std::istringstream found(quorin::testing::run_command(
        "for w in $(xdotool search --onlyvisible --class . 2>/dev/null); do"
        " xprop -id $w _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q POPUP_MENU && xwininfo -id $w; done; true"));
    int seen = 0;
    for (std::string line; std::getline(found, line);) {
      const auto value = [&](std::string_view name, int& into) {
        if (const auto at = line.find(name); at != std::string::npos) {
          into = std::atoi(line.c_str() + at + name.size());
          ++seen;
        }
      };
      value("Absolute upper-left X:", box[0]);
      value("Absolute upper-left Y:", box[1]);
      value("Width:", box[2]);
      value("Height:", box[3]);
    }
    return seen == 4;
  });
  return box;
}

// Right-clicks the words `on` in the note being read and chooses the menu's
// item `index` of `count` with the pointer.
void choose_from_note_menu(PageDriver& page, std::string_view on, int index, int count) {
  page.click_text("main", "article", on, 3);
  const auto [left, top, width, height] = wait_for_right_click_menu();
  PageDriver::move_pointer(left + width / 2, top + height * (2 * index + 1) / (2 * count));
  quorin::testing::run_command("xdotool click 1");
}

// Reading a note, a word double-clicked in it is selected; the right-click
// menu on it selects the note's whole text with Select All (not the
// window's), and its Copy puts that on the clipboard.
void read_note_through_its_menu(PageDriver& page) {
  page.click("main", "button[data-index]", std::string(kReloadTitle));
  page.wait_for("main", editor_holds(kReloadText), kPageTimeout, "the note being read");
  page.click_text("main", "article", "north", 1, 2);
  page.wait_for("main", "window.getSelection().toString().trim() === 'north'", kPageTimeout, "the word selected");
  choose_from_note_menu(page, "north", 1, 2);
  page.wait_for("main",
                "window.getSelection().toString().trim() === " + nlohmann::json(std::string(kReloadText)).dump(),
                kPageTimeout, "the note's text selected by the menu's Select All");
  choose_from_note_menu(page, "north", 0, 2);
  quorin::testing::wait_for_condition("the note's text copied by the menu's Copy", [] {
    return quorin::testing::run_command("xclip -selection clipboard -o 2>/dev/null || true").find(kReloadText) !=
           std::string::npos;
  });
}

// A new note is written (Tab leads from its title into its body), New note
// is double-clicked, the page reloads, the note is selected and copied
// through its right-click menu, and a right-click on the list then S
// re-sorts it: the reloaded page shows the notes, and the whole-notebook save
// that S sends keeps them.
void scenario_reload(PageDriver& page) {
  unlock_and_start_note(page, kReloadTitle);
  page.key("Tab");
  page.wait_for("main", "document.activeElement && document.activeElement.isContentEditable", kPageTimeout,
                "the body after Tab from the title");
  page.type(kReloadText);
  page.wait_for("main", editor_holds(kReloadText), kPageTimeout, "the typed body");
  page.key("Escape");
  // The body's own save: the latest quiet one may be the title's, saved in
  // the pause before Tab, while Escape's save of the body is still to come.
  wait_saved(kReloadTitle, kReloadText);
  double_click_new_note(page);
  // What the web engine's Reload did; the page starts again from bootstrap_editor.
  page.eval("main", "(window.__beforeReload = true, location.reload(), true)");
  page.wait_for("main",
                "!window.__beforeReload && document.querySelector('button[data-index]') && "
                "document.querySelector('[data-notes]').innerText.includes(" +
                    nlohmann::json(std::string(kReloadTitle)).dump() + ")",
                kPageTimeout, "the note in the reloaded page's list");
  read_note_through_its_menu(page);
  // A right-click offers no menu outside text, so the next key reaches the page.
  page.click("main", "button[data-index]", "Seeded note", kPageTimeout, 3);
  page.key("s");
  page.wait_for("main", "document.querySelector('[data-sort-label]').textContent === 'Newest first'", kPageTimeout,
                "the next sort order");
  screenshot(page, "16-reloaded-and-resorted");
  quit(page);
}

constexpr std::string_view kPasteLine = "Tide 04:12 high, 10:31 low; wind NW 4, swell 1.2 m\n";
constexpr std::size_t kPasteLines = 100000;  // five megabytes

// Five megabytes of plain text pasted with Ctrl+V into a note in WebKitGTK:
// the whole text reaches the editor and the back end.
void scenario_large_paste(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.click("main", "button[data-index]", "Seeded note 0", kPageTimeout);
  page.key("e");
  page.wait_for("main", "document.activeElement && document.activeElement.isContentEditable", kPageTimeout,
                "the editor");
  std::string text;
  for (std::size_t i = 0; i < kPasteLines; ++i) text += kPasteLine;
  const auto file = std::filesystem::path(env_path("QUORIN_PAPER")).parent_path() / "paste.txt";
  std::ofstream(file, std::ios::binary) << text;
  quorin::testing::run_command("xclip -selection clipboard -t 'text/plain;charset=utf-8' -i " +
                               quorin::testing::shell_quoted(file.string()) + " >/dev/null 2>&1");
  const double before = quorin::testing::wall_ms();
  page.key("ctrl+v");
  page.wait_for(
      "main",
      "document.querySelector('[contenteditable=\"true\"]').textContent.length >= " + std::to_string(text.size()),
      kPageTimeout, "the pasted text in the editor");
  const auto saved = recorded_saves().wait_for_last("Seeded note 0", before, 1000ms, kPageTimeout);
  std::cout << "figures: paste of " << text.size() << " bytes saved after " << (saved.at_ms - before) << " ms"
            << std::endl;

  // Read again, the note of megabytes stays laid out editable, and refuses
  // every change while it is read: keys, a paste, a cut, undo, bold and a
  // middle-click paste of the primary selection. An edit pass then takes
  // typing, and its save holds the body as the paste left it.
  page.key("Escape");
  page.wait_for("main", "!document.querySelector('article').hasAttribute('data-editing')", kPageTimeout,
                "the note read");
  const std::string shown = "document.querySelector('article').textContent.length";
  const auto length = page.eval("main", shown);
  // Refused, not shown again: the same nodes hold the text afterwards.
  page.eval("main", "window.__shownNode = document.querySelector('article').firstChild; true");
  quorin::testing::run_command("printf primary | xclip -selection primary -i >/dev/null 2>&1");
  page.click("main", "article", "", kPageTimeout, 2);
  page.eval("main", "document.querySelector('article').focus(); true");
  for (const char* key : {"q", "x", "7", "Return", "BackSpace", "Delete", "ctrl+v", "ctrl+b", "ctrl+z"}) page.key(key);
  page.key("ctrl+a");
  page.key("ctrl+x");
  if (page.eval("main", "document.querySelector('article').contentEditable") != "true") {
    throw DriverFailure("the note of megabytes was read with its editability switched");
  }
  if (page.eval("main", "document.querySelector('article').firstChild === window.__shownNode") != true) {
    throw DriverFailure("a change reached the note read and it was shown again");
  }
  page.key("e");
  page.wait_for("main", "document.querySelector('article').hasAttribute('data-editing')", kPageTimeout, "editing");
  if (const auto now = page.eval("main", shown); now != length) {
    throw DriverFailure("the note read took a change: " + length.dump() + " characters, then " + now.dump());
  }
  page.key("ctrl+End");
  const double typed = quorin::testing::wall_ms();
  page.type("ok");
  const auto edited = recorded_saves().wait_for_last("Seeded note 0", typed, 1000ms, kPageTimeout);
  if (edited.body.size() != saved.body.size() + 2) {
    throw DriverFailure("the edit's save holds " + std::to_string(edited.body.size()) + " bytes, not the " +
                        std::to_string(saved.body.size()) + " of the paste and the two typed");
  }
  std::ofstream(env_path("QUORIN_RESULTS")) << nlohmann::json{{"length", saved.body.size()}}.dump();
  quit(page);
}

// ---- top-level windows as the X server and the window manager see them ----

// A program window by its exact title: its X id, and nothing while it has none.
std::string x_window_id(std::string_view title) {
  std::istringstream ids(quorin::testing::run_command("xdotool search --name " +
                                                      quorin::testing::shell_quoted("^" + std::string(title) + "$") +
                                                      " 2>/dev/null || true"));
  std::string id;
  ids >> id;
  return id;
}

// What xwininfo and xprop tell of a window: whether it is mapped, the
// screen's area it covers with its frame, and the window it belongs to.
struct XWindow {
  bool viewable = false;
  int left = 0, top = 0, right = 0, bottom = 0;  // with the frame
  unsigned long transient_for = 0;
};

int field_after(const std::string& text, std::string_view label) {
  const auto at = text.find(label);
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + label.size());
}

XWindow x_window(const std::string& id) {
  using quorin::testing::run_command;
  XWindow window;
  const std::string info = run_command("xwininfo -id " + id + " 2>/dev/null || true");
  window.viewable = info.find("Map State: IsViewable") != std::string::npos;
  const int x = field_after(info, "Absolute upper-left X:");
  const int y = field_after(info, "Absolute upper-left Y:");
  const int width = field_after(info, "Width:");
  const int height = field_after(info, "Height:");
  // _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom
  const std::string extents = run_command("xprop -id " + id + " _NET_FRAME_EXTENTS 2>/dev/null || true");
  int frame[4] = {0, 0, 0, 0};
  if (const auto eq = extents.find(" = "); eq != std::string::npos) {
    std::istringstream numbers(std::regex_replace(extents.substr(eq + 3), std::regex(","), " "));
    for (int& side : frame) numbers >> side;
  }
  window.left = x - frame[0];
  window.right = x + width + frame[1];
  window.top = y - frame[2];
  window.bottom = y + height + frame[3];
  const std::string transient = run_command("xprop -id " + id + " WM_TRANSIENT_FOR 2>/dev/null || true");
  if (const auto hash = transient.find("# "); hash != std::string::npos) {
    window.transient_for = std::stoul(transient.substr(hash + 2), nullptr, 16);
  }
  return window;
}

// The program's windows from the bottom of the stack to its top, as the
// window manager keeps them.
std::vector<unsigned long> stacking_order() {
  const std::string list = quorin::testing::run_command("xprop -root _NET_CLIENT_LIST_STACKING");
  std::vector<unsigned long> ids;
  static const std::regex hex("0x[0-9a-fA-F]+");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), hex); it != std::sregex_iterator(); ++it) {
    ids.push_back(std::stoul(it->str(), nullptr, 16));
  }
  return ids;
}

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 900;
constexpr std::string_view kPhraseWindowTitle = "Save Your Recovery Phrase";

// First run, with a window manager: the recovery phrase's window opens whole
// on the screen, with its words already drawn, belongs to the main window and
// stays above it when the main window is activated; a copy's "clears in 60s"
// counts down. Then an Enter pressed again once the PIN dialog has opened
// submits nothing there.
void scenario_recovery_window(PageDriver& page) {
  leave_launch_draft(page);
  page.click("main", "dialog[data-app-dialog] button", "Create Vault", kPageTimeout);
  const auto clicked = std::chrono::steady_clock::now();
  // The first moment the window is on the screen, its page already holds the words.
  std::string id;
  quorin::testing::wait_for_condition(
      "the recovery phrase window on the screen",
      [&] {
        if (id.empty()) id = x_window_id(kPhraseWindowTitle);
        return !id.empty() && x_window(id).viewable;
      },
      kPageTimeout, 20ms);
  const auto mapped = std::chrono::steady_clock::now();
  const nlohmann::json words_when_shown = page.eval("sensitive", std::string(kShownWords));
  const auto words = wait_for_twelve_words(page);
  const auto shown = std::chrono::steady_clock::now();
  std::cout << "figures: Create Vault to the window on screen "
            << std::chrono::duration_cast<std::chrono::milliseconds>(mapped - clicked).count() << " ms, to the words "
            << std::chrono::duration_cast<std::chrono::milliseconds>(shown - clicked).count() << " ms" << std::endl;
  if (words_when_shown.is_null()) throw DriverFailure("the recovery phrase window was on the screen without its words");
  screenshot(page, "20-recovery-window-on-screen", "sensitive");

  const XWindow window = x_window(id);
  const std::string main_id = x_window_id("QuorinNote");
  std::ostringstream where;
  where << "frame " << window.left << "," << window.top << " to " << window.right << "," << window.bottom;
  if (window.left < 0 || window.top < 0 || window.right > kScreenWidth || window.bottom > kScreenHeight)
    throw DriverFailure("the recovery phrase window is not wholly on the screen: " + where.str());
  if (main_id.empty() || window.transient_for != std::stoul(main_id))
    throw DriverFailure("the recovery phrase window does not belong to the main window (" +
                        std::to_string(window.transient_for) + " vs " + main_id + ")");
  // Activating the main window (a click on it, say) leaves the phrase above it.
  quorin::testing::run_command("xdotool windowactivate --sync " + main_id + " >/dev/null 2>&1 || true");
  page.wait_for("main", "document.hasFocus()", kPageTimeout, "the main window activated");
  const auto order = stacking_order();
  const auto main_at = std::find(order.begin(), order.end(), std::stoul(main_id));
  const auto phrase_at = std::find(order.begin(), order.end(), std::stoul(id));
  if (main_at == order.end() || phrase_at == order.end() || phrase_at < main_at)
    throw DriverFailure("the main window went above the recovery phrase window");
  screenshot(page, "21-recovery-window-above-main", "sensitive");
  quorin::testing::run_command("xdotool windowactivate --sync " + id + " >/dev/null 2>&1 || true");
  page.wait_for("sensitive", "document.hasFocus()", kPageTimeout, "the recovery phrase window activated");

  // A copy: the clipboard holds the phrase, and the status line counts down.
  // Its first text, "… in 60s.", stays a second: it is recorded as it comes.
  page.eval(
      "sensitive",
      "(() => { const s = document.getElementById('sensitive-status'); window.__firstStatus = null;"
      " new MutationObserver(() => { if (window.__firstStatus === null && s.textContent !== '')"
      " window.__firstStatus = s.textContent; }).observe(s, {childList: true, subtree: true, characterData: true});"
      " return true; })()");
  page.click("sensitive", "button", "Copy");
  const std::string status = "document.getElementById('sensitive-status').textContent";
  const auto message = page.wait_for("sensitive", "window.__firstStatus", kPageTimeout, "the copy's message");
  if (message.get<std::string>().find("in 60s") == std::string::npos)
    throw DriverFailure("the copy's message is " + message.dump());
  std::string phrase;
  for (const auto& word : words) phrase += (phrase.empty() ? "" : " ") + word.get<std::string>();
  const std::string copied = quorin::testing::run_command("xclip -selection clipboard -o 2>/dev/null || true");
  if (copied != phrase) throw DriverFailure("the clipboard does not hold the phrase");
  page.wait_for("sensitive",
                "(() => { const m = /in (\\d+)s/.exec(" + status + "); return m && Number(m[1]) <= 58; })()",
                kPageTimeout, "the clipboard's countdown to move");
  screenshot(page, "22-recovery-window-countdown", "sensitive");

  answer_spot_check(page, words);
  wait_dialog(page, "Protect Your Vault with a PIN");
  // Enter once more, as a user does whose first Enter seemed to do nothing.
  // Its key-up is the sign that the page has handled all of it.
  page.wait_for("main", "document.activeElement && document.activeElement.id === 'setup-main-pin'", kPageTimeout,
                "the PIN field focused");
  page.eval("main",
            "(window.__enterUp = false, document.addEventListener('keyup', (e) => { if (e.key === 'Enter')"
            " window.__enterUp = true; }, {capture: true, once: true}), true)");
  page.key("Return");
  page.wait_for("main", "window.__enterUp", kPageTimeout, "the second Enter handled");
  const auto error = page.eval("main",
                               "(() => { const e = document.getElementById('setup-main-pin-error');"
                               " return e && !e.hidden ? e.textContent : ''; })()");
  if (error != "") throw DriverFailure("the second Enter reached the PIN dialog: " + error.get<std::string>());
  screenshot(page, "23-pin-dialog-after-second-enter");
  // The set-up goes on as usual; the program quits from the library.
  page.click("main", "#setup-main-pin");
  type_into_field(page, "main", kMainPin);
  page.click("main", "#setup-main-pin-confirm");
  type_into_field(page, "main", kMainPin);
  page.key("Return");
  wait_dialog(page, "Decoy");
  page.click("main", "dialog[data-app-dialog] button", "Skip for Now");
  page.wait_for("main", "document.body.innerText.includes('Sorted by')", kPageTimeout, "the library");
  quit(page);
}

constexpr std::string_view kLockTitle = "Seeded note 0";

// The status line of one session is gone after a lock: unlocked, a typed
// character is saved ("Saved locally"), Ctrl+L locks; neither the locked
// screen nor the vault unlocked next shows that line.
void scenario_lock_status(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.click("main", "button[data-index]", std::string(kLockTitle), kPageTimeout);
  page.key("e");
  page.wait_for("main", "document.activeElement && document.activeElement.isContentEditable", kPageTimeout,
                "the editor");
  page.key("ctrl+End");
  page.type("Lock test");
  const std::string status = "document.querySelector('[data-status]').textContent";
  page.wait_for("main", status + " === 'Saved locally'", kPageTimeout, "the typing saved");
  const auto before_lock = recorded_saves().editor_ready_calls();
  page.key("Escape");
  page.key("ctrl+l");
  // The locked page starts again and asks for its state (editor_ready); any
  // status line the back end gives it travels in the same turn of the main
  // loop, ahead of the script below.
  recorded_saves().wait_for_editor_ready(before_lock + 1, kPageTimeout);
  page.wait_for("main", "document.querySelector('[data-done]') !== null", kPageTimeout, "the locked screen");
  // Answered only after editor_ready's own events were queued.
  const auto locked = page.read("main", status, "the locked screen's status line");
  screenshot(page, "24-locked-screen");
  if (locked != "") throw DriverFailure("the locked screen shows " + locked.dump());
  const auto before_unlock = recorded_saves().editor_ready_calls();
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.wait_for("main", "document.body.innerText.includes('Sorted by')", kPageTimeout, "the library again");
  recorded_saves().wait_for_editor_ready(before_unlock + 1, kPageTimeout);
  const auto unlocked = page.read("main", status, "the unlocked library's status line");
  if (unlocked == "Saved locally") throw DriverFailure("the next session shows the last one's \"Saved locally\"");
  quit(page);
}

// ---- the editor's formatting, history and deletion in WebKitGTK ----

constexpr std::string_view kFormatTitle = "Format target";
constexpr std::string_view kDoomedTitle = "Doomed note";
constexpr std::string_view kKeeperTitle = "Keeper";

// The case of tests/data/editor-bodies.json that this program types.
nlohmann::json real_program_case() {
  std::ifstream in(std::filesystem::path(QUORIN_TEST_DATA_DIR) / "editor-bodies.json", std::ios::binary);
  const nlohmann::json fixture = nlohmann::json::parse(in, nullptr, false);
  if (!fixture.is_object()) return {};
  for (const auto& c : fixture["cases"]) {
    if (c.value("realProgram", false)) return c;
  }
  return {};
}

// A key combination in the table's names ("Control+Shift+L") as xdotool's.
std::string xdotool_keys(const std::string& keys) {
  static const std::map<std::string, std::string, std::less<>> kNames = {
      {"Control", "ctrl"},        {"Shift", "shift"},   {"Alt", "alt"}, {"Enter", "Return"}, {"Space", "space"},
      {"Backspace", "BackSpace"}, {"Escape", "Escape"}, {"Tab", "Tab"}, {"Home", "Home"},    {"End", "End"}};
  std::string out;
  std::size_t start = 0;
  while (start <= keys.size()) {
    const std::size_t plus = keys.find('+', start);
    std::string part = keys.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    const auto named = kNames.find(part);
    if (named != kNames.end()) {
      part = named->second;
    } else if (part.size() == 1) {
      part = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(part[0]))));
    }
    out += (out.empty() ? "" : "+") + part;
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return out;
}

void open_note(PageDriver& page, std::string_view title, std::chrono::seconds limit = kPageTimeout) {
  page.click("main", "button[data-index]", std::string(title), limit);
  page.wait_for(
      "main",
      "document.querySelector('[data-title-view]').textContent === " + nlohmann::json(std::string(title)).dump(), limit,
      std::string(title) + " open");
}

// Restores the version `steps` entries below "Current version", once the
// script `previewed` holds, and waits until the pane has closed.
void restore_version(PageDriver& page, int steps, const std::string& previewed) {
  page.key("h");
  page.wait_for("main", "!document.querySelector('[data-history-pane]').hidden", kPageTimeout, "the history pane");
  for (int i = 0; i < steps; ++i) page.key("Down");
  page.wait_for("main", previewed, kPageTimeout, "the version previewed");
  page.key("ctrl+Return");
  page.wait_for("main", "document.querySelector('[data-history-pane]').hidden", kPageTimeout, "the pane closed");
}

// Bold, a list, a ticked checklist, a code block, a link and a tag typed
// with real keys and clicks; a version restored and restored back; a note
// deleted; the page's save written for the test.
void scenario_editor(PageDriver& page) {
  const nlohmann::json c = real_program_case();
  if (!c.is_object()) throw DriverFailure("tests/data/editor-bodies.json has no realProgram case");
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  open_note(page, kFormatTitle);
  page.key("e");
  page.wait_for("main", "document.activeElement && document.activeElement.isContentEditable", kPageTimeout,
                "the keyboard in the body");
  // Keys pass through the X server's queue and WebKit's input method, and a
  // click sent after them may overtake them: each click waits until the page
  // has seen every key sent before it come up again.
  page.eval("main",
            "(window.__keysUp = 0, document.addEventListener('keyup', (e) => {"
            " if (!['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) window.__keysUp += 1; }, true), true)");
  std::size_t keys_sent = 0;
  for (const auto& step : c["steps"]) {
    if (step.contains("type")) {
      const std::string text = step["type"].get<std::string>();
      page.type(text);
      // One key per character (the steps type ASCII).
      keys_sent += text.size();
    }
    if (step.contains("press")) {
      page.key(xdotool_keys(step["press"].get<std::string>()));
      ++keys_sent;
    }
    if (step.contains("click")) {
      page.wait_for("main", "window.__keysUp >= " + std::to_string(keys_sent),
                    "the " + std::to_string(keys_sent) + " keys before a click handled");
      page.click("main", step["click"].get<std::string>());
    }
  }
  page.wait_for("main", editor_holds("#trip"), kPageTimeout, "the typed tag");
  screenshot(page, "20-format-bar");
  // A page that lags behind the keys saves at each pause it takes, so
  // neither the time of the last key nor a quiet moment tells the last save:
  // it is the one holding the whole body, or the latest after 30 s.
  const std::string expected = c["body"].get<std::string>();
  const std::string sent = recorded_saves().wait_for_body(kFormatTitle, expected, 1000ms, kPageTimeout).body;
  page.key("Escape");
  page.wait_for("main", "document.querySelector('[data-note-tags]').innerText.includes('#trip')", kPageTimeout,
                "the tag strip");

  // The blank body the edit started from is a version: restore it, then the
  // formatted body, which is then the newest version.
  page.key("h");
  page.wait_for("main", "document.querySelectorAll('[data-versions] button').length === 2", kPageTimeout,
                "two entries");
  page.key("Down");
  page.wait_for("main", "document.querySelector('article').innerHTML === '<p><br></p>'", kPageTimeout,
                "the earlier version");
  screenshot(page, "21-history");
  page.key("h");
  page.wait_for("main", "document.querySelector('[data-history-pane]').hidden", kPageTimeout, "the pane closed");
  restore_version(page, 1, "document.querySelector('article').innerHTML === '<p><br></p>'");
  restore_version(page, 1, "document.querySelectorAll('article input.checklist-box').length === 1");
  page.wait_for("main", "document.querySelectorAll('article input.checklist-box').length === 1", kPageTimeout,
                "the restored checklist");

  open_note(page, kDoomedTitle);
  page.key("ctrl+BackSpace");
  page.wait_for("main", "document.querySelector('[data-delete-confirmation]').open", kPageTimeout,
                "the delete confirmation");
  screenshot(page, "22-delete-confirmation");
  page.key("Tab");
  page.key("Return");
  page.wait_for("main",
                "!document.querySelector('[data-notes]').innerText.includes(" +
                    nlohmann::json(std::string(kDoomedTitle)).dump() + ")",
                kPageTimeout, "the note gone from the list");
  screenshot(page, "23-tag-panel");
  std::ofstream(env_path("QUORIN_RESULTS")) << nlohmann::json{{"sent", sent}, {"expected", expected}}.dump();
  quit(page);
}

// Started again: the deleted note stays deleted, the formatted note shows.
void scenario_editor_again(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  open_note(page, kKeeperTitle);
  const bool doomed = page.read("main",
                                "document.querySelector('[data-notes]').innerText.includes(" +
                                    nlohmann::json(std::string(kDoomedTitle)).dump() + ")",
                                "the list")
                          .get<bool>();
  if (doomed) throw DriverFailure("the deleted note is back in the list");
  open_note(page, kFormatTitle);
  page.wait_for("main", "document.querySelectorAll('article input.checklist-box').length === 1", kPageTimeout,
                "the formatted note's checklist");
  quit(page);
}

// Undo and redo in every block type of tests/data/editor-undo.json, by the
// Edit menu's keys (WebKit's own undo and redo): each case in a new note, the
// editor's markup after every key typed and after every undo and redo, and
// the body the page then saved, written for the test as {name: {seen, shown,
// sent}}.
std::string undo_note_title(std::size_t index) {
  return "Undo case " + std::to_string(index);
}

// Counts what reached the page: a key's release (not a modifier's) or a click.
constexpr std::string_view kCountInput =
    "window.__inputs = 0; for (const type of ['keyup', 'click']) document.addEventListener(type, (e) => {"
    " if (!/^(Shift|Control|Alt|Meta)/.test(e.code || '')) window.__inputs += 1; }, true); true";

// Plays one step of the fixture and waits until the page has had its key or
// click: the Edit menu's command reaches the page before the key's release.
void play_step(PageDriver& page, const nlohmann::json& step) {
  const int before = page.eval("main", "window.__inputs").get<int>();
  if (step.contains("type")) page.type(step["type"].get<std::string>());
  if (step.contains("press")) page.key(xdotool_keys(step["press"].get<std::string>()));
  if (step.contains("click")) page.click("main", step["click"].get<std::string>());
  page.wait_for("main", "window.__inputs > " + std::to_string(before), kPageTimeout, "the page to have " + step.dump());
}

void scenario_undo(PageDriver& page) {
  std::ifstream in(std::filesystem::path(QUORIN_TEST_DATA_DIR) / "editor-undo.json", std::ios::binary);
  const nlohmann::json fixture = nlohmann::json::parse(in, nullptr, false);
  if (!fixture.is_object()) throw DriverFailure("tests/data/editor-undo.json does not read");
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.wait_for("main", "document.body.innerText.includes('Sorted by')", kPageTimeout, "the library");
  page.eval("main", std::string(kCountInput));
  const std::string markup = "document.querySelector('article').innerHTML";
  nlohmann::json results = nlohmann::json::object();
  for (std::size_t i = 0; i < fixture["cases"].size(); ++i) {
    const auto& c = fixture["cases"][i];
    const std::string title = undo_note_title(i);
    page.click("main", "body");
    page.key("ctrl+n");
    page.wait_for("main", "document.activeElement && document.activeElement.tagName === 'INPUT'", kPageTimeout,
                  "the new note's title field");
    type_into_field(page, "main", title);
    page.key("Return");
    page.wait_for("main", "document.activeElement && document.activeElement.isContentEditable", 30s,
                  "the keyboard in " + title);
    nlohmann::json seen = nlohmann::json::array({page.eval("main", markup)});
    for (const auto& step : c["make"]) {
      play_step(page, step);
      seen.push_back(page.eval("main", markup));
    }
    for (const auto& step : fixture["typed"]) {
      if (!step.contains("type")) {
        play_step(page, step);
        seen.push_back(page.eval("main", markup));
        continue;
      }
      for (const char letter : step["type"].get<std::string>()) {
        play_step(page, nlohmann::json{{"type", std::string(1, letter)}});
        seen.push_back(page.eval("main", markup));
      }
    }
    nlohmann::json shown = nlohmann::json::array();
    for (const auto& step : fixture["undoRedo"]) {
      play_step(page, step);
      shown.push_back(page.eval("main", markup));
    }
    const std::string sent = recorded_saves().wait_for_body(title, c["body"].get<std::string>(), 1000ms, 30s).body;
    page.key("Escape");
    results[c["name"].get<std::string>()] = {{"seen", seen}, {"shown", shown}, {"sent", sent}};
  }
  std::ofstream(env_path("QUORIN_RESULTS")) << results.dump();
  quit(page);
}

// An Evernote export of notes with images, imported through File → "Import
// Evernote Export…" and GTK's file chooser: the status line shows the import's
// progress and then its count, and the list holds the notes. Imported again,
// it adds nothing, and the page, which already holds every note, is not
// loaded again. The figures printed are the times from the chooser's Return
// to the count and to the list. QUORIN_EVERNOTE_NOTES sets how many notes
// the export holds, for measuring larger imports by hand.
int evernote_notes() {
  const char* count = std::getenv("QUORIN_EVERNOTE_NOTES");
  return count != nullptr && std::atoi(count) >= 200 ? std::atoi(count) : 200;
}

std::vector<std::string> visible_windows() {
  std::istringstream ids(quorin::testing::run_command("xdotool search --onlyvisible --pid " +
                                                      std::to_string(::getpid()) + " 2>/dev/null || true"));
  std::vector<std::string> all;
  for (std::string id; ids >> id;) all.push_back(id);
  return all;
}

// Waits for a visible window of this process that was not among `before`
// (one the page's last action opened) and gives it the keyboard.
std::string focus_new_window(const std::vector<std::string>& before, std::string_view what) {
  const std::string opened =
      quorin::testing::wait_for_condition("the " + std::string(what), [&]() -> std::optional<std::string> {
        for (const auto& id : visible_windows()) {
          if (std::find(before.begin(), before.end(), id) == before.end()) return id;
        }
        return std::nullopt;
      });
  quorin::testing::run_command("xdotool windowfocus --sync " + opened + " >/dev/null 2>&1 || true");
  return opened;
}

// Waits for the file chooser that the page's last action opened, and picks
// `path` in it: the whole location or name field is typed over, since on a
// loaded machine the first keys may arrive before the field has the focus.
// `shot` names a screenshot of the open chooser, when one is wanted.
void choose_file(PageDriver& page, const std::vector<std::string>& before, const std::filesystem::path& path,
                 bool saving, std::string_view shot = {}) {
  focus_new_window(before, "file chooser");
  if (!shot.empty()) screenshot(page, shot, "");
  if (!saving) {
    page.key("ctrl+l");
    page.type(path.string());
  }
  page.key("ctrl+a");
  page.type(path.string());
  page.key("Return");
}

// The milliseconds since `start`.
long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Opens File → "Import Evernote Export…" and picks the test's export.
void choose_evernote_export(PageDriver& page, std::string_view shot = {}) {
  const auto before = visible_windows();
  page.click("main", "body");
  page.key("alt+f");
  page.key("Return");  // the menu opens on its first item, "Import Evernote Export…"
  choose_file(page, before, env_path("QUORIN_EVERNOTE_EXPORT"), false, shot);
}

// A note of the export made to lock its importer out: a 1 MiB image and
// kHostileReferences tiny ones whose file name is the large one's history
// reference (computable from the export). Edited and reopened after a
// restart, it shows whole and the vault reads at its own size.
constexpr std::string_view kHostileNote = "Hostile note";
constexpr int kHostileReferences = 1000;
constexpr std::string_view kHostileEdit = "Edited after the import";

void scenario_evernote_import(PageDriver& page) {
  const int notes = evernote_notes();
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.wait_for("main", "document.body.innerText.includes('Sorted by')", kPageTimeout, "the library");
  choose_evernote_export(page, "25-evernote-file-chooser");
  const auto chosen = std::chrono::steady_clock::now();
  const std::string status = "document.querySelector('[data-status]').textContent";
  // The status line as the wait found it: the page may build its status
  // line anew once the imported notes arrive.
  const auto shown =
      page.wait_for("main", "(() => { const s = " + status + "; return s.startsWith('Imported') ? s : null; })()",
                    kPageTimeout, "the import's count");
  const auto status_ms = ms_since(chosen);
  std::cout << "status: " << shown.get<std::string>() << std::endl;
  const std::string all_listed =
      "Array.from(document.querySelectorAll('button[data-index]')).some("
      "r => r.getAttribute('aria-setsize') === '" +
      std::to_string(notes + 2) + "')";
  page.wait_for("main", all_listed, kPageTimeout, "the imported notes in the list");
  std::cout << "figures: import of " << notes << " notes: count after " << status_ms << " ms, list after "
            << ms_since(chosen) << " ms" << std::endl;
  page.click("main", "button[data-index]", "Evernote note", kPageTimeout);
  page.wait_for("main", "document.querySelector('[contenteditable] img') !== null", kPageTimeout, "the imported image");
  screenshot(page, "26-evernote-imported");

  // The same export again: nothing to add, and the page keeps what it shows.
  page.eval("main", "window.__beforeReimport = true");
  choose_evernote_export(page);
  const auto again = std::chrono::steady_clock::now();
  page.wait_for("main", status + " === 'Imported 0 notes'", kPageTimeout, "the second import's count");
  std::cout << "figures: import of the same " << notes << " notes again: count after " << ms_since(again) << " ms"
            << std::endl;
  if (!page.eval("main", "window.__beforeReimport === true").get<bool>()) {
    throw DriverFailure("an import that added nothing loaded the page again");
  }
  page.wait_for("main", all_listed, kPageTimeout, "the same list");

  // The hostile note edited: its imported body becomes a version.
  open_note(page, kHostileNote);
  page.key("e");
  page.wait_for("main", "document.activeElement && document.activeElement.isContentEditable", kPageTimeout,
                "the editor");
  page.key("ctrl+End");
  page.type(std::string(kHostileEdit));
  wait_saved(kHostileNote, kHostileEdit);
  page.key("Escape");
  quit(page);
}

const std::string kVideoPlayer = "document.querySelector('[data-video-note] video[data-media]')";

// Waits until the focused player of the open video note names `where` its
// video is kept on the status line. A message that arrives while the state
// is fetched wins over it, so each look that does not find it focuses the
// player afresh.
void wait_video_kept(PageDriver& page, std::string_view where, std::string_view what) {
  page.wait_for("main",
                "(() => { if (document.querySelector('[data-status]').textContent.startsWith(" +
                    nlohmann::json(std::string(where)).dump() + ")) return true; const v = " + kVideoPlayer +
                    "; v.blur(); v.focus(); return false; })()",
                kPageTimeout, std::string(what));
}

// A video note in the real web view: "New video" (Ctrl+Shift+N) and GTK's
// file chooser import an MP4 made by the recorder from test sources; the
// note's player loads it through the media URL (the loopback proxy with the
// main window's token) and learns its length from the fragment index at the
// file's end (a range request); the recorder dialog opens and reports the
// missing camera.
void scenario_video(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.wait_for("main", "document.body.innerText.includes('Sorted by')", kPageTimeout, "the library");
  const auto before = visible_windows();
  page.click("main", "body");
  page.key("ctrl+shift+n");
  choose_file(page, before, env_path("QUORIN_VIDEO"), false);
  page.wait_for("main", "document.querySelector('[data-video-note] video[data-media]') !== null", kPageTimeout,
                "the video player");
  // Loaded through the media URL: metadata and the first frame.
  page.wait_for("main", "document.querySelector('[data-video-note] video[data-media]').readyState >= 2", kPageTimeout,
                "the video's first frame");
  // The whole length is known only from the fragment index at the end of
  // the file, which the player reads with a range request, or from the last
  // fragment once it has been played to. The player holds at its metadata
  // (it keeps no copy of the video), and on a busy machine WebKit's player
  // may stop reading there before it has asked for the index, reporting the
  // length of the fragments parsed so far. The owner presses Play, muted
  // here, which reads on to the end.
  page.eval("main", "(document.querySelector('[data-video-note] video[data-media]').muted = true, true)");
  page.click("main", "[data-video-play]");
  page.wait_for_match("main",
                      "(() => { const v = document.querySelector('[data-video-note] video[data-media]');"
                      " return {duration: v.duration, readyState: v.readyState, networkState: v.networkState,"
                      " buffered: v.buffered.length ? v.buffered.end(v.buffered.length - 1) : 0}; })()",
                      "the video's whole length", [](const nlohmann::json& v) {
                        return v["duration"].is_number() && v["duration"].get<double>() >= 2.5;
                      });
  page.eval("main", "(document.querySelector('[data-video-note] video[data-media]').pause(), true)");
  const auto shown = page.read("main",
                               "(() => { const v = document.querySelector('[data-video-note] video[data-media]');"
                               " return [v.duration, v.currentTime, v.videoWidth, v.error === null]; })()",
                               "the video player");
  std::cout << "player: " << shown.dump() << std::endl;
  wait_video_kept(page, "Video stored encrypted on this device.", "the video's availability");
  screenshot(page, "30-video-player");
  page.key("ctrl+shift+r");
  page.wait_for("main", "document.querySelector('dialog[data-record]').open", kPageTimeout, "the recorder");
  const auto recorder = page.wait_for("main",
                                      "(() => { const s = document.querySelector('[data-record-status]').textContent;"
                                      " return s !== 'Starting camera…' ? s : null; })()",
                                      kPageTimeout, "the camera's answer");
  std::cout << "recorder: " << recorder.dump() << std::endl;
  screenshot(page, "31-video-recorder");
  page.key("Escape");
  quit(page);
}

// The open video note's player, once it holds the video `id`.
std::string player_of(const std::string& id) {
  return "document.querySelector('[data-video-note] video[data-media=" + nlohmann::json(id).dump() + "]')";
}

// The media id of the newest video note's player, once one other than `before` is open.
std::string wait_new_player(PageDriver& page, const std::string& before, std::string_view what) {
  return page
      .wait_for("main",
                "(() => { const v = " + kVideoPlayer +
                    "; const id = v && v.getAttribute('data-media');"
                    " return id && id !== " +
                    nlohmann::json(before).dump() + " ? id : null; })()",
                kPageTimeout, std::string(what))
      .get<std::string>();
}

// The player's state, with the status line and the header's caption (which
// gains the duration once the poster capture has finished), for a failure's
// message.
std::string player_state(PageDriver& page, const std::string& player) {
  return page
      .eval(
          "main",
          "(() => { const v = " + player +
              "; return JSON.stringify({readyState: v.readyState, networkState: v.networkState, seeking: v.seeking,"
              " events: window.__videoEvents,"
              " currentTime: v.currentTime, duration: v.duration, paused: v.paused, ended: v.ended,"
              " seekable: Array.from({length: v.seekable.length}, (_, i) => [v.seekable.start(i), v.seekable.end(i)]),"
              " error: v.error && [v.error.code, v.error.message],"
              " caption: (document.querySelector('[data-video-note] small') || {}).textContent,"
              " status: document.querySelector('[data-status]').textContent}); })()")
      .get<std::string>();
}

// Waits for `condition` on the player; a player error ends the wait at once.
void wait_player(PageDriver& page, const std::string& player, const std::string& condition, std::string_view what) {
  nlohmann::json reached;
  try {
    reached = page.wait_for(
        "main",
        "(() => { const v = " + player + "; return v.error ? 'error' : (" + condition + ") ? 'yes' : null; })()",
        kPageTimeout, std::string(what));
  } catch (const DriverFailure& failure) {
    throw DriverFailure(std::string(failure.what()) + ": " + player_state(page, player));
  }
  if (reached != "yes") throw DriverFailure(std::string(what) + ": the player failed: " + player_state(page, player));
}

// Each clip of QUORIN_VIDEOS ("name=path;...") imported with "New video",
// played muted from its start, sought forward while it plays and played to
// its end, sought back from there with the player's key, played again and
// sought back while paused, then saved with Ctrl+S to QUORIN_FILES/<name>.
void scenario_video_layouts(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.wait_for("main", "document.body.innerText.includes('Sorted by')", kPageTimeout, "the library");
  std::istringstream list(std::string(env_path("QUORIN_VIDEOS")));
  std::string previous;
  for (std::string item; std::getline(list, item, ';');) {
    const std::string name = item.substr(0, item.find('='));
    const std::filesystem::path path = item.substr(item.find('=') + 1);
    auto before = visible_windows();
    page.click("main", "body");
    page.key("ctrl+shift+n");
    choose_file(page, before, path, false);
    const std::string id = wait_new_player(page, previous, name + "'s player");
    previous = id;
    const std::string player = player_of(id);
    // The player's events, for a failure's message.
    page.eval(
        "main",
        "(() => { const v = " + player +
            "; window.__videoEvents = []; const t0 = performance.now(); for (const n of ['play', 'playing', 'pause',"
            " 'seeking', 'seeked', 'waiting', 'stalled', 'ended', 'error', 'emptied', 'loadedmetadata',"
            " 'loadeddata', 'progress', 'suspend', 'canplaythrough']) v.addEventListener(n, () =>"
            " window.__videoEvents.push(n + '@' + v.currentTime.toFixed(2) + ' ' +"
            " ((performance.now() - t0) / 1000).toFixed(1) + 's n' + v.networkState + ' b' +"
            " (v.buffered.length ? v.buffered.end(v.buffered.length - 1).toFixed(1) : '-'))); return true; })()");
    wait_player(page, player, "v.readyState >= 2", name + "'s first frame");
    // The poster capture streams the video once more, in a player of its own.
    wait_player(page, player, "(v.getAttribute('poster') || '').startsWith('data:image/jpeg')", name + "'s poster");
    page.eval("main", "(() => { const v = " + player + "; v.muted = true; v.play(); return true; })()");
    wait_player(page, player, "v.currentTime > 1", name + " playing");
    // Forward past the middle while it plays, then on to the end.
    page.eval("main", "(() => { const v = " + player + "; v.currentTime = v.duration * 0.6; return true; })()");
    wait_player(page, player, "!v.seeking && v.currentTime >= v.duration * 0.6", name + " sought forward");
    wait_player(page, player, "v.ended", name + " played to its end");
    const auto ended = page.eval("main", "(() => { const v = " + player + "; return [v.duration, v.currentTime]; })()");
    std::cout << "played " << name << ": " << ended.dump() << std::endl;
    // Back five seconds from the end with the player's key, then played again
    // from its start and back into its first half while paused.
    page.eval("main", "(" + player + ".focus(), true)");
    page.key("Left");
    wait_player(page, player, "!v.seeking && v.readyState >= 2 && Math.abs(v.currentTime - (v.duration - 5)) < 0.5",
                name + " sought back from its end");
    page.eval("main", "(() => { const v = " + player + "; v.currentTime = 0; v.play(); return true; })()");
    wait_player(page, player, "!v.seeking && v.currentTime > 0.5 && v.currentTime < 4", name + " playing again");
    page.eval("main",
              "(() => { const v = " + player + "; v.pause(); v.currentTime = v.duration * 0.3; return true; })()");
    wait_player(page, player, "!v.seeking && v.readyState >= 2 && Math.abs(v.currentTime - v.duration * 0.3) < 0.5",
                name + " sought back while paused");
    // Its events show in the log whether a stuck seek had to be reloaded.
    std::cout << "player of " << name << ": " << player_state(page, player) << std::endl;
    screenshot(page, "video-layouts-" + name);
    before = visible_windows();
    page.eval("main", "(" + player + ".focus(), true)");
    page.key("ctrl+s");
    const auto saved = env_path("QUORIN_FILES") / name;
    choose_file(page, before, saved, true);
    page.wait_for("main", "document.querySelector('dialog[open]') === null", kPageTimeout, "the page after the save");
    const auto deadline = std::chrono::steady_clock::now() + kPageTimeout;
    std::error_code error;
    while (std::filesystem::file_size(saved, error) != std::filesystem::file_size(path)) {
      if (std::chrono::steady_clock::now() > deadline) throw DriverFailure(name + " was not saved whole");
      std::this_thread::sleep_for(50ms);
    }
  }
  quit(page);
}

// Puts `paths` on the clipboard as a file manager's copy does ("text/uri-list"
// only), or an empty text when there are none, and waits until the X
// server's clipboard offers it.
void copy_files(const std::vector<std::filesystem::path>& paths) {
  using quorin::testing::run_command;
  using quorin::testing::shell_quoted;
  std::string list;
  for (const auto& path : paths) list += "file://" + path.string() + "\r\n";
  const std::string target = paths.empty() ? "UTF8_STRING" : "text/uri-list";
  run_command("printf %s " + shell_quoted(list) + " | xclip -selection clipboard -t " + target + " -i >/dev/null 2>&1");
  // xclip hands the clipboard over in the background: wait until it offers
  // exactly the one target, with the list.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (run_command("xclip -selection clipboard -t TARGETS -o 2>/dev/null || true").find(target) ==
             std::string::npos ||
         run_command("xclip -selection clipboard -t " + target + " -o 2>/dev/null || true") != list) {
    if (std::chrono::steady_clock::now() >= deadline) throw DriverFailure("the clipboard never held the files");
    std::this_thread::sleep_for(50ms);
  }
}

// What the page's last paste event carried: its types and file names.
constexpr std::string_view kWatchPaste =
    "(window.__paste = null, document.addEventListener('paste', (e) => { window.__paste = {types:"
    " Array.from(e.clipboardData.types), files: Array.from(e.clipboardData.files).map(f => f.name)}; },"
    " {capture: true, once: true}), true)";

const std::string kStatusText = "document.querySelector('[data-status]').textContent";

// Records every text the status line shows from now on in window.__statuses:
// a later text may replace one before a busy machine's next look at the page.
constexpr std::string_view kRecordStatuses =
    "(window.__statuses = [], new MutationObserver(() => window.__statuses.push("
    "document.querySelector('[data-status]').textContent)).observe(document.querySelector('[data-status]'),"
    " {childList: true, subtree: true, characterData: true}), true)";

// A video, a text file and nothing copied in a file manager, each pasted
// with Ctrl+V into a note being edited: the video becomes a video note that
// plays; the text file and the empty clipboard insert nothing.
void scenario_paste_video(PageDriver& page) {
  const auto files = env_path("QUORIN_FILES");
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  open_note(page, "Seeded note 0");
  page.key("e");
  page.wait_for("main", "document.activeElement && document.activeElement.isContentEditable", kPageTimeout,
                "the editor");
  const std::string body = "document.querySelector('article').innerHTML";
  const auto before = page.eval("main", body);

  struct Paste {
    std::string name;
    std::vector<std::filesystem::path> files;
  };
  for (const Paste& paste : {Paste{"text file", {files / "notes.txt"}}, Paste{"empty clipboard", {}}}) {
    copy_files(paste.files);
    page.eval("main", "(document.querySelector('[data-status]').textContent = '', true)");
    page.eval("main", std::string(kWatchPaste));
    page.key("ctrl+v");
    const auto carried = page.wait_for("main", "window.__paste", kPageTimeout, "the paste of the " + paste.name);
    page.wait_painted("main");
    std::cout << "pasted " << paste.name << ": " << carried.dump() << std::endl;
    const auto status = page.eval("main", kStatusText);
    if (status != "") throw DriverFailure("the paste of the " + paste.name + " showed " + status.dump());
    if (page.eval("main", body) != before) throw DriverFailure("the paste of the " + paste.name + " changed the note");
  }

  copy_files({files / "clip.mp4"});
  page.eval("main", std::string(kWatchPaste));
  page.eval("main", std::string(kRecordStatuses));  // the note's save may replace the creation's text
  page.key("ctrl+v");
  page.wait_for("main", "window.__statuses.includes('Video note created. Press E to add a description and #tags.')",
                kPageTimeout, "the pasted video's note");
  const std::string id = wait_new_player(page, "", "the pasted video's player");
  wait_player(page, player_of(id), "v.readyState >= 2", "the pasted video's first frame");
  std::cout << "pasted video: " << page.eval("main", "window.__paste").dump() << " title "
            << page.eval("main", "document.querySelector('[data-title-view]').textContent").dump() << std::endl;
  page.eval("main", "(() => { const v = " + player_of(id) + "; v.muted = true; v.play(); return true; })()");
  wait_player(page, player_of(id), "v.currentTime > 0.5", "the pasted video playing");
  screenshot(page, "paste-video-01-note");
  quit(page);
}

// Started again: the pasted video's note is there and plays.
void scenario_paste_video_again(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  open_note(page, "clip");
  const std::string id = wait_new_player(page, "", "the video note's player after a restart");
  page.eval("main", "(() => { const v = " + player_of(id) + "; v.muted = true; v.play(); return true; })()");
  wait_player(page, player_of(id), "v.currentTime > 0.5", "the video playing after a restart");
  quit(page);
}

// Started again: the imported notes are in the vault.
void scenario_evernote_again(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.wait_for("main",
                "Array.from(document.querySelectorAll('button[data-index]')).some("
                "r => r.getAttribute('aria-setsize') === '" +
                    std::to_string(evernote_notes() + 2) + "')",
                kPageTimeout, "the imported notes after a restart");
  // The hostile note, edited before the restart, shows whole.
  open_note(page, kHostileNote);
  page.wait_for(
      "main",
      "document.querySelectorAll('[contenteditable] img').length === " + std::to_string(kHostileReferences + 1) +
          " && document.querySelector('[contenteditable]')"
          ".textContent.includes(" +
          nlohmann::json(std::string(kHostileEdit)).dump() + ")",
      kPageTimeout, "the hostile note's images and edit");
  quit(page);
}

// ---- the settings window ----

constexpr std::string_view kNewMainPin = "73195082";
constexpr std::string_view kDecoyPin = "86421357";
// The account password the device owner types when the recovery key is revealed.
constexpr std::string_view kOwnerPassword = "harbour lights 42";

// Raises the window titled `title` once it is on the screen.
void bring_forward(std::string_view title);

// Opens Settings… from the application menu, waits for the window's PIN card
// and raises the window: F10 opens the menu bar's first menu with no item
// chosen; its first item is About, the next Settings….
void open_settings(PageDriver& page) {
  page.click("main", "body");
  page.key("F10");
  page.key("Down");
  page.key("Down");
  page.key("Return");
  page.wait_for("settings", "document.getElementById('change-pin-current') !== null", kPageTimeout,
                "the settings window");
  bring_forward("QuorinNote Settings");
}

// The text of the settings window's status line in the card headed `heading`.
std::string settings_status(std::string_view heading) {
  return "(() => { const c = [...document.querySelectorAll('.settings-card')].find(c =>"
         " c.querySelector('h1, h2').textContent === " +
         nlohmann::json(std::string(heading)).dump() +
         "); const p = c && c.querySelector('p.dialog-status'); return p ? p.textContent : null; })()";
}

void type_settings_field(PageDriver& page, const std::string& id, std::string_view text) {
  focus_field(page, "settings", "#" + id);
  type_into_field(page, "settings", text);
}

// The window's PIN inputs hold nothing.
void expect_settings_scrubbed(PageDriver& page) {
  const auto left = page.eval("settings",
                              "[...document.querySelectorAll('[data-sensitive-input=\"true\"]')]"
                              ".filter(i => i.value !== '').map(i => i.id)");
  if (!left.empty()) throw DriverFailure("PIN inputs still hold values: " + left.dump());
}

// Raises the visible window titled exactly `title` and gives it the keyboard,
// as a click on it would under a window manager (Xvfb runs without one, so a
// window that closes may leave another one on top).
void bring_forward(std::string_view title) {
  using quorin::testing::run_command;
  const std::string pattern = quorin::testing::shell_quoted("^" + std::string(title) + "$");
  // On a loaded machine a window whose page has loaded may not be mapped yet.
  const std::string ids = quorin::testing::wait_for_condition(
      "a visible window titled " + std::string(title), [&]() -> std::optional<std::string> {
        std::string found = run_command("xdotool search --onlyvisible --name " + pattern + " 2>/dev/null || true");
        if (found.empty()) return std::nullopt;
        return found;
      });
  run_command("xdotool search --onlyvisible --name " + pattern + " windowraise windowfocus >/dev/null 2>&1 || true");
  // The raise is done once xdotool has returned; the focus is the window's
  // once the X server says so.
  quorin::testing::wait_for_condition("the keyboard focus in the window titled " + std::string(title),
                                      [&](std::string& seen) {
                                        seen = run_command("xdotool getwindowfocus 2>/dev/null || true");
                                        std::istringstream focused(seen), listed(ids);
                                        std::string focus, id;
                                        focused >> focus;
                                        while (listed >> id) {
                                          if (id == focus) return true;
                                        }
                                        return false;
                                      });
}

// Closes the settings window with its header's button and waits until it is gone.
void close_settings(PageDriver& page) {
  page.click("settings", "button", "Close");
  quorin::testing::wait_for_condition("the settings window to close", [&] {
    try {
      page.eval("settings", "true");
    } catch (const DriverFailure&) {
      return true;
    }
    return false;
  });
}

// Types the owner's password into the prompt that the settings window's
// last action opened and sends it. The pointer first goes to a corner where
// no window opens: without a window manager the keyboard follows the pointer
// once the prompt has closed, and a window that then opens under the pointer
// and takes the focus gets a focus-out on the way, which a window that
// closes when it loses the focus takes for the user leaving.
void answer_owner_prompt(PageDriver& page, const std::vector<std::string>& before, std::string_view shot) {
  focus_new_window(before, "password prompt");
  page.type(kOwnerPassword);
  screenshot(page, shot, "");
  PageDriver::move_pointer(1270, 890);
  page.key("Return");
}

void unlock_with(PageDriver& page, std::string_view pin) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, pin);
  page.wait_for("main", "document.body.innerText.includes('Sorted by')", kPageTimeout, "the library");
}

// Unlocked with the seeded PIN: Settings from the menu, a new main PIN, and a
// decoy vault.
void scenario_settings_change(PageDriver& page) {
  unlock_with(page, kMainPin);
  open_settings(page);
  screenshot(page, "30-settings-security", "settings");
  type_settings_field(page, "change-pin-current", kMainPin);
  type_settings_field(page, "change-pin-new", kNewMainPin);
  type_settings_field(page, "change-pin-confirm", kNewMainPin);
  page.key("Return");
  page.wait_for("settings", settings_status("Main Vault PIN") + " === 'PIN updated.'", kPageTimeout, "the PIN changed");
  expect_settings_scrubbed(page);
  screenshot(page, "31-settings-pin-updated", "settings");

  type_settings_field(page, "enable-decoy-pin", kDecoyPin);
  type_settings_field(page, "enable-decoy-confirm", kDecoyPin);
  page.key("Return");
  page.wait_for("settings", "document.getElementById('change-decoy-pin') !== null", kPageTimeout,
                "the decoy vault enabled");
  expect_settings_scrubbed(page);
  screenshot(page, "32-settings-decoy-enabled", "settings");
  close_settings(page);
  quit(page);
}

// Restarted: the old PIN is refused, the new one opens the vault.
void scenario_settings_new_pin(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.wait_for("main",
                "(() => { const e = document.getElementById('login-pin-error'); return e && !e.hidden ?"
                " e.textContent : null; })()",
                kPageTimeout, "the old PIN refused");
  enter_pin(page, kNewMainPin);
  page.wait_for("main", "document.body.innerText.includes('Seeded note 0')", kPageTimeout, "the main vault's note");
  quit(page);
}

// Restarted: the decoy PIN opens the decoy vault, whose settings are the reduced view.
void scenario_settings_decoy(PageDriver& page) {
  unlock_with(page, kDecoyPin);
  page.wait_for("main", "document.body.innerText.includes('Welcome to QuorinNote')", kPageTimeout,
                "the decoy's welcome note");
  if (page.text("main").find("Seeded note 0") != std::string::npos)
    throw DriverFailure("the decoy vault shows the main vault's note");
  screenshot(page, "33-decoy-library");
  open_settings(page);
  page.wait_for_value("settings", "[...document.querySelectorAll('h1, h2')].map(h => h.textContent)",
                      nlohmann::json::array({"Settings", "Change PIN", "Import Notes"}),
                      "the decoy's reduced settings");
  screenshot(page, "34-settings-decoy-view", "settings");
  close_settings(page);
  quit(page);
}

// Restarted with the new PIN, the settings opened by the menu's accelerator
// for "Recovery Key…": the recovery key revealed after the device owner's
// password, verified with a wrong and the right phrase, and the decoy vault
// deleted.
void scenario_settings_recovery(PageDriver& page) {
  unlock_with(page, kNewMainPin);
  // The menu's "Recovery Key…" by its accelerator, Ctrl+Shift+K: the page
  // leaves that key to the menu and takes only Ctrl+K for its search.
  page.click("main", "body");
  page.key("ctrl+shift+k");
  page.wait_for("settings", "document.getElementById('change-pin-current') !== null", kPageTimeout,
                "the settings window from Ctrl+Shift+K");
  if (page.eval("main", "document.activeElement === document.querySelector('.note-search input')") == true)
    throw DriverFailure("Ctrl+Shift+K showed the search");
  bring_forward("QuorinNote Settings");
  if (env_path("QUORIN_OWNER_CHECK") == "pam") {
    const auto before = visible_windows();
    page.click("settings", "button", "Reveal Recovery Key");
    answer_owner_prompt(page, before, "35-owner-password-prompt");
    const auto words =
        page.wait_for("sensitive",
                      "(() => { const w = [...document.querySelectorAll('.word-text')].map(e => e.textContent);"
                      " return w.length === 12 ? w.join(' ') : null; })()",
                      kPageTimeout, "the revealed words");
    if (words != "legal winner thank year wave sausage worth useful legal winner thank yellow")
      throw DriverFailure("the revealed words are " + words.dump());
    screenshot(page, "36-recovery-key-revealed", "sensitive");
    page.click("sensitive", "button", "Close");
    bring_forward("QuorinNote Settings");
  }

  page.click("settings", "button", "Verify Saved Key");
  wait_dialog(page, "Verify your saved recovery key");
  bring_forward("QuorinNote");
  page.click("main", "#recovery-phrase-input", "", kPageTimeout);
  page.type("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
  page.key("Return");
  const auto refused = page.wait_for("main",
                                     "(() => { const d = document.querySelector('dialog[data-app-dialog]');"
                                     " const e = d && d.querySelector('.field-error:not([hidden])');"
                                     " return e && e.textContent ? e.textContent : null; })()",
                                     kPageTimeout, "the wrong phrase refused");
  std::cout << "wrong phrase: " << refused.get<std::string>() << std::endl;
  screenshot(page, "37-verify-wrong-phrase");
  page.key("ctrl+a");
  page.type("legal winner thank year wave sausage worth useful legal winner thank yellow");
  page.key("Return");
  wait_dialog(page, "Recovery key matches this vault");
  screenshot(page, "38-verify-matches");
  page.click("main", "dialog[data-app-dialog] button", "OK");

  bring_forward("QuorinNote Settings");
  page.click("settings", "button", "Delete Decoy Vault");
  page.wait_for("settings", "document.querySelector('dialog[data-settings-confirm][open]') !== null", kPageTimeout,
                "the delete confirmation");
  screenshot(page, "39-delete-decoy-confirm", "settings");
  page.click("settings", "dialog[data-settings-confirm] button", "Delete Decoy Vault");
  page.wait_for("settings", "document.getElementById('enable-decoy-pin') !== null", kPageTimeout,
                "the decoy vault deleted");
  screenshot(page, "40-decoy-deleted", "settings");
  close_settings(page);
  quit(page);
}

// ---- the keyboard and the eye in WebKitGTK ----

// The focused element: where it stands (the side pane, the note, the
// footer; "outside" once Tab has left the page for the window's menu bar),
// its name, and whether it shows a focus ring, of its own or on the field's
// box, that no scrolling box around it cuts off.
constexpr std::string_view kFocusStop =
    "(() => { const e = document.activeElement;"
    " if (!document.hasFocus()) return {where: 'outside', name: '', ring: false};"
    " if (!e || e === document.body) return {where: 'body', name: '', ring: false};"
    " const shown = (x) => { const s = getComputedStyle(x);"
    "   if (s.outlineStyle === 'none' || parseFloat(s.outlineWidth) < 2) return false;"
    "   const reach = Math.max(0, parseFloat(s.outlineWidth) + (parseFloat(s.outlineOffset) || 0));"
    "   const r = x.getBoundingClientRect();"
    "   for (let a = x.parentElement; a; a = a.parentElement) {"
    "     if (getComputedStyle(a).overflow === 'visible') continue;"
    "     const b = a.getBoundingClientRect();"
    "     if (r.left - reach < b.left - 0.5 || r.right + reach > b.right + 0.5 ||"
    "         r.top - reach < b.top - 0.5 || r.bottom + reach > b.bottom + 0.5) return false; }"
    "   return true; };"
    " const box = e.closest('label');"
    " return {where: e.closest('aside') ? 'aside' : e.closest('main') ? 'main' : e.closest('footer') ? 'footer' : "
    "'other',"
    "   name: (e.getAttribute('aria-label') || e.textContent || e.localName).trim().slice(0, 40),"
    "   ring: shown(e) || (box !== null && shown(box))}; })()";

// The contrast of each shown field's placeholder on the field. WebKit's
// getComputedStyle ignores "::placeholder" (it answers the field's own
// text colour), so the colour is the last placeholder rule, of the style
// sheets as WebKit parsed them, that matches the field, resolved where the
// field stands; a field no rule reaches keeps the engine's default colour
// and counts as a failure (0).
constexpr std::string_view kPlaceholderContrast =
    "[...document.querySelectorAll('input[placeholder]')].filter(i => i.getClientRects().length && i.placeholder)"
    ".map(i => { const rgba = (t) => { const p = t.match(/[\\d.]+/g).map(Number); return [p[0], p[1], p[2],"
    "   p.length > 3 ? p[3] : 1]; };"
    " const all = (rules) => [...rules].flatMap(r => [r, ...(r.cssRules ? all(r.cssRules) : [])]);"
    " const rule = [...document.styleSheets].flatMap(sheet => all(sheet.cssRules)).filter(r => r.selectorText &&"
    "   r.selectorText.includes('::placeholder') && r.style.color && (() => { try { return i.matches(r.selectorText"
    "   .replace(/(^|[\\s>+~,(])::placeholder/g, '$1*').replace(/::placeholder/g, ''));"
    "   } catch { return false; } })()).pop();"
    " if (!rule) return [i.placeholder, 'no rule', 0];"
    " const probe = document.createElement('span'); probe.style.color = rule.style.color;"
    " i.parentElement.append(probe);"
    " const s = {color: getComputedStyle(probe).color, opacity: rule.style.opacity || '1'}; probe.remove();"
    " const lum = (c) => { const l = (v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** "
    "2.4);"
    "   return 0.2126 * l(c[0]) + 0.7152 * l(c[1]) + 0.0722 * l(c[2]); };"
    " let under = [255, 255, 255, 1];"
    " for (let e = i; e; e = e.parentElement) { const b = rgba(getComputedStyle(e).backgroundColor);"
    "   if (b[3] > 0) { under = b; break; } }"
    " const c = rgba(s.color); const a = c[3] * Number(s.opacity);"
    " const seen = [0, 1, 2].map((k) => c[k] * a + under[k] * (1 - a));"
    " const [hi, lo] = [lum(seen), lum(under)].sort((x, y) => y - x);"
    " return [i.placeholder, s.color, Math.round((hi + 0.05) / (lo + 0.05) * 100) / 100]; })";

// The library walked with Tab; the placeholders of the main and settings
// windows; the settings' import button pressed from the keyboard, which
// keeps the focus while its file chooser is open and after it closed; and
// the recorder without a camera. What the page reported is written for the test.
void scenario_keyboard(PageDriver& page) {
  unlock_with(page, kMainPin);
  page.wait_painted("main");
  nlohmann::json results;
  results["start"] = page.eval("main", std::string(kFocusStop));
  nlohmann::json stops = nlohmann::json::array();
  for (int i = 0; i < 12; ++i) {
    page.key("Tab");
    stops.push_back(page.eval("main", std::string(kFocusStop)));
  }
  results["stops"] = stops;
  page.key("Escape");
  page.key("ctrl+n");
  page.wait_for("main", "document.activeElement && document.activeElement.matches('[data-title-input]')", 30s,
                "a new note's title field");
  results["main placeholders"] = page.eval("main", std::string(kPlaceholderContrast));
  page.key("Escape");

  open_settings(page);
  results["settings placeholders"] = page.eval("settings", std::string(kPlaceholderContrast));
  const std::string import_button =
      "[...document.querySelectorAll('button')].find(b => b.textContent === 'Import Evernote Export…')";
  page.eval("settings", import_button + ".focus(), true");
  const auto before = visible_windows();
  page.key("Return");
  focus_new_window(before, "file chooser opened");
  const std::string focus_on_import =
      "(() => { const b = " + import_button +
      "; return {focused: document.activeElement === b, busy: b.getAttribute('aria-disabled')}; })()";
  results["import waiting"] = page.eval("settings", focus_on_import);
  page.key("Escape");
  bring_forward("QuorinNote Settings");
  page.wait_for("settings", import_button + ".getAttribute('aria-disabled') === null", kPageTimeout,
                "the import answered");
  results["import answered"] = page.eval("settings", focus_on_import);
  close_settings(page);

  bring_forward("QuorinNote");
  page.click("main", "body");
  page.key("ctrl+shift+r");
  page.wait_for("main", "document.querySelector('[data-record-status]').textContent.startsWith('No camera')",
                kPageTimeout, "the recorder's answer without a camera");
  results["recorder"] = page.eval(
      "main",
      "(() => { const t = document.querySelector('[data-record-toggle]');"
      " const why = document.getElementById(t.getAttribute('aria-describedby'));"
      " return {disabled: t.disabled, opacity: getComputedStyle(t).opacity, reason: why ? why.textContent : null,"
      " focus: document.activeElement.textContent}; })()");
  screenshot(page, "50-recorder-without-camera");
  page.key("Escape");
  std::ofstream(env_path("QUORIN_RESULTS")) << results.dump();
  std::cout << "keyboard: " << results.dump() << std::endl;
  quit(page);
}

// ---- images and attachments ----

constexpr std::string_view kAttachNote = "Seeded note 0";
constexpr std::string_view kBigFileName = "survey data.bin";

const std::string kEditorImage = "document.querySelector('article img[src^=\"data:image/png;base64,\"]')";

// An image and a 20 MB file picked with Ctrl+Shift+A go into a note while it
// is edited, and are saved.
void scenario_attach(PageDriver& page) {
  const auto files = env_path("QUORIN_FILES");
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  open_note(page, kAttachNote);
  page.key("e");
  page.wait_for("main", "document.activeElement && document.activeElement.isContentEditable", kPageTimeout,
                "the editor");
  page.key("ctrl+End");
  // WebKitGTK hands a paste no file (neither image data nor a copied file's
  // URI), so the image comes through the attach picker as any file does.
  auto before = visible_windows();
  page.key("ctrl+shift+a");
  choose_file(page, before, files / "photo.png", false);
  page.wait_for("main", kEditorImage + " !== null", kPageTimeout, "the attached image");
  screenshot(page, "30-image-attached");

  before = visible_windows();
  const std::string chip =
      "document.querySelector('article a[data-attachment=" + nlohmann::json(std::string(kBigFileName)).dump() + "]')";
  // When the chip appears and the status lines the attaching shows, by the page's clock.
  page.eval("main",
            "(window.__chipAt = null, new MutationObserver(() => {"
            " if (window.__chipAt === null && " +
                chip +
                ") window.__chipAt = Date.now(); })"
                ".observe(document.querySelector('article'), {childList: true, subtree: true}), true)");
  page.eval("main", std::string(kRecordStatuses));
  page.key("ctrl+shift+a");
  choose_file(page, before, files / kBigFileName, false);
  const double chosen = quorin::testing::wall_ms();
  // The window stays live while the file is read and inserted: the page keeps answering.
  page.wait_for("main", chip + " !== null", kPageTimeout, "the attached file's chip");
  const double chip_at = page.eval("main", "window.__chipAt").get<double>();
  screenshot(page, "31-file-attached");
  page.key("Escape");
  const auto saved = recorded_saves().wait_for_last(std::string(kAttachNote), chosen, 1000ms, kPageTimeout);
  std::cout << "saved body of " << saved.body.size() << " bytes" << std::endl;
  std::cout << "figures: 20 MB attachment, picker closed to chip " << (chip_at - chosen) << " ms, to the save at"
            << " the back end " << (saved.at_ms - chosen) << " ms" << std::endl;
  std::cout << "attach statuses: " << page.eval("main", "window.__statuses").dump() << std::endl;
  quit(page);
}

// Started again: the image is shown (decoded, with its size), the chip saves
// the file through the save picker, and the image's preview exports the image.
void scenario_attach_again(PageDriver& page) {
  const auto files = env_path("QUORIN_FILES");
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  open_note(page, kAttachNote);
  page.wait_for("main", kEditorImage + " && " + kEditorImage + ".complete && " + kEditorImage + ".naturalWidth === 3",
                kPageTimeout, "the image shown after the restart");
  screenshot(page, "32-image-after-restart");

  auto before = visible_windows();
  page.click("main", "article a[data-attachment]", std::string(kBigFileName), kPageTimeout);
  choose_file(page, before, files / "exported" / "file copy.bin", true);
  page.wait_for("main", "document.querySelector('dialog[open]') === null", kPageTimeout, "the page after the export");
  quorin::testing::wait_for_condition("the exported file",
                                      [&] { return std::filesystem::exists(files / "exported" / "file copy.bin"); });

  before = visible_windows();
  page.click("main", "article img");
  page.wait_for("main", "document.querySelector('[data-image-preview][open]') !== null", kPageTimeout, "the preview");
  screenshot(page, "33-image-preview");
  page.key("ctrl+s");
  choose_file(page, before, files / "exported" / "image copy.png", true);
  quorin::testing::wait_for_condition("the exported image",
                                      [&] { return std::filesystem::exists(files / "exported" / "image copy.png"); });
  page.key("Escape");
  quit(page);
}

// First run, joining by a pairing code copied to the clipboard: the import
// dialog pastes it, the PIN dialog has the back end refuse a wrong PIN and
// take the right one, and a bucket that cannot be reached says so and
// leads back to the launch draft.
void scenario_pairing_join(PageDriver& page) {
  std::ifstream code_file(env_path("QUORIN_PAIRING_CODE"));
  std::string code;
  std::getline(code_file, code);
  leave_launch_draft(page);
  page.click("main", "dialog[data-app-dialog] button", "Join Sync", kPageTimeout);
  page.click("main", "dialog[data-app-dialog] button", "Import Pairing QR", kPageTimeout);
  wait_dialog(page, "Import Pairing QR Code");
  screenshot(page, "pairing-01-import-dialog");
  page.copy_to_clipboard(code);
  page.click("main", "dialog[data-app-dialog] button", "Paste QR");
  wait_dialog(page, "Enter Pairing PIN");
  focus_field(page, "main", "#pairing-pin-input");
  type_into_field(page, "main", "000 000");
  page.key("Return");
  const auto refused = page.wait_for("main",
                                     "(() => { const e = document.getElementById('pairing-pin-error'); return e && "
                                     "!e.hidden ? e.textContent : null; })()",
                                     kPageTimeout, "the wrong pairing PIN refused");
  std::cout << "wrong pairing PIN: " << refused.get<std::string>() << std::endl;
  screenshot(page, "pairing-02-wrong-pin");
  page.key("ctrl+a");
  type_into_field(page, "main", "482 913");
  page.key("Return");
  const auto notice = page.wait_for("main", dialog_expr("Could not load synced vault"), kPageTimeout,
                                    "the notice of the unreachable bucket");
  std::cout << "join notice: " << notice.get<std::string>() << std::endl;
  screenshot(page, "pairing-03-unreachable-bucket");
  page.click("main", "dialog[data-app-dialog] button", "OK");
  // Nothing joined: the window is back on the launch draft.
  page.wait_for("main", "document.querySelector('dialog[data-app-dialog][open]') === null || null", kPageTimeout,
                "the launch draft again");
  quit(page);
}

// ---- two devices syncing through one S3 bucket ----

constexpr std::string_view kEditOnB = "Buoy relit from the second device";

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Waits until the signal file `name` (a path in the environment) exists: the
// other device's program has come that far in its own scenario, which on a
// loaded machine may take minutes.
void wait_for_signal(const char* name, std::string_view what) {
  quorin::testing::wait_for_condition(
      what, [&] { return std::filesystem::exists(env_path(name)); },
      std::chrono::duration_cast<std::chrono::seconds>(kScenarioLimit), 100ms);
}

// Fills the main window's S3 dialog with the bucket of the test's server
// (QUORIN_S3_*), has the connection tested and saves.
void fill_s3_dialog(PageDriver& page, const std::string& shot_prefix) {
  wait_dialog(page, "S3 / Cloudflare R2 Connection");
  screenshot(page, shot_prefix + "-s3-dialog");
  const std::pair<const char*, const char*> fields[] = {{"s3-endpoint", "QUORIN_S3_ENDPOINT"},
                                                        {"s3-bucket", "QUORIN_S3_BUCKET"},
                                                        {"s3-region", "QUORIN_S3_REGION"},
                                                        {"s3-access-key", "QUORIN_S3_ACCESS_KEY"},
                                                        {"s3-secret-key", "QUORIN_S3_SECRET"}};
  for (const auto& [id, name] : fields) {
    focus_field(page, "main", std::string("#") + id);
    page.key("ctrl+a");  // the region starts as "auto"
    type_into_field(page, "main", env_text(name));
  }
  page.click("main", "dialog[data-app-dialog] button", "Test Connection");
  page.wait_for("main", dialog_expr("Connection succeeded"), kPageTimeout, "the connection tested");
  screenshot(page, shot_prefix + "-s3-dialog-tested");
  page.click("main", "dialog[data-app-dialog] button", "Save & Sync");
}

// The main window's status line once it reports a finished upload or an
// up-to-date bucket: the sync run that followed the last change is done.
nlohmann::json wait_synced(PageDriver& page, std::string_view what) {
  return page.wait_for("main",
                       "(() => { const s = ['Local changes saved to S3 / R2', 'S3 / R2 sync up to date']"
                       ".find(t => document.body.innerText.includes(t)); return s || null; })()",
                       kPageTimeout, std::string(what));
}

// A new vault with its note on device A, then sync turned on from the
// settings window's Sync tab against the bucket; the settings window is left
// open on that tab.
void create_vault_and_connect_s3(PageDriver& page, const std::string& shot_prefix) {
  create_vault_with_note(page);
  // The note is in the vault before its first upload.
  wait_saved(kNoteTitle, kNoteText);
  open_settings(page);
  page.click("settings", "button[role=tab]", "Sync");
  page.wait_for("settings", settings_status("Encrypted Vault Sync") + " !== null", kPageTimeout, "the Sync tab");
  screenshot(page, shot_prefix + "-01-settings-sync-tab", "settings");
  page.click("settings", "button", "Connect S3 / Cloudflare R2");
  wait_dialog(page, "S3 / Cloudflare R2 Connection");
  bring_forward("QuorinNote");
  fill_s3_dialog(page, shot_prefix + "-02");
  bring_forward("QuorinNote Settings");
  page.wait_for("settings", settings_status("S3 / Cloudflare R2 Sync") + " !== null", kPageTimeout,
                "the sync card of the connected bucket");
  screenshot(page, shot_prefix + "-03-settings-connected", "settings");
}

// Device A's first run: a new vault and its note, then sync turned on; then
// a video note whose video goes to the bucket in the background.
void scenario_sync_first_device(PageDriver& page) {
  create_vault_and_connect_s3(page, "sync-a");
  close_settings(page);
  // The vault is in the bucket once the main window's status line says so.
  wait_synced(page, "the vault uploaded");
  const auto before = visible_windows();
  page.click("main", "body");
  page.key("ctrl+shift+n");
  choose_file(page, before, env_path("QUORIN_VIDEO"), false);
  page.wait_for("main", kVideoPlayer + " !== null && " + kVideoPlayer + ".readyState >= 2", kPageTimeout,
                "the video note's player");
  // With a bucket, "on this device" alone means uploaded too.
  wait_video_kept(page, "Video stored encrypted on this device.", "the video uploaded");
  // Sync Now: the note that holds the video follows it into the bucket. The
  // status line shows the video's place until the sync's own message.
  page.key("ctrl+r");
  page.wait_for("main",
                "['Local changes saved to S3 / R2', 'S3 / R2 sync up to date'].includes(document.querySelector("
                "'[data-status]').textContent)",
                kPageTimeout, "the video note uploaded");
  screenshot(page, "sync-a-04-video-note");
  quit(page);
}

// This program's main window: the one visible window of this process titled
// so (the other device's main window shares the title). Awaited: on a busy
// machine a window just closed or opened can still be on its way.
std::string own_main_window() {
  const std::string search = "xdotool search --all --onlyvisible --pid " + std::to_string(::getpid()) +
                             " --name '^QuorinNote$' 2>/dev/null || true";
  return quorin::testing::wait_for_condition(
      "this program's main window, alone on the screen",
      [&](std::string& seen) -> std::optional<std::string> {
        std::istringstream ids(quorin::testing::run_command(search));
        std::vector<std::string> found;
        for (std::string id; ids >> id;) found.push_back(id);
        if (found.size() == 1) return found.front();
        seen = std::to_string(found.size()) + " windows of this program titled so";
        for (const auto& id : visible_windows()) {
          std::string name = quorin::testing::run_command("xdotool getwindowname " + id + " 2>/dev/null || true");
          if (name.ends_with('\n')) name.pop_back();
          seen += "; visible: " + id + " \"" + name + "\"";
        }
        return std::nullopt;
      },
      quorin::testing::kWaitLimit, 200ms);
}

// Device A, unlocked, while device B is driven: its window goes off the
// screen until B has uploaded its edit, then comes back and must show it.
void watch_for_the_other_devices_edit(PageDriver& page, std::string_view shot) {
  // Off the screen while the other device is driven: pointer and keys go
  // to the window on top, and both main windows share their title.
  const auto window = own_main_window();
  quorin::testing::run_command("xdotool windowunmap --sync " + window);
  std::ofstream(env_path("QUORIN_READY")) << "unlocked\n";
  // Polling runs while the window has the focus: the window comes back and
  // takes it once the other device has uploaded its edit.
  wait_for_signal("QUORIN_UPLOADED", "the second device to upload its edit");
  quorin::testing::run_command("xdotool windowmap --sync " + window + " windowraise " + window + " windowfocus " +
                               window);
  try {
    page.wait_for("main", "document.body.innerText.includes(" + nlohmann::json(std::string(kEditOnB)).dump() + ")",
                  std::chrono::seconds(180), "the second device's edit");
  } catch (const DriverFailure&) {
    // What the window shows instead, for the log.
    std::cout << "first device shows:\n" << page.text("main") << std::endl;
    throw;
  }
  screenshot(page, shot);
  std::ofstream(env_path("QUORIN_SEEN")) << "seen\n";
  page.close_window("main");
}

// Device A again, left open: once the vault shows its note the parent starts
// device B; the edit made there must arrive here by polling.
void scenario_sync_watch(PageDriver& page) {
  unlock_with(page, kMainPin);
  // The video note, the latest one, may be the one open.
  open_note(page, kNoteTitle);
  page.wait_for("main", "document.body.innerText.includes(" + nlohmann::json(std::string(kNoteText)).dump() + ")",
                kPageTimeout, "the note after unlocking");
  watch_for_the_other_devices_edit(page, "sync-a-04-edit-from-b-arrived");
}

// Device B, with A's note open: an edit of it typed, saved and uploaded;
// then B stays until A has seen the edit.
void edit_and_upload(PageDriver& page, const std::string& shot_prefix) {
  page.key("e");
  page.wait_for("main", "document.activeElement && document.activeElement.isContentEditable", kPageTimeout,
                "the editor");
  page.key("ctrl+End");
  page.type(" " + std::string(kEditOnB));
  page.wait_for("main", editor_holds(kEditOnB), kPageTimeout, "the edit typed");
  wait_saved(kNoteTitle, kEditOnB);
  screenshot(page, shot_prefix + "-08-edited");
  page.key("Escape");  // Done: reading mode again
  const auto uploaded = wait_synced(page, "the edit uploaded");
  std::cout << "second device after the edit: " << uploaded.get<std::string>() << std::endl;
  screenshot(page, shot_prefix + "-09-edit-uploaded");
  std::ofstream(env_path("QUORIN_UPLOADED")) << "uploaded\n";
  // Open until the first device has the edit: its upload follows the save.
  wait_for_signal("QUORIN_SEEN", "the first device to see the edit");
  page.close_window("main");  // the other device's window is on the screen again
}

// The focused control of the main window's dialog: what keeps it from view
// (above the dialog's top, under the buttons that stick to its foot, outside
// the window), with its name; null when the focus is outside the dialog.
constexpr std::string_view kFocusedInDialog =
    "(() => { const d = document.querySelector('dialog[data-app-dialog][open]'); const e = document.activeElement;"
    " if (!d || !d.contains(e) || e === d) return null;"
    " const r = e.getBoundingClientRect(); const b = d.getBoundingClientRect(); const top = b.top + d.clientTop;"
    " let bottom = top + d.clientHeight;"
    " const row = d.querySelector('.app-dialog-form > .dialog-actions:last-child');"
    " if (row && !row.contains(e) && getComputedStyle(row).position === 'sticky')"
    "   bottom = Math.min(bottom, row.getBoundingClientRect().top);"
    " const faults = [];"
    " if (r.top - 4 < top - 0.5) faults.push('above the top');"
    " if (r.bottom + 4 > bottom + 0.5) faults.push('under the buttons');"
    " if (r.top < 0 || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth) faults.push('outside the window');"
    " return {name: e.id || e.textContent.trim() || e.localName, faults: faults.join(', ')}; })()";

// In the smallest main window (620 × 430), Tab through the open dialog: each
// control that takes the focus is wholly in view, clear of the buttons that
// stick to the dialog's foot. The window gets its size back afterwards.
void expect_dialog_controls_in_view_when_small(PageDriver& page, const std::string& shot) {
  const std::string main_id = own_main_window();  // the other device's shares the title
  const auto width = page.read("main", "innerWidth", "the window's width");
  quorin::testing::run_command("xdotool windowsize " + main_id + " 620 430");
  page.wait_for("main", "innerWidth === 620", kPageTimeout, "the smallest main window");
  std::vector<std::string> seen;
  for (int step = 0; step < 30; ++step) {
    const auto stand = page.read("main", std::string(kFocusedInDialog), "the focused control");
    if (stand.is_null()) break;
    const std::string name = stand["name"].get<std::string>();
    if (std::ranges::find(seen, name) != seen.end()) break;
    seen.push_back(name);
    if (!stand["faults"].get<std::string>().empty()) {
      screenshot(page, shot + "-covered");
      throw DriverFailure("in the 620 x 430 window, " + name + " is " + stand["faults"].get<std::string>());
    }
    if (name == "s3-secret-key") screenshot(page, shot + "-secret-focused-620x430");
    page.key("Tab");
  }
  if (seen.size() < 10) throw DriverFailure("Tab reached only " + std::to_string(seen.size()) + " controls");
  quorin::testing::run_command("xdotool windowsize " + main_id + " " + std::to_string(width.get<int>()) + " 650");
  page.wait_for("main", "innerWidth === " + std::to_string(width.get<int>()), kPageTimeout, "the window's own size");
}

// Device B's first run: Join Sync, the same bucket, the recovery words from
// the paper, a PIN of its own; A's note is there and is edited. Before the
// S3 form is filled, its controls are each seen in view as Tab reaches them
// in the smallest window.
void scenario_sync_join(PageDriver& page) {
  leave_launch_draft(page);
  page.click("main", "dialog[data-app-dialog] button", "Join Sync", kPageTimeout);
  wait_dialog(page, "Join Encrypted Sync");
  screenshot(page, "sync-b-01-join-choice");
  page.click("main", "dialog[data-app-dialog] button", "Connect S3 / Cloudflare R2");
  wait_dialog(page, "S3 / Cloudflare R2 Connection");
  expect_dialog_controls_in_view_when_small(page, "sync-b-02");
  fill_s3_dialog(page, "sync-b-02");
  wait_dialog(page, "Unlock synced vault");
  const std::string phrase = phrase_on_paper();
  focus_field(page, "main", "#recovery-phrase-input");
  page.type(phrase);
  screenshot(page, "sync-b-03-recovery-phrase");
  page.key("Return");
  set_main_pin_without_decoy(page, {"sync-b-04-pin", "sync-b-05-decoy", "sync-b-06-library"});
  open_note(page, kNoteTitle);
  page.wait_for("main", editor_holds(kNoteText), kPageTimeout, "the first device's note");
  screenshot(page, "sync-b-07-note-from-a");
  // A's video note: its player streams the video from the bucket through
  // this window's media URL, and plays it. The join may have read the
  // bucket before A's latest change of that note reached it, so Sync Now
  // takes what is there once the join's own sync has finished.
  page.wait_for("main", "!document.body.innerText.includes('Syncing')", kPageTimeout, "the join's sync");
  page.key("ctrl+r");
  try {
    open_note(page, "clip");
  } catch (const DriverFailure&) {
    std::cout << "second device shows:\n" << page.text("main") << std::endl;
    throw;
  }
  page.wait_for("main", kVideoPlayer + " !== null && " + kVideoPlayer + ".readyState >= 2", kPageTimeout,
                "the first device's video");
  page.eval("main", "(() => { const v = " + kVideoPlayer + "; v.muted = true; v.play(); return true; })()");
  page.wait_for("main", kVideoPlayer + ".currentTime > 0", kPageTimeout, "the video playing");
  // Sought past its middle while it plays, streamed from where it lands.
  page.eval("main", "(() => { const v = " + kVideoPlayer + "; v.currentTime = v.duration * 0.6; return true; })()");
  wait_player(page, kVideoPlayer, "!v.seeking && v.currentTime >= v.duration * 0.6", "the video sought forward");
  wait_video_kept(page, "Streaming encrypted video from S3 / R2.", "the video streamed from the bucket");
  const auto shown = page.read("main",
                               "(() => { const v = " + kVideoPlayer +
                                   "; return [v.duration, v.currentTime, v.videoWidth, v.error === null]; })()",
                               "the video player");
  std::cout << "second device player: " << shown.dump() << std::endl;
  screenshot(page, "sync-b-08-video-from-a");
  open_note(page, kNoteTitle);
  page.wait_for("main", editor_holds(kNoteText), kPageTimeout, "the first device's note again");
  edit_and_upload(page, "sync-b");
}

// ---- pairing a second device through an exported code ----

const std::string kStatusLine = "document.querySelector('[data-status]').textContent";

// A page expression for the status line's text once `condition` (on its text,
// `t`) holds, and null before: what a wait for the status line returns.
std::string status_line_when(std::string_view condition) {
  return "(() => { const t = " + kStatusLine + "; return " + std::string(condition) + " ? t : null; })()";
}

// Exports the pairing code on show as a PIN-sealed PNG through the save
// chooser to `png`, and notes the PIN that the window then shows in a file
// beside it, as the user would write it down.
void export_pairing_code(PageDriver& page, const std::filesystem::path& png, std::string_view shot) {
  // The PIN of an earlier export stays on show until the new one replaces it.
  page.eval("sensitive", "document.querySelectorAll('.pin-value').forEach(e => { e.dataset.earlier = '1'; }); true");
  const auto before = visible_windows();
  page.click("sensitive", "button", "Export PIN-Protected PNG");
  choose_file(page, before, png, true);
  const auto pin = page.wait_for("sensitive",
                                 "(() => { const p = document.querySelector('.pin-value:not([data-earlier])');"
                                 " return p ? p.textContent : null; })()",
                                 kPageTimeout, "the exported code's PIN");
  std::ofstream(png.string() + ".pin") << pin.get<std::string>() << '\n';
  screenshot(page, shot, "sensitive");
}

// Device A: a new vault with its note and sync turned on; its pairing code
// shown after the owner's password and exported in full and then in
// sync-only mode; then left open to watch for device B's edit.
void scenario_pairing_show(PageDriver& page) {
  const auto files = env_path("QUORIN_FILES");
  create_vault_and_connect_s3(page, "pair-a");
  const auto before = visible_windows();
  page.click("settings", "button", "Pair Device QR");
  answer_owner_prompt(page, before, "pair-a-04-owner-password");
  page.wait_for("sensitive",
                "document.querySelector('.qr-frame img') !== null && document.body.innerText.includes('Full Transfer')",
                kPageTimeout, "the full pairing code");
  screenshot(page, "pair-a-05-full-code", "sensitive");
  export_pairing_code(page, files / "full.png", "pair-a-06-full-exported");
  page.click("sensitive", "button", "Switch to Sync Config Only");
  page.wait_for("sensitive", "document.body.innerText.includes('Sync Config Only (S3 bucket')", kPageTimeout,
                "the sync-only pairing code");
  export_pairing_code(page, files / "sync-only.png", "pair-a-07-sync-only-exported");
  page.click("sensitive", "button", "Close");
  bring_forward("QuorinNote Settings");
  close_settings(page);
  wait_synced(page, "the vault uploaded");
  watch_for_the_other_devices_edit(page, "pair-a-08-edit-from-b-arrived");
}

// In the open import dialog: "Choose QR Image…" picks the exported `png`,
// and the PIN noted beside it opens the code.
void read_exported_code(PageDriver& page, const std::filesystem::path& png, std::string_view shot) {
  wait_dialog(page, "Import Pairing QR Code");
  const auto before = visible_windows();
  page.click("main", "dialog[data-app-dialog] button", "Choose QR Image");
  choose_file(page, before, png, false);
  wait_dialog(page, "Enter Pairing PIN");
  std::ifstream pin_file(png.string() + ".pin");
  std::string pin;
  std::getline(pin_file, pin);
  focus_field(page, "main", "#pairing-pin-input");
  type_into_field(page, "main", pin);
  screenshot(page, shot);
  page.key("Return");
}

// Opens Import Pairing QR… from the settings window's Sync tab and raises
// the main window, where its dialog is.
void import_from_settings(PageDriver& page) {
  bring_forward("QuorinNote Settings");
  page.click("settings", "button", "Import Pairing QR");
  wait_dialog(page, "Import Pairing QR Code");
  bring_forward("QuorinNote");
}

// Device B's first run: Join Sync with A's full-mode code file and its PIN,
// no recovery phrase, and A's note is there. Then, from the settings window:
// sync disconnected; a code of another vault, pasted as text, refused with
// a notice; A's sync-only code file turns sync on again, and the edit made
// after that goes through the bucket to A.
void scenario_pairing_join_device(PageDriver& page) {
  const auto files = env_path("QUORIN_FILES");
  leave_launch_draft(page);
  page.click("main", "dialog[data-app-dialog] button", "Join Sync", kPageTimeout);
  page.click("main", "dialog[data-app-dialog] button", "Import Pairing QR", kPageTimeout);
  read_exported_code(page, files / "full.png", "pair-b-01-full-code-pin");
  set_main_pin_without_decoy(page, {"pair-b-02-pin", "pair-b-03-decoy", "pair-b-04-library"});
  open_note(page, kNoteTitle);
  page.wait_for("main", editor_holds(kNoteText), kPageTimeout, "the first device's note");
  screenshot(page, "pair-b-05-note-from-a");

  open_settings(page);
  page.click("settings", "button[role=tab]", "Sync");
  page.wait_for("settings", settings_status("S3 / Cloudflare R2 Sync") + " !== null", kPageTimeout,
                "the joined vault's sync card");
  page.click("settings", "button", "Disconnect");
  wait_dialog(page, "Disconnect vault sync?");
  bring_forward("QuorinNote");
  page.click("main", "dialog[data-app-dialog] button", "Disconnect");
  bring_forward("QuorinNote Settings");
  page.wait_for("settings", settings_status("Encrypted Vault Sync") + " !== null", kPageTimeout, "sync disconnected");

  std::ifstream code_file(env_path("QUORIN_PAIRING_CODE"));
  std::string other_vault_code;
  std::getline(code_file, other_vault_code);
  import_from_settings(page);
  page.copy_to_clipboard(other_vault_code);
  page.click("main", "dialog[data-app-dialog] button", "Paste QR");
  const auto notice = page.wait_for("main", dialog_expr("Different Vault in Pairing QR"), kPageTimeout,
                                    "the notice of another vault's code");
  std::cout << "other vault notice: " << nlohmann::json(notice).dump() << std::endl;
  // The test checks this status line; the main window may show the
  // disconnection a moment after the settings window did.
  std::cout << "status under the notice: "
            << page.wait_for("main", status_line_when("t === 'Sync disconnected'"), kPageTimeout,
                             "the status line to say the sync is disconnected")
                   .dump()
            << std::endl;
  screenshot(page, "pair-b-06-other-vault-notice");
  page.click("main", "dialog[data-app-dialog] button", "OK");

  import_from_settings(page);
  read_exported_code(page, files / "sync-only.png", "pair-b-07a-sync-only-code-pin");
  const auto synced = wait_synced(page, "the first sync with the imported settings");
  std::cout << "status after the import: " << synced.dump() << std::endl;
  bring_forward("QuorinNote Settings");
  page.wait_for("settings", settings_status("S3 / Cloudflare R2 Sync") + " !== null", kPageTimeout,
                "the sync card of the imported settings");
  screenshot(page, "pair-b-07b-settings-after-import", "settings");
  close_settings(page);
  open_note(page, kNoteTitle);
  edit_and_upload(page, "pair-b");
}

// ---- the vault's size limit ----

constexpr std::string_view kRoomTitle = "Room needed";
constexpr std::string_view kRoomLine = "Ship's stores: rope, tar, canvas, biscuit\n";
constexpr std::size_t kRoomLines = 10000;  // about 420 KB
// The newest of the 40 fillers: listed near the top, where the list draws it
// without scrolling.
constexpr std::string_view kFillerTitle = "Filler 39";
const std::string kRoomRefused =
    "document.querySelector('[data-status]').textContent.startsWith('Could not save notes: the vault would be "
    "larger than 128 MB')";

// A vault near the size limit takes the sanitized build minutes to open and
// to write on a busy machine: its steps get a limit of their own.
constexpr std::chrono::seconds kLargeVaultLimit = 3 * kPageTimeout;

// Deletes the note `title` with Ctrl+Backspace and waits until the list no
// longer shows it and the change is saved.
void delete_note(PageDriver& page, std::string_view title, std::string_view shot) {
  open_note(page, title, kLargeVaultLimit);
  page.key("ctrl+BackSpace");
  page.wait_for("main", "document.querySelector('[data-delete-confirmation]').open", kLargeVaultLimit,
                "the delete confirmation");
  page.key("Tab");
  page.key("Return");
  page.wait_for(
      "main",
      "!document.querySelector('[data-notes]').innerText.includes(" + nlohmann::json(std::string(title)).dump() + ")",
      kLargeVaultLimit, "the note gone from the list");
  // A vault still 90 % full says so in place of "Saved locally".
  page.wait_for("main", "(s => s === 'Saved locally' || s.startsWith('The vault is '))(" + kStatusLine + ")",
                kLargeVaultLimit, "the deletion saved");
  screenshot(page, shot);
}

// In a vault a little under the size limit, a paste into a new note would
// take it past the limit: the status line says what to remove and the pasted
// body stays in the editor; deleting a large note makes room, and the body
// is saved with that change.
void scenario_over_limit_save(PageDriver& page) {
  unlock_and_start_note(page, kRoomTitle, kLargeVaultLimit);
  page.click("main", "[contenteditable=\"true\"]");
  std::string text;
  for (std::size_t i = 0; i < kRoomLines; ++i) text += kRoomLine;
  const auto file = std::filesystem::path(env_path("QUORIN_PAPER")).parent_path() / "room.txt";
  std::ofstream(file, std::ios::binary) << text;
  quorin::testing::run_command("xclip -selection clipboard -t 'text/plain;charset=utf-8' -i " +
                               quorin::testing::shell_quoted(file.string()) + " >/dev/null 2>&1");
  page.key("ctrl+v");
  const std::string pasted =
      "document.querySelector('[contenteditable=\"true\"]').textContent.length >= " + std::to_string(text.size() - 100);
  page.wait_for("main", pasted, kLargeVaultLimit, "the pasted text in the editor");
  page.wait_for("main", kRoomRefused, kLargeVaultLimit, "the refusal of the save");
  screenshot(page, "40-over-limit-refused");
  if (page.eval("main", pasted) != true) throw DriverFailure("the refused body left the editor");
  page.key("Escape");
  delete_note(page, kFillerTitle, "41-over-limit-room-made");
  quit(page);
}

// Started again: the vault unlocks and holds the pasted note.
void scenario_over_limit_again(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  open_note(page, kRoomTitle, kLargeVaultLimit);
  page.wait_for("main", editor_holds("Ship's stores: rope, tar"), kLargeVaultLimit, "the pasted body after a restart");
  quit(page);
}

// A vault that an older build let grow past the limit opens from the launch
// draft and says how large it is and what to do; deleting a note with a large
// attachment brings it under the limit.
void scenario_over_limit_open(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  const auto told = page.wait_for("main", status_line_when("t.startsWith('This vault is ')"), kLargeVaultLimit,
                                  "the vault's size on the status line");
  std::cout << "status: " << told.dump() << std::endl;
  screenshot(page, "42-over-limit-opened");
  delete_note(page, "Attachment 0", "43-over-limit-shrunk");
  quit(page);
}

// Started again: the smaller vault unlocks and says nothing of a limit.
void scenario_over_limit_reopen(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  open_note(page, "Attachment 1", kLargeVaultLimit);
  if (page.eval("main", kStatusLine).get<std::string>().starts_with("This vault is ")) {
    throw DriverFailure("the smaller vault still says it is over the limit");
  }
  quit(page);
}

// ---- a damaged change and the fresh checkpoint that gets past it ----

constexpr std::string_view kEditOnA = "Beacon moved to the north mole";
constexpr std::string_view kNoteOnB = "Made on the joining device";
const std::string kSyncNotice =
    "(() => { const n = document.querySelector('[data-sync-notice]'); return n && !n.hidden ? n.textContent : null; "
    "})()";

// A signal file in the folder the parent names (QUORIN_SIGNALS): written
// once a device has come that far, awaited by the other device or the parent.
void give_signal(std::string_view name) {
  std::ofstream(env_path("QUORIN_SIGNALS") / name) << "done\n";
}
void await_signal(std::string_view name, std::string_view what) {
  const auto file = env_path("QUORIN_SIGNALS") / name;
  quorin::testing::wait_for_condition(
      what, [&] { return std::filesystem::exists(file); },
      std::chrono::duration_cast<std::chrono::seconds>(kScenarioLimit), 100ms);
}

// Takes this program's main window off the screen (the other device's has
// the pointer and keys meanwhile), gives `given` and waits for `awaited`;
// then the window comes back with the focus, which starts a pull.
void step_aside_until(std::string_view given, std::string_view awaited, std::string_view what) {
  const auto window = own_main_window();
  quorin::testing::run_command("xdotool windowunmap --sync " + window);
  give_signal(given);
  await_signal(awaited, what);
  quorin::testing::run_command("xdotool windowmap --sync " + window + " windowraise " + window + " windowfocus " +
                               window);
}

// Takes this program's main window off the screen, gives `given` and closes
// the window through the shell: the other device's window is back on the
// screen meanwhile and must get none of this one's keys.
void step_aside_and_close(PageDriver& page, std::string_view given) {
  quorin::testing::run_command("xdotool windowunmap --sync " + own_main_window());
  give_signal(given);
  page.close_window("main");
}

// Device A: a new vault with its note, synced; once the parent has listed the
// bucket, an edit of the note, synced. Aside while B joins past the damaged
// edit; then B's new note arrives but never B's edit of this note; then a
// fresh checkpoint from the settings window.
void scenario_checkpoint_first(PageDriver& page) {
  create_vault_and_connect_s3(page, "checkpoint-a");
  close_settings(page);
  wait_synced(page, "the vault uploaded");
  give_signal("a-synced");
  await_signal("listed", "the parent to list the bucket");
  open_note(page, kNoteTitle);
  page.key("e");
  page.wait_for("main", "document.activeElement && document.activeElement.isContentEditable", kPageTimeout,
                "the editor");
  page.key("ctrl+End");
  // Pasted: one input, one save and one change in the bucket, where typing
  // on a loaded machine saves half-typed words at its pauses.
  page.copy_to_clipboard(" " + std::string(kEditOnA));
  page.key("ctrl+v");
  page.wait_for("main", editor_holds(kEditOnA), kPageTimeout, "the edit pasted");
  wait_saved(kNoteTitle, kEditOnA);
  page.key("Escape");
  wait_synced(page, "the edit uploaded");
  step_aside_until("a-edited", "b-edited", "the joining device to edit the note and write one of its own");
  // B's new note arrives as B published it first, untitled (what B typed
  // into it later is an edit, held back like every edit there): a third
  // row. It was published after B's edit of this note was saved.
  page.wait_for("main", "document.querySelectorAll('button[data-index]').length >= 3", std::chrono::seconds(180),
                "the joining device's new note");
  open_note(page, kNoteTitle);
  const auto shown = page.read("main", "document.querySelector('[contenteditable]').innerText", "the note's text");
  std::cout << "first device's note after the join: " << shown.dump() << std::endl;
  screenshot(page, "checkpoint-a-01-note-kept");

  open_settings(page);
  page.click("settings", "button[role=tab]", "Sync");
  page.click("settings", "button", "Publish Fresh Checkpoint", kPageTimeout);
  page.wait_for("settings", "document.querySelector('dialog[data-settings-confirm]').open", kPageTimeout,
                "the question before publishing");
  screenshot(page, "checkpoint-a-02-publish-asked", "settings");
  page.click("settings", "dialog[data-settings-confirm] button", "Publish Fresh Checkpoint");
  page.wait_for("main",
                kStatusLine +
                    " === 'Published a fresh checkpoint. Other devices move to it at their next sync, keeping their "
                    "notes.'",
                kPageTimeout, "the fresh checkpoint published");
  screenshot(page, "checkpoint-a-03-published", "settings");
  close_settings(page);
  step_aside_and_close(page, "a-published");
}

// Device B's first run on the bucket: Join Sync, the S3 settings, the
// recovery words from the paper and a PIN of its own, up to the library
// (screenshots named after `shots`).
void join_from_the_paper(PageDriver& page, const std::string& shots) {
  leave_launch_draft(page);
  page.click("main", "dialog[data-app-dialog] button", "Join Sync", kPageTimeout);
  page.click("main", "dialog[data-app-dialog] button", "Connect S3 / Cloudflare R2");
  fill_s3_dialog(page, shots + "-01");
  wait_dialog(page, "Unlock synced vault");
  focus_field(page, "main", "#recovery-phrase-input");
  page.type(phrase_on_paper());
  page.key("Return");
  set_main_pin_without_decoy(page, {shots + "-02-pin", shots + "-03-decoy", shots + "-04-library"});
}

// Device B: joins with the recovery words while the note's newest change is
// damaged. The window says that the notebook is incomplete and names the
// change; the note is edited and a new note written. Once A has published a
// fresh checkpoint, B moves to it: the notice goes and the note holds A's
// edit again.
void scenario_checkpoint_join(PageDriver& page) {
  join_from_the_paper(page, "checkpoint-b");
  const auto notice = page.wait_for("main", kSyncNotice, kPageTimeout, "the notice of an incomplete notebook");
  std::cout << "joining device's notice: " << notice.dump() << std::endl;
  // The notice and the status line come from one sync but reach the page
  // apart: the status line is waited for until it names a damaged change.
  std::cout << "joining device's status: "
            << page.wait_for("main", status_line_when("t.includes('is damaged')"), kPageTimeout,
                             "the status line to name the damaged change")
                   .dump()
            << std::endl;
  // A first sync that could not take the whole notebook may say so in a box too.
  if (page.eval("main", dialog_expr("Notebook not fully received")).is_string()) {
    screenshot(page, "checkpoint-b-05-join-incomplete-box");
    page.click("main", "dialog[data-app-dialog] button", "OK");
  }
  screenshot(page, "checkpoint-b-05-incomplete");

  open_note(page, kNoteTitle);
  page.wait_for("main", editor_holds(kNoteText), kPageTimeout, "the note as the checkpoint holds it");
  page.key("e");
  page.wait_for("main", "document.activeElement && document.activeElement.isContentEditable", kPageTimeout,
                "the editor");
  page.key("ctrl+End");
  page.type(" " + std::string(kEditOnB));
  page.wait_for("main", editor_holds(kEditOnB), kPageTimeout, "the edit typed");
  wait_saved(kNoteTitle, kEditOnB);
  page.key("Escape");
  write_new_note(page, kNoteOnB, "Ropes coiled");
  wait_saved(kNoteOnB, "Ropes coiled");
  page.key("Escape");
  screenshot(page, "checkpoint-b-06-edited");

  step_aside_until("b-edited", "a-published", "the first device to publish a fresh checkpoint");
  page.click("main", "body");
  page.key("ctrl+r");
  page.wait_for("main", "document.querySelector('[data-sync-notice]').hidden", std::chrono::seconds(180),
                "the notice gone after the move to the fresh checkpoint");
  open_note(page, kNoteTitle);
  page.wait_for("main", editor_holds(kEditOnA), kPageTimeout, "the first device's edit on the joining device");
  std::cout << "joining device's status after the move: " << page.read("main", kStatusLine, "the status").dump()
            << std::endl;
  screenshot(page, "checkpoint-b-07-moved");
  quit(page);
}

// ---- a quit whose page answers late ----

constexpr std::string_view kLateTitle = "Answered late";
constexpr std::string_view kLateBody = "Body handed over after the limit";

// Ctrl+Q while the page's answer with its unsaved edits comes later than the
// back end waits for it, as on a page busy with a large notebook: the edits
// are on their way, so no box asks whether to close without them; the close
// waits for the answer, and the program ends with the body in the vault (a
// box would hold the program open, and the scenario would time out).
void scenario_late_answer(PageDriver& page) {
  unlock_and_start_note(page, kLateTitle);
  page.click("main", "[contenteditable=\"true\"]");
  // The page's typing pause (500 ms) does not end while the body is typed,
  // so the body is still the page's own when the quit asks for it.
  page.eval("main",
            "(() => { const real = window.setTimeout; window.__realSetTimeout = real;"
            " window.setTimeout = (f, ms, ...a) => real(f, ms === 500 ? 3600000 : ms, ...a); return true; })()");
  page.type(kLateBody);
  page.wait_for("main", editor_holds(kLateBody), kPageTimeout, "the body typed");
  // The page's one answer with its edits comes after 7 s of work, past the
  // back end's 5 s; later answers come at once.
  page.eval("main",
            "(() => { window.setTimeout = window.__realSetTimeout; const real = window.notebookPendingEdits;"
            " window.notebookPendingEdits = () => { window.notebookPendingEdits = real; const v = real();"
            " const end = Date.now() + 7000; while (Date.now() < end) {} return v; }; return true; })()");
  screenshot(page, "late-01-before-close");
  page.key("ctrl+q");
}

// ---- a kill -9 just after the typing pause ----

constexpr std::string_view kCrashTitle = "Mooring lines doubled";
constexpr std::string_view kCrashBody = "Storm warning at four, fenders out on the east side";

// Notes the program reached, for the test process: one line per moment,
// "<what> <wall clock ms>".
void mark_moment(std::string_view what, double at_ms = quorin::testing::wall_ms()) {
  std::ofstream marks(env_path("QUORIN_RESULTS").parent_path() / "moments.txt", std::ios::app);
  marks << what << ' ' << std::fixed << at_ms << std::endl;
}

// Ctrl+N, a title, Tab and a body, each as a person types them, as soon as
// the list is shown; then the program waits for the test to kill it.
void scenario_crash_typing(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.wait_for("main", "document.body.innerText.includes('Sorted by')", std::chrono::minutes(5), "the library");
  // The moment the list holds every body (a large notebook's bodies follow it).
  page.eval("main", R"JS((() => {
    const list = document.querySelector('[aria-busy]');
    if (!list) { window.__bodiesIn = Date.now(); return true; }
    const watch = new MutationObserver(() => {
      if (!list.hasAttribute('aria-busy')) { window.__bodiesIn = Date.now(); watch.disconnect(); }
    });
    watch.observe(list, {attributes: true});
    return true;
  })())JS");
  page.click("main", "body");
  mark_moment("new-note");
  page.key("ctrl+n");
  page.wait_for("main", "document.activeElement && document.activeElement.tagName === 'INPUT'", kPageTimeout,
                "the new note's title field");
  type_into_field(page, "main", kCrashTitle);
  page.key("Tab");
  page.wait_for("main", "document.activeElement && document.activeElement.isContentEditable", kPageTimeout,
                "the body after Tab");
  page.type(kCrashBody);
  page.wait_for("main", editor_holds(kCrashBody), kPageTimeout, "the typed body");
  mark_moment("typed");
  mark_moment("bodies", page.wait_for("main", "window.__bodiesIn || null", kScenarioLimit, "every body").get<double>());
  // The test kills the program; it never quits by itself.
  page.wait_for("main", "false", kScenarioLimit, "the kill");
}

// After the kill: the note is listed and opens with its body.
void scenario_crash_reopen(PageDriver& page) {
  leave_launch_draft(page);
  wait_dialog(page, "Unlock");
  enter_pin(page, kMainPin);
  page.click("main", "button[data-index]", std::string(kCrashTitle), std::chrono::minutes(5));
  page.wait_for("main", editor_holds(kCrashBody), kPageTimeout, "the body typed before the kill");
  quit(page);
}

// ---- an emptied bucket ----

constexpr std::string_view kNoteAfterLossOnA = "Written on the first after the loss";
constexpr std::string_view kNoteAfterLossOnB = "Written on the second after the loss";

// Ctrl+N, a title and a line of text, saved.
void write_note(PageDriver& page, std::string_view title) {
  write_new_note(page, title, "Tally kept");
  wait_saved(title, "Tally kept");
  page.key("Escape");
}

// The note list, once it names `title`.
void wait_listed(PageDriver& page, std::string_view title, std::string_view what) {
  page.wait_for(
      "main",
      "document.querySelector('[data-notes]').innerText.includes(" + nlohmann::json(std::string(title)).dump() + ")",
      std::chrono::seconds(180), std::string(what));
}

// Device A: a new vault, synced; aside while B joins and the bucket is
// emptied; then a note of its own, the window saying what to do, and a
// fresh checkpoint from the settings window; finally B's note arrives.
void scenario_emptied_first(PageDriver& page) {
  create_vault_and_connect_s3(page, "emptied-a");
  close_settings(page);
  wait_synced(page, "the vault uploaded");
  step_aside_until("a-synced", "emptied", "the second device to join and the bucket to be emptied");
  write_note(page, kNoteAfterLossOnA);
  page.key("ctrl+r");
  // The banner may say so already, from an earlier sync, while the status
  // line still shows the sync Ctrl+R started: the wait is for the status line.
  const auto told = page.wait_for("main", status_line_when("t.includes('Publish Fresh Checkpoint')"),
                                  std::chrono::seconds(180), "the status line's advice to publish a fresh checkpoint");
  std::cout << "first device's status after the loss: " << told.dump() << std::endl;
  screenshot(page, "emptied-a-01-told");
  open_settings(page);
  page.click("settings", "button[role=tab]", "Sync");
  page.click("settings", "button", "Publish Fresh Checkpoint", kPageTimeout);
  page.wait_for("settings", "document.querySelector('dialog[data-settings-confirm]').open", kPageTimeout,
                "the question before publishing");
  page.click("settings", "dialog[data-settings-confirm] button", "Publish Fresh Checkpoint");
  page.wait_for("main",
                kStatusLine +
                    " === 'Published a fresh checkpoint. Other devices move to it at their next sync, keeping their "
                    "notes.'",
                kPageTimeout, "the fresh checkpoint published");
  close_settings(page);
  step_aside_until("a-published", "b-done", "the second device to move and publish its note");
  page.click("main", "body");
  page.key("ctrl+r");
  wait_listed(page, kNoteAfterLossOnB, "the second device's note written after the loss");
  screenshot(page, "emptied-a-02-both-notes");
  quit(page);
}

// Device B: joins with the recovery words and sees A's note; aside while the
// bucket is emptied and A publishes a fresh checkpoint; then a note of its
// own, Sync Now, and A's note written after the loss arrives.
void scenario_emptied_join(PageDriver& page) {
  join_from_the_paper(page, "emptied-b");
  wait_listed(page, kNoteTitle, "the first device's note");
  page.wait_for("main", "!document.body.innerText.includes('Syncing')", kPageTimeout, "the join's sync");
  step_aside_until("b-joined", "a-published", "the bucket emptied and the first device's fresh checkpoint");
  write_note(page, kNoteAfterLossOnB);
  page.key("ctrl+r");
  wait_listed(page, kNoteAfterLossOnA, "the first device's note written after the loss");
  wait_synced(page, "this device's note uploaded");
  std::cout << "second device's status after the move: " << page.read("main", kStatusLine, "the status").dump()
            << std::endl;
  screenshot(page, "emptied-b-05-both-notes");
  step_aside_and_close(page, "b-done");
}

void scenario_speech(PageDriver& page);  // at the end of the file

const std::map<std::string, std::function<void(PageDriver&)>, std::less<>> kScenarios = {
    {"speech", scenario_speech},
    {"large-paste", scenario_large_paste},
    {"reload", scenario_reload},
    {"create", scenario_create},
    {"draft-list-keys", scenario_draft_list_keys},
    {"unlock", scenario_unlock},
    {"recover", scenario_recover},
    {"type-and-close", scenario_type_and_close},
    {"find-typed", scenario_find_typed},
    {"seeded", scenario_seeded},
    {"seeded-again", scenario_seeded_again},
    {"listed", scenario_listed},
    {"keys-after-unlock", scenario_keys_after_unlock},
    {"markup", scenario_markup},
    {"undo", scenario_undo},
    {"recovery-window", scenario_recovery_window},
    {"lock-status", scenario_lock_status},
    {"editor", scenario_editor},
    {"editor-again", scenario_editor_again},
    {"evernote-import", scenario_evernote_import},
    {"evernote-again", scenario_evernote_again},
    {"settings-change", scenario_settings_change},
    {"settings-new-pin", scenario_settings_new_pin},
    {"settings-decoy", scenario_settings_decoy},
    {"settings-recovery", scenario_settings_recovery},
    {"keyboard", scenario_keyboard},
    {"attach", scenario_attach},
    {"attach-again", scenario_attach_again},
    {"video", scenario_video},
    {"video-layouts", scenario_video_layouts},
    {"paste-video", scenario_paste_video},
    {"paste-video-again", scenario_paste_video_again},
    {"pairing-join", scenario_pairing_join},
    {"sync-first-device", scenario_sync_first_device},
    {"sync-watch", scenario_sync_watch},
    {"sync-join", scenario_sync_join},
    {"pairing-show", scenario_pairing_show},
    {"pairing-join-device", scenario_pairing_join_device},
    {"over-limit-save", scenario_over_limit_save},
    {"over-limit-again", scenario_over_limit_again},
    {"over-limit-open", scenario_over_limit_open},
    {"over-limit-reopen", scenario_over_limit_reopen},
    {"checkpoint-first", scenario_checkpoint_first},
    {"checkpoint-join", scenario_checkpoint_join},
    {"late-answer", scenario_late_answer},
    {"crash-typing", scenario_crash_typing},
    {"crash-reopen", scenario_crash_reopen},
    {"emptied-first", scenario_emptied_first},
    {"emptied-join", scenario_emptied_join},
};

int run_scenario(const std::string& name) {
  auto scenario = kScenarios.find(name);
  if (scenario == kScenarios.end()) return 2;
  // A PAM wrapper preloaded here must not reach WebKit's helper processes.
  ::unsetenv("LD_PRELOAD");
  std::thread driver;
  bool failed = false;
  StartupOptions options;
  options.invocation_observer = [](const shell::Invocation& invocation) { recorded_saves().observe(invocation); };
  options.after_setup = [&](shell::Shell& shell, DesktopState&) {
    driver = std::thread([&shell, &failed, play = scenario->second] {
      PageDriver page(shell);
      try {
        play(page);
      } catch (const DriverFailure& failure) {
        std::cerr << "scenario failed: " << failure.what() << std::endl;
        try {
          screenshot(page, "failure", "");  // whatever the screen shows: the page may be stuck
        } catch (const DriverFailure&) {
        }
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

// ---- the test (in the parent process) ----

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return quorin::testing::rest_of(in);
}

// A private D-Bus session with a gnome-keyring of its own, unlocked, where a
// device keeps its bucket's secret; both stop with the value.
class PrivateKeyring {
 public:
  explicit PrivateKeyring(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder / "run");
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    bus_ = std::make_unique<quorin::testing::ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + address()},
        std::vector<std::string>{"HOME=" + folder.string()}, (folder / "dbus.log").string());
    const auto deadline = std::chrono::steady_clock::now() + kPageTimeout;
    while (!std::filesystem::exists(folder / "bus")) {
      if (!bus_->running() || std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(20ms);
    }
    // The password comes on standard input, so no prompter is needed.
    keyring_ = std::make_unique<quorin::testing::ChildProcess>(
        std::vector<std::string>{"bash", "-c",
                                 "exec gnome-keyring-daemon --foreground --unlock --components=secrets"
                                 " <<< keyring-test-password"},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address(), "HOME=" + folder.string(),
                                 "XDG_DATA_HOME=" + (folder / "data").string(),
                                 "XDG_RUNTIME_DIR=" + (folder / "run").string()},
        (folder / "keyring.log").string());
    const std::string owned = "DBUS_SESSION_BUS_ADDRESS=" + address() +
                              " dbus-send --session --print-reply --dest=org.freedesktop.DBus /"
                              " org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
    while (quorin::testing::run_command(owned).find("boolean true") == std::string::npos) {
      if (!keyring_->running() || std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(50ms);
    }
    ready_ = true;
  }

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] std::string address() const { return "unix:path=" + (folder_ / "bus").string(); }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<quorin::testing::ChildProcess> bus_;
  std::unique_ptr<quorin::testing::ChildProcess> keyring_;  // stopped before its bus
  bool ready_ = false;
};

// Two devices' surroundings: a bucket on a real S3 server (moto) and a
// keyring for each device; device A lives in the test's HOME, B in `home_b`.
struct TwoDevices {
  static constexpr std::string_view kBucket = "quorin-notes";

  // Empty when all is ready, else what is not.
  std::string set_up() {
    if (!moto.ready()) return moto.failure();
    if (!moto.create_bucket(std::string(kBucket))) return "the bucket was not created";
    if (!keyring_a.ready() || !keyring_b.ready()) return "gnome-keyring-daemon did not start";
    return {};
  }

  // What a device's scenario needs: its keyring's bus, the bucket's
  // settings as the user types them, and the signal files between the two.
  std::vector<std::string> environment(const PrivateKeyring& keyring, const std::filesystem::path& signals) const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + keyring.address(),
            "QUORIN_S3_ENDPOINT=" + moto.endpoint(),
            "QUORIN_S3_BUCKET=" + std::string(kBucket),
            "QUORIN_S3_REGION=" + std::string(quorin::testing::MotoServer::kRegion),
            "QUORIN_S3_ACCESS_KEY=" + moto.access_key_id(),
            "QUORIN_S3_SECRET=" + moto.secret_access_key(),
            "QUORIN_READY=" + (signals / "a-ready").string(),
            "QUORIN_UPLOADED=" + (signals / "b-uploaded").string(),
            "QUORIN_SEEN=" + (signals / "a-saw-the-edit").string(),
            "QUORIN_SIGNALS=" + signals.string()};
  }

  quorin::testing::MotoServer moto{QUORIN_MOTO_LAUNCHER};
  quorin::testing::TempDir keyrings{"quorin-keyrings"};
  quorin::testing::TempDir home_b{"quorin-home-b"};
  PrivateKeyring keyring_a{keyrings.path() / "a"};
  PrivateKeyring keyring_b{keyrings.path() / "b"};
};

// Whether `secret` stands in `text`. A PIN counts only as a number of its
// own: inside a longer run of digits (the logs' time stamps, 1797205508.801)
// any six digits turn up by chance, a random PIN about once in 2 000 runs.
bool holds_secret(std::string_view text, std::string_view secret) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const bool number = std::ranges::all_of(secret, is_digit);
  for (auto at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
    const bool digit_before = at > 0 && is_digit(text[at - 1]);
    const bool digit_after = at + secret.size() < text.size() && is_digit(text[at + secret.size()]);
    if (!number || (!digit_before && !digit_after)) return true;
  }
  return false;
}

// Looks for plain copies of a video in the temporary folders while a
// scenario plays it: every file that the scenario's processes (the program
// and WebKit's helpers) hold open under one of the folders, deleted or not,
// and every file written into one of them, is searched for pieces of the
// video's bytes. A player that buffers its download on disk (GStreamer's
// download buffer) leaves such a file open, unlinked at once.
class PlainCopyWatcher {
 public:
  // `exports`: the folder where the user saves the videos, inside one of
  // the folders: copies there are the user's own. `inputs`: the video files
  // the scenario imports, wherever they lie (a build under /tmp keeps its
  // clips there): the program reads them as it imports them.
  PlainCopyWatcher(std::vector<std::filesystem::path> folders, std::filesystem::path exports,
                   std::vector<std::string> pieces, std::vector<std::filesystem::path> inputs = {})
      : folders_(std::move(folders)), exports_(std::move(exports)), pieces_(std::move(pieces)) {
    for (const auto& input : inputs) inputs_.insert(std::filesystem::weakly_canonical(input).string());
  }
  ~PlainCopyWatcher() { stop(); }

  // Watches the process `root` and its descendants until stop().
  void start(pid_t root) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const auto& folder : folders_) {
      const int watch =
          inotify_ < 0 ? -1 : ::inotify_add_watch(inotify_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY);
      if (watch >= 0) watches_[watch] = folder;
    }
    // Two threads: reading what others write to these folders (a compiler's
    // temporaries beside the test, another test's files) can take seconds a
    // round on a busy machine, and must not leave the player's open files
    // unlooked at meanwhile.
    thread_ = std::thread([this, root] {
      while (!stopping_) {
        scan_open_files(root);
        ++rounds_;
        std::this_thread::sleep_for(50ms);
      }
    });
    written_thread_ = std::thread([this] {
      while (!stopping_) {
        scan_written_files();
        std::this_thread::sleep_for(50ms);
      }
      scan_written_files();  // what was written up to the stop
    });
  }

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (written_thread_.joinable()) written_thread_.join();
    if (inotify_ >= 0) ::close(inotify_);
    inotify_ = -1;
  }

  // What was found, one line per file: empty when no copy was seen.
  [[nodiscard]] std::vector<std::string> findings() const {
    std::lock_guard lock(mutex_);
    return findings_;
  }
  [[nodiscard]] std::size_t rounds() const { return rounds_; }
  [[nodiscard]] std::size_t files_seen() const {
    std::lock_guard lock(mutex_);
    return files_seen_;
  }

 private:
  static std::vector<pid_t> descendants(pid_t root) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      parents[std::stoi(name)] = parent;
    }
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i) {
      for (const auto& [pid, parent] : parents) {
        if (parent == found[i]) found.push_back(pid);
      }
    }
    return found;
  }

  bool in_folders(const std::string& target) const {
    if (target.starts_with(exports_.string() + "/") || inputs_.contains(target)) return false;
    for (const auto& folder : folders_) {
      if (target.starts_with(folder.string() + "/")) return true;
    }
    return false;
  }

  // Whether the file holds a piece of the video; `where` names it in a finding.
  // Each file is read once, and again only once it has changed: on a busy
  // machine, reading every file held open or written anew in every round
  // (each in full) left the watch a round or two for a whole scenario.
  void check(const std::filesystem::path& readable, const std::string& where) {
    // Only files: reading a directory held open there throws.
    std::error_code error;
    if (!std::filesystem::is_regular_file(readable, error)) return;
    const auto size = std::filesystem::file_size(readable, error);
    const auto time = std::filesystem::last_write_time(readable, error);
    if (error) return;
    {
      std::lock_guard lock(checked_mutex_);
      auto& seen = checked_[where];
      if (seen && seen->first == size && seen->second == time) return;
      seen.emplace(size, time);
    }
    std::ifstream in(readable, std::ios::binary);
    if (!in) return;
    const std::string contents = quorin::testing::rest_of(in);
    std::lock_guard lock(mutex_);
    ++files_seen_;
    for (const auto& piece : pieces_) {
      if (contents.find(piece) == std::string::npos) continue;
      if (std::find(findings_.begin(), findings_.end(), where) == findings_.end()) findings_.push_back(where);
      return;
    }
  }

  void scan_open_files(pid_t root) {
    for (const pid_t pid : descendants(root)) {
      const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
      std::error_code error;
      for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
        std::error_code link_error;
        const std::string target = std::filesystem::read_symlink(fd.path(), link_error).string();
        if (link_error || !in_folders(target)) continue;
        check(fd.path(), "held open by process " + std::to_string(pid) + ": " + target);
      }
    }
  }

  // A file written in many small pieces (a compiler's temporary beside the
  // test, say) sends an event per piece: it is looked at once per round.
  void scan_written_files() {
    if (inotify_ < 0) return;
    std::set<std::filesystem::path> written;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const auto folder = watches_.find(event->wd);
        if (event->len == 0 || folder == watches_.end()) continue;
        written.insert(folder->second / event->name);
      }
    }
    for (const auto& path : written) {
      if (in_folders(path.string())) check(path, "written: " + path.string());
    }
  }

  std::vector<std::filesystem::path> folders_;
  std::filesystem::path exports_;
  std::vector<std::string> pieces_;
  std::set<std::string> inputs_;  // canonical paths
  int inotify_ = -1;
  std::map<int, std::filesystem::path> watches_;  // inotify watch → folder
  // Size and time of each file (by its finding's text) when it was last read; watch thread only.
  std::map<std::string, std::optional<std::pair<std::uintmax_t, std::filesystem::file_time_type>>> checked_;
  std::mutex checked_mutex_;  // guards checked_: both threads check files
  std::thread thread_;
  std::thread written_thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> rounds_{0};  // rounds of the open files
  mutable std::mutex mutex_;
  std::vector<std::string> findings_;  // guarded by mutex_
  std::size_t files_seen_ = 0;         // guarded by mutex_
};

class RealProgramTest : public ::testing::Test {
 protected:
  // Runs one scenario in a program of its own and waits for it to quit.
  // `extra_environment`: "NAME=value" entries for this run only.
  void play(const std::string& scenario, const std::vector<std::string>& extra_environment = {},
            const std::filesystem::path& home = {}) {
    auto program = start(scenario, extra_environment, home);
    ASSERT_TRUE(program->started());
    finish(scenario, *program);
  }

  // Waits for the program of `scenario` to quit; it must end well.
  void finish(const std::string& scenario, quorin::testing::ChildProcess& program) {
    const auto status = program.wait_for_exit(kScenarioLimit);
    EXPECT_EQ(status, std::optional<int>(0)) << "scenario " << scenario << ":\n"
                                             << read_file(state_.path() / (scenario + ".log"));
  }

  // Waits for two devices' programs to end; both must end well. Each waits
  // for the other's signals up to the scenario's limit, so once one has ended
  // badly the other, still waiting, is stopped and its log shown, rather
  // than left to wait out its limit for a signal that will never come.
  void finish_both(const std::string& first, quorin::testing::ChildProcess& first_program, const std::string& second,
                   quorin::testing::ChildProcess& second_program) {
    struct Device {
      const std::string& scenario;
      quorin::testing::ChildProcess& program;
      std::optional<int> status;
      bool stopped = false;
    };
    std::array<Device, 2> devices{Device{first, first_program, {}}, Device{second, second_program, {}}};
    const auto deadline = std::chrono::steady_clock::now() + kScenarioLimit;
    while (std::chrono::steady_clock::now() < deadline &&
           std::ranges::any_of(devices, [](const Device& device) { return device.program.pid() > 0; })) {
      for (auto& device : devices) {
        if (device.program.pid() > 0) device.status = device.program.wait_for_exit(std::chrono::milliseconds(0));
      }
      const bool one_failed =
          std::ranges::any_of(devices, [](const Device& device) { return device.status && *device.status != 0; });
      for (auto& device : devices) {
        if (one_failed && device.program.pid() > 0) {
          device.program.stop();
          device.stopped = true;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    for (const auto& device : devices) {
      const std::string log = read_file(state_.path() / (device.scenario + ".log"));
      if (device.stopped) {
        std::cout << "scenario " << device.scenario << " stopped, the other device's having failed:\n"
                  << log << std::endl;
      } else {
        EXPECT_EQ(device.status, std::optional<int>(0)) << "scenario " << device.scenario << ":\n" << log;
      }
    }
  }

  // Starts the program of `scenario` with HOME `home` (the test's own when empty).
  std::unique_ptr<quorin::testing::ChildProcess> start(const std::string& scenario,
                                                       const std::vector<std::string>& extra_environment,
                                                       const std::filesystem::path& home_folder) {
    const auto log = state_.path() / (scenario + ".log");
    logs_.push_back(log);
    const std::string home = home_folder.empty() ? home_.path().string() : home_folder.string();
    std::vector<std::string> environment{"HOME=" + home,
                                         "XDG_DATA_HOME=" + home + "/.local/share",
                                         "XDG_CONFIG_HOME=" + home + "/.config",
                                         "XDG_CACHE_HOME=" + home + "/.cache",
                                         "QUORIN_PAPER=" + paper().string(),
                                         "QUORIN_RESULTS=" + results().string(),
                                         "QUORIN_EVERNOTE_EXPORT=" + evernote_export().string(),
                                         "QUORIN_EVERNOTE_NOTES=" + std::to_string(evernote_notes()),
                                         "QUORIN_FILES=" + files().string(),
                                         "QUORIN_VIDEO=" + video_file().string(),
                                         "QUORIN_PAIRING_CODE=" + pairing_code_file().string()};
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    return std::make_unique<quorin::testing::ChildProcess>(
        std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string(), "--scenario", scenario},
        environment, log.string());
  }

  // Starts the window manager on this test's X server and waits until it
  // has taken the screen; it stops with the test.
  void start_window_manager() {
    const auto program = env_path("QUORIN_WINDOW_MANAGER");
    ASSERT_FALSE(program.empty()) << "QUORIN_WINDOW_MANAGER names no window manager";
    const std::string home = wm_home_.path().string();
    window_manager_ = std::make_unique<quorin::testing::ChildProcess>(
        std::vector<std::string>{program.string(), "--sm-disable"},
        std::vector<std::string>{"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home},
        (state_.path() / "window-manager.log").string());
    ASSERT_TRUE(window_manager_->started());
    const auto deadline = std::chrono::steady_clock::now() + kPageTimeout;
    while (quorin::testing::run_command("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null || true").find("window id") ==
           std::string::npos) {
      ASSERT_TRUE(window_manager_->running()) << read_file(state_.path() / "window-manager.log");
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the window manager did not take the screen";
      std::this_thread::sleep_for(50ms);
    }
  }

  // Runs `first` on device A until it signals that it is ready for the
  // other device, then `second` on device B beside it; both must end well.
  void play_beside(const TwoDevices& devices, const std::string& first, std::vector<std::string> first_environment,
                   const std::string& second) {
    auto environment_a = devices.environment(devices.keyring_a, state_.path());
    first_environment.insert(first_environment.begin(), environment_a.begin(), environment_a.end());
    auto watcher = start(first, first_environment, home_.path());
    ASSERT_TRUE(watcher->started());
    if (!signalled("a-ready", *watcher)) return finish(first, *watcher);
    auto joiner = start(second, devices.environment(devices.keyring_b, state_.path()), devices.home_b.path());
    ASSERT_TRUE(joiner->started());
    finish_both(first, *watcher, second, *joiner);
  }

  // Whether `program` came as far as giving `signal` in the signals folder
  // (false once it ended or the scenario's limit passed without it).
  bool signalled(std::string_view signal, quorin::testing::ChildProcess& program) const {
    const auto file = state_.path() / signal;
    const auto deadline = std::chrono::steady_clock::now() + kScenarioLimit;
    while (!std::filesystem::exists(file)) {
      if (!program.running() || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  void expect_not_in_logs(std::string_view secret, std::string_view what) const {
    for (const auto& log : logs_) EXPECT_FALSE(holds_secret(read_file(log), secret)) << what << " in " << log;
  }

  std::filesystem::path paper() const { return state_.path() / "paper.txt"; }
  std::filesystem::path results() const { return state_.path() / "results.json"; }
  std::filesystem::path evernote_export() const { return state_.path() / "notes.enex"; }
  std::filesystem::path files() const { return state_.path() / "files"; }
  std::filesystem::path video_file() const { return state_.path() / "clip.mp4"; }
  std::filesystem::path pairing_code_file() const { return state_.path() / "pairing-code.txt"; }
  std::filesystem::path data_folder() const {
    for (const auto& entry : std::filesystem::directory_iterator(home_.path() / ".local/share")) {
      if (std::filesystem::exists(entry.path() / "notebook.quorinvault")) return entry.path();
    }
    return {};
  }

  // A vault made by the core, with `notes` notes, and the main PIN's slot.
  void seed_vault(int notes) {
    core::NotebookState state;
    for (int i = 0; i < notes; ++i) {
      state.notes.push_back(quorin::testing::make_note(core::Uuid::new_v4()->upper(),
                                                       "Seeded note " + std::to_string(i), 1700000000000 + i));
    }
    seed_vault(state);
  }

  void seed_vault(const core::NotebookState& state) {
    // The program's own compact writer: the seeds reach a hundred megabytes,
    // and a JSON document tree of them costs tens of seconds in a sanitized build.
    const core::SecretBytes json = core::to_compact_json(state);
    auto key = core::VaultKey::generate();
    ASSERT_TRUE(key);
    key_ = *key;
    auto vault = core::NotebookVault::create(
        json.span(), *key, "legal winner thank year wave sausage worth useful legal winner thank yellow");
    ASSERT_TRUE(vault);
    auto root = platform::app_data_dir_from((home_.path() / ".local/share").c_str(), home_.path().c_str());
    ASSERT_TRUE(root);
    std::filesystem::create_directories(*root);
    const platform::AppPaths paths(*root);
    ASSERT_TRUE(platform::write_atomic(paths.vault_path(), vault->to_canonical_json_bytes()->span(), true));
    core::UnlockConfig config;
    config.main.vault_id = vault->id;
    auto slot = core::wrap_key_with_pin(core::VaultRole::Main, vault->id, *key, kMainPin);
    ASSERT_TRUE(slot);
    config.main.pin_slot = *slot;
    ASSERT_TRUE(platform::write_atomic(paths.unlock_config_path(), config.to_json_bytes()->span(), true));
  }

  // A vault whose file has about `target` bytes: `fillers` plain notes,
  // titled "Filler 0" and on, whose last body is trimmed until the sealed
  // file comes within a few kilobytes of the target (a seal's escaped "/"
  // vary its size by about that much). Its size, as written.
  std::uint64_t seed_vault_of_size(std::uint64_t target, int fillers) {
    core::NotebookState state;
    const std::string line = "Ballast, ballast, ballast; more ballast below the waterline. ";
    std::string body;
    // The file holds each character of notes as about 4/3 · 65/64 bytes.
    while (body.size() < target * 3 / 4 * 64 / 65 / static_cast<std::uint64_t>(fillers) - 1000) body += line;
    for (int i = 0; i < fillers; ++i) {
      state.notes.push_back(
          quorin::testing::make_note(core::Uuid::new_v4()->upper(), "Filler " + std::to_string(i), 1700000000000 + i));
      state.notes.back().body = "<p>" + body + "</p>";
    }
    std::uint64_t size = 0;
    for (int round = 0; round < 6; ++round) {
      size = sealed_size(state);
      const auto gap = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(size);
      if (std::abs(gap) < 8000) break;
      auto& last = state.notes.back().body;
      const auto change = gap * 3 / 4 * 64 / 65;
      if (change > 0) {
        last.insert(3, std::string(static_cast<std::size_t>(change), 'x'));
      } else {
        last.erase(3, static_cast<std::size_t>(-change));
      }
    }
    seed_vault(state);
    return std::filesystem::file_size(data_folder() / "notebook.quorinvault");
  }

  // The size of the file a vault holding `state` has, sealed once.
  static std::uint64_t sealed_size(const core::NotebookState& state) {
    const core::SecretBytes json = core::to_compact_json(state);
    auto vault =
        core::NotebookVault::create(json.span(), *core::VaultKey::generate(),
                                    "legal winner thank year wave sausage worth useful legal winner thank yellow");
    return vault ? vault->canonical_json_size() : 0;
  }

  // The notes the program left in the seeded vault, by title.
  std::map<std::string, std::string> stored_bodies() const {
    std::map<std::string, std::string> bodies;
    const std::string file = read_file(data_folder() / "notebook.quorinvault");
    auto vault = core::NotebookVault::from_json_bytes(core::as_bytes(file));
    if (!vault || !key_) return bodies;
    auto json = vault->open(*key_);
    if (!json) return bodies;
    auto state = core::read_notebook_state(json->span());
    if (!state) return bodies;
    for (const auto& note : state->notes) bodies[note.title] = note.body;
    return bodies;
  }

  std::optional<core::VaultKey> key_;
  quorin::testing::TempDir home_{"quorin-home"};
  quorin::testing::TempDir state_{"quorin-e2e"};
  quorin::testing::TempDir wm_home_{"quorin-wm"};
  std::vector<std::filesystem::path> logs_;
  std::unique_ptr<quorin::testing::ChildProcess> window_manager_;  // stopped after the program's runs
};

// Whether three neighbouring words of the phrase appear in `text` in order,
// joined by a few characters that are not letters (a space, a comma, quotes,
// a line break): any copy of the phrase or of a part of it. Not two: the
// word list holds much of the logs' own English ("shell run", "approve close"),
// and a random phrase holds one of those pairs about once in 40 000 runs; a
// triple of them comes by chance thousands of times more rarely.
bool holds_phrase_part(const std::string& text, const std::vector<std::string>& words) {
  // A plain scan rather than std::regex: libstdc++'s matcher copies its
  // sub-match state at every step, which under the sanitizers was a third of
  // this scenario's CPU.
  using core::is_ascii_letter;
  // Where `word` ends if it starts at `at`, or npos.
  const auto word_at = [&](std::size_t at, const std::string& word) {
    return text.compare(at, word.size(), word) == 0 ? at + word.size() : std::string::npos;
  };
  // Past the 1 to 4 characters that are not letters from `at` (letters follow
  // them, or the text ends), or npos when there are none or more.
  const auto gap_after = [&](std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && !is_ascii_letter(text[end])) ++end;
    return end > at && end - at <= 4 ? end : std::string::npos;
  };
  for (std::size_t i = 0; i + 2 < words.size(); ++i) {
    for (std::size_t at = text.find(words[i]); at != std::string::npos; at = text.find(words[i], at + 1)) {
      if (at > 0 && is_ascii_letter(text[at - 1])) continue;
      std::size_t end = at + words[i].size();
      for (std::size_t next = 1; next <= 2 && end != std::string::npos; ++next) {
        end = gap_after(end);
        if (end != std::string::npos) end = word_at(end, words[i + next]);
      }
      if (end != std::string::npos && (end == text.size() || !is_ascii_letter(text[end]))) return true;
    }
  }
  return false;
}

// The texts a data file keeps as values: the strings of a JSON document, whose
// names and literals ("false" is in the word list too) are the format's own,
// or the whole text of any other file.
std::vector<std::string> stored_values(const std::string& contents) {
  const auto document = nlohmann::json::parse(contents, nullptr, false);
  if (document.is_discarded()) return {contents};
  std::vector<std::string> values;
  const std::function<void(const nlohmann::json&)> collect = [&](const nlohmann::json& value) {
    if (value.is_string()) values.push_back(value.get<std::string>());
    if (value.is_structured()) {
      for (const auto& item : value) collect(item);
    }
  };
  collect(document);
  return values;
}

// Whether `word` stands on its own in `text`: between characters that are not
// letters, digits or the other characters of base64, hex and ids (+ / = - _),
// so that the encoded random bytes of salts, keys and ids never spell one.
bool holds_word(const std::string& text, const std::string& word) {
  const auto part_of_token = [](char c) {
    return core::is_ascii_letter(c) || (c >= '0' && c <= '9') ||
           std::string_view("+/=_-").find(c) != std::string_view::npos;
  };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !part_of_token(text[at - 1])) && (end == text.size() || !part_of_token(text[end]))) return true;
  }
  return false;
}

// In WebKit too, the list keys stay in the editor of an empty launch draft:
// Shift+Tab undoes the numbered list that two Tabs made, rather than moving
// the focus back to the format bar and leaving the list.
TEST_F(RealProgramTest, TabTwiceAndShiftTabInTheEmptyLaunchDraftEndOnAPlainLineInTheEditor) {
  play("draft-list-keys");
  if (HasFailure()) return;
  const nlohmann::json steps = nlohmann::json::parse(read_file(results()), nullptr, false);
  ASSERT_TRUE(steps.is_array() && steps.size() == 3) << read_file(results());
  EXPECT_EQ(steps[0]["body"], "<ul><li><br></li></ul>") << steps.dump();
  EXPECT_EQ(steps[1]["body"], "<ol><li><br></li></ol>") << steps.dump();
  EXPECT_EQ(steps[2]["body"], "<p><br></p>") << steps.dump();
  for (const auto& step : steps) {
    EXPECT_TRUE(step["focus"].is_string() && step["focus"].get<std::string>().starts_with("article")) << step.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(data_folder() / "notebook.quorinvault")) << "the draft opened no vault";
}

TEST_F(RealProgramTest, CreateWriteRestartUnlockAndRecover) {
  play("create");
  if (HasFailure()) return;
  const auto folder = data_folder();
  ASSERT_FALSE(folder.empty()) << "no vault in the data folder";
  const std::string vault = read_file(folder / "notebook.quorinvault");
  EXPECT_EQ(vault.find(kNoteText), std::string::npos) << "the note's text stands in the vault in plain";
  EXPECT_EQ(vault.find(kNoteTitle), std::string::npos) << "the note's title stands in the vault in plain";

  play("unlock");
  if (HasFailure()) return;
  play("recover");

  std::vector<std::string> words;
  {
    std::ifstream in(paper());
    for (std::string word; in >> word;) words.push_back(word);
  }
  ASSERT_EQ(words.size(), 12u);
  for (const auto& log : logs_) EXPECT_FALSE(holds_phrase_part(read_file(log), words)) << log;
  // Nothing under HOME but the vault's sealed fields holds the words: neither
  // the phrase anywhere, nor one word in the program's own data files.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (!entry.is_regular_file() || entry.path().filename() == "notebook.quorinvault") continue;
    const std::string contents = read_file(entry.path());
    EXPECT_FALSE(holds_phrase_part(contents, words)) << entry.path();
    if (entry.path().parent_path() != folder) continue;
    // The program's JSON files name their fields with English words ("salt"):
    // only the values count.
    for (const auto& value : stored_values(contents)) {
      for (const auto& word : words) EXPECT_FALSE(holds_word(value, word)) << word << " in " << entry.path();
    }
  }
}

// Closing the main window right after typing loses nothing: the close waits
// for the page's pending edit and saves it before the window goes.
TEST_F(RealProgramTest, TextTypedJustBeforeTheWindowClosesIsThereAfterARestart) {
  play("create");
  if (HasFailure()) return;
  play("type-and-close");
  if (HasFailure()) return;
  play("find-typed");
}

TEST_F(RealProgramTest, SeededVaultOfTenThousandNotesTakesTheDraftAndTypingAndKeepsThemSealed) {
  seed_vault(kSeededNotes);
  if (HasFatalFailure()) return;
  play("seeded");
  if (HasFailure()) return;
  const std::string vault = read_file(data_folder() / "notebook.quorinvault");
  EXPECT_EQ(vault.find(kSeededTyping), std::string::npos) << "the typed words stand in the vault in plain";
  EXPECT_EQ(vault.find(kDraftText), std::string::npos) << "the draft stands in the vault in plain";
  EXPECT_EQ(vault.find("Seeded note"), std::string::npos);
  play("seeded-again");
  std::cout << "figures: vault file " << static_cast<double>(vault.size()) / (1 << 20) << " MB" << std::endl;
  std::istringstream log(read_file(logs_.front()));
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with("figures:")) std::cout << line << std::endl;
  }
}

TEST_F(RealProgramTest, ALargeNotebookIsListedFirstItsNotesFollowAndAnEditKeepsEveryBody) {
  core::NotebookState state;
  for (int i = 0; i < kListedNotes; ++i) {
    auto note = quorin::testing::make_note(core::Uuid::new_v4()->upper(), "Listed note " + std::to_string(i),
                                           1700000000000 + i);
    note.body = "<p>Listed note " + std::to_string(i) + " opening words</p><p>" + std::string(600, 'x') +
                (i % kListedEvery == 0 ? " kittiwake" : "") + "</p>";
    state.notes.push_back(std::move(note));
  }
  seed_vault(state);
  if (HasFatalFailure()) return;
  play("listed");
  if (HasFailure()) return;
  const auto stored = stored_bodies();
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kListedNotes));
  EXPECT_NE(stored.at("Listed note 1750").find(kListedTyping), std::string::npos);
  for (const auto& [title, body] : stored) {
    EXPECT_NE(body.find(title + " opening words"), std::string::npos) << "the body of " << title;
  }
}

// Keys typed at once after the PIN's Enter, while a notebook of thousands
// of notes opens, make the note they were meant for (or are refused where the
// person sees it): no other note's title or body changes.
TEST_F(RealProgramTest, KeysTypedWhileTheNotebookOpensMakeTheirNoteAndChangeNoOther) {
  core::NotebookState state;
  for (int i = 0; i < kBusyNotes; ++i) {
    auto note =
        quorin::testing::make_note(core::Uuid::new_v4()->upper(), "Warm note " + std::to_string(i), 1700000000000 + i);
    note.body = "<p>Warm note " + std::to_string(i) + " text</p><p>" + std::string(1000 + (i % 7) * 500, 'w') + "</p>";
    state.notes.push_back(std::move(note));
  }
  seed_vault(state);
  if (HasFatalFailure()) return;
  play("keys-after-unlock");
  if (HasFailure()) return;
  const std::string log = read_file(logs_.front());
  const auto stored = stored_bodies();
  for (const auto& note : state.notes) {
    const auto kept = stored.find(note.title);
    ASSERT_NE(kept, stored.end()) << note.title << " lost its title";
    EXPECT_EQ(kept->second, note.body) << note.title << "'s body changed";
  }
  const bool refused = log.find("\"refused\"") != std::string::npos;
  EXPECT_EQ(stored.size(), state.notes.size() + (refused ? 0 : 1)) << "notes other than the seeded and the typed one";
  if (!refused) {
    ASSERT_TRUE(stored.contains(std::string(kBusyTitle)));
    EXPECT_NE(stored.at(std::string(kBusyTitle)).find(kBusyBody), std::string::npos);
  }
}

// Line breaks, joins and pastes made with real keys and a real clipboard in
// WebKitGTK reach the back end, and the vault the program leaves, as the same
// bodies the page tests expect in Chromium.
TEST_F(RealProgramTest, LineBreaksJoinsAndPastesSaveTheBodiesTheyDoInChromium) {
  core::NotebookState state;
  for (std::size_t i = 0; i < std::size(kMarkupCases); ++i) {
    auto note = quorin::testing::make_note(core::Uuid::new_v4()->upper(), markup_note_title(i),
                                           1700000000000 + static_cast<std::int64_t>(i));
    note.body = kMarkupStart;
    state.notes.push_back(std::move(note));
  }
  seed_vault(state);
  if (HasFatalFailure()) return;
  play("markup");
  if (HasFailure()) return;
  const nlohmann::json received = nlohmann::json::parse(read_file(results()), nullptr, false);
  ASSERT_TRUE(received.is_object()) << read_file(results());
  const auto stored = stored_bodies();
  for (std::size_t i = 0; i < std::size(kMarkupCases); ++i) {
    const auto& c = kMarkupCases[i];
    const std::string title = markup_note_title(i);
    EXPECT_EQ(received.value(title, ""), c.body) << c.name << ": the body the page sent";
    const auto kept = stored.find(title);
    EXPECT_EQ(kept == stored.end() ? "(not in the vault)" : kept->second, c.body) << c.name << ": the body saved";
  }
}

// Undo and redo give back exactly the markup typed in every block type in
// WebKitGTK, as in Chromium, and the bodies saved after them are the typed ones.
TEST_F(RealProgramTest, UndoAndRedoInEveryBlockTypeRestoreWhatWasTyped) {
  seed_vault(1);
  if (HasFatalFailure()) return;
  play("undo");
  if (HasFailure()) return;
  std::ifstream in(std::filesystem::path(QUORIN_TEST_DATA_DIR) / "editor-undo.json", std::ios::binary);
  const nlohmann::json fixture = nlohmann::json::parse(in, nullptr, false);
  const nlohmann::json received = nlohmann::json::parse(read_file(results()), nullptr, false);
  ASSERT_TRUE(fixture.is_object() && received.is_object()) << read_file(results());
  const auto stored = stored_bodies();
  for (std::size_t i = 0; i < fixture["cases"].size(); ++i) {
    const auto& c = fixture["cases"][i];
    const std::string name = c["name"].get<std::string>();
    const auto& got = received[name];
    ASSERT_TRUE(got.is_object()) << name;
    const auto& seen = got["seen"];
    const auto& shown = got["shown"];
    for (const auto& state : shown) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), state), seen.end())
          << name << ": undo or redo showed " << state << ", which the typing never did";
    }
    EXPECT_EQ(shown.back(), seen.back()) << name;
    EXPECT_NE(shown[1], seen.back()) << name << ": the undo changed nothing";
    EXPECT_EQ(got["sent"], c["body"]) << name << ": the body the page sent";
    const auto kept = stored.find(undo_note_title(i));
    EXPECT_EQ(kept == stored.end() ? "(not in the vault)" : kept->second, c["body"].get<std::string>())
        << name << ": the body saved";
  }
}

// A page reloaded after a note was written shows that note, and a
// whole-notebook save from it keeps every note: the page starts from the
// vault as it is, not as it was at unlock. A double click on New note
// before it made two notes, the second titled by the keys that followed.
TEST_F(RealProgramTest, ANoteWrittenBeforeAReloadOfThePageStaysInTheVault) {
  seed_vault(3);
  if (HasFatalFailure()) return;
  play("reload");
  if (HasFailure()) return;
  const auto stored = stored_bodies();
  const auto note = stored.find(std::string(kReloadTitle));
  ASSERT_NE(note, stored.end()) << "the note written before the reload is not in the vault";
  EXPECT_NE(note->second.find(kReloadText), std::string::npos) << note->second;
  EXPECT_TRUE(stored.contains(std::string(kDoubleClickTitle)));
  EXPECT_TRUE(stored.contains(""));
  EXPECT_EQ(stored.size(), 6u);
}

// A paste of megabytes in WebKitGTK arrives whole, is saved whole, and
// leaves the window answering (the scenario drives it on after the paste);
// the note, then read, takes no key, paste, cut or undo until it is edited.
TEST_F(RealProgramTest, AFiveMegabytePasteIsSavedWholeAndTheNoteReadTakesNoChange) {
  seed_vault(1);
  if (HasFatalFailure()) return;
  play("large-paste");
  if (HasFailure()) return;
  const std::size_t pasted = kPasteLine.size() * kPasteLines;
  const nlohmann::json received = nlohmann::json::parse(read_file(results()), nullptr, false);
  ASSERT_TRUE(received.is_object());
  EXPECT_GE(received.value("length", std::size_t{0}), pasted) << "the body the page sent";
  const auto stored = stored_bodies();
  ASSERT_TRUE(stored.contains("Seeded note 0"));
  EXPECT_GE(stored.at("Seeded note 0").size(), pasted) << "the body saved";
  std::istringstream log(read_file(logs_.front()));
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with("figures:")) std::cout << line << std::endl;
  }
}

// A paste that would take a vault past its size limit is refused before
// anything is written: the status line says what to remove, the pasted body
// stays in the editor and is saved once a deleted note makes room, and the
// vault unlocks after a restart.
TEST_F(RealProgramTest, APasteThatWouldPassTheSizeLimitIsRefusedAndSavedOnceThereIsRoom) {
  const std::uint64_t seeded = seed_vault_of_size(core::kVaultFileMaxBytes - 200'000, 40);
  if (HasFatalFailure()) return;
  std::cout << "figures: seeded vault file " << seeded << " bytes" << std::endl;
  ASSERT_LT(seeded, core::kVaultFileMaxBytes - 150'000);
  play("over-limit-save");
  if (HasFailure()) return;
  const std::uint64_t after = std::filesystem::file_size(data_folder() / "notebook.quorinvault");
  EXPECT_LE(after, core::kVaultFileMaxBytes);
  const auto stored = stored_bodies();
  EXPECT_FALSE(stored.contains(std::string(kFillerTitle)));
  ASSERT_TRUE(stored.contains(std::string(kRoomTitle)));
  EXPECT_GE(stored.at(std::string(kRoomTitle)).size(), kRoomLine.size() * kRoomLines);
  play("over-limit-again");
}

// A data folder holding a vault an older build let pass the limit (three
// notes with a 25 MB attachment each, 136 MB) no longer keeps its owner in the
// launch draft: it opens, says what to do, and shrinks when a note goes.
TEST_F(RealProgramTest, AVaultOverTheSizeLimitOpensAndIsMadeSmaller) {
  core::NotebookState state;
  for (int i = 0; i < 3; ++i) {
    core::Bytes bytes(25'100'000);
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<std::uint8_t>(b * 131 + i + b / 4093);
    auto note =
        quorin::testing::make_note(core::Uuid::new_v4()->upper(), "Attachment " + std::to_string(i), 1700000000000 + i);
    note.body = "<p><a data-attachment=\"log-" + std::to_string(i) +
                ".bin\" href=\"data:application/octet-stream;base64," + core::base64_encode(bytes) + "\">log-" +
                std::to_string(i) + ".bin</a></p>";
    state.notes.push_back(std::move(note));
  }
  seed_vault(state);
  if (HasFatalFailure()) return;
  const std::uint64_t seeded = std::filesystem::file_size(data_folder() / "notebook.quorinvault");
  std::cout << "figures: seeded vault file " << seeded << " bytes" << std::endl;
  ASSERT_GT(seeded, core::kVaultFileMaxBytes);
  play("over-limit-open");
  if (HasFailure()) return;
  EXPECT_LT(std::filesystem::file_size(data_folder() / "notebook.quorinvault"), core::kVaultFileMaxBytes);
  EXPECT_EQ(stored_bodies().size(), 2u);
  play("over-limit-reopen");
}

// Under a window manager, the recovery phrase's window opens whole on the
// screen with its words already drawn, belongs to the main window and stays
// above it, and the status line of a copy counts down to the clipboard's
// clearing; an Enter pressed once more after the spot check submits nothing
// in the PIN dialog that follows.
TEST_F(RealProgramTest, TheRecoveryPhraseWindowOpensWholeAboveTheMainWindowAndItsCopyCountsDown) {
  start_window_manager();
  if (HasFatalFailure()) return;
  play("recovery-window");
  std::istringstream log(read_file(logs_.front()));
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with("figures:")) std::cout << line << std::endl;
  }
}

// A lock leaves nothing of the session's status line: not on the locked
// screen, not in the session unlocked next.
TEST_F(RealProgramTest, ALockLeavesNoStatusOfTheLockedSession) {
  seed_vault(1);
  if (HasFatalFailure()) return;
  play("lock-status");
}

// Formatting typed with real keys and clicks in WebKitGTK saves the body the
// page tests expect in Chromium; the history restores a version and back; a
// deleted note stays deleted after a restart.
TEST_F(RealProgramTest, FormattingHistoryAndDeletionInWebKitSurviveARestart) {
  core::NotebookState state;
  std::int64_t time = 1700000000000;
  for (const auto title : {kKeeperTitle, kDoomedTitle, kFormatTitle}) {
    auto note = quorin::testing::make_note(core::Uuid::new_v4()->upper(), std::string(title), ++time);
    if (title == kFormatTitle) note.body = "<p><br></p>";
    state.notes.push_back(std::move(note));
  }
  seed_vault(state);
  if (HasFatalFailure()) return;
  play("editor");
  if (HasFailure()) return;
  const nlohmann::json written = nlohmann::json::parse(read_file(results()), nullptr, false);
  ASSERT_TRUE(written.is_object()) << read_file(results());
  const std::string expected = written.value("expected", "");
  EXPECT_EQ(written.value("sent", ""), expected) << "the body the page sent";
  const auto stored = stored_bodies();
  EXPECT_FALSE(stored.contains(std::string(kDoomedTitle)));
  ASSERT_TRUE(stored.contains(std::string(kFormatTitle)));
  EXPECT_EQ(stored.at(std::string(kFormatTitle)), expected) << "the body in the vault";
  play("editor-again");
  if (HasFailure()) return;
  EXPECT_FALSE(stored_bodies().contains(std::string(kDoomedTitle)));
}

// An Evernote export of notes with images, imported through the File menu
// and the file chooser, is in the vault after a restart, images included;
// imported twice, it is there once.
TEST_F(RealProgramTest, AnEvernoteExportImportedFromTheFileMenuIsThereAfterARestart) {
  seed_vault(1);
  if (HasFatalFailure()) return;
  // A 1x1 PNG in every note, a different pixel each, so every resource differs.
  std::string notes;
  const int count = evernote_notes();
  // Text of an ordinary note's size, about 2 KB.
  std::string text;
  while (text.size() < 2000) text += "Imported text of an ordinary note, with a sentence or two. ";
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> png = {
        0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
    const std::string data = core::base64_encode(png);
    const std::string hash = core::hex_lower(core::md5(png));
    notes += "<note><title>Evernote note " + std::to_string(i) + "</title><content><![CDATA[<en-note><div>" + text +
             std::to_string(i) + "</div><en-media hash=\"" + hash +
             "\" type=\"image/png\"/></en-note>]]></content><created>20200102T030405Z</created>"
             "<tag>from evernote</tag><resource><data encoding=\"base64\">" +
             data + "</data><mime>image/png</mime></resource></note>";
  }
  {
    std::vector<std::uint8_t> big(1 << 20);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
    std::copy_n("\x89PNG\r\n\x1a\n", 8, big.begin());
    const std::vector<std::uint8_t> tiny = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 't'};
    const std::string big_uri = "data:image/png;base64," + core::base64_encode(big);
    const std::string reference = "quorinsame:" + core::hex_lower(core::sha256(core::as_bytes(big_uri)));
    std::string content = "<en-media hash=\"" + core::hex_lower(core::md5(big)) + "\" type=\"image/png\"/>";
    for (int i = 0; i < kHostileReferences; ++i) {
      content += "<en-media hash=\"" + core::hex_lower(core::md5(tiny)) + "\" type=\"image/png\"/>";
    }
    auto resource = [](const std::vector<std::uint8_t>& bytes, const std::string& name) {
      return "<resource><data encoding=\"base64\">" + core::base64_encode(bytes) +
             "</data><mime>image/png</mime><resource-attributes><file-name>" + name +
             "</file-name></resource-attributes></resource>";
    };
    // Dated last, so that it heads the list.
    notes += "<note><title>" + std::string(kHostileNote) + "</title><content><![CDATA[<en-note>" + content +
             "</en-note>]]></content><created>20300101T000000Z</created><updated>20300101T000000Z</updated>" +
             resource(big, "big.png") + resource(tiny, reference) + "</note>";
  }
  {
    std::ofstream out(evernote_export(), std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><en-export>" << notes << "</en-export>";
  }
  play("evernote-import");
  if (HasFailure()) return;
  EXPECT_NE(read_file(logs_.front()).find("status: Imported " + std::to_string(count + 1) + " notes"),
            std::string::npos);
  play("evernote-again");
  const auto stored = stored_bodies();
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(count + 2));
  // The vault reads at its own size: the file name stayed text.
  {
    auto vault =
        core::NotebookVault::from_json_bytes(core::as_bytes(read_file(data_folder() / "notebook.quorinvault")));
    ASSERT_TRUE(vault && key_);
    auto plain = vault->open(*key_);
    ASSERT_TRUE(plain);
    auto state = core::sync::NoteSync::state(plain->span(), vault->id);
    ASSERT_TRUE(state) << state.error().message();
    auto hostile = std::ranges::find(state->notes, std::string(kHostileNote), &core::Note::title);
    ASSERT_NE(hostile, state->notes.end());
    ASSERT_TRUE(hostile->history && !hostile->history->empty()) << "the edit kept the imported body as a version";
    std::size_t size = hostile->body.size();
    for (const auto& version : *hostile->history) size += version.body.size();
    EXPECT_LT(size, std::size_t{4} << 20);
    EXPECT_NE(hostile->history->front().body.find("quorinsame&#58;"), std::string::npos);
  }
  ASSERT_TRUE(stored.contains("Evernote note 7"));
  EXPECT_NE(stored.at("Evernote note 7").find("<img alt=\"Attachment\" src=\"data:image/png;base64,"),
            std::string::npos)
      << stored.at("Evernote note 7");
  EXPECT_NE(stored.at("Evernote note 7").find("#from_evernote"), std::string::npos);
}

// The address sanitizer's runtime as this process loaded it, or empty when
// it runs without one.
std::string sanitizer_runtime() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto path = line.find('/');
    if (path != std::string::npos && line.find("/libasan.so", path) != std::string::npos) return line.substr(path);
  }
  return {};
}

// The device owner's check as the program makes it on Linux (PAM), against a
// private PAM service whose pam_matrix module knows only this test's account
// and password: pam_wrapper, preloaded into the program, makes PAM read that
// service instead of the machine's. In a sanitized program the sanitizer's
// runtime must come first in the preload list, and the wrapper must not open
// PAM with RTLD_DEEPBIND, which the sanitizer refuses (the wrapper reads
// uid_wrapper's switch for that). Empty when the check cannot be set up.
std::vector<std::string> owner_check_environment(const std::filesystem::path& folder) {
  const auto library = env_path("QUORIN_PAM_WRAPPER_LIBRARY");
  const auto modules = env_path("QUORIN_PAM_MODULE_DIR");
  const passwd* account = ::getpwuid(::getuid());
  if (library.empty() || modules.empty() || account == nullptr) return {};
  const auto services = folder / "pam-services";
  std::filesystem::create_directories(services);
  std::ofstream(services / "quorinnote") << "auth required " << (modules / "pam_matrix.so").string() << "\n"
                                         << "account required " << (modules / "pam_matrix.so").string() << "\n";
  const auto passdb = folder / "pam-passdb";
  std::ofstream(passdb) << account->pw_name << ':' << kOwnerPassword << ":quorinnote\n";
  std::vector<std::string> environment{"LD_PRELOAD=" + library.string(), "PAM_WRAPPER=1",
                                       "PAM_WRAPPER_SERVICE_DIR=" + services.string(),
                                       "PAM_MATRIX_PASSWD=" + passdb.string(), "QUORIN_OWNER_CHECK=pam"};
  // Any value of the switch turns the deep binding off.
  if (const auto sanitizer = sanitizer_runtime(); !sanitizer.empty()) {
    environment.front() = "LD_PRELOAD=" + sanitizer + " " + library.string();
    environment.push_back("UID_WRAPPER_DISABLE_DEEPBIND=1");
  }
  return environment;
}

// Where WebKitGTK's focus, placeholders and disabled buttons may differ
// from Chromium's: every Tab stop of the library shows a ring and the first
// is in the window's content; placeholders read at 4.5:1 or better; a busy
// button keeps the focus; without a camera the recorder's Record is
// disabled and the status says why.
TEST_F(RealProgramTest, KeyboardFocusPlaceholdersAndUnavailableControlsInWebKit) {
  // Two notes with tags: the tag panel's buttons are Tab stops inside its scrolling list.
  core::NotebookState state;
  std::int64_t time = 1700000000000;
  for (const auto* body : {"<p>Plan #work #home</p>", "<p>List #shopping</p>"}) {
    ++time;
    auto note = quorin::testing::make_note(core::Uuid::new_v4()->upper(), "Tagged " + std::to_string(time), time);
    note.body = body;
    state.notes.push_back(std::move(note));
  }
  seed_vault(state);
  if (HasFatalFailure()) return;
  play("keyboard");
  if (HasFailure()) return;
  const nlohmann::json seen = nlohmann::json::parse(read_file(results()), nullptr, false);
  ASSERT_TRUE(seen.is_object()) << read_file(results());
  ASSERT_TRUE(seen["stops"].is_array());
  // Every stop in the page shows a ring; the walk starts in the window's
  // content, and comes back there when Tab re-enters the page from the
  // window's menu bar, where it goes after the last stop.
  const std::string stops = seen["stops"].dump();
  const auto in_content = [](const nlohmann::json& stop) {
    return stop["where"] == "aside" || stop["where"] == "main";
  };
  EXPECT_TRUE(in_content(seen["stops"][0])) << stops;
  int in_page = 0;
  bool was_outside = false;
  for (const auto& stop : seen["stops"]) {
    if (stop["where"] == "outside") {
      was_outside = true;
      continue;
    }
    ++in_page;
    EXPECT_TRUE(stop["ring"].get<bool>()) << stop.dump() << " in " << stops;
    if (was_outside) {
      EXPECT_TRUE(in_content(stop)) << "back from the menu bar: " << stops;
    }
    was_outside = false;
  }
  EXPECT_GE(in_page, 8) << stops;
  for (const auto* window : {"main placeholders", "settings placeholders"}) {
    ASSERT_FALSE(seen[window].empty()) << window;
    for (const auto& field : seen[window]) EXPECT_GE(field[2].get<double>(), 4.5) << window << ": " << field.dump();
  }
  const nlohmann::json kept = {{"focused", true}, {"busy", "true"}};
  EXPECT_EQ(seen["import waiting"], kept);
  EXPECT_EQ(seen["import answered"], (nlohmann::json{{"focused", true}, {"busy", nullptr}}));
  EXPECT_EQ(seen["recorder"], (nlohmann::json{{"disabled", true},
                                              {"opacity", "0.55"},
                                              {"reason", "No camera detected on this computer."},
                                              {"focus", "Cancel Esc"}}));
}

// The settings window with real input: Settings from the menu changes the PIN
// (after a restart the new PIN opens the vault and the old one does not) and
// enables a decoy vault (its PIN opens it after a restart, with the reduced
// settings); then the recovery key is revealed after the owner's password and
// verified with a wrong and the right phrase, and the decoy vault is deleted.
TEST_F(RealProgramTest, TheSettingsWindowChangesThePinManagesTheDecoyAndTheRecoveryKey) {
  seed_vault(1);
  if (HasFatalFailure()) return;
  play("settings-change");
  if (HasFailure()) return;
  const std::string decoy = (data_folder() / "notebook-aux.quorinvault").string();
  EXPECT_TRUE(std::filesystem::exists(decoy));
  play("settings-new-pin");
  if (HasFailure()) return;
  play("settings-decoy");
  if (HasFailure()) return;
  const auto owner_check = owner_check_environment(state_.path());
  if (owner_check.empty()) std::cout << "the recovery key's reveal is left out: no PAM wrapper here" << std::endl;
  play("settings-recovery", owner_check);
  if (HasFailure()) return;
  EXPECT_FALSE(std::filesystem::exists(decoy));
  const auto config =
      core::UnlockConfig::from_json_bytes(core::as_bytes(read_file(data_folder() / "unlock-config.json")));
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->decoy);
  for (const auto& log : logs_) {
    const std::string text = read_file(log);
    for (const auto secret : {kNewMainPin, kDecoyPin, kOwnerPassword}) {
      EXPECT_FALSE(holds_secret(text, secret)) << "\"" << secret << "\" in " << log;
    }
  }
}

// An image and a 20 MB file attached to a note are in the note
// after a restart: the image is shown, and both export to files that equal
// what went in, byte for byte.
TEST_F(RealProgramTest, AnImageAndA20MegabyteFileAttachedAreShownAfterARestartAndExportUnchanged) {
  seed_vault(1);
  if (HasFatalFailure()) return;
  std::filesystem::create_directories(files() / "exported");
  // A 3x1 PNG, so "shown" can be told by the decoded width.
  const auto png = core::base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAMAAAABCAIAAACUgoPjAAAADklEQVR4nGP4z8DAAMYADvsC/gkcFjQAAAAASUVORK5CYII=");
  ASSERT_TRUE(png);
  std::ofstream(files() / "photo.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  std::string big(20u << 20, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : big) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::ofstream(files() / kBigFileName, std::ios::binary) << big;
  play("attach");
  if (HasFailure()) return;
  play("attach-again");
  EXPECT_TRUE(read_file(files() / "exported" / "file copy.bin") == big) << "the exported file differs";
  const std::string image = read_file(files() / "exported" / "image copy.png");
  EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
  const auto stored = stored_bodies();
  ASSERT_TRUE(stored.contains(std::string(kAttachNote)));
  EXPECT_NE(stored.at(std::string(kAttachNote)).find(core::base64_encode(core::as_bytes(image))), std::string::npos)
      << "the exported image is the one in the note";
}

// A video note loads in the real web view through the media URL, its length
// read from the end of the file by a range request; the recorder dialog
// opens (this machine has no camera).
// The watcher's own decision, without a program: a process holding open a
// plain copy of a video in a watched folder, or a copy written there, is
// reported wherever the imported file lies; the imported file held open in
// the same folder is not.
TEST_F(RealProgramTest, ThePlainCopyWatcherReportsCopiesButNotTheImportedFile) {
  const quorin::testing::TempDir watched("quorin-watched");
  const std::filesystem::path folder = std::filesystem::weakly_canonical(watched.path());
  const std::string video = std::string(4096, 'v') + "the video's own bytes" + std::string(4096, 'w');
  const std::vector<std::string> pieces = {video.substr(4000, 64)};
  const std::filesystem::path input = folder / "imported.mp4";
  const std::filesystem::path held = folder / "held-copy";
  const std::filesystem::path written = folder / "written-copy";
  for (const auto& path : {input, held}) std::ofstream(path, std::ios::binary) << video;
  std::filesystem::create_directories(folder / "exports");
  PlainCopyWatcher watcher({folder}, folder / "exports", pieces, {input});

  // A process holding both files open, as the player and the import would.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 3, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 4, held.c_str(), O_RDONLY, 0);
  char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
  pid_t holder = 0;
  ASSERT_EQ(posix_spawn(&holder, "/bin/sleep", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  watcher.start(holder);
  std::ofstream(written, std::ios::binary) << video;
  std::ofstream(folder / "exports" / "saved.mp4", std::ios::binary) << video;
  const std::vector<std::string> expected = {"held open by process " + std::to_string(holder) + ": " + held.string(),
                                             "written: " + written.string()};
  const bool found = quorin::testing::wait_until(
      [&] {
        auto findings = watcher.findings();
        std::sort(findings.begin(), findings.end());
        return findings == expected && watcher.rounds() > 2;
      },
      std::chrono::seconds(30));
  // Rounds after the findings, to see that nothing more turns up.
  const std::size_t rounds = watcher.rounds();
  quorin::testing::wait_until([&] { return watcher.rounds() > rounds + 2; }, std::chrono::seconds(30));
  watcher.stop();
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  auto findings = watcher.findings();
  std::sort(findings.begin(), findings.end());
  EXPECT_TRUE(found);
  EXPECT_EQ(findings, expected);
}

TEST_F(RealProgramTest, AVideoNoteLoadsThroughTheMediaUrl) {
  seed_vault(1);
  if (HasFatalFailure()) return;
  // Three seconds from GStreamer's test sources, recorded as the program
  // records: fragmented H.264 and AAC. The sources are live, so a busy
  // machine that stops the recording late records more: the clip is no
  // longer than the time from start to finish.
  double recorded_at_most = 0;
  {
    platform::GstVideoRecorder recorder(platform::RecorderSources{
        platform::pipeline_camera_source("videotestsrc is-live=true pattern=smpte ! capsfilter "
                                         "caps=video/x-raw,width=320,height=240,framerate=15/1"),
        platform::pipeline_camera_source("audiotestsrc is-live=true")});
    std::mutex mutex;
    std::condition_variable changed;
    core::Bytes file;
    std::optional<bool> finished;
    platform::RecorderCallbacks callbacks;
    callbacks.on_preview = [](const platform::CameraPreviewFrame&) {};
    callbacks.on_segment = [&](const core::Bytes& segment) {
      std::lock_guard lock(mutex);
      file.insert(file.end(), segment.begin(), segment.end());
      changed.notify_all();
    };
    callbacks.on_finished = [&](const std::expected<void, std::string>& outcome) {
      std::lock_guard lock(mutex);
      finished = outcome.has_value();
      changed.notify_all();
    };
    callbacks.on_error = [](const std::string&) {};
    auto handle = recorder.open(std::move(callbacks));
    ASSERT_TRUE(handle);
    const auto recording_began = std::chrono::steady_clock::now();
    (*handle)->start_recording();
    {
      // Three fragments of about a second each, then the end.
      std::unique_lock lock(mutex);
      std::size_t fragments = 0;
      ASSERT_TRUE(changed.wait_for(lock, kPageTimeout, [&] {
        fragments = 0;
        for (std::size_t at = 0; at + 8 <= file.size(); ++at) fragments += std::memcmp(&file[at + 4], "moof", 4) == 0;
        return fragments >= 6;
      }));
    }
    (*handle)->stop(true);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPageTimeout, [&] { return finished.has_value(); }));
    ASSERT_TRUE(*finished);
    recorded_at_most = std::chrono::duration<double>(std::chrono::steady_clock::now() - recording_began).count();
    std::ofstream(video_file(), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  play("video");
  if (HasFailure()) return;
  const std::string log = read_file(logs_.front());
  EXPECT_NE(log.find("recorder: \"No camera detected on this computer.\""), std::string::npos) << log;
  const auto player = log.find("player: [");
  ASSERT_NE(player, std::string::npos) << log;
  // [duration, position, width, no error]: the whole clip (three seconds or
  // a little more, never the one second of its first fragment), 320 wide.
  const auto fields = nlohmann::json::parse(log.substr(player + 8, log.find('\n', player) - player - 8));
  EXPECT_GE(fields[0].get<double>(), 2.5);
  EXPECT_LE(fields[0].get<double>(), recorded_at_most + 0.5);
  EXPECT_EQ(fields[2], 320);
  EXPECT_EQ(fields[3], true);
}

// A pairing code pasted into the import dialog of the real program: the PIN
// is checked by the back end through WebKit's IPC, and a join whose bucket
// cannot be reached writes nothing.
TEST_F(RealProgramTest, APastedPairingCodeAsksForItsPinAndAnUnreachableBucketWritesNothing) {
  core::sync::S3SyncConfig config;
  config.endpoint = "http://127.0.0.1:1";
  config.region = "us-east-1";
  config.bucket = "notes";
  config.path_style = true;
  config.access_key_id = "AKIDEXAMPLE";
  const auto key = core::VaultKey::generate();
  ASSERT_TRUE(key);
  auto code = core::pairing::SyncPairingQR::encode_sealed(core::pairing::PairingMode::Full, *core::Uuid::new_v4(),
                                                          &*key, config, "not-a-real-secret", "482913");
  ASSERT_TRUE(code);
  std::ofstream(pairing_code_file()) << *code << '\n';
  play("pairing-join");
  const std::string log = read_file(logs_.back());
  EXPECT_NE(log.find("wrong pairing PIN: Incorrect PIN or damaged QR payload. Try again."), std::string::npos) << log;
  EXPECT_NE(log.find("join notice: "), std::string::npos) << log;
  EXPECT_EQ(log.find("not-a-real-secret"), std::string::npos);
  const bool no_data = !std::filesystem::exists(home_.path() / ".local/share") || data_folder().empty();
  EXPECT_TRUE(no_data);
}

// The line of a scenario's log that starts with `label`, without it.
std::string logged(const std::string& log, std::string_view label) {
  const auto at = log.find(label);
  if (at == std::string::npos) return {};
  const auto start = at + label.size();
  return log.substr(start, log.find('\n', start) - start);
}

// Two devices, each with its own data folder and keyring, sync through one
// bucket of a real S3 server: A turns sync on from its settings window and
// adds a video note, B joins at first run with the recovery words, sees A's
// note and plays A's video streamed from the bucket, sought past its middle,
// and B's edit reaches A, still open, by polling.
TEST_F(RealProgramTest, ASecondDeviceJoinsWithTheRecoveryPhraseAndItsEditReachesTheFirst) {
  TwoDevices devices;
  ASSERT_EQ(devices.set_up(), "");
  const auto clip = desktop::self_test::sample_video();
  std::ofstream(video_file(), std::ios::binary)
      .write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
  // QUORIN_SYNC_CLIP names another clip to stream in a local run (the 15 and
  // 30 MB clips with their index at the end, say); its length and width are
  // then not the sample's.
  const char* other = std::getenv("QUORIN_SYNC_CLIP");
  const bool sample = other == nullptr || *other == '\0';
  if (!sample) std::filesystem::copy_file(other, video_file(), std::filesystem::copy_options::overwrite_existing);
  play("sync-first-device", devices.environment(devices.keyring_a, state_.path()));
  if (HasFailure()) return;
  play_beside(devices, "sync-watch", {}, "sync-join");
  if (HasFailure()) return;

  // B played A's video, 2 seconds and 96 pixels wide, from the bucket.
  const std::string b_log = read_file(state_.path() / "sync-join.log");
  const auto player = nlohmann::json::parse(logged(b_log, "second device player: "), nullptr, false);
  ASSERT_TRUE(player.is_array() && player.size() == 4) << b_log;
  if (sample) {
    EXPECT_NEAR(player[0].get<double>(), 2.0, 0.3);
    EXPECT_EQ(player[2], 96);
  }
  std::cout << "second device player: " << player.dump() << std::endl;
  EXPECT_GT(player[1].get<double>(), 0.0);
  EXPECT_EQ(player[3], true);

  EXPECT_TRUE(std::filesystem::exists(devices.home_b.path() / ".local/share")) << "device B keeps no vault";
  expect_not_in_logs(devices.moto.secret_access_key(), "the secret");
}

// Pairing through the windows: device A shows its code after the owner's
// password and exports it as PIN-sealed PNG files in full and in sync-only
// mode; B joins at first run with the full one and its PIN (no recovery
// phrase) and sees A's note. In B's settings, with sync disconnected, a code
// of another vault is refused with a notice naming that vault, and A's
// sync-only code turns sync on again; B's edit then reaches A through the
// bucket.
TEST_F(RealProgramTest, AnExportedPairingCodeJoinsASecondDeviceAndImportsOnlyIntoItsOwnVault) {
  TwoDevices devices;
  ASSERT_EQ(devices.set_up(), "");
  const auto owner_check = owner_check_environment(state_.path());
  ASSERT_FALSE(owner_check.empty()) << "no PAM wrapper for the owner's password";
  std::filesystem::create_directories(files());
  core::sync::S3SyncConfig elsewhere;
  elsewhere.endpoint = "https://s3.example.net";
  elsewhere.region = "us-east-1";
  elsewhere.bucket = "other-notes";
  elsewhere.access_key_id = "AKIDOTHERVAULT";
  const auto other_vault = core::Uuid::new_v4();
  ASSERT_TRUE(other_vault);
  const auto other_code = core::pairing::SyncPairingQR::encode_plain(core::pairing::PairingMode::Sync, *other_vault,
                                                                     nullptr, elsewhere, "other-vault-secret");
  ASSERT_TRUE(other_code);
  std::ofstream(pairing_code_file()) << other_code->view() << '\n';

  play_beside(devices, "pairing-show", owner_check, "pairing-join-device");
  if (HasFailure()) return;

  // What B was shown for the other vault's code, word for word, and that the
  // code's check left no "Checking…" on the status line.
  const std::string b_log = read_file(state_.path() / "pairing-join-device.log");
  const std::string notice = nlohmann::json::parse(logged(b_log, "other vault notice: "), nullptr, false).dump();
  EXPECT_NE(notice.find("This pairing QR is for vault " + other_vault->lower() +
                        ". To switch vaults, back up first or open it from a fresh setup."),
            std::string::npos)
      << notice;
  EXPECT_EQ(logged(b_log, "status under the notice: "), "\"Sync disconnected\"");
  // The sync-only file carries the bucket and vault of the full one, never the vault key.
  std::optional<core::pairing::PairingPayload> full, sync_only;
  for (auto [name, payload] : {std::pair{"full.png", &full}, std::pair{"sync-only.png", &sync_only}}) {
    const std::string png = read_file(files() / name);
    auto text = platform::decode_qr_from_image_bytes(core::as_bytes(png));
    ASSERT_TRUE(text && *text) << name;
    std::string pin;
    std::getline(std::ifstream(files() / (std::string(name) + ".pin")), pin);
    auto decoded = core::pairing::SyncPairingQR::decode(**text, pin);
    ASSERT_TRUE(decoded) << name << ": " << decoded.error().message();
    payload->emplace(std::move(*decoded));
    expect_not_in_logs(pin, "the PIN of " + std::string(name));
  }
  EXPECT_TRUE(full->vault_key);
  EXPECT_FALSE(sync_only->vault_key);
  EXPECT_EQ(sync_only->vault_id, full->vault_id);
  EXPECT_EQ(sync_only->settings.bucket, TwoDevices::kBucket);
  EXPECT_EQ(sync_only->secret_access_key, devices.moto.secret_access_key());
  expect_not_in_logs(devices.moto.secret_access_key(), "the secret");
}

// Ordinary H.264 and AAC clips of 15 MB, one with its index (moov) in front
// and one with it at the end as most cameras write it, larger than one
// slice of the media URL: each is imported, plays in the real web view from
// its start to its end, seeks and saves back byte for byte. Meanwhile no plain copy of
// either reaches a temporary folder (/var/tmp, /tmp, $TMPDIR, the XDG cache):
// the poster capture's player once buffered its whole download there. The
// clips are imported from a folder inside the temporary folder, as from a
// build there: the files imported are the user's, not copies. The player's
// events in the log say what network state and buffer each came with.
// QUORIN_LAYOUT_CLIPS="<seconds>;<clip>;<clip>..." plays other clips of that
// length in a local run (the 30 MB and 200 MB pairs, say, made as
// cmake/make_test_clips.cmake makes its own, with more frames).
TEST_F(RealProgramTest, BothMp4LayoutsPlaySeekAndSaveWholeWithNoPlainCopyInATempFolder) {
  seed_vault(1);
  if (HasFatalFailure()) return;
  std::filesystem::create_directories(files());
  const quorin::testing::TempDir clips("quorin-clips");
  std::vector<std::filesystem::path> sources = {std::filesystem::path(QUORIN_TEST_CLIPS_DIR) / "index-first-15mb.mp4",
                                                std::filesystem::path(QUORIN_TEST_CLIPS_DIR) / "index-last-15mb.mp4"};
  double seconds = 8.0;
  if (const char* chosen = std::getenv("QUORIN_LAYOUT_CLIPS"); chosen && *chosen) {
    std::istringstream list(chosen);
    std::string item;
    std::getline(list, item, ';');
    seconds = std::stod(item);
    sources.clear();
    while (std::getline(list, item, ';')) sources.emplace_back(item);
  }
  std::vector<std::string> names;
  for (const auto& source : sources) names.push_back(source.filename().string());
  std::string videos;
  std::vector<std::string> pieces;
  std::vector<std::filesystem::path> inputs;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& name = names[i];
    std::filesystem::copy_file(sources[i], clips.path() / name);
    inputs.push_back(clips.path() / name);
    videos += std::string(videos.empty() ? "" : ";") + name + "=" + (clips.path() / name).string();
    const std::string clip = read_file(clips.path() / name);
    ASSERT_GE(clip.size(), 15u * 1000 * 1000);
    // 64 bytes of its media data at each tenth of the file.
    for (int tenth = 1; tenth < 10; ++tenth) pieces.push_back(clip.substr(clip.size() * tenth / 10, 64));
  }
  std::vector<std::filesystem::path> folders = {"/var/tmp", "/tmp", home_.path() / ".cache"};
  std::filesystem::create_directories(home_.path() / ".cache");
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) folders.emplace_back(tmpdir);
  for (auto& folder : folders) folder = std::filesystem::weakly_canonical(folder);
  PlainCopyWatcher watcher(folders, std::filesystem::weakly_canonical(files()), pieces, inputs);

  auto program = start("video-layouts", {"QUORIN_VIDEOS=" + videos}, {});
  ASSERT_TRUE(program->started());
  watcher.start(program->pid());
  finish("video-layouts", *program);
  watcher.stop();
  EXPECT_EQ(watcher.findings(), std::vector<std::string>{}) << "plain video bytes in a temporary folder";
  EXPECT_GT(watcher.rounds(), 10u) << "the folders were watched while the videos played";
  if (HasFailure()) return;
  const std::string log = read_file(logs_.back());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_file(files() / name) == read_file(clips.path() / name)) << "the saved video differs";
    const std::string played = logged(log, "played " + name + ": ");
    ASSERT_FALSE(played.empty()) << log;
    // [duration, position at the end]: eight seconds, played to the last frame.
    const auto figures = nlohmann::json::parse(played);
    EXPECT_NEAR(figures[0].get<double>(), seconds, 0.5);
    EXPECT_NEAR(figures[1].get<double>(), figures[0].get<double>(), 0.25);
  }
}

// Files copied in a file manager and pasted with Ctrl+V into a note in the
// real web view: a video becomes a video note that plays and is there after
// a restart; a text file and an empty clipboard leave the note as it was.
TEST_F(RealProgramTest, AVideoCopiedInAFileManagerAndPastedBecomesAVideoNote) {
  seed_vault(1);
  if (HasFatalFailure()) return;
  std::filesystem::create_directories(files());
  std::ofstream(files() / "notes.txt") << "Tide tables\n";
  const auto clip = desktop::self_test::sample_video();
  std::ofstream(files() / "clip.mp4", std::ios::binary)
      .write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
  play("paste-video");
  if (HasFailure()) return;
  const std::string log = read_file(logs_.back());
  EXPECT_NE(logged(log, "pasted video: ").find("\"clip\""), std::string::npos) << log;
  play("paste-video-again");
}

// A change damaged in the bucket while a second device joins: the joining
// device says plainly that its notebook is incomplete and names the change;
// its edit of the note that the change hides never replaces the first
// device's text, while its new note does reach the first device. A fresh
// checkpoint published from the first device's settings window then gets
// the joining device whole again, the first device's edit in its note.
TEST_F(RealProgramTest, AJoinPastADamagedChangeSaysSoKeepsItsEditAndMovesToAFreshCheckpoint) {
  TwoDevices devices;
  ASSERT_EQ(devices.set_up(), "");
  const std::string bucket(TwoDevices::kBucket);
  auto first = start("checkpoint-first", devices.environment(devices.keyring_a, state_.path()), home_.path());
  ASSERT_TRUE(first->started());
  const auto changes = [&] {
    std::set<std::string> found;
    for (auto& key : devices.moto.keys(bucket)) {
      if (key.ends_with(".quorinchange")) found.insert(key);
    }
    return found;
  };
  if (!signalled("a-synced", *first)) return finish("checkpoint-first", *first);
  const auto before = changes();
  std::ofstream(state_.path() / "listed") << "listed\n";
  if (!signalled("a-edited", *first)) return finish("checkpoint-first", *first);
  // The newest change of the note: the one its edit uploaded (its status
  // line may have shown an earlier upload's words). One bit of it flips.
  std::vector<std::string> edit;
  const auto deadline = std::chrono::steady_clock::now() + kPageTimeout;
  while (edit.empty() && std::chrono::steady_clock::now() < deadline) {
    std::ranges::set_difference(changes(), before, std::back_inserter(edit));
    if (edit.empty()) std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(edit.size(), 1u) << "the edit's change among the bucket's changes";
  auto stored = devices.moto.object(bucket, edit[0]);
  ASSERT_TRUE(stored);
  (*stored)[stored->size() / 2] ^= 0x01;
  ASSERT_TRUE(devices.moto.put_object(bucket, edit[0], *stored));

  auto second = start("checkpoint-join", devices.environment(devices.keyring_b, state_.path()), devices.home_b.path());
  ASSERT_TRUE(second->started());
  finish_both("checkpoint-first", *first, "checkpoint-join", *second);
  if (HasFailure()) return;

  const std::string a_log = read_file(state_.path() / "checkpoint-first.log");
  const std::string kept = logged(a_log, "first device's note after the join: ");
  EXPECT_NE(kept.find(kEditOnA), std::string::npos) << a_log;
  EXPECT_EQ(kept.find(kEditOnB), std::string::npos) << "the joining device's edit replaced the note: " << kept;
  const std::string b_log = read_file(state_.path() / "checkpoint-join.log");
  EXPECT_NE(logged(b_log, "joining device's notice: ").find("This notebook is incomplete"), std::string::npos) << b_log;
  const std::string damaged = std::filesystem::path(edit[0]).filename().string();
  EXPECT_NE(logged(b_log, "joining device's status: ").find(damaged), std::string::npos) << b_log;
  expect_not_in_logs(devices.moto.secret_access_key(), "the secret");
}

// The page's answer with the unsaved body of a new note comes after the back
// end's usual wait: the close waits on for it without asking, and the body
// that came late is in the vault.
TEST_F(RealProgramTest, ABodyThePageHandsOverLateIsSavedWithoutAskingToLoseIt) {
  seed_vault(1);
  if (HasFatalFailure()) return;
  play("late-answer");
  if (HasFailure()) return;
  EXPECT_NE(stored_bodies()[std::string(kLateTitle)].find(kLateBody), std::string::npos) << read_file(logs_.back());
}

// kill -9 a moment after the typing pause: a note made just before is in the
// vault with its title and body, and opens after a restart. The vault is over
// the size from which the page gets its bodies after the list, and a save of
// it takes a measurable share of the limit, so a save held up beyond the pause
// misses the limit; it is small enough to unlock quickly under the sanitizers
// on a loaded machine.
// QUORIN_CRASH_VAULT="<notes>,<bytes of each body>" measures other sizes
// (the 5,010 notes of 12 KB in which a note was seen lost, say).
constexpr int kCrashNotes = 1500;
constexpr std::size_t kCrashNoteBytes = 4000;

TEST_F(RealProgramTest, ANoteTypedAMomentBeforeAKillIsThereAfterARestart) {
  int notes = kCrashNotes;
  std::size_t note_bytes = kCrashNoteBytes;
  if (const char* size = std::getenv("QUORIN_CRASH_VAULT")) {
    char comma = 0;
    std::istringstream(size) >> notes >> comma >> note_bytes;
  }
  core::NotebookState state;
  std::string words;
  while (words.size() < note_bytes) words += "Bollard, cleat and capstan along the inner harbour wall. ";
  for (int i = 0; i < notes; ++i) {
    state.notes.push_back(quorin::testing::make_note(core::Uuid::new_v4()->upper(), "Moored note " + std::to_string(i),
                                                     1700000000000 + i));
    state.notes.back().body = "<p>" + words + "</p>";
  }
  seed_vault(state);
  if (HasFatalFailure()) return;
  // One save on this machine, in this build, as the save loop makes it: the
  // notebook written out, sealed under a fresh nonce and written durably.
  auto seeded = core::read_vault_file(data_folder() / "notebook.quorinvault");
  ASSERT_TRUE(seeded && key_);
  const double save_started = quorin::testing::wall_ms();
  {
    auto sealed = seeded->updated(core::to_compact_json(state).span(), *key_);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(platform::write_atomic(state_.path() / "one-save", sealed->to_canonical_json_bytes()->span(), true));
  }
  const double save_ms = quorin::testing::wall_ms() - save_started;
  const auto vault_path = data_folder() / "notebook.quorinvault";
  const auto moments_path = state_.path() / "moments.txt";

  auto program = start("crash-typing", {}, {});
  ASSERT_TRUE(program->started());
  auto modified_ms = [&] {
    struct stat info {};
    if (::stat(vault_path.c_str(), &info) != 0) return 0.0;
    return static_cast<double>(info.st_mtim.tv_sec) * 1000 + static_cast<double>(info.st_mtim.tv_nsec) / 1e6;
  };
  auto moment = [&](std::string_view what) -> std::optional<double> {
    std::istringstream marks(read_file(moments_path));
    std::string name;
    double at = 0;
    while (marks >> name >> at) {
      if (name == what) return at;
    }
    return std::nullopt;
  };
  // Every write of the vault file while the program runs, and whether it held the body.
  std::ostringstream writes;
  double last_write = modified_ms();
  std::optional<double> typed_at;
  std::optional<double> body_at;
  double limit_ms = 0;
  const auto give_up = std::chrono::steady_clock::now() + kScenarioLimit;
  while (program->running() && std::chrono::steady_clock::now() < give_up) {
    if (!typed_at && (typed_at = moment("typed"))) limit_ms = kTypingPauseMs + kMaxPauseOverrunMs + 2 * save_ms;
    if (const double written = modified_ms(); written != last_write) {
      last_write = written;
      const auto stored = stored_bodies();
      const auto note = stored.find(std::string(kCrashTitle));
      const bool body = note != stored.end() && note->second.find(kCrashBody) != std::string::npos;
      writes << " " << (written - moment("new-note").value_or(written)) << " ms"
             << (body                   ? " (body)"
                 : note != stored.end() ? " (title)"
                                        : "");
      if (body && typed_at && !body_at) body_at = written;
    }
    if (typed_at && (body_at || quorin::testing::wall_ms() > *typed_at + limit_ms)) break;
    std::this_thread::sleep_for(5ms);
  }
  if (program->pid() > 0) ::kill(program->pid(), SIGKILL);
  EXPECT_EQ(program->wait_for_exit(std::chrono::minutes(1)), std::optional<int>(-1))
      << "the program ended before the kill:\n"
      << read_file(logs_.back());
  std::ostringstream figures;
  figures << "figures: " << notes << " notes, vault " << std::filesystem::file_size(vault_path) / 1024
          << " KB, one save " << save_ms << " ms; vault writes after Ctrl+N at" << writes.str() << "; body on disk "
          << (body_at && typed_at ? std::to_string(*body_at - *typed_at) + " ms" : std::string("never"))
          << " after the last key (limit " << limit_ms << " ms); every body in the page "
          << (moment("bodies") && moment("new-note") ? std::to_string(*moment("bodies") - *moment("new-note")) + " ms"
                                                     : std::string("not yet"))
          << " after Ctrl+N";
  std::cout << figures.str() << std::endl;
  ASSERT_TRUE(typed_at) << read_file(logs_.back());
  const auto stored = stored_bodies();
  ASSERT_TRUE(stored.contains(std::string(kCrashTitle))) << "the new note was lost; " << figures.str();
  EXPECT_NE(stored.at(std::string(kCrashTitle)).find(kCrashBody), std::string::npos)
      << "the body was lost; " << figures.str();
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(notes) + 1);
  if (HasFailure()) return;
  play("crash-reopen");
}

// The bucket loses every object after a second device joined. Each device
// writes a note; the first one says what to do and publishes a fresh
// checkpoint from its settings window; the second moves to it at its Sync
// Now, and both then hold both notes.
TEST_F(RealProgramTest, AnEmptiedBucketIsRecoveredFromTheWindowsWithEveryDevicesNotes) {
  TwoDevices devices;
  ASSERT_EQ(devices.set_up(), "");
  const std::string bucket(TwoDevices::kBucket);
  auto first = start("emptied-first", devices.environment(devices.keyring_a, state_.path()), home_.path());
  ASSERT_TRUE(first->started());
  if (!signalled("a-synced", *first)) return finish("emptied-first", *first);
  auto second = start("emptied-join", devices.environment(devices.keyring_b, state_.path()), devices.home_b.path());
  ASSERT_TRUE(second->started());
  if (signalled("b-joined", *second)) {
    const auto keys = devices.moto.keys(bucket);
    EXPECT_FALSE(keys.empty());
    for (const auto& key : keys) EXPECT_TRUE(devices.moto.send_delete(bucket, key)) << key;
    EXPECT_TRUE(devices.moto.keys(bucket).empty());
    std::ofstream(state_.path() / "emptied") << "emptied\n";
  }
  finish_both("emptied-first", *first, "emptied-join", *second);
  if (HasFailure()) return;
  const std::string a_log = read_file(state_.path() / "emptied-first.log");
  EXPECT_NE(logged(a_log, "first device's status after the loss: ").find("Publish Fresh Checkpoint"), std::string::npos)
      << a_log;
  expect_not_in_logs(devices.moto.secret_access_key(), "the secret");
}

// ---- what a screen reader hears ----

// Asks the test's AT-SPI listener (atspi_listener.cpp) to walk the windows or
// to find objects by name, and waits for its answer.
nlohmann::json ask_listener(nlohmann::json request) {
  static long long requests = 0;
  const long long seq = ++requests;
  request["seq"] = seq;
  const std::string file = env_path("QUORIN_ATSPI_REQUEST").string();
  std::ofstream(file + ".partial") << request.dump();
  std::filesystem::rename(file + ".partial", file);
  return quorin::testing::wait_for_condition("the screen reader's answer", [&]() -> std::optional<nlohmann::json> {
    std::ifstream in(env_path("QUORIN_ATSPI_RESPONSE"));
    auto response = nlohmann::json::parse(quorin::testing::rest_of(in), nullptr, false);
    if (response.is_object() && response.value("seq", 0LL) == seq) return response;
    return std::nullopt;
  });
}

// Waits until the listener has heard `text` (a part of it) in a live region
// that speaks (not one turned off).
void wait_heard(std::string_view text) {
  quorin::testing::wait_for_condition("a screen reader to hear \"" + std::string(text) + "\"", [&](std::string& seen) {
    std::ifstream in(env_path("QUORIN_ATSPI_EVENTS"));
    for (std::string line; std::getline(in, line);) {
      const auto event = nlohmann::json::parse(line, nullptr, false);
      if (!event.is_object()) continue;
      const std::string heard = event.value("text", "");
      const std::string live = event["live"].value("container-live", "");
      seen = heard;
      if (heard.find(text) != std::string::npos && live != "" && live != "off") return true;
    }
    return false;
  });
}

// A new vault made while an AT-SPI client listens, as a screen reader would:
// the copy of the recovery phrase, a wrong word in its spot check, a saved
// note and a search that finds nothing are each heard from the live region
// that shows them; the format bar's "More formatting" is a button in a group.
void scenario_speech(PageDriver& page) {
  leave_launch_draft(page);
  page.click("main", "dialog[data-app-dialog] button", "Create Vault", kPageTimeout);
  const auto words = wait_for_twelve_words(page);
  ask_listener({{"walk", true}});
  page.click("sensitive", "button", "Copy");
  wait_heard("Copied to clipboard");

  const auto positions = open_spot_check(page);
  const auto answer = [&](bool wrong_first) {
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string field = "#" + positions[i][0].get<std::string>();
      const std::string word = words[positions[i][1].get<int>()].get<std::string>();
      focus_field(page, "sensitive", field);
      page.key("ctrl+a");
      type_into_field(page, "sensitive", i == 0 && wrong_first ? word + "x" : word);
    }
    page.key("Return");
  };
  answer(true);
  wait_heard(" does not match. Check your saved phrase.");
  screenshot(page, "speech-01-spot-check-refused", "sensitive");
  answer(false);
  set_main_pin_without_decoy(page, {"speech-02-pin", "speech-03-decoy", "speech-04-library"});

  ask_listener({{"walk", true}});
  write_new_note(page);
  wait_heard("Saved locally");
  const auto more = ask_listener({{"find", "More formatting"}});
  std::cout << "More formatting: " << more["found"].dump() << std::endl;
  if (more["found"] != nlohmann::json::parse(R"([{"role":"push button","parent":"panel"}])")) {
    throw DriverFailure("\"More formatting\" is exposed as " + more["found"].dump());
  }

  page.key("Escape");
  page.key("ctrl+k");
  page.wait_for("main", "document.activeElement === document.querySelector('.note-search input')", kPageTimeout,
                "the search field");
  page.type("zzqqxj");
  wait_heard("No matching notes");
  screenshot(page, "speech-05-no-matching-notes");
  quit(page);
}

// WebKitGTK reports no change of a live region's text to assistive
// technology, only an object added to the region: each status line and
// announcer puts its text in as such an object, so a screen reader listening
// over AT-SPI (on an accessibility bus of the test's own, with the bridge the
// other tests keep off) hears each of them. The listener's log of what it
// heard is printed.
TEST_F(RealProgramTest, StatusLinesAndAnnouncementsReachAScreenReaderOverAtSpi) {
  const auto folder = state_.path() / "atspi";
  std::filesystem::create_directories(folder);
  const std::string bus_address = "unix:path=" + (folder / "bus").string();
  // A session bus of its own, from which the accessibility bus and its
  // registry are started on demand.
  quorin::testing::ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--address=" + bus_address},
                                    {"HOME=" + home_.path().string()}, (folder / "dbus.log").string());
  ASSERT_TRUE(quorin::testing::wait_until([&] { return std::filesystem::exists(folder / "bus"); }, kPageTimeout))
      << read_file(folder / "dbus.log");
  const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + bus_address,
                                             "QUORIN_ATSPI_EVENTS=" + (folder / "events.jsonl").string(),
                                             "QUORIN_ATSPI_REQUEST=" + (folder / "request.json").string(),
                                             "QUORIN_ATSPI_RESPONSE=" + (folder / "response.json").string()};
  quorin::testing::ChildProcess listener({QUORIN_ATSPI_LISTENER, (folder / "events.jsonl").string(),
                                          (folder / "request.json").string(), (folder / "response.json").string()},
                                         environment, (folder / "listener.log").string());
  ASSERT_TRUE(quorin::testing::wait_until(
      [&] { return read_file(folder / "listener.log").find("listening") != std::string::npos; }, kPageTimeout))
      << read_file(folder / "listener.log");
  // This test alone lets the program talk to assistive technology.
  const std::string bridge_off = std::getenv("NO_AT_BRIDGE") != nullptr ? std::getenv("NO_AT_BRIDGE") : "";
  ::unsetenv("NO_AT_BRIDGE");
  play("speech", environment);
  if (!bridge_off.empty()) ::setenv("NO_AT_BRIDGE", bridge_off.c_str(), 1);
  std::cout << "what the screen reader heard:\n" << read_file(folder / "events.jsonl") << std::endl;
  std::cout << "\"More formatting\" as it finds it: "
            << logged(read_file(state_.path() / "speech.log"), "More formatting: ") << std::endl;
}

}  // namespace
}  // namespace quorin::desktop

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--scenario") return quorin::desktop::run_scenario(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
