// The vault flows end to end as the main page drives them through the IPC
// router, across restarts of the program on the same data folder: a first
// run that creates the vault, a start that unlocks it by PIN through the
// back-off, and a start where the PIN is forgotten.
#include <gtest/gtest.h>

#include <thread>

#include "core/large_buffer.hpp"
#include "desktop/ipc/ipc_router.hpp"
#include "support/fake_shell.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace vault_flows_end_to_end_test {
namespace {

using namespace std::chrono_literals;
using quorin::testing::choice;
using quorin::testing::FakeDialogHost;
using quorin::testing::FakeShell;
using quorin::testing::request_kinds;
using quorin::testing::text;
using quorin::testing::VaultFlowTest;

using Kinds = std::vector<std::string>;

std::string text_of(const FakeShell::Answer& answer) {
  if (const auto* error = std::get_if<shell::IpcError>(&answer)) return error->text;
  if (const auto* value = std::get_if<nlohmann::json>(&answer)) return value->dump();
  if (const auto* json = std::get_if<shell::IpcJsonText>(&answer)) return json->text;
  return "bytes";
}

nlohmann::json draft(const std::string& id, const std::string& body) {
  return {{"note", {{"id", id}, {"title", "Draft " + id}, {"body", body}, {"created", 10}, {"updated", 11}}}};
}

class VaultFlowsEndToEndTest : public VaultFlowTest {
 protected:
  // The shell and router of the run that is going on, as the page sees them.
  void connect_page() {
    shell_ = std::make_unique<FakeShell>();
    router_ = std::make_unique<IpcRouter>(*shell_);
    auto state = std::make_shared<DesktopState>();
    state->controller = controller_;
    state->editor_rpc = std::make_shared<EditorRpcRegistry>();
    state->dialog_host = dialogs_;
    state->dialog_rpc = std::make_shared<DialogRpcRegistry>();
    state->sensitive = std::make_shared<SensitiveWindowState>();
    router_->register_state(state);
    shell_->set_invoke_handler(
        [router = router_.get()](shell::Invocation& invocation) { return router->handle(invocation); });
  }

  void restart_program() {
    shell_->set_invoke_handler({});
    restart();
    connect_page();
  }

  // One command as the page sends it, answered in full.
  Task<std::string> page_call(std::string command, nlohmann::json args) {
    auto result = shell_->invoke("main", std::move(command), std::move(args));
    for (;;) {
      if (auto answer = result.get()) co_return text_of(*answer);
      co_await sleep_for(1ms);
    }
  }
  std::string call(std::string command, nlohmann::json args = nlohmann::json::object()) {
    return run(page_call(std::move(command), std::move(args)));
  }

  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<IpcRouter> router_;
};

// Opening a vault fills buffers of the notebook's size (its file bytes, the
// decrypted notebook, the sealed payload); once the page has its notes, none
// stays kept behind.
TEST_F(VaultFlowsEndToEndTest, ThePagesStartGivesBackWhatOpeningTheVaultLeftKept) {
  connect_page();
  dialogs_->responses.push_back(choice("create"));
  dialogs_->responses.push_back(text("2468"));
  dialogs_->responses.push_back(choice("skip"));
  const std::string body = "<p>" + std::string(std::size_t{3} << 20, 'x') + "</p>";
  EXPECT_EQ(call("editor_open_library", {{"payload", draft("large", body)}}), "true");
  ASSERT_GT(core::kept_large_buffer_bytes(), 0u);
  auto booted = nlohmann::json::parse(call("bootstrap_editor"));
  EXPECT_EQ(booted.at("initialNotes").at("notes").back().at("body").get<std::string>().size(), body.size());
  // Handed back on the blocking pool after the answer: wait for it.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (core::kept_large_buffer_bytes() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(core::kept_large_buffer_bytes(), 0u);
}

TEST_F(VaultFlowsEndToEndTest, FirstRunThenPinThroughTheBackOffThenTheRecoveryPhrase) {
  connect_page();

  // ---- The first run: a new vault, its phrase saved, a main PIN, no decoy.
  EXPECT_EQ(nlohmann::json::parse(call("bootstrap_editor")).at("launchDraft"), true);
  dialogs_->responses.push_back(choice("create"));
  dialogs_->responses.push_back(text("2468"));
  dialogs_->responses.push_back(choice("skip"));
  EXPECT_EQ(call("editor_open_library", {{"payload", draft("first", "<p>written before the vault</p>")}}), "true");
  EXPECT_EQ(request_kinds(*dialogs_), (Kinds{"setupVault", "setupMainPin", "setupDecoyVault"}));
  std::string phrase;
  for (const auto& word : dialogs_->saved_phrases.at(0)) phrase += (phrase.empty() ? "" : " ") + word;
  ASSERT_TRUE(stored_config() && stored_config()->main.pin_slot);
  auto booted = nlohmann::json::parse(call("bootstrap_editor"));
  EXPECT_EQ(booted.at("launchDraft"), false);
  EXPECT_EQ(booted.at("selectedNoteId"), "first");
  EXPECT_EQ(booted.at("initialNotes").at("notes").size(), 1u);

  // ---- The next start: six wrong PINs meet the back-off, then the right one.
  restart_program();
  EXPECT_EQ(nlohmann::json::parse(call("bootstrap_editor")).at("initialNotes"), nullptr);
  std::vector<std::string> answers;
  dialogs_->responses.push_back(FakeDialogHost::Responder([&](const DialogRequest&) -> Task<DialogResponse> {
    struct Attempt {
      std::chrono::milliseconds wait;
      const char* pin;
    };
    const Attempt kAttempts[] = {{0ms, "1111"}, {0ms, "1112"},    {0ms, "1113"}, {0ms, "1114"},   {0ms, "1115"},
                                 {0ms, "1116"}, {1000ms, "1116"}, {0ms, "2468"}, {2000ms, "2468"}};
    for (const auto& attempt : kAttempts) {
      clock_.advance(attempt.wait);
      auto sending = page_call("dialog_login_pin", {{"pin", attempt.pin}});
      answers.push_back(co_await std::move(sending));
    }
    co_return choice("pin_verified");
  }));
  EXPECT_EQ(call("editor_open_library", {{"payload", draft("second", "<p>after the PIN</p>")}}), "true");
  EXPECT_EQ(answers,
            (std::vector<std::string>{"Incorrect PIN.", "Incorrect PIN.", "Incorrect PIN.", "Incorrect PIN.",
                                      "Incorrect PIN.", "Too many incorrect attempts. Try again in 1s.",
                                      "Incorrect PIN.", "Too many incorrect attempts. Try again in 2s.", "null"}));
  // The draft is in the vault on disk, last, after the first run's draft.
  const core::VaultKey key = *controller_->current_vault_key();
  auto on_disk = notebook_on_disk(paths().vault_path(), key);
  ASSERT_EQ(on_disk.notes.size(), 2u);
  EXPECT_EQ(on_disk.notes[0].id, "first");
  EXPECT_EQ(on_disk.notes[1].id, "second");
  EXPECT_EQ(on_disk.notes[1].body, "<p>after the PIN</p>");
  EXPECT_EQ(nlohmann::json::parse(call("bootstrap_editor")).at("selectedNoteId"), "second");

  // ---- A start where the PIN is forgotten: the recovery phrase opens the vault.
  restart_program();
  dialogs_->responses.push_back(choice("recovery"));
  std::vector<std::string> checks;
  dialogs_->responses.push_back(FakeDialogHost::Responder([&](const DialogRequest&) -> Task<DialogResponse> {
    for (const std::string& typed : {std::string("legal winner"), phrase + "\n"}) {
      auto sending = page_call("dialog_validate_recovery", {{"input", typed}});
      checks.push_back(co_await std::move(sending));
    }
    co_return text(phrase + "\n");
  }));
  EXPECT_EQ(call("editor_open_library", {{"payload", {{"note", nullptr}}}}), "true");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0], core::RecoveryPhrase::decode_secret("legal winner").error().message());
  EXPECT_EQ(checks[1], "null");
  EXPECT_TRUE(*controller_->current_vault_key() == key);
  auto reopened = nlohmann::json::parse(call("bootstrap_editor")).at("initialNotes").at("notes");
  ASSERT_EQ(reopened.size(), 2u);
  EXPECT_EQ(reopened[1].at("id"), "second");
  // No recovery dialog is open any more.
  EXPECT_EQ(call("dialog_validate_recovery", {{"input", phrase}}), "Recovery session is no longer active.");
}

}  // namespace
}  // namespace vault_flows_end_to_end_test
}  // namespace quorin::desktop
