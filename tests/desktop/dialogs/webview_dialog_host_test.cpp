/*
 * Exercises WebviewDialogHost against a fake shell that records windows, events and file pickers
 * instead of showing them. A typical test starts one of the host's tasks on the runtime, polls the
 * shell until the request has arrived there, and then plays the user or the page by resolving
 * through the shared registry, the shared sensitive-window state or the open picker. Only after
 * that does it collect the future, because the task stays suspended until something answers it.
 * Dialog ids and recorded events accumulate for the length of one test, so expected ids and counts
 * depend on what the same test did earlier.
 */
#include "desktop/dialogs/webview_dialog_host.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "core/sync/sync_settings.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "support/fake_shell.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace webview_dialog_host_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quorin::testing::FakeShell;
using quorin::testing::run_task;
using quorin::testing::start_task;
using quorin::testing::TempDir;

shell::WindowOptions window(std::string label) {
  shell::WindowOptions options;
  options.label = std::move(label);
  options.page = "index.html";
  return options;
}

// A notice leaves the main window visible to captures, while login() takes it out of them, so the
// tests pick between the two helpers according to whether the exclusion matters.
DialogRequest notice(std::string title = "Done") {
  return {DialogRequest::Notice{std::move(title), "All set.", false}};
}

DialogRequest login() {
  return {DialogRequest::Login{false, false}};
}

bool is_cancelled(const DialogResponse& response) {
  return std::holds_alternative<DialogResponse::Cancelled>(response.kind);
}

// Polls `ready` until it holds or ten seconds pass.
bool eventually(const std::function<bool()>& ready) {
  // A steady clock keeps the limit at ten seconds even if the system time is changed during a run.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ready()) {
    // The deadline is looked at only after a failed poll, so the condition is tried at least once
    // and one that already holds returns without sleeping.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The fixture keeps its own pointers to the registry and the sensitive state it hands to the host,
// which is how a test can answer a request the host is waiting on. The host is declared last and
// therefore destroyed first, while the runtime, shell and shared state it was built from still
// exist.
class DialogHostTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so tests may dereference the main
  // window without checking for it first.
  void SetUp() override { ASSERT_TRUE(shell.create_window(window("main"))); }

  // Matches keep the order in which they were emitted, which lets wait_for_dialog read dialog
  // number n at index n - 1.
  std::vector<FakeShell::Emitted> events(std::string_view name) {
    std::vector<FakeShell::Emitted> found;
    for (auto& event : shell.emitted()) {
      if (event.name == name) found.push_back(std::move(event));
    }
    return found;
  }

  // Waits for dialog number `count` (from 1) to be sent and answers its payload.
  json wait_for_dialog(std::size_t count) {
    // A timeout is recorded as a non-fatal failure, since a function that returns a value cannot
    // use ASSERT. The payload is then still null, and a caller's at("id") throws instead of
    // reading a wrong id.
    json payload;
    EXPECT_TRUE(eventually([&] {
      auto sent = events("quorin://dialog");
      // Too few events means "poll again", and the check also keeps the index below in range.
      if (sent.size() < count) return false;
      EXPECT_EQ(sent[count - 1].label, std::optional<std::string>("main"));
      payload = sent[count - 1].payload;
      return true;
    })) << "dialog "
        << count << " was never sent";
    return payload;
  }

  // Needs an existing main window, as the lookup is dereferenced unchecked. Tests that destroy
  // "main" must create it again before calling this.
  bool main_excluded() { return shell.window("main")->capture_excluded; }

  // Successive sensitive sessions reuse the label "sensitive", so only the title tells whether the
  // window belongs to the old session or the new one.
  bool shell_has_title(std::string_view title) {
    auto window = shell.window("sensitive");
    return window && window->options.title == title;
  }

  Runtime runtime{2, 1};
  FakeShell shell;
  std::shared_ptr<DialogRpcRegistry> rpc = std::make_shared<DialogRpcRegistry>();
  std::shared_ptr<SensitiveWindowState> sensitive = std::make_shared<SensitiveWindowState>();
  WebviewDialogHost host{shell, rpc, sensitive};
};

TEST_F(DialogHostTest, ADialogIsSentToTheMainPageAndAnsweredOnce) {
  const DialogRequest request = notice();
  auto answer = start_task(runtime, host.show_dialog(request));
  const json sent = wait_for_dialog(1);
  // Both sides are parsed JSON, so this compares members and values but not the order of keys. The
  // 1 is the id given to the first dialog of a fresh registry.
  EXPECT_EQ(sent, json::parse(to_compact_json(DialogEmitPayload{1, request}).view()));
  EXPECT_EQ(sent.at("request").at("kind"), "notice");
  EXPECT_EQ(shell.window("main")->focus_requests, 1);
  rpc->resolve(1, DialogResponse{DialogResponse::Choice{"ok"}});
  // Id 1 is already settled at this point, so the late answer must change nothing: the future
  // still yields "ok" and no entry is left waiting.
  rpc->resolve(1, DialogResponse{DialogResponse::Choice{"second answer"}});
  const DialogResponse response = answer.get();
  ASSERT_TRUE(std::holds_alternative<DialogResponse::Choice>(response.kind));
  EXPECT_EQ(std::get<DialogResponse::Choice>(response.kind).action, "ok");
  EXPECT_EQ(rpc->waiting(), 0u);
}

TEST_F(DialogHostTest, OverlappingDialogsAreAnsweredByTheirOwnIds) {
  auto first = start_task(runtime, host.show_dialog(notice("first")));
  // Waiting until the first dialog has been sent, before the second starts, fixes the ids: "first"
  // holds 1 and "second" holds 2. Started together, they could be numbered either way round.
  wait_for_dialog(1);
  auto second = start_task(runtime, host.show_dialog(notice("second")));
  const json sent = wait_for_dialog(2);
  EXPECT_EQ(sent.at("id"), 2);
  EXPECT_EQ(sent.at("request").at("title"), "second");

  // Answered in reverse order on purpose, with different values, so that a mix-up of ids would
  // show as a wrong boolean.
  rpc->resolve(2, DialogResponse{DialogResponse::Confirmed{true}});
  EXPECT_TRUE(std::get<DialogResponse::Confirmed>(second.get().kind).confirmed);
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout) << "the first dialog still waits";
  rpc->resolve(7, DialogResponse{DialogResponse::Confirmed{true}});  // never issued: ignored
  rpc->resolve(1, DialogResponse{DialogResponse::Confirmed{false}});
  EXPECT_FALSE(std::get<DialogResponse::Confirmed>(first.get().kind).confirmed);
}

TEST_F(DialogHostTest, WithoutAMainWindowADialogIsCancelledAtOnce) {
  shell.destroy("main");
  // Nothing will answer this request, so running the task to its end only works because the host
  // gives up by itself when there is no window to send to.
  EXPECT_TRUE(is_cancelled(run_task(runtime, host.show_dialog(login()))));
  EXPECT_TRUE(shell.emitted().empty());
  EXPECT_EQ(rpc->waiting(), 0u);
  ASSERT_TRUE(shell.create_window(window("main")));
  auto answer = start_task(runtime, host.show_dialog(notice()));
  EXPECT_EQ(wait_for_dialog(1).at("id"), 1) << "the dropped request used no id";
  rpc->cancel_all();
  EXPECT_TRUE(is_cancelled(answer.get()));
}

TEST_F(DialogHostTest, LosingTheMainWindowCancelsEveryOpenDialog) {
  std::vector<std::future<DialogResponse>> open;
  open.push_back(start_task(runtime, host.show_dialog(login())));
  wait_for_dialog(1);
  open.push_back(start_task(runtime, host.show_dialog(notice())));
  wait_for_dialog(2);
  // The login and this PIN prompt both hold the capture exclusion while the notice does not, so
  // cancelling has to release two holders before the main window can be captured again.
  open.push_back(start_task(runtime, host.show_dialog({DialogRequest::EnterPairingPin{std::nullopt}})));
  wait_for_dialog(3);
  EXPECT_TRUE(main_excluded());

  rpc->cancel_all();  // what the window-event handler does when "main" goes away
  // Each future is collected before the exclusion is checked, so all three tasks have finished
  // with their dialogs by then.
  for (auto& answer : open) EXPECT_TRUE(is_cancelled(answer.get()));
  EXPECT_FALSE(main_excluded());
  EXPECT_EQ(rpc->waiting(), 0u);

  // Cancelling does not shut the registry down: a later dialog is sent and answered as usual. The
  // "main" window was never destroyed in the fake shell, so it can still receive it.
  auto next = start_task(runtime, host.show_dialog(notice()));
  EXPECT_EQ(wait_for_dialog(4).at("id"), 4) << "ids go on counting";
  rpc->resolve(4, DialogResponse{DialogResponse::Cancelled{}});
  next.get();
}

TEST_F(DialogHostTest, SecretEntryDialogsKeepTheMainWindowOutOfCapturesWhileTheyWait) {
  core::sync::S3SyncConfig config;
  config.bucket = "b";
  struct Case {
    DialogRequest request;
    bool secret;
  };
  // Holds the expected exclusion for each kind of request. Six of the sixteen expect it: Login,
  // SetupMainPin, SetupDecoyVault, RecoveryEntry, ConfigureS3 and EnterPairingPin. A new kind of
  // dialog needs a row here with a deliberate choice of flag.
  const Case kCases[] = {
      {{DialogRequest::SetupVault{true}}, false},
      {{DialogRequest::Login{true, false}}, true},
      {{DialogRequest::SetupMainPin{false}}, true},
      {{DialogRequest::SetupDecoyVault{}}, true},
      {{DialogRequest::SetupBiometricTarget{true, false}}, false},
      {{DialogRequest::RecoveryEntry{"Recover", "Type your words", "Unlock", false}}, true},
      {{DialogRequest::SyncSettingsOverview{true, "b", "", "", std::nullopt, std::nullopt, std::nullopt}}, false},
      {{DialogRequest::ConfirmDisconnectSync{false}}, false},
      {{DialogRequest::JoinSyncChoice{}}, false},
      {{DialogRequest::ConfigureS3{config, true}}, true},
      {{DialogRequest::ChooseVaultId{{"A", "B"}}}, false},
      {{DialogRequest::ImportPairingQr{false}}, false},
      {{DialogRequest::EnterPairingPin{"Wrong PIN"}}, true},
      {{DialogRequest::ConfirmReplaceVault{false, "A", "B", false, true, true}}, false},
      {{DialogRequest::SyncDetachedNotice{}}, false},
      {{DialogRequest::Notice{"T", "M", true}}, false},
  };
  // Runs on across the cases because they share one shell whose events pile up: the third case
  // waits for the third dialog event.
  std::size_t count = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(kind_name(c.request)));
    auto answer = start_task(runtime, host.show_dialog(c.request));
    const auto id = wait_for_dialog(++count).at("id").get<std::uint64_t>();
    // Has to be read before the answer is sent, since the exclusion lasts only while the dialog
    // waits.
    EXPECT_EQ(main_excluded(), c.secret);
    // Every kind gets the same text answer, even a notice, which shows that the host hands the
    // response through without matching it against the kind of request.
    rpc->resolve(id, DialogResponse{DialogResponse::Text{core::SecretString("1234")}});
    const DialogResponse response = answer.get();
    ASSERT_TRUE(std::holds_alternative<DialogResponse::Text>(response.kind));
    EXPECT_EQ(std::get<DialogResponse::Text>(response.kind).value.view(), "1234");
    EXPECT_FALSE(main_excluded()) << "lifted once the answer arrived";
  }
}

TEST_F(DialogHostTest, TheProtectionStaysWhileAnotherSecretDialogWaits) {
  auto pin = start_task(runtime, host.show_dialog(login()));
  wait_for_dialog(1);
  auto words = start_task(runtime, host.show_dialog({DialogRequest::RecoveryEntry{"R", "S", "A", true}}));
  wait_for_dialog(2);
  rpc->resolve(1, DialogResponse{DialogResponse::Cancelled{}});
  pin.get();
  // Two secret dialogs overlapped and one has ended. A plain flag cleared by the first answer
  // would fail here; the exclusion has to last until the last secret dialog is done.
  EXPECT_TRUE(main_excluded()) << "recovery words are still being typed";
  rpc->resolve(2, DialogResponse{DialogResponse::Cancelled{}});
  words.get();
  EXPECT_FALSE(main_excluded());
}

TEST_F(DialogHostTest, ARequestThatCannotBeSentIsCancelledAndForgotten) {
  // The byte 0xC3 opens a two-byte UTF-8 sequence, but a space follows it, so the text is not
  // valid UTF-8 and cannot be written as JSON. The kind is one that asks for the capture
  // exclusion, so the test also shows that none is left behind after the failure.
  const DialogRequest broken{DialogRequest::RecoveryEntry{"bad \xc3 text", "S", "A", false}};
  EXPECT_TRUE(is_cancelled(run_task(runtime, host.show_dialog(broken))));
  EXPECT_TRUE(events("quorin://dialog").empty());
  EXPECT_EQ(rpc->waiting(), 0u);
  EXPECT_FALSE(main_excluded());
}

TEST_F(DialogHostTest, OffTheMainThreadADialogIsSentFromTheMainLoop) {
  // From here on the host must treat its caller as being off the main thread, so its shell work
  // waits in a queue until run_posted plays the main loop.
  shell.set_main_thread(false);
  auto answer = start_task(runtime, host.show_dialog(login()));
  // Polled because the task posts its work from the runtime at some later moment; a single call to
  // run_posted could find the queue still empty.
  EXPECT_TRUE(eventually([&] { return shell.run_posted() > 0; }));
  EXPECT_TRUE(main_excluded());
  const auto id = wait_for_dialog(1).at("id").get<std::uint64_t>();
  rpc->resolve(id, DialogResponse{DialogResponse::Confirmed{true}});
  EXPECT_TRUE(std::get<DialogResponse::Confirmed>(answer.get().kind).confirmed);
  EXPECT_FALSE(main_excluded());
}

TEST_F(DialogHostTest, TheSettingsWindowIsBuiltOnceThenRefreshedAndBroughtForward) {
  host.refresh_settings_window();
  EXPECT_TRUE(shell.emitted().empty()) << "nothing to refresh yet";

  host.open_settings_window();
  auto built = shell.window("settings");
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->options.page, "settings.html");
  EXPECT_EQ(built->options.title, "QuorinNote Settings");
  EXPECT_EQ(built->options.inner_size, (shell::Size{640, 600}));
  EXPECT_EQ(built->options.min_inner_size, (shell::Size{520, 440}));
  EXPECT_TRUE(built->visible);
  EXPECT_TRUE(built->capture_excluded);
  EXPECT_EQ(built->focus_requests, 1);
  EXPECT_TRUE(events("quorin://settings-refresh").empty()) << "a new page fetches its state itself";

  // Opening again must reuse the window: it is unminimized, its focus count goes from 1 to 2, and
  // the page, already loaded, gets one refresh event.
  host.open_settings_window();
  auto again = shell.window("settings");
  EXPECT_EQ(again->unminimize_requests, 1);
  EXPECT_EQ(again->focus_requests, 2);
  auto refreshes = events("quorin://settings-refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].label, std::optional<std::string>("settings"));
  EXPECT_EQ(refreshes[0].payload, nullptr);

  host.refresh_settings_window();
  EXPECT_EQ(events("quorin://settings-refresh").size(), 2u);

  host.close_settings_window();
  EXPECT_FALSE(shell.has_window("settings"));
  // The settings window's own focus requests were counted on that window, so the main window's
  // count is still 0 before the close and exactly 1 after it.
  EXPECT_EQ(shell.window("main")->focus_requests, 1);
  // With the window gone a refresh emits nothing, so the total stays at the two sent before.
  host.refresh_settings_window();
  EXPECT_EQ(events("quorin://settings-refresh").size(), 2u);
}

TEST_F(DialogHostTest, OffTheMainThreadTheSettingsWindowIsBuiltByTheMainLoop) {
  shell.set_main_thread(false);
  host.open_settings_window();
  // Checked without waiting, because the call has only queued the work; the window appears when
  // the queue is run below.
  EXPECT_FALSE(shell.has_window("settings"));
  EXPECT_EQ(shell.run_posted(), 1u);
  EXPECT_TRUE(shell.has_window("settings"));
}

TEST_F(DialogHostTest, PickersOfferTheirFilterAndAnswerAPathOrNothing) {
  using Pick = std::function<Task<std::optional<std::filesystem::path>>(WebviewDialogHost&)>;
  struct Case {
    const char* what;
    Pick pick;
    bool saving;
    shell::FileFilter filter;
    std::string suggested;
  };
  const Case kCases[] = {
      {"vault", [](auto& h) { return h.pick_vault_file(); }, false, {"QuorinNote Vault", {"quorinvault"}}, ""},
      {"backup",
       [](auto& h) { return h.save_backup_vault_file("Backup.quorinvault"); },
       true,
       {"QuorinNote Vault", {"quorinvault"}},
       "Backup.quorinvault"},
      {"qr image",
       [](auto& h) { return h.pick_qr_image_file(); },
       false,
       {"Image", {"png", "jpg", "jpeg", "gif", "webp", "bmp"}},
       ""},
  };
  struct Answer {
    shell::PickedFile given;
    std::optional<std::filesystem::path> expected;
  };
  // The three ways a picker can end: a path, a dismissal (an empty optional) and a shell error.
  // The last two look the same to the caller, who gets no path in either case.
  const Answer kAnswers[] = {
      {std::optional<std::filesystem::path>("/home/u/chosen.quorinvault"), "/home/u/chosen.quorinvault"},
      {std::optional<std::filesystem::path>(), std::nullopt},
      {std::unexpected(std::string("not a local file")), std::nullopt},
  };
  for (const auto& c : kCases) {
    for (const auto& a : kAnswers) {
      SCOPED_TRACE(c.what);
      auto result = start_task(runtime, c.pick(host));
      // Expecting exactly one open picker also proves that the previous round's picker is gone, so
      // oldest_picker below returns the one just opened.
      ASSERT_TRUE(eventually([&] { return shell.open_pickers() == 1; }));
      auto shown = shell.oldest_picker();
      EXPECT_EQ(shown->saving, c.saving);
      EXPECT_EQ(shown->filter.name, c.filter.name);
      EXPECT_EQ(shown->filter.extensions, c.filter.extensions);
      EXPECT_EQ(shown->suggested_name, c.suggested);
      // The picker must be answered before the result is read, or the get below would block
      // forever.
      ASSERT_TRUE(shell.answer_picker(a.given));
      EXPECT_EQ(result.get(), a.expected);
    }
  }
}

TEST_F(DialogHostTest, SavingThePairingImageWritesItAtomicallyAndNamesTheFile) {
  TempDir dir;
  // The zero byte in the middle would cut the data short if it were handled as a C string, which
  // the comparison of the stored bytes would reveal.
  const core::Bytes png = {0x89, 'P', 'N', 'G', 0, 1, 2};
  using Result = std::expected<std::optional<std::string>, std::string>;
  struct Case {
    const char* what;
    shell::PickedFile given;
    Result expected;
    bool written;
  };
  const std::filesystem::path chosen = dir.path() / "pair.png";
  // The byte 0xFF never occurs in valid UTF-8 but is allowed in a Linux file name, so the file can
  // be written although its name cannot be reported as text.
  const std::filesystem::path not_utf8 = dir.path() / "pair-\xff.png";
  // Cancelling is a success without a name, while an unusable location is an error carrying the
  // shell's reason. For the name that is not UTF-8 the file is written under the chosen path, but
  // the suggested name is reported instead.
  const Case kCases[] = {
      {"cancelled", std::optional<std::filesystem::path>(), std::optional<std::string>(), false},
      {"not a file", std::unexpected(std::string("no local path")),
       std::unexpected(std::string("Could not resolve selected file path: no local path")), false},
      {"saved", std::optional<std::filesystem::path>(chosen), std::optional<std::string>("pair.png"), true},
      {"name not UTF-8", std::optional<std::filesystem::path>(not_utf8),
       std::optional<std::string>("QuorinNote-Pairing-QR.png"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto result = start_task(runtime, host.save_pairing_qr_png("QuorinNote-Pairing-QR.png", png));
    ASSERT_TRUE(eventually([&] { return shell.open_pickers() == 1; }));
    auto shown = shell.oldest_picker();
    EXPECT_TRUE(shown->saving);
    EXPECT_EQ(shown->filter.name, "PNG Image");
    EXPECT_EQ(shown->filter.extensions, std::vector<std::string>{"png"});
    EXPECT_EQ(shown->suggested_name, "QuorinNote-Pairing-QR.png");
    ASSERT_TRUE(shell.answer_picker(c.given));
    EXPECT_EQ(result.get(), c.expected);
    if (c.written) {
      // The first star unwraps the expected, the second the optional. This is valid only because
      // written is true solely for the cases that hold a path.
      const auto& path = **c.given;
      std::ifstream in(path, std::ios::binary);
      // The extra parentheses keep this from being parsed as a function declaration. Stream buffer
      // iterators read raw bytes, so no whitespace is skipped.
      const core::Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(stored, png);
    }
  }
}

TEST_F(DialogHostTest, APairingImageThatCannotBeWrittenReportsTheCause) {
  TempDir dir;
  auto result = start_task(runtime, host.save_pairing_qr_png("QuorinNote-Pairing-QR.png", {1, 2, 3}));
  ASSERT_TRUE(eventually([&] { return shell.open_pickers() == 1; }));
  // The directory "missing" is never created, so the picker's answer is a well-formed path whose
  // write must fail.
  ASSERT_TRUE(shell.answer_picker(std::optional<std::filesystem::path>(dir.path() / "missing" / "pair.png")));
  auto saved = result.get();
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().starts_with("Could not write QR image: ")) << saved.error();
  // Something has to follow the prefix, so an error without a cause fails the test.
  EXPECT_GT(saved.error().size(), std::string("Could not write QR image: ").size());
}

TEST_F(DialogHostTest, CameraEventsReachTheMainPageOnlyWhileItExists) {
  host.emit_camera_frame("data:image/jpeg;base64,AAAA");
  host.emit_camera_detected("quorin-pair:abc");
  host.emit_camera_error("Camera unavailable");
  auto sent = shell.emitted();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& event : sent) EXPECT_EQ(event.label, std::optional<std::string>("main"));
  EXPECT_EQ(sent[0].name, "quorin://camera-frame");
  EXPECT_EQ(sent[0].payload, json::parse(to_compact_json(CameraFramePayload{"data:image/jpeg;base64,AAAA"}).view()));
  EXPECT_EQ(sent[1].name, "quorin://camera-detected");
  // Detected codes and errors travel as bare JSON strings, unlike the frame above, which is
  // compared with its serialized record.
  EXPECT_EQ(sent[1].payload, "quorin-pair:abc");
  EXPECT_EQ(sent[2].name, "quorin://camera-error");
  EXPECT_EQ(sent[2].payload, "Camera unavailable");

  shell.destroy("main");
  host.emit_camera_frame("data:image/jpeg;base64,BBBB");
  host.emit_camera_detected("x");
  host.emit_camera_error("y");
  // The count still covers the three events sent earlier; the calls made without a main window add
  // none and need no error handling by the caller.
  EXPECT_EQ(shell.emitted().size(), 3u);
}

// The kind of the sensitive session being shown, or nothing.
std::optional<std::size_t> shown_kind(const SensitiveWindowState& state) {
  auto view = state.view();
  if (!view) return std::nullopt;
  // The index is the position in the kind variant: 0 for a phrase being saved, 1 for a revealed
  // key and 2 for a pairing code, as the table in the next test expects.
  return view->kind.index();
}

TEST_F(DialogHostTest, EachSensitiveSessionGetsItsWindowAndEndsWithThePagesVerdict) {
  struct Case {
    const char* title;
    std::function<Task<bool>(WebviewDialogHost&)> run;
    std::size_t kind;
    bool verdict;
  };
  const Case kCases[] = {
      {"Save Your Recovery Phrase",
       [](WebviewDialogHost& h) {
         return h.run_save_recovery_phrase({"legal", "winner", "thank"}, "FP");
       },
       0, true},
      {"Current Recovery Key",
       [](WebviewDialogHost& h) { return h.show_reveal_recovery_key(std::nullopt, core::SecretString("00ff"), "FP"); },
       1, false},
      {"Pair Another Device",
       [](WebviewDialogHost& h) {
         return h.show_pairing_qr(core::Uuid{}, std::nullopt, core::sync::S3SyncConfig{}, core::SecretString("s"),
                                  true);
       },
       2, false},
  };
  // Focus requests on the main window add up over the cases, one for each session that closes, so
  // the third case expects 3.
  int main_focus = 0;
  for (const auto& c : kCases) {
    auto ended = start_task(runtime, c.run(host));
    // The window is created and then focused by one piece of main-thread
    // work; wait for both rather than catching it in between.
    ASSERT_TRUE(eventually([&] {
      const auto shown = shell.window("sensitive");
      return shown && shown->focus_requests > 0;
    })) << c.title;
    const auto built = shell.window("sensitive");
    EXPECT_EQ(built->options.page, "sensitive.html");
    EXPECT_EQ(built->options.title, c.title);
    EXPECT_EQ(built->options.inner_size, (shell::Size{490, 520}));
    EXPECT_EQ(built->options.min_inner_size, (shell::Size{420, 380}));
    EXPECT_TRUE(built->capture_excluded) << "kept out of screen captures for its whole life";
    EXPECT_EQ(built->focus_requests, 1);
    EXPECT_EQ(shown_kind(*sensitive), c.kind) << c.title;
    // The short wait can only catch a flow that ends too early; it runs before the verdict is
    // given, when nothing may have settled the session.
    EXPECT_EQ(ended.wait_for(20ms), std::future_status::timeout) << "the flow waits for the page";
    sensitive->resolve(c.verdict);
    EXPECT_EQ(ended.get(), c.verdict) << c.title;
    ++main_focus;
    EXPECT_TRUE(eventually([&] {
      return !shell.has_window("sensitive") && shell.window("main")->focus_requests == main_focus;
    })) << "the window goes and the main window gets the focus back";
  }
}

TEST_F(DialogHostTest, ANewSensitiveSessionEndsTheShownOneWithoutLosingItsOwnWindow) {
  auto first = start_task(runtime, host.show_reveal_recovery_key(std::nullopt, core::SecretString("00ff"), "FP"));
  ASSERT_TRUE(eventually([&] { return shell_has_title("Current Recovery Key"); }));
  auto second = start_task(runtime, host.run_save_recovery_phrase({"legal", "winner"}, "FP"));
  // Nobody resolves the first session, so this returns only because starting the second one ended
  // it, with false as the result.
  EXPECT_FALSE(first.get()) << "the earlier session ends unverified";
  ASSERT_TRUE(eventually([&] { return shell_has_title("Save Your Recovery Phrase"); }));
  // The earlier run's task has ended, its own closing steps with it; the newer window stays.
  EXPECT_TRUE(shell.has_window("sensitive"));
  EXPECT_EQ(shown_kind(*sensitive), 0u);
  // Closing through the host also settles the session being shown, so the second task ends with
  // false instead of waiting for its page.
  host.close_sensitive_window();
  EXPECT_FALSE(second.get());
  EXPECT_FALSE(shell.has_window("sensitive"));
}

TEST_F(DialogHostTest, ClosingTheSensitiveWindowByHandEndsTheSessionUnverified) {
  // Passes the sensitive window's events on to the session state, the link through which a blur or
  // a close can end a session. Returning proceed lets the requested close go ahead.
  shell.set_window_event_handler([this](const shell::WindowEvent& event) {
    if (event.label == "sensitive") handle_sensitive_window_event(*sensitive, event);
    return shell::EventResponse::proceed;
  });
  auto ended = start_task(runtime, host.run_save_recovery_phrase({"legal", "winner"}, "FP"));
  ASSERT_TRUE(eventually([&] { return shell.has_window("sensitive"); }));
  shell.raise({"sensitive", shell::FocusChanged{false}});
  EXPECT_EQ(ended.wait_for(20ms), std::future_status::timeout) << "a phrase being saved survives a blur";
  shell.request_close("sensitive");
  EXPECT_FALSE(ended.get());
  EXPECT_FALSE(sensitive->view());
}

TEST_F(DialogHostTest, ABlurEndsARevealedKey) {
  shell.set_window_event_handler([this](const shell::WindowEvent& event) {
    if (event.label == "sensitive") handle_sensitive_window_event(*sensitive, event);
    return shell::EventResponse::proceed;
  });
  auto ended = start_task(runtime, host.show_reveal_recovery_key(std::nullopt, core::SecretString("00ff"), "FP"));
  ASSERT_TRUE(eventually([&] { return shell.has_window("sensitive"); }));
  // The same blur that a phrase being saved survives in the test above ends a revealed key, so the
  // rule depends on the kind of session.
  shell.raise({"sensitive", shell::FocusChanged{false}});
  EXPECT_FALSE(ended.get());
  EXPECT_FALSE(shell.has_window("sensitive"));
}

TEST_F(DialogHostTest, ClosingTheSensitiveWindowDestroysItAndFocusesTheMainWindow) {
  // The window is made directly, with no session behind it, so closing has to work from the window
  // alone.
  ASSERT_TRUE(shell.create_window(window("sensitive")));
  host.close_sensitive_window();
  EXPECT_FALSE(shell.has_window("sensitive"));
  EXPECT_EQ(shell.window("main")->focus_requests, 1);
  host.close_sensitive_window();  // nothing left to close
  // The second close finds no window to destroy, yet still brings the main window forward, raising
  // its count from 1 to 2.
  EXPECT_EQ(shell.window("main")->focus_requests, 2);
}

}  // namespace
}  // namespace webview_dialog_host_test
}  // namespace quorin::desktop
