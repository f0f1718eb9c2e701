// Closing the main window and locking the vault on real files: the page's
// unsaved edits reach the vault file before anything is torn down, a save
// that fails is never passed over, and a lock leaves nothing of the vault
// behind but the file the next unlock opens.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/shared_attachments.hpp"
#include "desktop/editor/webview_editor_client.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "support/fake_shell.hpp"
#include "support/run_task.hpp"
#include "support/vault_flow_fixture.hpp"
#include "support/wait_until.hpp"

namespace quorin::desktop {
namespace close_lock_test {
namespace {

using quorin::testing::choice;
using quorin::testing::FakeDialogHost;
using quorin::testing::HeldTaskPool;
using quorin::testing::notices;
using quorin::testing::VaultFlowTest;

using Notices = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kNotes =
    R"({"notes":[{"id":"a","title":"Kept","body":"<p>one</p>","created":1,"updated":1}],"sort":"updated"})";

nlohmann::json typed(std::string_view title) {
  return {{"notes", {{{"id", "a"}, {"title", title}, {"body", "<p>typed</p>"}, {"created", 1}, {"updated", 9}}}},
          {"sort", "updated"}};
}

class CloseLockTest : public VaultFlowTest {
 protected:
  void SetUp() override {
    VaultFlowTest::SetUp();
    vault_ = vault_with_pin(key_, "2468", kNotes);
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, std::nullopt);
  }

  std::string title_on_disk() {
    auto state = notebook_on_disk(paths().vault_path(), key_);
    return state.notes.empty() ? std::string("<none>") : state.notes.front().title;
  }

  // Makes every later save of the vault file fail: its name is taken by a
  // folder that cannot be replaced.
  void break_vault_file() {
    std::filesystem::remove(paths().vault_path());
    std::filesystem::create_directories(paths().vault_path() / "blocker");
  }

  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_;
};

TEST_F(CloseLockTest, ClosingSavesThePagesUnsentEditsBeforeItApproves) {
  editor_->pending_edit_answers.push_back(typed("Typed just now"));
  EXPECT_EQ(run(controller_->prepare_close()), CloseDecision::CloseNow);
  EXPECT_EQ(title_on_disk(), "Typed just now");
  // The wait is said while the page hands its edits over, and its outcome after.
  EXPECT_EQ(editor_->status_texts(), (std::vector<std::string>{"Saving…", "Saved locally"}));
  EXPECT_EQ(editor_->closing_states, (std::vector<bool>{true}));
  EXPECT_EQ(dialogs_->settings_closes, 1);
  // The approved close keeps closing set: a second request is ignored.
  EXPECT_TRUE(controller_->menu_enable_state().closing);
  EXPECT_EQ(run(controller_->prepare_close()), CloseDecision::Ignore);
}

TEST_F(CloseLockTest, ASaveQueuedEarlierIsWrittenBeforeTheClose) {
  controller_->handle_save(typed("Queued"), false);
  EXPECT_EQ(run(controller_->prepare_close()), CloseDecision::CloseNow);
  EXPECT_EQ(title_on_disk(), "Queued");
}

TEST_F(CloseLockTest, EditsThatCannotBeSavedOrReadAskTheUserAndUndoClosing) {
  struct Case {
    const char* name;
    bool break_file;
    std::expected<std::optional<nlohmann::json>, std::string> edits;
    const char* status;
  };
  const Case kCases[] = {
      {"save fails", true, std::optional<nlohmann::json>(typed("Lost?")), nullptr},
      {"edits unreadable", false, std::unexpected(std::string("no answer")), "Could not read the latest edits"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    restart();
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, std::nullopt);
    if (c.break_file) break_vault_file();
    editor_->pending_edit_answers.push_back(c.edits);
    EXPECT_EQ(run(controller_->prepare_close()), CloseDecision::AskCloseWithoutSaving);
    EXPECT_EQ(editor_->closing_states, (std::vector<bool>{true, false}));
    EXPECT_FALSE(controller_->menu_enable_state().closing);
    EXPECT_EQ(dialogs_->settings_closes, 0);
    if (c.status != nullptr) {
      EXPECT_EQ(editor_->last_status(), c.status);
    }
    // "Keep Editing": a later close asks again.
    controller_->cancel_closing();
    editor_->pending_edit_answers.push_back(c.edits);
    EXPECT_EQ(run(controller_->prepare_close()), CloseDecision::AskCloseWithoutSaving);
  }
}

// The page answers after the request's limit (a large notebook takes long
// to send): the close asks the user, and the edits are saved when they come,
// so "Keep Editing" and a second close keep them.
TEST_F(CloseLockTest, EditsThatComeAfterTheCloseGaveUpAreStillSaved) {
  editor_->pending_edit_answers.push_back(std::unexpected(std::string("Editor did not respond to pendingEdits.")));
  EXPECT_EQ(run(controller_->prepare_close()), CloseDecision::AskCloseWithoutSaving);
  EXPECT_EQ(title_on_disk(), "Kept");
  editor_->answer_pending_edits_late(typed("Typed before the quit"));
  EXPECT_TRUE(run(controller_->wait_for_saves(false)));
  EXPECT_EQ(title_on_disk(), "Typed before the quit");
  // "Saved locally" is said only once the late edits are on disk.
  EXPECT_EQ(editor_->status_texts(),
            (std::vector<std::string>{"Saving…", "Could not read the latest edits", "Saved locally"}));
  controller_->cancel_closing();
  // The page has nothing unsaved any more.
  EXPECT_EQ(run(controller_->prepare_close()), CloseDecision::CloseNow);
  EXPECT_EQ(title_on_disk(), "Typed before the quit");
}

// The page answers with the whole notebook, each version's copy of an
// attachment its note holds in full written as a reference to it, as its
// saves are: the close and the lock store every version whole. A reference
// to another note's attachment is not put back: that version keeps its text
// without the other note's file, and the rest of the notebook is saved.
TEST_F(CloseLockTest, EditsWhoseVersionsReferToTheNotesFileAreStoredWithEveryVersionWhole) {
  std::vector<std::uint8_t> bytes(96 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
  const std::string file = "data:application/octet-stream;base64," + core::base64_encode(bytes);
  const std::string reference = "quorinsame:" + core::hex_lower(core::sha256(core::as_bytes(file)));
  const auto body = [](std::string_view text, std::string_view url) {
    return "<p>" + std::string(text) + "</p><p><a href=\"" + std::string(url) +
           "\" data-attachment=\"gauge.bin\">gauge.bin</a></p>";
  };
  const auto version = [](std::string_view title, std::string text, int date) {
    return nlohmann::json{{"title", title}, {"body", std::move(text)}, {"date", date}};
  };
  nlohmann::json history = nlohmann::json::array();
  for (int i = 3; i >= 1; --i) history.push_back(version("Gauge", body("Edit " + std::to_string(i), reference), i));
  const nlohmann::json answer{{"notes",
                               {{{"id", "a"},
                                 {"title", "Gauge"},
                                 {"body", body("Edit 4", file)},
                                 {"created", 1},
                                 {"updated", 9},
                                 {"history", history}},
                                {{"id", "b"},
                                 {"title", "Other"},
                                 {"body", "<p>other</p>"},
                                 {"created", 2},
                                 {"updated", 9},
                                 {"history", {version("Other", body("Borrowed", reference), 2)}}}}},
                              {"sort", "updated"}};

  for (const bool lock : {false, true}) {
    SCOPED_TRACE(lock ? "lock" : "close");
    restart();
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, std::nullopt);
    editor_->pending_edit_answers.push_back(answer);
    if (lock) {
      run(controller_->lock_vault_interactive());
      EXPECT_EQ(notices(*dialogs_), Notices{});
    } else {
      EXPECT_EQ(run(controller_->prepare_close()), CloseDecision::CloseNow);
    }
    auto state = notebook_on_disk(paths().vault_path(), key_);
    ASSERT_TRUE(core::expand_shared_attachments(state));
    ASSERT_EQ(state.notes.size(), 2u);
    const core::Note& gauge = state.notes[0];
    EXPECT_EQ(gauge.body, body("Edit 4", file));
    ASSERT_TRUE(gauge.history);
    ASSERT_EQ(gauge.history->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ((*gauge.history)[i].body, body("Edit " + std::to_string(3 - i), file)) << "version " << i;
    }
    const core::Note& other = state.notes[1];
    EXPECT_EQ(other.body, "<p>other</p>");
    ASSERT_TRUE(other.history);
    ASSERT_EQ(other.history->size(), 1u);
    const std::string& borrowed = other.history->front().body;
    EXPECT_NE(borrowed.find("Borrowed"), std::string::npos) << borrowed;
    EXPECT_EQ(borrowed.find(file), std::string::npos);
    EXPECT_EQ(borrowed.find(reference), std::string::npos) << borrowed;
  }
}

TEST_F(CloseLockTest, TheLaunchDraftOnlyAsksWhenItHoldsANote) {
  restart();  // composing at launch, no vault
  EXPECT_EQ(run(controller_->prepare_close()), CloseDecision::CloseNow);
  restart();
  editor_->draft_answers.push_back(core::Note{});
  EXPECT_EQ(run(controller_->prepare_close()), CloseDecision::AskDiscardDraft);
  // Nothing was set: a later close asks again.
  editor_->draft_answers.push_back(core::Note{});
  EXPECT_EQ(run(controller_->prepare_close()), CloseDecision::AskDiscardDraft);
  EXPECT_TRUE(editor_->closing_states.empty());
}

TEST_F(CloseLockTest, LockingSavesTheEditsAndTheNextUnlockShowsThem) {
  controller_->set_sync_message("Previous vault restored");
  editor_->pending_edit_answers.push_back(typed("Before the lock"));
  run(controller_->lock_vault_interactive());
  // Nothing of the locked session's status line is given to the locked
  // screen, nor to whichever vault is unlocked next (the decoy, say): neither
  // an earlier message nor the lock's own "Saved locally".
  EXPECT_EQ(controller_->current_status_message(), std::nullopt);
  EXPECT_EQ(title_on_disk(), "Before the lock");
  EXPECT_TRUE(controller_->is_composing_at_launch());
  EXPECT_FALSE(controller_->current_vault());
  EXPECT_FALSE(controller_->current_vault_key());
  EXPECT_EQ(editor_->reloads, 1);
  EXPECT_EQ(editor_->closing_states, (std::vector<bool>{true, false}));
  EXPECT_EQ(dialogs_->settings_closes, 1);
  EXPECT_EQ(dialogs_->sensitive_closes, 1);
  const MenuEnableState menu = controller_->menu_enable_state();
  EXPECT_FALSE(menu.closing);
  EXPECT_TRUE(menu.composing_at_launch);
  EXPECT_FALSE(menu.vault_open);
  EXPECT_EQ(run(vault_flows_of(*controller_).bootstrap_editor()).selected_note_id, std::nullopt);

  // The next unlock opens the same notes.
  dialogs_->responses.push_back(FakeDialogHost::Responder([this](const DialogRequest&) -> Task<DialogResponse> {
    auto login = vault_flows_of(*controller_).login_with_pin(core::SecretString(std::string_view("2468")));
    (void)co_await std::move(login);
    co_return choice("pin_verified");
  }));
  auto opened = run(vault_flows_of(*controller_).prepare_vault_interactive());
  ASSERT_TRUE(opened && *opened);
  auto plain = (*opened)->vault.open((*opened)->key);
  ASSERT_TRUE(plain);
  auto state = core::read_notebook_state(plain->span());
  ASSERT_TRUE(state && !state->notes.empty());
  EXPECT_EQ(state->notes.front().title, "Before the lock");
}

TEST_F(CloseLockTest, ALockWhoseSaveFailsKeepsTheVaultOpenAndSaysSo) {
  break_vault_file();
  editor_->pending_edit_answers.push_back(typed("Not yet saved"));
  run(controller_->lock_vault_interactive());
  EXPECT_EQ(
      notices(*dialogs_),
      (Notices{{"Could not lock vault", "Your latest note edits could not be saved yet. Try again before locking."}}));
  EXPECT_TRUE(controller_->current_vault());
  EXPECT_TRUE(controller_->current_vault_key());
  EXPECT_FALSE(controller_->is_composing_at_launch());
  EXPECT_FALSE(controller_->menu_enable_state().closing);
  EXPECT_EQ(editor_->reloads, 0);
}

// A lock that cannot read the page's edits in time keeps the vault open, as
// a failed save does, rather than lock away typing that is still on its way;
// the edits are saved when they come, and the next lock goes through.
TEST_F(CloseLockTest, ALockThatCannotReadTheEditsKeepsTheVaultOpenUntilTheyAreSaved) {
  editor_->pending_edit_answers.push_back(std::unexpected(std::string("Editor did not respond to pendingEdits.")));
  run(controller_->lock_vault_interactive());
  EXPECT_EQ(
      notices(*dialogs_),
      (Notices{{"Could not lock vault", "Your latest note edits could not be saved yet. Try again before locking."}}));
  EXPECT_TRUE(controller_->current_vault_key());
  EXPECT_EQ(editor_->reloads, 0);
  editor_->answer_pending_edits_late(typed("Typed before the lock"));
  EXPECT_TRUE(run(controller_->wait_for_saves(false)));
  EXPECT_EQ(title_on_disk(), "Typed before the lock");
  run(controller_->lock_vault_interactive());
  EXPECT_FALSE(controller_->current_vault_key());
  EXPECT_EQ(editor_->reloads, 1);
  EXPECT_EQ(title_on_disk(), "Typed before the lock");
}

// The page's edits travel through the real editor client and its registry,
// which the page's answers reach as the reply command hands them over.
class PageAnswerTest : public CloseLockTest {
 protected:
  void SetUp() override {
    shell::WindowOptions main;
    main.label = "main";
    main.page = "index.html";
    ASSERT_TRUE(shell_.create_window(main));
    adjust_deps_ = [this](HostDeps& deps) { deps.editor = std::make_shared<WebviewEditorClient>(shell_, rpc_); };
    CloseLockTest::SetUp();
  }

  // The id of the first pendingEdits request sent to the page after its
  // first `skipped` events.
  std::uint64_t wait_for_pending_edits_request(std::size_t skipped) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto events = shell_.emitted();
      for (std::size_t i = skipped; i < events.size(); ++i) {
        const auto& event = events[i];
        if (event.name == "quorin://rpc" && event.payload.value("method", "") == "pendingEdits") {
          return event.payload.at("id").get<std::uint64_t>();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the page was never asked for its pending edits";
    return 0;
  }

  quorin::testing::FakeShell shell_;
  std::shared_ptr<EditorRpcRegistry> rpc_ = std::make_shared<EditorRpcRegistry>();
};

Task<void> close_window(AppController& controller) {
  auto closing = controller.prepare_close();
  (void)co_await std::move(closing);
}

Task<void> lock_vault(AppController& controller) {
  auto locking = controller.lock_vault_interactive();
  co_await std::move(locking);
}

// The page answers in time, but the close's task cannot run yet (the task
// pool is stalled); told its answer was delivered, the page sends its next
// typing save. The edits it handed over are older than that save and must be
// queued ahead of it, or the older notebook is written over the newer text.
TEST_F(PageAnswerTest, EditsHandedOverInTimeAreQueuedAheadOfTheNextTypingSave) {
  struct Case {
    const char* flow;
    Task<void> (*run)(AppController&);
  };
  const Case kCases[] = {{"close", close_window}, {"lock", lock_vault}};
  const nlohmann::json later_typing = {
      {"note",
       {{"id", "a"}, {"title", "Typed after the answer"}, {"body", "<p>more</p>"}, {"created", 1}, {"updated", 10}}},
      {"sort", "updated"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flow);
    restart();
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, std::nullopt);
    const auto skipped = shell_.emitted().size();
    auto flow = quorin::testing::start_task(*runtime_, c.run(*controller_));
    const auto id = wait_for_pending_edits_request(skipped);
    {
      HeldTaskPool held(*runtime_, 2);
      rpc_->resolve(id, typed("Handed over at the close"));  // editor_rpc_reply
      controller_->handle_save(later_typing, true);          // the next editor_save_note
    }
    ASSERT_EQ(flow.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.flow << " never ended";
    flow.get();
    EXPECT_EQ(title_on_disk(), "Typed after the answer");
  }
}

// A close while a large vault's save is still being written, whose page
// answers past the request's limit (handing a large notebook over takes
// seconds on a busy machine): the window says it is saving and closes once
// the edits are on disk, asking nothing. Only a page that says its edits
// could not be handed over makes the close ask.
TEST_F(PageAnswerTest, ACloseDuringALargeSaveAsksOnlyWhenThePageCouldNotHandItsEditsOver) {
  struct Case {
    const char* name;
    nlohmann::json answer;
    CloseDecision decision;
    const char* title;
  };
  const Case kCases[] = {
      {"edits handed over late", typed("Typed before the quit"), CloseDecision::CloseNow, "Typed before the quit"},
      {"nothing left to hand over", nullptr, CloseDecision::CloseNow, "Large"},
      {"edits the page could not hand over", false, CloseDecision::AskCloseWithoutSaving, "Large"},
  };
  adjust_deps_ = [this](HostDeps& deps) {
    deps.editor =
        std::make_shared<WebviewEditorClient>(shell_, rpc_, std::chrono::milliseconds(200), std::chrono::minutes(1));
  };
  const nlohmann::json large = {{"notes",
                                 {{{"id", "a"},
                                   {"title", "Large"},
                                   {"body", "<p>" + std::string(8 << 20, 'x') + "</p>"},
                                   {"created", 1},
                                   {"updated", 5}}}},
                                {"sort", "updated"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    restart();
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, std::nullopt);
    controller_->handle_save(large, false);
    const auto skipped = shell_.emitted().size();
    auto close = quorin::testing::start_task(*runtime_, controller_->prepare_close());
    const auto id = wait_for_pending_edits_request(skipped);
    // The request's own limit passes before the page answers.
    ASSERT_TRUE(quorin::testing::wait_until([&] { return rpc_->awaited_late() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(close.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the close decided before the page answered";
    rpc_->resolve(id, c.answer);
    ASSERT_EQ(close.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(close.get(), c.decision);
    EXPECT_EQ(title_on_disk(), c.title);
  }
}

TEST_F(CloseLockTest, TheLockIsRefusedSilentlyWhileBusyOrWithoutAVault) {
  // While closing.
  EXPECT_EQ(run(controller_->prepare_close()), CloseDecision::CloseNow);
  const auto closings = editor_->closing_states.size();
  run(controller_->lock_vault_interactive());
  EXPECT_EQ(editor_->closing_states.size(), closings);
  EXPECT_TRUE(controller_->current_vault());
  // At the launch draft.
  restart();
  run(controller_->lock_vault_interactive());
  EXPECT_TRUE(editor_->closing_states.empty());
  EXPECT_EQ(editor_->reloads, 0);
}

}  // namespace
}  // namespace close_lock_test
}  // namespace quorin::desktop
