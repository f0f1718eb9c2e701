// The vault store: each role's file, a notebook written and read back, the
// decoding steps, and the one file seam that every writer of a vault file
// goes through (so a failing disk is seen the same way by all of them).
#include "desktop/controller/vault_store.hpp"

#include <gtest/gtest.h>

#include "core/vault_file.hpp"
#include "desktop/media/desktop_prefs.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "support/note_fixtures.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace vault_store_test {
namespace {

using quorin::testing::choice;
using quorin::testing::FakeDialogHost;
using quorin::testing::file_text;
using quorin::testing::text;
using quorin::testing::VaultFlowTest;

// One note and a sort of "title": the decode test counts exactly one note from this text, and the
// seam tests use it as the content of vaults already on disk.
constexpr const char* kNotebook =
    R"({"notes":[{"id":"a1","title":"Old","body":"<p>old</p>","created":1,"updated":2}],"sort":"title"})";

TEST(VaultStoreTest, EachRoleHasItsOwnFileAndANotebookReadsBackAsWritten) {
  quorin::testing::TempDir dir;
  const platform::AppPaths paths(dir.path());
  // Both arguments after the paths are null, and the writes below must still succeed.
  const VaultStore store(paths, nullptr, nullptr);
  const core::VaultKey key = *core::VaultKey::generate();
  struct Case {
    core::VaultRole role;
    std::filesystem::path file;
  };
  const Case kCases[] = {{core::VaultRole::Main, paths.vault_path()},
                         {core::VaultRole::Decoy, paths.decoy_vault_path()}};
  for (const auto& c : kCases) {
    EXPECT_EQ(store.path_for(c.role), c.file);
    // The vault starts from an empty object, so the title and sort checked at the end of the loop
    // can only have come from the state given to write_notebook.
    auto vault = core::NotebookVault::new_without_recovery_backup(core::as_bytes("{}"), key);
    ASSERT_TRUE(vault);
    core::NotebookState state;
    state.notes.push_back(quorin::testing::make_note("n", "Title", 5));
    state.sort = "title";
    // write_notebook returns the vault it wrote. Comparing that with what read() loads shows that
    // the returned value and the file agree, before decode looks at the content.
    auto written = store.write_notebook(c.role, *vault, key, state, {});
    ASSERT_TRUE(written) << written.error().message;
    auto read = store.read(c.role);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, *written);
    auto decoded = VaultStore::decode(*read, key, read->id);
    ASSERT_TRUE(decoded) << decoded.error().message();
    ASSERT_EQ(decoded->notes.size(), 1u);
    EXPECT_EQ(decoded->notes[0].title, "Title");
    EXPECT_EQ(decoded->sort, "title");
  }
}

// Decoding has two steps, opening with the key and then turning the plaintext into a notebook.
// Each failing case changes one input, so the reported step and message prefix can be tied to that
// change.
TEST(VaultStoreTest, DecodeNamesTheStepThatFailed) {
  const core::VaultKey key = *core::VaultKey::generate();
  auto vault = core::NotebookVault::new_without_recovery_backup(core::as_bytes(kNotebook), key);
  ASSERT_TRUE(vault);
  // The baseline: with the right key and the vault's own id this text decodes, so the failure with
  // another key below is due to the key alone.
  EXPECT_EQ(VaultStore::decode(*vault, key, vault->id)->notes.size(), 1u);

  auto wrong_key = VaultStore::decode(*vault, *core::VaultKey::generate(), vault->id);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error().step, VaultDecodeError::Step::Open);
  EXPECT_TRUE(wrong_key.error().message().starts_with("Could not open vault: ")) << wrong_key.error().message();

  // An array is valid JSON but not a notebook object. It is encrypted under the right key, so
  // opening succeeds and only the second step can fail.
  auto not_a_notebook = core::NotebookVault::new_without_recovery_backup(core::as_bytes("[1,2]"), key);
  ASSERT_TRUE(not_a_notebook);
  auto undecodable = VaultStore::decode(*not_a_notebook, key, not_a_notebook->id);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().step, VaultDecodeError::Step::Decode);
  EXPECT_TRUE(undecodable.error().message().starts_with("Could not decode vault state: "))
      << undecodable.error().message();
}

// Every flow that writes a vault file, with the disk refusing every write:
// the seam is asked for the flow's file, the flow reports the failure in its
// own words, and the file on disk is as it was.
class VaultWriterSeamTest : public VaultFlowTest {
 protected:
  // The hook is assigned before the base SetUp runs, so it is already there when the fixture sets
  // itself up.
  void SetUp() override {
    adjust_deps_ = [this](HostDeps& deps) {
      // Stands in for the disk write: it notes the path first and only then decides whether to
      // refuse, so refused writes are also found in asked_. A refusal returns before write_atomic,
      // leaving the target untouched; otherwise the real atomic write runs.
      deps.write_file = [this](const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool create) {
        {
          // Held only while the path is added, so the lock is not kept during the disk write.
          std::lock_guard lock(mutex_);
          asked_.push_back(path);
        }
        if (failing_.load()) {
          return platform::PlatformResult<void>(std::unexpected(platform::PlatformError::message("disk full")));
        }
        return platform::write_atomic(path, bytes, create);
      };
    };
    VaultFlowTest::SetUp();
  }

  // Returns a copy made under the lock, so the caller can search it while further writes are being
  // recorded.
  std::vector<std::filesystem::path> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  // The login dialog answered by the page after the PIN was accepted.
  void login_with(std::string pin) {
    // The login runs inside the responder, when the dialog is shown, and the dialog is answered
    // only after it finishes. The result is checked with EXPECT because ASSERT macros use a plain
    // return, which a coroutine does not allow.
    dialogs_->responses.push_back(FakeDialogHost::Responder([this, pin](const DialogRequest&) -> Task<DialogResponse> {
      auto login = vault_flows_of(*controller_).login_with_pin(core::SecretString(pin));
      auto outcome = co_await std::move(login);
      EXPECT_TRUE(outcome);
      co_return choice("pin_verified");
    }));
  }

  // The decoy vault made for the main vault `id`; its failure text.
  Task<std::string> make_decoy(core::UnlockConfig config, core::Uuid id) {
    // Success comes back as "<made>", so a decoy that was written despite the refusal shows up as
    // a readable mismatch with the expected error.
    auto making =
        vault_flows_of(*controller_).create_decoy_vault_for_main(config, id, key_, core::SecretString("1357"));
    auto made = co_await std::move(making);
    co_return made ? std::string("<made>") : made.error();
  }

  // Installs a main vault holding kNotebook, written without the seam.
  core::NotebookVault open_main_vault() {
    // The file is put on disk before the controller is given the vault, under the same key. Rows
    // that target the main vault therefore have existing content that a refused write must
    // preserve.
    core::NotebookVault vault = write_vault(key_, kNotebook);
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key_, std::nullopt);
    return vault;
  }

  std::string error_of(const std::expected<void, std::string>& result) {
    return result ? std::string("<succeeded>") : result.error();
  }
  // There are three outcomes here: an error gives its text, a success holding a value gives
  // "<opened>", and a success holding none gives "<nothing>".
  std::string error_of(const VaultFlowResult& result) {
    if (result) return *result ? "<opened>" : "<nothing>";
    return result.error();
  }

  // Generated once per test and never changed, so every row of a table uses the same key across
  // restart().
  const core::VaultKey key_ = *core::VaultKey::generate();
  // Set by the test body and read inside the write hook, hence atomic; mutex_ guards asked_ only.
  std::atomic<bool> failing_{false};
  std::mutex mutex_;
  std::vector<std::filesystem::path> asked_;
};

TEST_F(VaultWriterSeamTest, EveryWriterOfAVaultFileGoesThroughTheSeam) {
  // The test's own class: its lambdas reach the fixture's protected members.
  using Self = std::remove_reference_t<decltype(*this)>;
  // One row per writer. The write function reduces its flow's outcome to a string: the error text,
  // or a marker in angle brackets on success, which can't equal any expected error.
  struct Case {
    const char* writer;
    // Arranges the files and answers; runs with the disk refusing writes.
    std::function<void(Self&)> arrange;
    std::function<std::string(Self&)> write;
    // Computed from the fixture on each call instead of being stored in the table, which is built
    // before restart() runs.
    std::filesystem::path (*target)(Self&);
    const char* error;
  };
  auto main_file = [](Self& t) { return t.paths().vault_path(); };
  const Case kCases[] = {
      {"save queue", [](Self& t) { t.open_main_vault(); },
       [](Self& t) {
         // The save is only handed over here; its outcome is known after wait_for_saves. When that
         // reports false, the failure is read from the editor's last status, which carries the
         // flow's own sentence without the disk's reason.
         t.controller_->handle_save(nlohmann::json::parse(R"({"notes":[],"sort":"updated"})"), false);
         const bool drained = t.run(t.controller_->wait_for_saves(false));
         return drained ? std::string("<drained>") : t.editor_->last_status();
       },
       main_file, "Could not save notes. Your edits are still open."},
      {"applying a sync result", [](Self& t) { t.open_main_vault(); },
       [](Self& t) {
         // This call passes the disk's message on unchanged, so the row expects "disk full" with
         // no prefix.
         auto written = t.controller_->persist_vault_state_for_role(
             core::VaultRole::Main, *t.controller_->current_vault(), t.key_, core::NotebookState{});
         return written ? std::string("<written>") : written.error().message;
       },
       main_file, "disk full"},
      {"the self-test's new vault", [](Self&) {},
       [](Self& t) { return t.error_of(vault_flows_of(*t.controller_).prepare_existing_or_new_vault()); }, main_file,
       "Could not write vault: disk full"},
      {"a new vault at first run", [](Self& t) { t.dialogs_->responses.push_back(choice("create")); },
       [](Self& t) { return t.error_of(t.run(vault_flows_of(*t.controller_).prepare_vault_interactive())); }, main_file,
       "Could not write vault: disk full"},
      {"an imported vault at first run",
       [](Self& t) {
         // The picked file must really exist, so it is written straight through the platform. The
         // two answers are queued in the order they are needed: first the choice to import, then
         // the same phrase the vault was created with.
         auto incoming = core::NotebookVault::create(core::as_bytes(kNotebook), t.key_, kPhrase);
         const auto picked = t.folder_ / "picked.quorinvault";
         EXPECT_TRUE(platform::write_atomic(picked, incoming->to_canonical_json_bytes()->span(), false));
         t.dialogs_->picked_files.push_back(picked);
         t.dialogs_->responses.push_back(choice("import_vault"));
         t.dialogs_->responses.push_back(text(kPhrase));
       },
       [](Self& t) { return t.error_of(t.run(vault_flows_of(*t.controller_).prepare_vault_interactive())); }, main_file,
       "Could not write vault: disk full"},
      {"the launch draft joining the vault",
       [](Self& t) {
         // The PIN must match the one given to login_with, or the login inside the responder fails
         // its own check.
         t.vault_with_pin(t.key_, "2468", kNotebook);
         t.login_with("2468");
       },
       [](Self& t) {
         // Nested pairs that begin with a string become JSON objects, giving
         // {"note":{"title":"Draft",...}}.
         nlohmann::json draft = {{"note", {{"title", "Draft"}, {"body", "x"}, {"created", 1}, {"updated", 1}}}};
         auto opened = t.run(vault_flows_of(*t.controller_).open_library(std::move(draft)));
         return opened ? std::string("<opened>") : opened.error();
       },
       main_file, "Could not write updated vault: disk full"},
      {"the decoy vault", [](Self& t) { t.open_main_vault(); },
       [](Self& t) {
         // The configuration and the separate id argument both name the main vault that arrange
         // installed.
         core::UnlockConfig config;
         const core::Uuid id = t.controller_->current_vault()->id;
         config.main.vault_id = id;
         return t.run(t.make_decoy(std::move(config), id));
       },
       [](Self& t) { return t.paths().decoy_vault_path(); }, "Could not save decoy vault: disk full"},
      {"an export", [](Self& t) { t.open_main_vault(); },
       [](Self& t) { return t.error_of(t.controller_->export_vault_to_path(t.folder_ / "out" / "copy.quorinvault")); },
       [](Self& t) { return t.folder_ / "out" / "copy.quorinvault"; }, "Export failed: disk full"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.writer);
    restart();
    // Rows share one directory, so files from the previous row have to go: the sync row leaves a
    // main vault, while the row after it must create a new one. Removing a missing file merely
    // returns false.
    std::filesystem::remove(paths().vault_path());
    std::filesystem::remove(paths().decoy_vault_path());
    std::filesystem::remove(paths().unlock_config_path());
    // Runs while failing_ is still false, so files a row needs can be written normally.
    c.arrange(*this);
    const std::string before = file_text(c.target(*this));
    {
      std::lock_guard lock(mutex_);
      // Forgets paths recorded while arranging; otherwise a write made there could satisfy the
      // check that the flow asked for its target.
      asked_.clear();
    }
    failing_ = true;
    EXPECT_EQ(c.write(*this), c.error);
    failing_ = false;
    const auto seen = asked();
    // Looks for the target among the paths and does not demand an exact list, so a flow may ask
    // for other files as well.
    EXPECT_NE(std::find(seen.begin(), seen.end(), c.target(*this)), seen.end());
    EXPECT_EQ(file_text(c.target(*this)), before);
  }
}

// The program's other durable files take the same seam: a failing disk
// leaves each as it was and the flow says so in its own words.
TEST_F(VaultWriterSeamTest, EveryOtherDurableFileGoesThroughTheSeamToo) {
  using Self = std::remove_reference_t<decltype(*this)>;
  struct Case {
    const char* file;
    std::function<std::string(Self&)> write;
    std::filesystem::path (*target)(Self&);
    const char* error;
  };
  const Case kCases[] = {
      {"the unlock configuration",
       [](Self& t) {
         core::UnlockConfig config;
         config.main.vault_id = t.controller_->current_vault()->id;
         return t.error_of(t.controller_->unlock_settings().save_unlock_config(config));
       },
       [](Self& t) { return t.paths().unlock_config_path(); }, "Could not save unlock settings: disk full"},
      {"the sync settings",
       [](Self& t) {
         core::sync::VaultSyncSettings settings;
         settings.vault_id = t.controller_->current_vault()->id;
         settings.config.endpoint = "https://s3.example.com";
         settings.config.bucket = "b";
         settings.config.access_key_id = "AK";
         return t.error_of(sync_driver(*t.controller_).persist_sync_state(std::move(settings)));
       },
       [](Self& t) { return t.paths().sync_settings_path(); }, "Could not save sync settings: disk full"},
      {"the preferences",
       [](Self& t) {
         // The save is given the store explicitly, and that is how the preferences reach the seam.
         // The error is again the bare disk message.
         return t.error_of(DesktopPrefs::save(DesktopPrefs{true}, t.paths().root(), &t.controller_->vault_store()));
       },
       [](Self& t) { return t.paths().root() / kPreferencesFileName; }, "disk full"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    restart();
    // The first two rows take their vault id from the current vault, so one must be installed
    // before their write runs. Nothing is deleted between rows, as each has its own target and its
    // write is refused.
    open_main_vault();
    const std::string before = file_text(c.target(*this));
    {
      std::lock_guard lock(mutex_);
      asked_.clear();
    }
    failing_ = true;
    EXPECT_EQ(c.write(*this), c.error);
    failing_ = false;
    const auto seen = asked();
    EXPECT_NE(std::find(seen.begin(), seen.end(), c.target(*this)), seen.end());
    EXPECT_EQ(file_text(c.target(*this)), before);
  }
}

}  // namespace
}  // namespace vault_store_test
}  // namespace quorin::desktop
