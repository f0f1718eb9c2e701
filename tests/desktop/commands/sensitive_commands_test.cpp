// The sensitive-material window's commands through the router: what the page
// reads and sends, the records in their key order, the copies, and the sealed
// pairing image saved where the user picks.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "core/pairing/pairing_payload.hpp"
#include "core/pairing/qr_code.hpp"
#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/dialogs/webview_dialog_host.hpp"
#include "desktop/ipc/ipc_router.hpp"
#include "platform/image_decoder.hpp"
#include "support/fake_clipboard.hpp"
#include "support/fake_editor_client.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace sensitive_commands_test {
namespace {

using namespace std::chrono_literals;
using core::SecretString;
using nlohmann::json;
using quorin::testing::FakeClipboard;
using quorin::testing::FakeShell;
using quorin::testing::TempDir;

// An answer as one comparable text: "error:" and its text, or the JSON as sent.
std::string text_of(const FakeShell::Answer& answer) {
  // JSON already sent as text is returned unparsed, so tests can check its key order. Dumping a
  // json value would sort the keys by name.
  if (const auto* error = std::get_if<shell::IpcError>(&answer)) return "error:" + error->text;
  if (const auto* text = std::get_if<shell::IpcJsonText>(&answer)) return text->text;
  if (const auto* value = std::get_if<json>(&answer)) return value->dump();
  return "bytes";
}

// The config is left without the secret access key; the pairing test hands that over separately as
// a SecretString.
core::sync::S3SyncConfig bucket() {
  core::sync::S3SyncConfig config;
  config.endpoint = "https://s3.example.com";
  config.bucket = "notes";
  config.access_key_id = "AKIAEXAMPLE";
  return config;
}

// Runs commands from a fake shell through the real router into the real controller and session
// state, with the clipboard and editor faked. Tests start a session directly on the shared window
// state and then act as the page.
class SensitiveCommandsTest : public ::testing::Test {
 protected:
  // The host and the DesktopState must share the same rpc and sensitive objects: a session started
  // through the fixture is then the one the commands find. The state is registered before the
  // handler is set, so no call reaches a router without it.
  void SetUp() override {
    HostDeps deps;
    deps.app_root = dir.path();
    deps.editor = std::make_shared<quorin::testing::FakeEditorClient>();
    deps.dialogs = host;
    controller = AppController::create(std::move(deps), true, runtime);
    auto state = std::make_shared<DesktopState>();
    state->controller = controller;
    state->editor_rpc = std::make_shared<EditorRpcRegistry>();
    state->dialog_host = host;
    state->dialog_rpc = rpc;
    state->sensitive = sensitive;
    state->clipboard = clipboard;
    router.register_state(state);
    shell.set_invoke_handler([this](shell::Invocation& invocation) { return router.handle(invocation); });
    ASSERT_TRUE(shell.create_window({"main", "index.html", "QuorinNote", {}, {}, true, false, {}}));
  }
  // Ends a session that a test left open, or does so with none started, then shuts the controller
  // down before the runtime it was created on.
  void TearDown() override {
    sensitive->resolve(false);
    controller->shutdown();
    runtime.shutdown();
  }

  // Polls until the answer arrives. A timeout comes back as text, so the caller's comparison fails
  // and shows it. This blocks, so a command that waits for a picker has to go through shell.invoke
  // instead, leaving the test free to answer the picker.
  std::string call(const std::string& command, const std::string& args = "{}",
                   const std::string& window = "sensitive") {
    auto result = shell.invoke(window, command, json::parse(args));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto answer = result.get()) return text_of(*answer);
      std::this_thread::sleep_for(1ms);
    }
    return "<no answer>";
  }

  // What start() returns is held until the fixture goes, rather than dropped at the end of this
  // call.
  void show(SensitiveSession session) { started.push_back(sensitive->start(std::move(session))); }

  // The condition is tested before the clock, so one that already holds returns true without
  // sleeping.
  static bool eventually(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  bool eventually_picker() {
    return eventually([this] { return shell.open_pickers() > 0; });
  }
  static bool wait_answer(const FakeShell::InvokeResult& result) {
    return eventually([&] { return result.get().has_value(); });
  }

  TempDir dir;
  Runtime runtime{2, 1};
  FakeShell shell;
  std::shared_ptr<DialogRpcRegistry> rpc = std::make_shared<DialogRpcRegistry>();
  std::shared_ptr<SensitiveWindowState> sensitive = std::make_shared<SensitiveWindowState>();
  // Members are built in declaration order, so shell, rpc and sensitive must stay above the host
  // that is constructed from them. The router below needs the shell in the same way.
  std::shared_ptr<WebviewDialogHost> host = std::make_shared<WebviewDialogHost>(shell, rpc, sensitive);
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<AppController> controller;
  IpcRouter router{shell};
  std::vector<SensitiveWindowState::Started> started;
};

TEST_F(SensitiveCommandsTest, WithoutASessionThePageLearnsWhy) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  };
  // Most commands answer with an error when no session is active, but the spot check reports its
  // first word as failed and finish answers null.
  const Case kCases[] = {
      {"sensitive_get_state", "{}", "error:No active sensitive session."},
      {"sensitive_toggle_pairing_mode", "{}", "error:No active pairing QR session."},
      {"sensitive_copy_secret", "{}", "error:No active sensitive display."},
      {"sensitive_verify_spot_check", R"({"word1":"a","word2":"b"})", R"({"ok":false,"failedIndex":0})"},
      {"sensitive_export_pairing_png", "{}", "error:No active pairing window."},
      {"sensitive_finish", R"({"verified":true})", "null"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(call(c.command, c.args), c.answer) << c.command;
    // The main window gets the window error even though no session exists, so that refusal takes
    // precedence over the missing session.
    EXPECT_EQ(call(c.command, c.args, "main"), "error:Unauthorized window.") << c.command;
  }
}

TEST_F(SensitiveCommandsTest, ASavePhraseSessionReadsChecksCopiesAndFinishes) {
  std::vector<SecretString> words;
  for (const char* word : {"legal", "winner", "thank", "year"}) words.emplace_back(word);
  SensitiveSession::SaveRecovery save;
  save.words = std::move(words);
  save.phrase = SecretString("legal winner thank year");
  save.fingerprint = "3F2A-91C0";
  // Positions count from zero: 1 and 3 ask for "winner" and "year".
  save.spot_positions = {1, 3};
  show(SensitiveSession{std::move(save)});

  const std::string state = call("sensitive_get_state");
  EXPECT_TRUE(state.starts_with(
      R"({"kind":"saveRecovery","words":["legal","winner","thank","year"],"fingerprint":"3F2A-91C0","qrDataUrl":"data:image/png;base64,)"))
      << state;
  // The image data between the two checked ends is left out of the comparison; the literals around
  // it fix the key order.
  EXPECT_TRUE(state.ends_with(R"(","spotPositions":[1,3]})")) << state;

  struct Check {
    const char* word1;
    const char* word2;
    const char* answer;
  };
  // failedIndex tells which of the two answers is wrong, not the word's position in the phrase:
  // "thank" for "year" gives 1, "legal" for "winner" gives 0. Case and surrounding spaces are
  // ignored. A wrong answer leaves the session open, so the rows can run in turn.
  const Check kChecks[] = {
      {"winner", "thank", R"({"ok":false,"failedIndex":1})"},
      {"WINNER ", " Year", R"({"ok":true,"failedIndex":null})"},
      {"legal", "year", R"({"ok":false,"failedIndex":0})"},
  };
  for (const auto& c : kChecks) {
    EXPECT_EQ(call("sensitive_verify_spot_check", json{{"word1", c.word1}, {"word2", c.word2}}.dump()), c.answer)
        << c.word1 << "/" << c.word2;
  }

  EXPECT_EQ(call("sensitive_copy_secret"), R"("Copied to clipboard — clears automatically in 60s.")");
  ASSERT_EQ(clipboard->copies().size(), 1u);
  EXPECT_EQ(clipboard->copies()[0].text, "legal winner thank year");
  // The earlier copy succeeded, so this failure is the clipboard's own, and the command must pass
  // its text on behind a prefix.
  clipboard->fail_with("Could not write string to the clipboard.");
  EXPECT_EQ(call("sensitive_copy_secret"),
            "error:Could not copy to clipboard: Could not write string to the clipboard.");

  // A session is active here, but of another kind, and the refusal reads the same as with no
  // session at all.
  EXPECT_EQ(call("sensitive_toggle_pairing_mode"), "error:No active pairing QR session.");
  EXPECT_EQ(call("sensitive_finish", R"({"verified":true})"), "null");
  EXPECT_FALSE(sensitive->view());
}

TEST_F(SensitiveCommandsTest, AnExportSealsTheCodeSavesItWhereChosenAndKeepsItsPin) {
  // The last argument selects full mode, which appears as isFullMode in the state and as a payload
  // carrying the secret key.
  show(SensitiveSession::pairing_qr(core::Uuid{}, *core::VaultKey::generate(), bucket(), SecretString("secret"), true));
  const std::string first = call("sensitive_get_state");
  EXPECT_TRUE(first.starts_with(R"({"kind":"pairingQr","isFullMode":true,"qrDataUrl":"data:image/png;base64,)"));
  EXPECT_TRUE(first.ends_with(R"(","formattedPin":null,"autoHideSeconds":60,"errorMessage":null})")) << first;

  // Cancelled: nothing saved, no PIN kept.
  auto cancelled = shell.invoke("sensitive", "sensitive_export_pairing_png");
  ASSERT_TRUE(eventually_picker());
  EXPECT_FALSE(sensitive->should_auto_close_on_blur()) << "the save picker holds off closing on blur";
  // An empty path stands for a cancelled picker. The command then answers null instead of a new
  // view, and the copy below finds no PIN.
  ASSERT_TRUE(shell.answer_picker(std::optional<std::filesystem::path>()));
  ASSERT_TRUE(wait_answer(cancelled));
  EXPECT_EQ(text_of(*cancelled.get()), "null");
  EXPECT_TRUE(sensitive->should_auto_close_on_blur()) << "after the picker a blur closes the full-mode code again";
  EXPECT_EQ(call("sensitive_copy_secret"), "error:Export a PIN-protected PNG first to copy its PIN.");

  // Saved: the file opens with the PIN now shown and copied.
  auto exported = shell.invoke("sensitive", "sensitive_export_pairing_png");
  ASSERT_TRUE(eventually_picker());
  const auto shown = shell.oldest_picker();
  EXPECT_TRUE(shown->saving);
  EXPECT_EQ(shown->suggested_name, "QuorinNote-Pairing-QR.png");
  EXPECT_EQ(shown->filter.extensions, std::vector<std::string>{"png"});
  const auto target = dir / "paired.png";
  ASSERT_TRUE(shell.answer_picker(std::optional<std::filesystem::path>(target)));
  ASSERT_TRUE(wait_answer(exported));
  const json view = json::parse(text_of(*exported.get()));
  ASSERT_TRUE(view.at("formattedPin").is_string()) << view.dump();
  const std::string formatted = view.at("formattedPin");
  // Six PIN characters with a space after the third, as in "123 456".
  ASSERT_EQ(formatted.size(), 7u);
  EXPECT_EQ(formatted[3], ' ');

  std::ifstream file(target, std::ios::binary);
  const core::Bytes png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Follows the path of a receiving device: image file to grey pixels, pixels to the code's text,
  // then text and PIN to the payload.
  auto grey = platform::decode_grey_image(png);
  ASSERT_TRUE(grey);
  auto text = core::pairing::decode_luma_image(core::pairing::view_of(*grey));
  ASSERT_TRUE(text);
  // Skips the space at index 3, so "123 456" becomes "123456".
  const std::string pin = formatted.substr(0, 3) + formatted.substr(4);
  // Decoding with the PIN from the answer shows that the page displays the same PIN the file was
  // sealed with.
  auto payload = core::pairing::SyncPairingQR::decode(*text, pin);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->mode, core::pairing::PairingMode::Full);
  EXPECT_EQ(payload->secret_access_key.view(), "secret");

  EXPECT_EQ(call("sensitive_copy_secret"), R"("Copied pairing PIN (auto-clears from clipboard in 60s).")");
  // The clipboard gets the PIN without the display space.
  EXPECT_EQ(clipboard->copies().back().text, pin);
}

}  // namespace
}  // namespace sensitive_commands_test
}  // namespace quorin::desktop
