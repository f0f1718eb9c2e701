#include "desktop/editor/webview_editor_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "core/note_array_pieces.hpp"
#include "core/sanitize_note.hpp"
#include "core/shared_attachments.hpp"
#include "core/text.hpp"
#include "desktop/controller/evernote_import_flow.hpp"
#include "support/fake_shell.hpp"
#include "support/run_task.hpp"
#include "support/wait_until.hpp"

namespace quorin::desktop {
namespace webview_editor_client_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quorin::testing::FakeShell;
using quorin::testing::HeldTaskPool;
using quorin::testing::start_task;

// Short enough to keep the no-answer cases quick, long enough for a loaded machine.
constexpr auto kTestLimit = 300ms;

// Windows made here differ only in label, which is what the client's events are routed by: "main"
// has to receive them, and a second window such as "settings" must not.
shell::WindowOptions window(std::string label) {
  shell::WindowOptions options;
  options.label = std::move(label);
  options.page = "index.html";
  return options;
}

shell::WindowOptions main_window() {
  return window("main");
}

// Everything but id and body is fixed, so two notes made from the same arguments compare equal,
// and expected JSON can be built apart from what the client sent.
core::Note sample_note(std::string id, std::string body) {
  core::Note note;
  note.id = std::move(id);
  note.title = "T";
  note.body = std::move(body);
  note.created = 1;
  note.updated = 2;
  return note;
}

core::NotebookState notebook_of(std::vector<core::Note> notes) {
  core::NotebookState state;
  state.notes = std::move(notes);
  return state;
}

// The notes [from, end) as one JSON array written in one buffer: what the
// pieces of a hand-over must join to.
std::string array_json(const core::NotebookState& notebook, std::size_t from, std::size_t end) {
  core::SecretBytes text;
  text.push_back('[');
  for (std::size_t i = from; i < end; ++i) {
    // The comparison is with from, not with 0, so a range that starts later gets no leading comma,
    // and an empty range gives "[]".
    if (i > from) text.push_back(',');
    core::write_compact_json(notebook.notes[i], text);
  }
  text.push_back(']');
  return std::string(text.view());
}

// A note whose every kind of member needs escapes: quotes, backslashes,
// control bytes, slashes and multi-byte characters, a version and a video.
core::Note note_with_escapes() {
  // The 300 control bytes have no short form in JSON, so each becomes a six-character escape: 1800
  // bytes of output from this run alone, which puts many piece ends among escapes.
  core::Note note = sample_note("q\"1", "<p title=\"a\\b\">" + std::string(300, '\x01') + "\t</p>/\u00e9");
  note.title = "\"T\"\n";
  note.history = std::vector<core::NoteVersion>{{"old", "<p>\"was\"</p>", 3, "dev\n"}};
  note.video = json{{"id", "v/1"}, {"name", "caf\u00e9 \"x\""}, {"w", 0.5}};
  return note;
}

// A body of `count` copies of `unit`.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// The client emits into shell and registers its waits in rpc; a test reads the first and answers
// through the second. Events pile up in shell for the whole test, so requests are found by their
// position in the list.
class EditorClientTest : public ::testing::Test {
 protected:
  // The main window has to exist before a test asks anything: without it a request ends at once
  // and no event appears. A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(shell.create_window(main_window())); }

  std::vector<FakeShell::Emitted> rpc_events() {
    std::vector<FakeShell::Emitted> found;
    for (auto& event : shell.emitted()) {
      // Other events, such as status lines or note pieces, are left out so that they do not shift
      // the count. setClosing shares this event name and is counted, although its id is 0.
      if (event.name == "quorin://rpc") found.push_back(std::move(event));
    }
    return found;
  }

  // Waits for the page to be sent request number `count` (from 1) and answers its payload.
  json wait_for_request(std::size_t count) {
    // The event is emitted by a task on another thread at a time the test does not control, hence
    // the polling. Ten seconds is only the bound for a request that does not come.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto events = rpc_events();
      if (events.size() >= count) {
        EXPECT_EQ(events[count - 1].label, std::optional<std::string>("main"));
        return events[count - 1].payload;
      }
      std::this_thread::sleep_for(1ms);
    }
    // ADD_FAILURE does not leave the function. The null returned next makes a caller's at("id")
    // throw, so the test stops there instead of answering a request that was not made.
    ADD_FAILURE() << "request " << count << " was never sent";
    return nullptr;
  }

  // Runs `operation`, plays the page answering `answer` (none: never answers)
  // and returns what the operation made of it. `request` receives what was sent.
  template <typename T>
  T answered(Task<T> operation, const std::optional<json>& answer, json* request = nullptr) {
    // Counted before the operation starts. Counted afterwards, the new request might already be in
    // the list, and the wait would be for one more that does not come.
    const std::size_t count = rpc_events().size() + 1;
    auto result = start_task(runtime, std::move(operation));
    json sent = wait_for_request(count);
    if (request != nullptr) *request = sent;
    // With no answer nothing resolves the request, and the get below blocks until the operation
    // gives up by itself.
    if (answer) rpc->resolve(sent.at("id").get<std::uint64_t>(), *answer);
    return result.get();
  }

  // The 2 is repeated where a test holds every task thread with HeldTaskPool. If this number grows
  // alone, a thread stays free there and the asking task could run after all.
  Runtime runtime{2, 1};
  FakeShell shell;
  std::shared_ptr<EditorRpcRegistry> rpc = std::make_shared<EditorRpcRegistry>();
  // The third argument limits an ordinary request, the fourth is the late limit for pending edits.
  // The client is built from shell and rpc, so it has to be declared after them; it is then also
  // destroyed before them.
  WebviewEditorClient client{shell, rpc, kTestLimit, kTestLimit};
};

// Each case runs twice: on a shell with a main and a settings window, where exactly one event
// labelled main must appear, and on a shell with settings alone, where nothing may. An event sent
// to all windows, or to whichever is open, would fail one of the two.
TEST_F(EditorClientTest, EventsGoToTheMainWindowOnlyWhileItExists) {
  struct Case {
    const char* what;
    std::function<void(WebviewEditorClient&)> call;
    const char* event;
    // An event that carries no data is expected to have JSON null here, not an empty object.
    json payload;
  };
  const Case kCases[] = {
      {"status", [](auto& c) { c.set_status("Synced 3 notes"); }, "quorin://status", "Synced 3 notes"},
      {"progress",
       [](auto& c) { c.set_sync_progress(true, false, true); },
       "quorin://sync-progress",
       {{"hasSync", true}, {"syncing", false}, {"blockEditing", true}}},
      {"reload", [](auto& c) { c.reload_editor(); }, "quorin://reload-editor", nullptr},
      {"draft focus", [](auto& c) { c.restore_draft_focus(); }, "quorin://restore-draft-focus", nullptr},
      {"notice",
       [](auto& c) { c.emit_dialog_notice("export_error", "Could not resolve export path: x"); },
       "quorin://dialog-notice",
       {{"kind", "export_error"}, {"message", "Could not resolve export path: x"}}},
      {"media",
       [](auto& c) {
         c.emit_media_event({{"kind", "prefs"}, {"showVideoPreviews", true}});
       },
       "quorin://media",
       {{"kind", "prefs"}, {"showVideoPreviews", true}}},
      {"closing",
       [](auto& c) { c.set_closing(true); },
       "quorin://rpc",
       {{"id", 0}, {"method", "setClosing"}, {"args", true}}},
      {"not closing",
       [](auto& c) { c.set_closing(false); },
       "quorin://rpc",
       {{"id", 0}, {"method", "setClosing"}, {"args", false}}},
      {"emit_main", [](auto& c) { c.emit_main("quorin://reload-editor"); }, "quorin://reload-editor", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeShell page;
    ASSERT_TRUE(page.create_window(main_window()));
    ASSERT_TRUE(page.create_window(window("settings")));
    WebviewEditorClient with_main(page, rpc, kTestLimit);
    c.call(with_main);
    auto emitted = page.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].label, std::optional<std::string>("main"));
    EXPECT_EQ(emitted[0].name, c.event);
    EXPECT_EQ(emitted[0].payload, c.payload);

    FakeShell closed;
    ASSERT_TRUE(closed.create_window(window("settings")));
    WebviewEditorClient without_main(closed, rpc, kTestLimit);
    c.call(without_main);
    EXPECT_TRUE(closed.emitted().empty());
  }
  // All the clients made in the loop share the fixture's registry, so a wait left by any of them
  // would still be counted here.
  EXPECT_EQ(rpc->waiting(), 0u) << "setClosing is not awaited";
}

TEST_F(EditorClientTest, RestoringDraftFocusAlsoFocusesTheMainWindow) {
  client.restore_draft_focus();
  EXPECT_EQ(shell.window("main")->focus_requests, 1);
}

TEST_F(EditorClientTest, OffTheMainThreadEventsWaitForTheMainLoop) {
  // From here the fake reports that calls come from another thread, and work the client posts
  // stays queued until run_posted plays the main loop.
  shell.set_main_thread(false);
  client.set_status("later");
  client.restore_draft_focus();
  EXPECT_TRUE(shell.emitted().empty());
  EXPECT_EQ(shell.window("main")->focus_requests, 0);
  // Two calls give two queued steps, not three: restoring the draft focus does its event and its
  // window focus in a single step.
  EXPECT_EQ(shell.run_posted(), 2u);
  ASSERT_EQ(shell.emitted().size(), 2u);
  EXPECT_EQ(shell.emitted()[0].payload, "later");
  EXPECT_EQ(shell.emitted()[1].name, "quorin://restore-draft-focus");
  EXPECT_EQ(shell.window("main")->focus_requests, 1);
}

TEST_F(EditorClientTest, RequestsAreNumberedFromOneAndSetClosingUsesZero) {
  // This is already one rpc event, so the request that follows is the second event in the list
  // while its id is 1. Positions and ids differ by one for the rest of the test.
  client.set_closing(true);
  json first;
  json second;
  EXPECT_EQ(answered(client.can_reload(), json(true), &first), true);
  EXPECT_EQ(answered(client.begin_pull(), json(true), &second), true);
  EXPECT_EQ(first, json({{"id", 1}, {"method", "canReload"}, {"args", nullptr}}));
  EXPECT_EQ(second, json({{"id", 2}, {"method", "beginPull"}, {"args", nullptr}}));
  rpc->resolve(0, true);  // an answer to setClosing finds nobody
  EXPECT_EQ(rpc->waiting(), 0u);
}

TEST_F(EditorClientTest, OnlyTheFirstAnswerCounts) {
  auto result = start_task(runtime, client.call_rpc("draftNote", nullptr));
  const auto id = wait_for_request(1).at("id").get<std::uint64_t>();
  rpc->resolve(id, "first");
  // Both answers arrive before the result is read, so a registry that let a later answer overwrite
  // the first would yield "second" below.
  rpc->resolve(id, "second");
  EXPECT_EQ(result.get(), json("first"));
  EXPECT_EQ(rpc->waiting(), 0u);
}

TEST_F(EditorClientTest, AnUnansweredRequestGivesUpAtTheLimitAndLeavesNothingBehind) {
  // The clock starts before the task does, so a slow start can only lengthen the measured time.
  // Only the lower bound is checked, because a loaded machine may take any time longer.
  const auto started = std::chrono::steady_clock::now();
  auto result = start_task(runtime, client.call_rpc("canReload", nullptr));
  const auto id = wait_for_request(1).at("id").get<std::uint64_t>();
  EXPECT_EQ(rpc->waiting(), 1u);
  EXPECT_EQ(result.get(), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - started, kTestLimit);
  EXPECT_EQ(rpc->waiting(), 0u);
  // A plain call names nobody to take a late answer, unlike pending_edits, so this one must
  // neither be delivered nor leave an entry.
  rpc->resolve(id, true);  // late: dropped
  EXPECT_EQ(rpc->waiting(), 0u);
}

// A close asks for the page's edits and then waits for its saves: an answer
// that comes past the request's limit but within the late limit (a notebook
// of a hundred megabytes handed over on a busy machine) is what the close
// hears, not a failure that would ask whether to lose edits already on their
// way to the disk.
TEST_F(EditorClientTest, PendingEditsAnsweredPastTheLimitAreWaitedForUpToTheLateLimit) {
  using Result = std::expected<EditorClient::PendingEdits, std::string>;
  using enum EditorClient::PendingEdits;
  const json snapshot = {{"notes", json::array({core::to_json_value(sample_note("a", "<p>typed</p>"))})},
                         {"sort", "updated"}};
  struct Case {
    const char* name;
    json answer;
    bool accepted;  // what the taker says
    Result expected;
  };
  const Case kCases[] = {
      {"edits queued", snapshot, true, Queued},
      {"edits refused", snapshot, false, NotQueued},
      {"no edits", json(nullptr), true, None},
      {"not an answer", json(false), true, std::unexpected(std::string("Invalid pendingEdits response."))},
  };
  // The two limits are far apart, 300 ms and one minute, so the test can let the first pass and
  // still answer well within the second.
  WebviewEditorClient patient(shell, rpc, kTestLimit, 1min);
  // Kept outside the loop because the shell still holds the requests of earlier cases: the second
  // case has to look for request 2, not find request 1 again.
  std::size_t count = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The taker belongs to the client's side of the exchange, so the list is locked and the check
    // does not depend on which thread runs it.
    std::mutex mutex;
    std::vector<json> taken;
    auto result = start_task(runtime, patient.pending_edits([&](json edits) {
      std::lock_guard lock(mutex);
      taken.push_back(std::move(edits));
      return c.accepted;
    }));
    const auto id = wait_for_request(++count).at("id").get<std::uint64_t>();
    // The request's own limit passes: it only waits late now.
    ASSERT_TRUE(quorin::testing::wait_until([&] { return rpc->awaited_late() == 1; }));
    // The late stage has already begun here, so this waits one more full request limit on top of
    // it. A client that gave up soon after the first limit would be caught.
    EXPECT_EQ(result.wait_for(kTestLimit), std::future_status::timeout) << "gave up at the request's limit";
    rpc->resolve(id, c.answer);
    EXPECT_EQ(result.get(), c.expected);
    std::lock_guard lock(mutex);
    // Only an object counts as edits. Null and false end the request without the taker being
    // called, while refused edits were still offered to it once.
    EXPECT_EQ(taken.size(), c.answer.is_object() ? 1u : 0u);
  }
}

// Past the late limit too, the request has given up, but the edits still go
// to whoever asked for them; a late answer without edits goes nowhere.
TEST_F(EditorClientTest, PendingEditsThatComeAfterTheLateLimitStillReachTheAsker) {
  const json snapshot = {{"notes", json::array({core::to_json_value(sample_note("a", "<p>typed</p>"))})},
                         {"sort", "updated"}};
  struct Case {
    json answer;
    bool taken;
  };
  const Case kCases[] = {{snapshot, true}, {json(nullptr), false}, {json::array(), false}};
  std::size_t count = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer.dump());
    std::vector<json> late;
    // The taker holds a reference to this iteration's list and outlives the request, so the answer
    // has to be resolved before the list goes out of scope, as happens below.
    auto result = start_task(runtime, client.pending_edits([&late](json edits) {
      late.push_back(std::move(edits));
      return true;
    }));
    const auto id = wait_for_request(++count).at("id").get<std::uint64_t>();
    auto edits = result.get();
    ASSERT_FALSE(edits.has_value());
    EXPECT_EQ(edits.error(), "Editor did not respond to pendingEdits.");
    // The two counters part here: the request itself is finished, so nothing is waiting, but an
    // entry stays behind for the taker and counts as awaited late.
    EXPECT_EQ(rpc->waiting(), 0u);
    EXPECT_EQ(rpc->awaited_late(), 1u);
    // The late taker runs inside this call, on the test's thread, which is why the list can be
    // read on the next line without a lock or a wait.
    rpc->resolve(id, c.answer);
    EXPECT_EQ(late, c.taken ? std::vector<json>{c.answer} : std::vector<json>{});
    // The entry is used up by the first late answer, also by one that holds no edits and is not
    // passed on.
    EXPECT_EQ(rpc->awaited_late(), 0u);
  }
}

// Answered in time, the edits are queued where the answer arrives, before
// the reply command returns to the page (the page's next save follows that
// return), not when the asking task next runs: a stalled task pool must not
// let a later, smaller save reach the queue ahead of them.
TEST_F(EditorClientTest, PendingEditsInTimeAreTakenBeforeTheAnswerIsDelivered) {
  const json snapshot = {{"notes", json::array({core::to_json_value(sample_note("a", "<p>typed</p>"))})},
                         {"sort", "updated"}};
  std::mutex mutex;
  std::vector<json> taken;
  auto result = start_task(runtime, client.pending_edits([&](json edits) {
    std::lock_guard lock(mutex);
    taken.push_back(std::move(edits));
    return true;
  }));
  const auto id = wait_for_request(1).at("id").get<std::uint64_t>();
  {
    // Every task thread is busy: the asking task cannot run meanwhile.
    HeldTaskPool held(runtime, 2);
    rpc->resolve(id, snapshot);
    // Locked only once resolve has returned: the taker locks the same mutex during that call, so
    // holding it across the call would deadlock.
    std::lock_guard lock(mutex);
    EXPECT_EQ(taken, std::vector<json>{snapshot}) << "the edits waited for the asking task";
  }
  using Result = std::expected<EditorClient::PendingEdits, std::string>;
  // The result may be awaited only past the block that holds the pool. Inside it no task thread is
  // free to finish the task, and this would hang.
  EXPECT_EQ(result.get(), Result(EditorClient::PendingEdits::Queued));
}

TEST_F(EditorClientTest, TheRealLimitIsFiveSeconds) {
  static_assert(kEditorRpcTimeLimit == std::chrono::seconds(5));
  // Built without a limit, unlike the fixture's client, so the default argument is checked as well
  // as the constant.
  WebviewEditorClient production(shell, rpc);
  EXPECT_EQ(production.rpc_time_limit(), std::chrono::steady_clock::duration(5s));
}

TEST_F(EditorClientTest, WithoutAMainWindowRequestsEndAtOnceAndUseNoId) {
  FakeShell closed;
  // With a limit of an hour, a request that waited for an answer would hang the test. The
  // fixture's 300 ms would hide that mistake, since the result after giving up is the same.
  WebviewEditorClient without_main(closed, rpc, 1h);
  EXPECT_EQ(quorin::testing::run_task(runtime, without_main.call_rpc("canReload", nullptr)), std::nullopt);
  EXPECT_FALSE(quorin::testing::run_task(runtime, without_main.can_reload()));
  // An empty taker will do, because without a page no edits can come that would be handed to it.
  auto pending = quorin::testing::run_task(runtime, without_main.pending_edits({}));
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error(), "Editor did not respond to pendingEdits.");
  auto migrated = quorin::testing::run_task(runtime, without_main.migrate_legacy({"<p>a</p>"}, 1));
  ASSERT_FALSE(migrated.has_value());
  EXPECT_EQ(migrated.error(), "Could not migrate legacy notes in editor.");
  EXPECT_TRUE(closed.emitted().empty());
  EXPECT_EQ(rpc->waiting(), 0u);

  // This client shares the registry with the one above, so the first id it gets shows whether the
  // refused requests had taken any.
  json sent;
  answered(client.can_reload(), json(true), &sent);
  EXPECT_EQ(sent.at("id"), 1) << "the refused requests used no id";
}

TEST_F(EditorClientTest, OffTheMainThreadARequestIsSentFromTheMainLoop) {
  shell.set_main_thread(false);
  auto result = start_task(runtime, client.can_reload());
  // The task queues its emit at a time of its own, so the test plays the main loop until some
  // queued work has run. The deadline keeps a request that is not queued from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (shell.run_posted() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  const auto id = wait_for_request(1).at("id").get<std::uint64_t>();
  rpc->resolve(id, true);
  EXPECT_TRUE(result.get());
}

TEST_F(EditorClientTest, YesNoQuestionsAcceptOnlyTheLiteralTrue) {
  struct Case {
    std::optional<json> answer;
    bool expected;
  };
  // The number 1, the text "true" and an object with ok set all count as true in the page's own
  // language. Here they must be read as no, and so must silence, so a malformed answer cannot pass
  // for consent.
  const Case kCases[] = {
      {json(true), true},      {json(false), false},          {json("true"), false},  {json(1), false},
      {json::object(), false}, {json({{"ok", true}}), false}, {json(nullptr), false}, {std::nullopt, false},
  };
  const std::vector<core::Note> notes = {sample_note("a", "<p>x</p>")};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer ? c.answer->dump() : "no answer");
    json sent;
    EXPECT_EQ(answered(client.can_reload(), c.answer, &sent), c.expected);
    EXPECT_EQ(sent.at("method"), "canReload");
    EXPECT_EQ(answered(client.begin_pull(), c.answer, &sent), c.expected);
    EXPECT_EQ(sent.at("method"), "beginPull");
    EXPECT_EQ(answered(client.apply_synced_notes(notes), c.answer, &sent), c.expected);
    EXPECT_EQ(sent.at("method"), "applySyncedNotes");
    // The argument is an array even for a single note.
    EXPECT_EQ(sent.at("args"), json::array({core::to_json_value(notes[0])}));
    // Imported notes came in pieces before: the request names how many.
    EXPECT_EQ(answered(client.add_imported_notes(3), c.answer, &sent), c.expected);
    EXPECT_EQ(sent.at("method"), "addImportedNotes");
    EXPECT_EQ(sent.at("args"), (json{{"pieces", 3}}));
  }
}

// Every piece is checked on its own: a piece that is not UTF-8 is refused,
// and so is any piece once the page is gone.
TEST_F(EditorClientTest, ImportedNotesPiecesThatCannotArriveAreNotSent) {
  // Neither this piece nor the next is complete JSON, which is normal for a piece. What rules this
  // one out is the byte \xff, which does not occur in UTF-8.
  core::SecretBytes bad(std::string_view("[{\"id\":\"a\",\"body\":\"x\xff"));
  EXPECT_FALSE(start_task(runtime, client.send_imported_notes_piece(0, bad)).get());
  // A character cut in two is no character either.
  core::SecretBytes cut(std::string_view("[{\"body\":\"caf\xc3"));
  EXPECT_FALSE(start_task(runtime, client.send_imported_notes_piece(0, cut)).get());
  EXPECT_TRUE(shell.emitted().empty()) << "a piece with bad text was sent";

  // This text would be accepted, so once the window is destroyed the missing page is the one
  // reason left for refusing it.
  core::SecretBytes good(std::string_view("[]"));
  shell.destroy("main");
  EXPECT_FALSE(start_task(runtime, client.send_imported_notes_piece(0, good)).get());
  EXPECT_TRUE(shell.emitted().empty());
}

// Pieces written by the import's writer and sent through the client join,
// on the page's side, to exactly the JSON array of the notes written whole;
// no piece is over its bound or cuts a character, and all are written into
// one buffer that never grows.
TEST_F(EditorClientTest, ImportedNotesGoInBoundedPiecesThatJoinToTheirJson) {
  struct Case {
    const char* what;
    std::vector<core::Note> notes;
  };
  const Case kCases[] = {
      {"no notes", {}},
      {"one small note", {sample_note("a", "<p>x</p>")}},
      {"a body longer than many pieces", {sample_note("a", repeated("<div>line of text</div>", 200))}},
      // Two-, three- and four-byte characters at every offset from a piece's end.
      {"multi-byte characters", {sample_note("\u00e9", repeated("a\u00e9\u20ac\U0001F600", 60))}},
      {"escapes", {note_with_escapes(), sample_note("b", repeated("\\\"\x1f/", 80))}},
      {"several notes", {sample_note("a", "<p>1</p>"), note_with_escapes(), sample_note("c", "")}},
  };
  std::vector<std::size_t> bounds;
  // The multi-byte case repeats a unit of 10 bytes (1 + 2 + 3 + 4), so stepping the bound by one
  // moves the piece ends through its characters. The bound used for real imports is added last,
  // where the small samples fit in few pieces.
  for (std::size_t bound = core::kLeastJsonPieceBytes; bound <= 40; ++bound) bounds.push_back(bound);
  bounds.push_back(kImportedNotesPieceBytes);
  for (const auto& c : kCases) {
    const core::NotebookState notebook = notebook_of(c.notes);
    const std::string whole = array_json(notebook, 0, notebook.notes.size());
    // Checks the yardstick itself: if the whole text were not valid JSON with the right number of
    // notes, pieces that matched it would prove nothing.
    ASSERT_EQ(json::parse(whole).size(), c.notes.size()) << c.what;
    for (const std::size_t bound : bounds) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(bound));
      core::NoteArrayPieces pieces(0, notebook.notes.size(), bound);
      // A fresh buffer for each bound, since its address is compared from the first piece to the
      // last.
      core::SecretBytes piece;
      std::string joined;
      const std::uint8_t* buffer = nullptr;
      while (pieces.next(notebook, piece) == core::NoteArrayPieces::Next::Piece) {
        ASSERT_LE(piece.size(), bound);
        // An empty piece would add nothing to the joined text, so the comparison at the end could
        // not reveal it.
        ASSERT_FALSE(piece.empty());
        ASSERT_TRUE(core::is_valid_utf8(piece.view())) << "piece " << joined.size() << " cuts a character";
        // The address is noted after the first piece has been written, as the buffer may be set up
        // during that call. Any later reallocation would change it.
        if (buffer == nullptr) buffer = piece.data();
        ASSERT_EQ(piece.data(), buffer) << "the piece buffer was replaced";
        joined += piece.view();
      }
      EXPECT_EQ(joined, whole);
      // The loop stops at whatever is not a piece. This call shows that the stop was the real end,
      // and that asking again after the end gives the same answer.
      EXPECT_EQ(pieces.next(notebook, piece), core::NoteArrayPieces::Next::Finished);
    }
  }
}

// What the page receives: numbered events whose texts are the pieces, then
// the request that claims them.
TEST_F(EditorClientTest, ImportedNotesPiecesReachThePageInOrderBeforeTheirClaim) {
  const core::NotebookState notebook =
      notebook_of({note_with_escapes(), sample_note("b", repeated("\u20ac<p>\"x\"</p>", 40))});
  core::NoteArrayPieces pieces(0, notebook.notes.size(), 64);
  core::SecretBytes piece;
  std::uint64_t sent = 0;
  while (pieces.next(notebook, piece) == core::NoteArrayPieces::Next::Piece) {
    // Each send is awaited before the next piece is written, because the same buffer is used
    // again.
    ASSERT_TRUE(start_task(runtime, client.send_imported_notes_piece(sent, piece)).get());
    ++sent;
  }
  std::string joined;
  std::uint64_t index = 0;
  for (const auto& event : shell.emitted()) {
    ASSERT_EQ(event.name, kImportedNotesPieceEvent);
    EXPECT_EQ(event.label, std::optional<std::string>("main"));
    // Numbering starts at 0 and has no gaps, so the last index is one less than the count named in
    // the claim.
    EXPECT_EQ(event.payload.at("index"), index++);
    joined += event.payload.at("text").get<std::string>();
  }
  EXPECT_EQ(index, sent);
  // Guards the sample: the first note's control bytes alone take 1800 bytes, so pieces of at most
  // 64 bytes must number 29 or more. With one or two pieces the order would hardly be tested.
  EXPECT_GT(sent, 10u);
  EXPECT_EQ(joined, array_json(notebook, 0, notebook.notes.size()));
  json request;
  // The claim carries the number of pieces, not of notes: two notes were sent here in many pieces.
  EXPECT_TRUE(answered(client.add_imported_notes(sent), json(true), &request));
  EXPECT_EQ(request.at("args"), (json{{"pieces", sent}}));
}

// Off the main thread a piece is sent from the main loop, and the send ends
// only after work queued behind it there has run: by then the shell has
// handed the piece on, and the next may be written into the same buffer.
TEST_F(EditorClientTest, OffTheMainThreadAPieceIsSentFromTheMainLoop) {
  shell.set_main_thread(false);
  core::SecretBytes piece(std::string_view("[{\"id\":\"a\"}]"));
  auto result = start_task(runtime, client.send_imported_notes_piece(0, piece));
  std::size_t ran = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The wait of 1 ms serves both as the check and as the pause between turns of the main loop.
  // Turning it once is not enough, since the send ends only after a second queued step has run.
  while (result.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
    ran += shell.run_posted();
  }
  ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_EQ(ran, 2u) << "the send and the work queued behind it";
  ASSERT_EQ(shell.emitted().size(), 1u);
  EXPECT_EQ(shell.emitted()[0].payload, (json{{"index", 0}, {"text", "[{\"id\":\"a\"}]"}}));
}

// The import hands over its last `added` notes, batch after batch, each in
// its pieces and then claimed; a notebook that went or changed stops it.
TEST_F(EditorClientTest, AnImportHandsItsNotesOverBatchByBatch) {
  using Step = ImportedNotesHandOver::Step;
  const std::string_view line = "<p>0123456789abcdef</p>";
  // Dividing and adding one gives a text just over the batch limit. The line is 23 bytes, so a
  // limit of 100 would take 100 / 23 + 1 = 5 copies, or 115 bytes.
  const std::string large = repeated(line, kImportedNotesPerPageBatch / line.size() + 1);
  const core::NotebookState notebook = notebook_of({sample_note("old", "<p>kept</p>"), sample_note("a", large),
                                                    sample_note("b", "<p>b</p>"), sample_note("c", "<p>c</p>")});
  // Three added notes out of four means that the hand-over starts at index 1, with pieces of at
  // most 1 MiB.
  ImportedNotesHandOver hand_over(3, 1 << 20);
  core::SecretBytes piece;
  // Starts with one empty text to append to. Each claim closes the current text and opens the
  // next, so an empty one is left over at the end and removed after the loop.
  std::vector<std::string> batches(1);
  std::vector<std::uint64_t> counts;
  std::uint64_t index = 0;
  for (Step step = hand_over.next(&notebook, piece); step != Step::Done; step = hand_over.next(&notebook, piece)) {
    ASSERT_NE(step, Step::Lost);
    if (step == Step::Piece) {
      EXPECT_EQ(hand_over.piece_index(), index++);
      batches.back() += piece.view();
    } else {
      // Neither a piece nor an end, so this step is the claim of a finished batch. Its count must
      // equal the pieces seen since the last claim, and piece numbers start again from 0.
      EXPECT_EQ(hand_over.batch_pieces(), index);
      counts.push_back(index);
      index = 0;
      batches.emplace_back();
    }
  }
  batches.pop_back();
  // The large body fills a batch of its own; the two small notes make the
  // next. The note the notebook had before is not handed over.
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0], array_json(notebook, 1, 2));
  EXPECT_EQ(batches[1], array_json(notebook, 2, 4));
  // Division by 1 MiB rounded up: a batch of 1048576 bytes takes one piece, one of 1048577 takes
  // two.
  EXPECT_EQ(counts[0], (batches[0].size() + (1 << 20) - 1) >> 20);
  EXPECT_EQ(counts[1], 1u);

  // A null notebook stands for one that is no longer there, and the very first step must report
  // it.
  ImportedNotesHandOver gone(3);
  EXPECT_EQ(gone.next(nullptr, piece), Step::Lost);
  ImportedNotesHandOver changed(3, 1 << 20);
  ASSERT_EQ(changed.next(&notebook, piece), Step::Piece);
  // The note whose pieces were under way is still at its place; only the two after it are gone.
  // That alone must stop the hand-over, as its range no longer fits the notebook.
  const core::NotebookState shorter = notebook_of({notebook.notes[0], notebook.notes[1]});
  EXPECT_EQ(changed.next(&shorter, piece), Step::Lost);
}

TEST_F(EditorClientTest, BackgroundApplyAnswersAreReadByTheirStatus) {
  using Kind = BackgroundApplyOutcome::Kind;
  struct Case {
    std::optional<json> answer;
    BackgroundApplyOutcome expected;
  };
  // A partial answer counts only with an activeID that is a non-empty string; otherwise it is read
  // as deferred, not as failed. Status words are matched exactly, so "Applied" fails, as do a
  // missing status, an answer that is not an object, and silence.
  const Case kCases[] = {
      {json({{"status", "applied"}}), {Kind::Applied, ""}},
      {json({{"status", "deferred"}}), {Kind::Deferred, ""}},
      {json({{"status", "partial"}, {"activeID", "N7"}}), {Kind::Partial, "N7"}},
      {json({{"status", "partial"}}), {Kind::Deferred, ""}},
      {json({{"status", "partial"}, {"activeID", ""}}), {Kind::Deferred, ""}},
      {json({{"status", "partial"}, {"activeID", 7}}), {Kind::Deferred, ""}},
      {json({{"status", "failed"}}), {Kind::Failed, ""}},
      {json({{"status", "Applied"}}), {Kind::Failed, ""}},
      {json({{"status", true}}), {Kind::Failed, ""}},
      {json({{"activeID", "N7"}}), {Kind::Failed, ""}},
      {json("applied"), {Kind::Failed, ""}},
      {json::array({"applied"}), {Kind::Failed, ""}},
      {json(nullptr), {Kind::Failed, ""}},
      {std::nullopt, {Kind::Failed, ""}},
  };
  const std::vector<core::Note> notes = {sample_note("a", "<p>1</p>"), sample_note("b", "<p>2</p>")};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer ? c.answer->dump() : "no answer");
    json sent;
    EXPECT_EQ(answered(client.apply_background_synced_notes(notes), c.answer, &sent), c.expected);
    EXPECT_EQ(sent.at("method"), "applyBackgroundSyncedNotes");
    EXPECT_EQ(sent.at("args").size(), 2u);
  }
}

// A note synced with an attachment that its body and its eight versions
// hold: a page that puts references back is sent the attachment once, the
// versions as the vault stores them, which put back are the notes exactly;
// any other page is sent every version whole.
TEST_F(EditorClientTest, SyncedNotesCarryAnAttachmentOnceToAPageThatPutsReferencesBack) {
  // The repeated part is 4 * 65536 = 262144 bytes, so a second copy cannot hide within the 4096
  // bytes of slack allowed below.
  const std::string file = "data:application/octet-stream;base64," + repeated("QUJD", 1 << 16);
  const std::string paragraph = "<p><a href=\"" + file + "\" data-attachment=\"f.bin\">f.bin</a></p>";
  core::Note held = sample_note("a", "<p>Now.</p>" + paragraph);
  held.history.emplace();
  for (int i = 0; i < 8; ++i) {
    held.history->push_back({"v", "<p>Version " + std::to_string(i) + ".</p>" + paragraph, i, "dev"});
  }
  const std::vector<core::Note> notes = {held, sample_note("b", "<p>Other.</p>")};
  // Searching the dumped text for the address works because it holds no character that the JSON
  // writer escapes.
  const auto copies = [&](const std::string& text) {
    std::size_t count = 0;
    for (auto at = text.find(file); at != std::string::npos; at = text.find(file, at + 1)) ++count;
    return count;
  };
  for (const bool takes : {false, true}) {
    client.set_page_takes_references(takes);
    json synced;
    json background;
    EXPECT_TRUE(answered(client.apply_synced_notes(notes), json(true), &synced));
    EXPECT_EQ(answered(client.apply_background_synced_notes(notes), json({{"status", "applied"}}), &background).kind,
              BackgroundApplyOutcome::Kind::Applied);
    for (const json* sent : {&synced, &background}) {
      SCOPED_TRACE(std::string(takes ? "takes references: " : "whole: ") + sent->at("method").get<std::string>());
      const std::string text = sent->dump();
      const json& args = sent->at("args");
      ASSERT_EQ(args.size(), 2u);
      if (!takes) {
        // One copy in the body and one in each of the eight versions.
        EXPECT_EQ(copies(text), 9u);
        EXPECT_EQ(args, json::array({core::to_json_value(notes[0]), core::to_json_value(notes[1])}));
        continue;
      }
      EXPECT_EQ(copies(text), 1u);
      EXPECT_LT(text.size(), file.size() + 4096) << "the request is " << text.size() << " bytes";
      for (std::size_t i = 0; i < notes.size(); ++i) {
        // Plays the page: the note is read from what was sent, its references are put back, and
        // the result must equal the original. The second note has no attachment and has to pass
        // through the same steps unchanged.
        auto back = core::read_note_value(args[i]);
        ASSERT_TRUE(back);
        ASSERT_TRUE(core::expand_shared_attachments(*back));
        EXPECT_TRUE(*back == notes[i]) << "note " << i << " put back";
      }
    }
  }
}

TEST_F(EditorClientTest, NotesThatAreNotTextAreNeverSent) {
  // The sound note comes first, so sending notes up to the bad one would be noticed: one bad note
  // holds back the whole list.
  const std::vector<core::Note> broken = {sample_note("a", "<p>ok</p>"), sample_note("b", "bad \xff byte")};
  EXPECT_FALSE(quorin::testing::run_task(runtime, client.apply_synced_notes(broken)));
  EXPECT_EQ(quorin::testing::run_task(runtime, client.apply_background_synced_notes(broken)).kind,
            BackgroundApplyOutcome::Kind::Failed);
  EXPECT_TRUE(rpc_events().empty());
  EXPECT_EQ(rpc->waiting(), 0u);
}

TEST_F(EditorClientTest, PendingEditsAreAnObjectNothingOrAnError) {
  using Result = std::expected<EditorClient::PendingEdits, std::string>;
  using enum EditorClient::PendingEdits;
  const json snapshot = {{"notes", json::array()}, {"sort", "updated"}};
  const Result invalid = std::unexpected(std::string("Invalid pendingEdits response."));
  struct Case {
    std::optional<json> answer;
    bool queues;  // what the taker answers
    Result expected;
  };
  // An empty object still counts as edits and goes to the taker, whose reply alone decides between
  // Queued and NotQueued. Null means there are none, and any other kind of value is an error,
  // distinct from the error for silence.
  const Case kCases[] = {
      {snapshot, true, Queued},
      {snapshot, false, NotQueued},
      {json::object(), true, Queued},
      {json(nullptr), true, None},
      // Texts the client itself uses inside are no answer the page may give.
      {json("queued"), true, invalid},
      {json("not queued"), true, invalid},
      {json::array(), true, invalid},
      {json("{}"), true, invalid},
      {json(false), true, invalid},
      {json(true), true, invalid},
      {std::nullopt, true, std::unexpected(std::string("Editor did not respond to pendingEdits."))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer ? c.answer->dump() : "no answer");
    std::vector<json> taken;
    json sent;
    EXPECT_EQ(answered(client.pending_edits([&](json edits) {
                taken.push_back(std::move(edits));
                return c.queues;
              }),
                       c.answer, &sent),
              c.expected);
    EXPECT_EQ(sent.at("method"), "pendingEdits");
    EXPECT_EQ(sent.at("args"), nullptr);
    // The taker gets an object exactly once, also when it goes on to refuse it, and is not called
    // for any other answer.
    const bool edits = c.answer && c.answer->is_object();
    EXPECT_EQ(taken, edits ? std::vector<json>{*c.answer} : std::vector<json>{});
  }
}

TEST_F(EditorClientTest, TheDraftIsANoteOrNothing) {
  const core::Note draft = sample_note("d", "<p>draft</p>");
  // Otherwise a valid note, so this case shows that a missing member makes the whole draft count
  // as absent instead of being filled in.
  json without_body = core::to_json_value(draft);
  without_body.erase("body");
  struct Case {
    std::optional<json> answer;
    std::optional<core::Note> expected;
  };
  const Case kCases[] = {
      {core::to_json_value(draft), draft}, {without_body, std::nullopt}, {json(nullptr), std::nullopt},
      {json("draft"), std::nullopt},       {std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer ? c.answer->dump() : "no answer");
    json sent;
    EXPECT_EQ(answered(client.draft_note(), c.answer, &sent), c.expected);
    EXPECT_EQ(sent.at("method"), "draftNote");
  }
}

TEST_F(EditorClientTest, MigratedNotesArriveAsStateTextAndAreSanitised) {
  core::NotebookState state;
  state.notes.push_back(sample_note("m1", "<p>kept</p><script>alert(1)</script>"));
  state.notes.push_back(sample_note("m2", "<img src=x onerror=alert(2)>"));
  // Written from the state before sanitising, so the page's answer still holds the script and the
  // event handler, and the client has to remove them itself.
  const std::string state_text(core::to_compact_json(state).view());
  core::NotebookState expected = state;
  for (auto& note : expected.notes) core::sanitize_note(note);
  ASSERT_NE(expected, state) << "the sample must hold something the sanitiser removes";

  const std::string broken_text = R"({"notes":[)";
  // The reader's own message is reused in the expected error, so this test ties down the prefix
  // the client adds and not the reader's wording.
  auto reader_error = core::read_notebook_state(std::string_view(broken_text));
  ASSERT_FALSE(reader_error.has_value());

  using Result = std::expected<core::NotebookState, std::string>;
  struct Case {
    std::optional<json> answer;
    Result expected;
  };
  // The state must come as text. The same state sent as a JSON object is refused like any other
  // value that is not a string, and silence has an error of its own.
  const Case kCases[] = {
      {json(state_text), expected},
      {json(broken_text), std::unexpected("Invalid migrated state JSON: " + reader_error.error().message)},
      {core::to_json_value(state), std::unexpected(std::string("Unexpected migrateLegacy return value."))},
      {json::array(), std::unexpected(std::string("Unexpected migrateLegacy return value."))},
      {json(nullptr), std::unexpected(std::string("Unexpected migrateLegacy return value."))},
      {json(3), std::unexpected(std::string("Unexpected migrateLegacy return value."))},
      {json(true), std::unexpected(std::string("Unexpected migrateLegacy return value."))},
      {std::nullopt, std::unexpected(std::string("Could not migrate legacy notes in editor."))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer ? c.answer->dump() : "no answer");
    json sent;
    // The date does not fit in 32 bits, so narrowing it on the way to the page would change the
    // number compared below.
    EXPECT_EQ(answered(client.migrate_legacy({"<p>one</p>", "two"}, 1700000000123), c.answer, &sent), c.expected);
    EXPECT_EQ(sent.at("method"), "migrateLegacy");
    EXPECT_EQ(sent.at("args"), json({{"legacyDate", 1700000000123}, {"legacyNotes", {"<p>one</p>", "two"}}}));
  }
}

// Whether the installed bar has the item `id`, and whether it is enabled.
std::optional<bool> enabled_in(const shell::MenuBar& bar, std::string_view id) {
  const auto* item = shell::find_menu_item(bar, id);
  if (item == nullptr) return std::nullopt;
  return item->enabled;
}

TEST_F(EditorClientTest, TheMenuFollowsTheModeAndTheEnableState) {
  using Attached = WebviewEditorClient::AttachedMenu;
  // The three states differ in what they enable: launch has no open vault, open allows everything
  // tested here, and decoy is open with replacing turned off.
  MenuEnableState launch;
  launch.composing_at_launch = true;
  MenuEnableState open;
  open.vault_open = true;
  open.key_present = true;
  open.replace_allowed = true;
  MenuEnableState decoy = open;
  decoy.decoy_open = true;
  decoy.replace_allowed = false;

  client.sync_menu_states(open);
  EXPECT_EQ(client.attached_menu(), std::nullopt) << "nothing to apply before a menu is attached";

  // As the start-up does it: the full menu, built, attached and installed.
  AppMenu menu = build_app_menu(MenuMode::Main, launch, false);
  // The state passed here has to be the one the menu was built with, since the client reports it
  // as the current state until the next change.
  client.attach_menu(menu.handles, launch);
  ASSERT_TRUE(shell.set_menu_bar("main", std::move(menu.bar)));
  EXPECT_EQ(client.attached_menu(), (Attached{MenuMode::Main, launch}));
  EXPECT_EQ(enabled_in(shell.menu_bar(), "lock_vault"), false);

  client.sync_menu_states(open);
  EXPECT_EQ(client.attached_menu(), (Attached{MenuMode::Main, open}));
  EXPECT_EQ(enabled_in(shell.menu_bar(), "lock_vault"), true);
  EXPECT_EQ(enabled_in(shell.menu_bar(), "import_vault"), true);
  // The one install counted is the test's own above; the client has installed nothing so far.
  EXPECT_EQ(shell.menu_bar_installs(), 1) << "a new state only toggles items";

  // The user turned the previews on; a new mode keeps that.
  ASSERT_TRUE(shell.choose_menu_item("video_previews"));
  // A change of mode builds and installs another menu, so the user's check mark has to be carried
  // over to it or it would be lost.
  client.set_menu_mode(MenuMode::Decoy, decoy);
  EXPECT_EQ(client.attached_menu(), (Attached{MenuMode::Decoy, decoy}));
  EXPECT_EQ(shell.menu_bar_installs(), 2);
  EXPECT_EQ(enabled_in(shell.menu_bar(), "import_vault"), std::nullopt) << "the decoy menu has no vault import";
  EXPECT_EQ(enabled_in(shell.menu_bar(), "lock_vault"), true);
  EXPECT_EQ(shell.menu_item_checked("video_previews"), true);

  // The mode is already Decoy, so only the new state is applied, to the items of the installed
  // menu.
  client.set_menu_mode(MenuMode::Decoy, launch);
  EXPECT_EQ(client.attached_menu(), (Attached{MenuMode::Decoy, launch}));
  EXPECT_EQ(shell.menu_bar_installs(), 2) << "the same mode keeps the menu";
  EXPECT_EQ(enabled_in(shell.menu_bar(), "lock_vault"), false);

  // A menu that cannot be installed leaves the installed one and its handles.
  shell.set_menu_bar_error("no menu today");
  client.set_menu_mode(MenuMode::Main, open);
  // The reported mode has to stay that of the menu on screen. Had the client moved on to the new
  // handles, later state changes would toggle items of a menu that was not installed.
  EXPECT_EQ(client.attached_menu()->mode, MenuMode::Decoy);
  EXPECT_EQ(enabled_in(shell.menu_bar(), "import_vault"), std::nullopt);
  // Nothing about the menu is sent to the page as an event.
  EXPECT_TRUE(shell.emitted().empty());
}

}  // namespace
}  // namespace webview_editor_client_test
}  // namespace quorin::desktop
