// Replacing the open vault from the menu, on real files: an import makes the
// open vault the previous vault, a restore swaps the two, and a failure at
// any file step leaves the files and the open vault as they were.
#include <gtest/gtest.h>

#include "core/unlock_config.hpp"
#include "desktop/menu/app_menu.hpp"
#include "platform/whole_file.hpp"
#include "support/fake_relay_client.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace vault_replacement_test {
namespace {

using quorin::testing::FakeDialogHost;
using quorin::testing::notices;
using quorin::testing::request_kinds;
using quorin::testing::text;
using quorin::testing::VaultFlowTest;

using Kinds = std::vector<std::string>;
using Notices = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kFirstNotes =
    R"({"notes":[{"id":"a","title":"First","body":"<p>one</p>","created":1,"updated":1}],"sort":"updated"})";
constexpr const char* kSecondNotes =
    R"({"notes":[{"id":"b","title":"Second","body":"<p>two</p>","created":1,"updated":1}],"sort":"title"})";

DialogResponse confirm(bool yes) {
  return DialogResponse{DialogResponse::Confirmed{yes}};
}

class VaultReplacementTest : public VaultFlowTest {
 protected:
  void SetUp() override {
    // The file steps go through the real atomic write and exchange unless
    // the test names a step that fails.
    adjust_deps_ = [this](HostDeps& deps) {
      deps.write_file = [this](const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool create) {
        if (failing_write_ && path == *failing_write_) {
          return platform::PlatformResult<void>(std::unexpected(platform::PlatformError::message("disk full")));
        }
        return platform::write_atomic(path, bytes, create);
      };
      deps.swap_files = [this](const std::filesystem::path& a, const std::filesystem::path& b,
                               const std::filesystem::path& staging) {
        if (failing_swap_) {
          return platform::PlatformResult<void>(std::unexpected(platform::PlatformError::message("swap refused")));
        }
        return platform::swap_files_atomic(a, b, staging);
      };
      deps.relay = relay_;
    };
    VaultFlowTest::SetUp();
    first_ = vault_with_pin(first_key_, "2468", kFirstNotes);
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, first_, first_key_, std::nullopt);
    // Another vault, recoverable with the same words.
    auto second = core::NotebookVault::create(core::as_bytes(kSecondNotes), second_key_, kPhrase);
    ASSERT_TRUE(second);
    second_ = *second;
  }

  std::filesystem::path write_export(const core::NotebookVault& vault) {
    auto path = folder_.path() / "elsewhere" / "chosen.quorinvault";
    EXPECT_TRUE(platform::write_atomic(path, vault.to_canonical_json_bytes()->span(), true));
    return path;
  }

  // The page: no open edit; the recovery words, then the confirmation; the
  // new-PIN prompt is dismissed.
  void answer_import(const std::filesystem::path& picked) {
    dialogs_->picked_files.push_back(picked);
    editor_->can_reload_answers.push_back(true);
    dialogs_->responses.push_back(text(kPhrase));
    dialogs_->responses.push_back(confirm(true));
  }
  void answer_restore() {
    editor_->can_reload_answers.push_back(true);
    dialogs_->responses.push_back(text(kPhrase));
    dialogs_->responses.push_back(confirm(true));
  }

  std::string notes_in(const std::filesystem::path& path, const core::VaultKey& key) {
    auto state = notebook_on_disk(path, key);
    return state.notes.empty() ? std::string("<none>") : state.notes.front().title;
  }
  bool exists(const std::filesystem::path& path) { return std::filesystem::exists(path); }

  core::VaultKey first_key_ = *core::VaultKey::generate();
  core::VaultKey second_key_ = *core::VaultKey::generate();
  core::NotebookVault first_;
  core::NotebookVault second_;
  std::optional<std::filesystem::path> failing_write_;
  bool failing_swap_ = false;
  std::shared_ptr<quorin::testing::FakeRelayClient> relay_ = std::make_shared<quorin::testing::FakeRelayClient>();
};

TEST_F(VaultReplacementTest, AnImportThenTwoRestoresTradeTheVaultsEachTime) {
  answer_import(write_export(second_));
  run(controller_->import_vault_interactive());
  EXPECT_EQ(request_kinds(*dialogs_), (Kinds{"recoveryEntry", "confirmReplaceVault", "setupMainPin"}));
  const auto& asked = std::get<DialogRequest::ConfirmReplaceVault>(dialogs_->requests[1].kind);
  EXPECT_FALSE(asked.restoring_previous);
  EXPECT_FALSE(asked.has_previous_vault);
  EXPECT_EQ(asked.open_fingerprint, first_.fingerprint(first_key_));
  EXPECT_EQ(asked.incoming_fingerprint, second_.fingerprint(second_key_));
  EXPECT_EQ(notes_in(paths().vault_path(), second_key_), "Second");
  EXPECT_EQ(notes_in(paths().previous_vault_path(), first_key_), "First");
  EXPECT_EQ(controller_->current_vault()->id, second_.id);
  EXPECT_TRUE(*controller_->current_vault_key() == second_key_);
  EXPECT_EQ(editor_->last_status(), "Vault imported");
  EXPECT_EQ(editor_->reloads, 1);
  // The old PIN slot wrapped the old key: it is gone, and the configuration names the new vault.
  auto config = stored_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->main.vault_id, second_.id);
  EXPECT_FALSE(config->main.pin_slot);
  EXPECT_FALSE(controller_->menu_enable_state().replace_in_progress);
  EXPECT_TRUE(controller_->menu_enable_state().previous_vault_exists);

  answer_restore();
  run(controller_->restore_previous_vault_interactive());
  EXPECT_EQ(notes_in(paths().vault_path(), first_key_), "First");
  EXPECT_EQ(notes_in(paths().previous_vault_path(), second_key_), "Second");
  EXPECT_FALSE(exists(paths().restoring_staging_path()));
  EXPECT_EQ(controller_->current_vault()->id, first_.id);
  EXPECT_EQ(editor_->last_status(), "Previous vault restored");

  answer_restore();
  run(controller_->restore_previous_vault_interactive());
  EXPECT_EQ(notes_in(paths().vault_path(), second_key_), "Second");
  EXPECT_EQ(notes_in(paths().previous_vault_path(), first_key_), "First");
  EXPECT_EQ(controller_->current_vault()->id, second_.id);
}

// The open vault syncs: importing another vault stops the relay, keeps the
// bucket's settings with the vault they belong to (so nothing syncs the
// imported one) and says so with the sync-detached notice, whose choice opens
// the sync settings. The new-PIN prompt is dismissed on the way: the import
// still completes, without a PIN slot.
TEST_F(VaultReplacementTest, AnImportOfAnotherVaultStopsSyncAndSaysItIsDetached) {
  core::sync::S3SyncConfig config;
  config.endpoint = "https://s3.example.com";
  config.bucket = "notes";
  config.notify_url = "off";
  controller_->install_unlocked_vault_for_role(core::VaultRole::Main, first_, first_key_,
                                               core::sync::VaultSyncSettings{first_.id, config, std::nullopt});
  ASSERT_TRUE(controller_->menu_enable_state().sync_configured);
  const int stops = relay_->stops.load();
  answer_import(write_export(second_));
  dialogs_->responses.push_back(DialogResponse{DialogResponse::Cancelled{}});  // the new-PIN prompt
  dialogs_->responses.push_back(DialogResponse{DialogResponse::Choice{"open_sync_settings"}});
  run(controller_->import_vault_interactive());

  EXPECT_EQ(request_kinds(*dialogs_),
            (Kinds{"recoveryEntry", "confirmReplaceVault", "setupMainPin", "syncDetachedNotice"}));
  const auto& asked = std::get<DialogRequest::ConfirmReplaceVault>(dialogs_->requests[1].kind);
  EXPECT_TRUE(asked.had_sync);
  EXPECT_FALSE(asked.keeps_sync);
  EXPECT_GT(relay_->stops.load(), stops);
  EXPECT_EQ(controller_->current_vault()->id, second_.id);
  EXPECT_FALSE(stored_config()->main.pin_slot);
  EXPECT_FALSE(controller_->menu_enable_state().sync_configured);
  EXPECT_EQ(editor_->last_status(), "Vault imported");
  EXPECT_EQ(dialogs_->settings_opens, 1);
  // The old vault's settings start no cycle for the imported vault, and the
  // status line does not claim a sync.
  EXPECT_FALSE(controller_->request_sync({.pull = true}));
  EXPECT_EQ(editor_->last_status(), "Vault imported");
}

// A lock asked for while the user confirms the replacement is refused: the
// flow owns the vault until it ends, and afterwards Lock works again.
TEST_F(VaultReplacementTest, ALockDuringTheReplacementIsRefused) {
  dialogs_->picked_files.push_back(write_export(second_));
  editor_->can_reload_answers.push_back(true);
  dialogs_->responses.push_back(text(kPhrase));
  bool lock_enabled_meanwhile = true;
  dialogs_->responses.push_back(
      FakeDialogHost::Responder([this, &lock_enabled_meanwhile](const DialogRequest&) -> Task<DialogResponse> {
        lock_enabled_meanwhile = menu_item_enabled("lock_vault", controller_->menu_enable_state());
        auto locking = controller_->lock_vault_interactive();
        co_await std::move(locking);
        co_return confirm(true);
      }));
  run(controller_->import_vault_interactive());
  EXPECT_FALSE(lock_enabled_meanwhile);
  EXPECT_EQ(editor_->closing_states, std::vector<bool>{}) << "the refused lock began nothing";
  EXPECT_FALSE(controller_->is_composing_at_launch());
  EXPECT_EQ(controller_->current_vault()->id, second_.id);
  EXPECT_EQ(notes_in(paths().vault_path(), second_key_), "Second");
  EXPECT_TRUE(menu_item_enabled("lock_vault", controller_->menu_enable_state()));

  run(controller_->lock_vault_interactive());
  EXPECT_TRUE(controller_->is_composing_at_launch());
}

TEST_F(VaultReplacementTest, EditsQueuedBeforeTheImportReachThePreviousVault) {
  controller_->handle_save(
      nlohmann::json{
          {"notes", {{{"id", "a"}, {"title", "Edited"}, {"body", "<p>late</p>"}, {"created", 1}, {"updated", 5}}}},
          {"sort", "updated"}},
      false);
  answer_import(write_export(second_));
  run(controller_->import_vault_interactive());
  EXPECT_EQ(notes_in(paths().previous_vault_path(), first_key_), "Edited");
}

TEST_F(VaultReplacementTest, AFailureAtAnyFileStepLeavesTheFilesAsTheyWere) {
  enum class Step { ImportPrevious, ImportVault, RestoreWrite, RestoreSwap };
  struct Case {
    Step step;
    const char* title;
    const char* message;
    bool previous_holds_first;  // import: the open vault may already be the previous vault
  };
  const Case kCases[] = {
      {Step::ImportPrevious, "Could not import the vault", "disk full", false},
      {Step::ImportVault, "Could not import the vault", "disk full", true},
      {Step::RestoreWrite, "Could not restore the previous vault", "disk full", false},
      {Step::RestoreSwap, "Could not restore the previous vault", "swap refused", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    restart();
    dialogs_->requests.clear();
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, first_, first_key_, std::nullopt);
    ASSERT_TRUE(platform::write_atomic(paths().vault_path(), first_.to_canonical_json_bytes()->span(), true));
    std::filesystem::remove(paths().previous_vault_path());
    failing_write_.reset();
    failing_swap_ = false;
    const bool restoring = c.step == Step::RestoreWrite || c.step == Step::RestoreSwap;
    if (restoring) {
      ASSERT_TRUE(
          platform::write_atomic(paths().previous_vault_path(), second_.to_canonical_json_bytes()->span(), true));
    }
    switch (c.step) {
      case Step::ImportPrevious: failing_write_ = paths().previous_vault_path(); break;
      case Step::ImportVault: failing_write_ = paths().vault_path(); break;
      case Step::RestoreWrite: failing_write_ = paths().vault_path(); break;
      case Step::RestoreSwap: failing_swap_ = true; break;
    }
    if (restoring) {
      answer_restore();
      run(controller_->restore_previous_vault_interactive());
    } else {
      answer_import(write_export(second_));
      run(controller_->import_vault_interactive());
    }
    EXPECT_EQ(notices(*dialogs_), (Notices{{c.title, c.message}}));
    EXPECT_EQ(notes_in(paths().vault_path(), first_key_), "First");
    if (restoring) {
      EXPECT_EQ(notes_in(paths().previous_vault_path(), second_key_), "Second");
    } else if (c.previous_holds_first) {
      EXPECT_EQ(notes_in(paths().previous_vault_path(), first_key_), "First");
    } else {
      EXPECT_FALSE(exists(paths().previous_vault_path()));
    }
    EXPECT_FALSE(exists(paths().restoring_staging_path()));
    // The open vault stays installed and may be replaced again.
    EXPECT_EQ(controller_->current_vault()->id, first_.id);
    EXPECT_TRUE(controller_->menu_enable_state().replace_allowed);
    EXPECT_EQ(editor_->reloads, 0);
  }
}

TEST_F(VaultReplacementTest, NothingIsWrittenWhenTheUserStopsOrTheFileIsNotAVault) {
  // How far the user goes before stopping.
  struct Case {
    const char* name;
    bool editor_idle, picks, recovers;
    const char* status;
  };
  const Case kCases[] = {
      {"open edit", false, false, false, "Finish editing before importing a vault"},
      {"no file picked", true, false, false, ""},
      {"recovery dismissed", true, true, false, ""},
      {"declined", true, true, true, ""},
  };
  const auto not_a_vault = folder_.path() / "note.txt";
  ASSERT_TRUE(platform::write_atomic(not_a_vault, core::as_bytes(std::string_view("hello")), true));
  const auto picked = write_export(second_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    editor_->statuses.clear();
    editor_->can_reload_answers.push_back(c.editor_idle);
    if (c.picks) dialogs_->picked_files.push_back(picked);
    if (c.recovers) dialogs_->responses.push_back(text(kPhrase));
    // Answers the next question with "no": the recovery dialog takes it for
    // a dismissal, the confirmation for a refusal.
    dialogs_->responses.push_back(confirm(false));
    run(controller_->import_vault_interactive());
    dialogs_->responses.clear();
    EXPECT_EQ(editor_->last_status(), c.status);
    EXPECT_TRUE(notices(*dialogs_).empty());
    EXPECT_EQ(notes_in(paths().vault_path(), first_key_), "First");
    EXPECT_FALSE(exists(paths().previous_vault_path()));
    EXPECT_EQ(controller_->current_vault()->id, first_.id);
    EXPECT_TRUE(controller_->menu_enable_state().replace_allowed);
  }
  // A file that is not a vault is reported with the reader's own text.
  dialogs_->picked_files.push_back(not_a_vault);
  editor_->can_reload_answers.push_back(true);
  run(controller_->import_vault_interactive());
  auto shown = notices(*dialogs_);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "Could not import the vault");
  EXPECT_EQ(shown[0].second, core::read_vault_file(not_a_vault).error().message());
  EXPECT_FALSE(exists(paths().previous_vault_path()));
}

TEST_F(VaultReplacementTest, TheDecoyRoleAndAMissingPreviousVaultReplaceNothing) {
  // No previous vault file: the restore does nothing at all.
  run(controller_->restore_previous_vault_interactive());
  EXPECT_TRUE(dialogs_->requests.empty());
  EXPECT_TRUE(editor_->can_reload_answers.empty());

  controller_->install_unlocked_vault_for_role(core::VaultRole::Decoy, second_, second_key_, std::nullopt);
  run(controller_->replace_vault_interactive(first_, false));
  EXPECT_TRUE(dialogs_->requests.empty());
  EXPECT_EQ(notes_in(paths().vault_path(), first_key_), "First");
}

}  // namespace
}  // namespace vault_replacement_test
}  // namespace quorin::desktop
