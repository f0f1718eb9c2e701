// The settings window's Evernote import through the router: only the
// settings window may call it; a cancelled picker answers null and brings
// the window back to the front; a picked export answers the number of notes
// added; an unusable pick or a failed import answers its text.
#include <gtest/gtest.h>

#include "desktop/commands/desktop_state.hpp"
#include "desktop/ipc/ipc_router.hpp"
#include "support/fake_shell.hpp"
#include "support/sync_test_device.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace settings_evernote_command_test {
namespace {

using nlohmann::json;
using quorin::testing::FakeShell;

// Sends the settings window's import command along the path a page's call takes: the fake shell
// hands the invocation to the router, which reaches the controller through the registered
// DesktopState. The fixture opens an unlocked main vault and creates both windows, so the same
// command can be sent from an allowed and a refused one. call() starts the command, waits for its
// file picker, answers it and turns the reply into a string. The single test runs its calls in a
// fixed order, because focus counts and imported notes add up from one call to the next.
class SettingsEvernoteCommandTest : public quorin::testing::VaultFlowTest {
 protected:
  void SetUp() override {
    VaultFlowTest::SetUp();
    auto vault = write_vault(key_, R"({"notes":[],"sort":"updated"})");
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key_, std::nullopt);
    state_->controller = controller_;
    router_.register_state(state_);
    shell_.set_invoke_handler([this](shell::Invocation& invocation) { return router_.handle(invocation); });
    ASSERT_TRUE(shell_.create_window({"main", "index.html", "QuorinNote", {}, {}, true, false, {}}));
    ASSERT_TRUE(shell_.create_window({"settings", "settings.html", "QuorinNote Settings", {}, {}, true, false, {}}));
  }
  void TearDown() override {
    // The state shares ownership of the controller, so it lets go before the base fixture tears
    // down its own parts.
    state_->controller.reset();
    VaultFlowTest::TearDown();
  }

  // Calls the command from `window`, answering its picker with `pick` once it is open.
  std::string call(const std::string& window, std::optional<shell::PickedFile> pick) {
    {
      // The lock guards data shared with the fake editor. Assigning the list anew drops an answer
      // that an earlier call left unused, for instance after a cancelled picker.
      std::lock_guard lock(editor_->mutex);
      editor_->begin_pull_answers = {true};
    }
    auto result = shell_.invoke(window, "settings_import_evernote");
    // No pick means that no picker is expected. A cancelled picker is something else: a PickedFile
    // that holds an empty path.
    if (pick) {
      // The command answers asynchronously, so both waits poll. Running out of time gives a marker
      // string that fails the caller's comparison instead of reading an empty value.
      if (!quorin::testing::eventually([&] { return shell_.oldest_picker().has_value(); })) return "<no picker>";
      const auto shown = shell_.oldest_picker();
      EXPECT_EQ(shown->filter.name, "Evernote Export");
      EXPECT_EQ(shown->filter.extensions, std::vector<std::string>{"enex"});
      shell_.answer_picker(*pick);
    }
    if (!quorin::testing::eventually([&] { return result.get().has_value(); })) return "<no answer>";
    const auto got = result.get();
    const auto& answer = *got;
    if (const auto* error = std::get_if<shell::IpcError>(&answer)) return "error:" + error->text;
    if (const auto* value = std::get_if<json>(&answer)) return value->dump();
    return "other";
  }

  int settings_focus_requests() { return shell_.window("settings")->focus_requests; }

  core::VaultKey key_ = *core::VaultKey::generate();
  std::shared_ptr<DesktopState> state_ = std::make_shared<DesktopState>();
  FakeShell shell_;
  IpcRouter router_{shell_};
};

TEST_F(SettingsEvernoteCommandTest, AnswersTheCountOrWhyNot) {
  const auto good = folder_ / "notes.enex";
  quorin::testing::put_file(good, "<en-export><note><title>A</title></note><note><title>B</title></note></en-export>");
  // XML does not allow character 0, even as a reference. The error's position counts from zero:
  // "<en-export>" takes 11 bytes and "<note>" 6, which puts the reference at byte 17.
  const auto bad = folder_ / "bad.enex";
  quorin::testing::put_file(bad, "<en-export><note>&#0;</note></en-export>");

  // Refused before any picker opens, so no pick is supplied.
  EXPECT_EQ(call("main", std::nullopt), "error:Unauthorized window.");

  EXPECT_EQ(call("settings", shell::PickedFile(std::optional<std::filesystem::path>())), "null");
  EXPECT_EQ(settings_focus_requests(), 1);

  EXPECT_EQ(call("settings", shell::PickedFile(std::unexpected(std::string("not local")))),
            "error:Could not resolve selected file: not local");
  EXPECT_EQ(
      call("settings", shell::PickedFile(std::optional(bad))),
      "error:Evernote import failed: Could not parse Evernote export: invalid character reference &#0; at byte 17");
  EXPECT_EQ(settings_focus_requests(), 1);  // a failure leaves the focus alone

  EXPECT_EQ(call("settings", shell::PickedFile(std::optional(good))), "2");
  EXPECT_EQ(settings_focus_requests(), 2);
  // The same export again adds nothing, because its two notes are already in the notebook; the
  // vault file still holds two.
  EXPECT_EQ(call("settings", shell::PickedFile(std::optional(good))), "0");
  EXPECT_EQ(notebook_on_disk(paths().vault_path(), key_).notes.size(), 2u);
}

}  // namespace
}  // namespace settings_evernote_command_test
}  // namespace quorin::desktop
