// The first run: a new vault, a vault made from the legacy plaintext notes
// with its encrypted backup, an imported vault file, and every way of leaving
// early, on real files in a fresh data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/vault_file.hpp"
#include "desktop/editor/editor_bridge_records.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace first_run_test {
namespace {

using quorin::testing::cancelled;
using quorin::testing::choice;
using quorin::testing::file_text;
using quorin::testing::notices;
using quorin::testing::request_kinds;
using quorin::testing::text;
using quorin::testing::VaultFlowTest;

using Kinds = std::vector<std::string>;

// Runs the first-run flow against scripted dialogs. A test queues its answers before calling
// open(), in the order in which the dialogs will ask for them; once the queue is empty the fake
// answers "cancelled". The requests are recorded and add up over several runs unless a test clears
// them.
class FirstRunTest : public VaultFlowTest {
 protected:
  // The result has three outcomes: an error when the flow failed, an empty value when the user
  // left early, and an opened vault otherwise. That is why tests check both the result and the
  // value inside it.
  VaultFlowResult open() { return run(vault_flows_of(*controller_).prepare_vault_interactive()); }

  // The names of the files in the data folder, sorted.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so sorting is what makes the lists comparable.
    // Folders would be listed too, but not what is inside them.
    std::sort(names.begin(), names.end());
    return names;
  }

  // "notes.json" with two HTML notes, last changed at `millis`.
  void write_legacy_notes(std::int64_t millis) {
    quorin::testing::put_file(paths().legacy_notes_path(), R"(["<p>one</p>","<p>two</p>"])");
    struct timespec times[2];
    // Splits the milliseconds into seconds and nanoseconds: 1'700'000'123'456 gives 1'700'000'123
    // s and 456'000'123 ns. The extra 123 ns lie below a millisecond, so reading the time back
    // must drop them.
    times[0].tv_sec = times[1].tv_sec = millis / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (millis % 1000) * 1'000'000 + 123;
    // On failure this leaves only the helper, not the calling test.
    ASSERT_EQ(::utimensat(AT_FDCWD, paths().legacy_notes_path().c_str(), times, 0), 0);
  }

  // The words shown in the recovery-phrase window, joined.
  std::string shown_phrase() {
    std::string phrase;
    // Uses the phrase shown last, so at least one must have been shown before the call.
    for (const auto& word : dialogs_->saved_phrases.back()) phrase += (phrase.empty() ? "" : " ") + word;
    return phrase;
  }
};

TEST_F(FirstRunTest, ANewVaultIsWrittenOnlyAfterThePhraseWasSavedAndChecked) {
  dialogs_->save_phrase_answer = false;  // the window closed without a passed spot check
  dialogs_->responses.push_back(choice("create"));
  auto left = open();
  ASSERT_TRUE(left);
  EXPECT_FALSE(*left);
  // The phrase comes before any write, so leaving at that point must not leave even a vault file.
  EXPECT_EQ(files(), std::vector<std::string>{});

  dialogs_->save_phrase_answer = true;
  // Forgets the first attempt, so the list of dialogs checked below belongs to the second one
  // alone.
  dialogs_->requests.clear();
  dialogs_->responses.push_back(choice("create"));
  // Typed with blanks around it, yet "4826" unlocks at the end of the test, so the PIN is trimmed.
  dialogs_->responses.push_back(text(" 4826 "));
  dialogs_->responses.push_back(cancelled());  // no decoy
  auto opened = open();
  ASSERT_TRUE(opened && *opened) << (opened ? "nothing" : opened.error());
  EXPECT_EQ(request_kinds(*dialogs_), (Kinds{"setupVault", "setupMainPin", "setupDecoyVault"}));
  EXPECT_FALSE(std::get<DialogRequest::SetupVault>(dialogs_->requests[0].kind).has_legacy_notes);
  EXPECT_EQ((*opened)->role, core::VaultRole::Main);
  EXPECT_TRUE((*opened)->payload.empty());
  EXPECT_EQ(files(), (std::vector<std::string>{"notebook.quorinvault", "unlock-config.json"}));

  // The words shown open the vault on disk; the PIN opens it too.
  auto stored = core::read_vault_file(paths().vault_path());
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (*opened)->vault);
  // Recovers the key from the words on display and the file on disk alone, which proves that the
  // phrase the user wrote down is the one that seals this vault.
  auto recovered = stored->recover_with_code(shown_phrase());
  ASSERT_TRUE(recovered);
  EXPECT_TRUE(*recovered == (*opened)->key);
  // The fingerprint shown beside the phrase has to match the one computed from the stored vault
  // and the recovered key.
  EXPECT_EQ(dialogs_->phrase_fingerprints.back(), stored->fingerprint(*recovered));
  auto config = stored_config();
  ASSERT_TRUE(config && config->main.pin_slot);
  EXPECT_EQ(config->main.vault_id, stored->id);
  EXPECT_FALSE(config->decoy);
  EXPECT_EQ(config->biometric_target, core::BiometricTarget::None);
  EXPECT_TRUE(config->unlock_with_pin("4826", deriver_.deriver()));
}

TEST_F(FirstRunTest, LegacyNotesAreBackedUpAndVerifiedBeforeTheyAreRemoved) {
  write_legacy_notes(1'700'000'123'456);
  // Folder and name both differ from the suggested "Notebook Backup.quorinvault", so the test
  // notices if the chosen path is ignored.
  const auto backup = folder_ / "elsewhere" / "My Backup.quorinvault";
  std::filesystem::create_directories(backup.parent_path());
  dialogs_->saved_files.push_back(backup);
  dialogs_->responses.push_back(choice("create"));
  // No answer is queued for the decoy dialog, so it counts as cancelled.
  dialogs_->responses.push_back(text("4826"));
  auto opened = open();
  ASSERT_TRUE(opened && *opened) << (opened ? "nothing" : opened.error());
  EXPECT_TRUE(std::get<DialogRequest::SetupVault>(dialogs_->requests[0].kind).has_legacy_notes);
  EXPECT_EQ(dialogs_->backup_names, std::vector<std::string>{"Notebook Backup.quorinvault"});

  // The sealed payload: the two notes, dated with the file's own time.
  auto legacy = LegacyNotesPayload::from_json_bytes((*opened)->payload.span());
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->legacy_notes, (std::vector<std::string>{"<p>one</p>", "<p>two</p>"}));
  // The modification time was set 123 ns later than this; the date is cut to whole milliseconds.
  EXPECT_EQ(legacy->legacy_date, 1'700'000'123'456);
  // The backup and the vault hold the same document; the plaintext is gone.
  EXPECT_EQ(file_text(backup), file_text(paths().vault_path()));
  EXPECT_FALSE(std::filesystem::exists(paths().legacy_notes_path()));
  // Opens the backup with the phrase alone, without help from the vault in the data folder.
  auto from_backup = core::read_vault_file(backup)->recover_with_code(shown_phrase());
  ASSERT_TRUE(from_backup);
  EXPECT_EQ(core::read_vault_file(backup)->open(*from_backup)->view(), (*opened)->payload.view());
}

TEST_F(FirstRunTest, TheBackupMayNotReplaceTheNotesOrTheVault) {
  const std::string kNotes = R"(["<p>one</p>","<p>two</p>"])";
  std::filesystem::create_directories(folder_ / "link-target");
  // The link points back at the data folder, so a path through it reaches the same files under
  // another spelling.
  std::filesystem::create_directory_symlink(folder_.path(), folder_ / "via-link");
  struct Case {
    const char* what;
    std::filesystem::path target;
  };
  // Comparing path texts would catch only the first two rows; the others reach the same places
  // through a link or "..". The vault does not exist yet in any row, so its location has to be
  // recognised without a file there.
  const Case kCases[] = {
      {"the notes", folder_ / "notes.json"},
      {"the vault", folder_ / "notebook.quorinvault"},
      {"the notes through a link", folder_ / "via-link" / "notes.json"},
      {"the vault through a link", folder_ / "via-link" / "notebook.quorinvault"},
      {"the vault by a roundabout path", folder_ / "link-target" / ".." / "notebook.quorinvault"},
  };
  for (const auto& c : kCases) {
    dialogs_->requests.clear();
    // Written afresh for each row, so every row starts with notes that a wrong backup would
    // overwrite.
    quorin::testing::put_file(paths().legacy_notes_path(), kNotes);
    dialogs_->saved_files.push_back(c.target);
    dialogs_->responses.push_back(choice("create"));
    auto opened = open();
    ASSERT_TRUE(opened) << c.what;
    // A refused location ends the run with a notice and an empty result, not with an error.
    EXPECT_FALSE(*opened) << c.what;
    EXPECT_EQ(
        notices(*dialogs_),
        (std::vector<std::pair<std::string, std::string>>{
            {"Choose a different location", "The backup cannot replace your existing notes or QuorinNote vault."}}))
        << c.what;
    EXPECT_EQ(file_text(paths().legacy_notes_path()), kNotes) << c.what;
    EXPECT_FALSE(std::filesystem::exists(paths().vault_path())) << c.what;
  }
}

TEST_F(FirstRunTest, WithLegacyNotesOnlyEncryptingThemIsOffered) {
  quorin::testing::put_file(paths().legacy_notes_path(), R"(["<p>one</p>"])");
  for (const char* action : {"import_vault", "join_sync", "cancel"}) {
    dialogs_->responses.push_back(choice(action));
    auto opened = open();
    ASSERT_TRUE(opened) << action;
    EXPECT_FALSE(*opened) << action;
  }
  // One dialog for each of the three rounds: none of these actions leads on to an import or join
  // dialog while legacy notes exist.
  EXPECT_EQ(request_kinds(*dialogs_), (Kinds{"setupVault", "setupVault", "setupVault"}));
  EXPECT_EQ(files(), std::vector<std::string>{"notes.json"});
}

TEST_F(FirstRunTest, LegacyNotesOfAnUnknownShapeAreRefusedAndKept) {
  // Valid JSON, but an object holding a string where a list of notes is expected.
  quorin::testing::put_file(paths().legacy_notes_path(), R"({"notes":"not a list"})");
  dialogs_->responses.push_back(choice("create"));
  auto opened = open();
  // Unlike leaving early, this is an error for the caller to report.
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Invalid vault payload structure.");
  // The notes are checked before a recovery phrase is shown, so nobody writes down words for a
  // vault that is not made.
  EXPECT_TRUE(dialogs_->saved_phrases.empty());
  EXPECT_EQ(files(), std::vector<std::string>{"notes.json"});
}

TEST_F(FirstRunTest, JoiningEndsWithNothingUnlessAWayIsChosen) {
  // Closing the choice, or the bucket dialog, ends the first run with nothing written.
  dialogs_->responses.push_back(choice("join_sync"));
  // Only the first dialog has an answer, so the choice of how to join is cancelled.
  auto closed = open();
  ASSERT_TRUE(closed);
  EXPECT_FALSE(*closed);
  dialogs_->responses.push_back(choice("join_sync"));
  dialogs_->responses.push_back(choice("s3"));
  auto left = open();
  ASSERT_TRUE(left);
  EXPECT_FALSE(*left);
  // The list covers both runs: two dialogs from the first and three from the second, which got one
  // step further.
  EXPECT_EQ(request_kinds(*dialogs_),
            (Kinds{"setupVault", "joinSyncChoice", "setupVault", "joinSyncChoice", "configureS3"}));
  EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(FirstRunTest, AnImportedVaultIsKeptWithoutTheSyncPositionOfItsDevice) {
  const core::VaultKey key = *core::VaultKey::generate();
  // The two literals join into one JSON document. Its "sync" part holds the position of the device
  // that made the file, and the import has to drop it.
  const std::string notebook =
      R"({"notes":[{"id":"n1","title":"T","body":"<p>b</p>","created":1,"updated":2}],"sort":"title",)"
      R"("sync":{"checkpoint":"c1","notes":{},"applied":[]}})";
  // Sealed with kPhrase as well as the key, because the recovery dialog below is answered with
  // that phrase.
  auto incoming = core::NotebookVault::create(core::as_bytes(notebook), key, kPhrase);
  ASSERT_TRUE(incoming);
  const auto picked = folder_ / "picked.quorinvault";
  ASSERT_TRUE(platform::write_atomic(picked, incoming->to_canonical_json_bytes()->span(), false));
  quorin::testing::put_file(folder_ / "not-a-vault.quorinvault", "hello");

  // A file that is not a vault: a notice, nothing written.
  dialogs_->picked_files.push_back(folder_ / "not-a-vault.quorinvault");
  dialogs_->responses.push_back(choice("import_vault"));
  auto refused = open();
  // An unusable file gives a notice and an empty result, so the first run can simply be started
  // again.
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  ASSERT_EQ(notices(*dialogs_).size(), 1u);
  EXPECT_EQ(notices(*dialogs_)[0].first, "Could not open the vault");
  EXPECT_FALSE(std::filesystem::exists(paths().vault_path()));

  dialogs_->picked_files.push_back(picked);
  dialogs_->responses.push_back(choice("import_vault"));
  dialogs_->responses.push_back(text(kPhrase));  // the recovery dialog
  dialogs_->responses.push_back(text("4826"));   // the wizard's main PIN
  auto opened = open();
  ASSERT_TRUE(opened && *opened) << (opened ? "nothing" : opened.error());
  // The import keeps the vault's identity. Reading the file back with the original key below shows
  // that the key is kept as well.
  EXPECT_EQ((*opened)->vault.id, incoming->id);
  auto state = notebook_on_disk(paths().vault_path(), key);
  EXPECT_FALSE(state.sync);
  ASSERT_EQ(state.notes.size(), 1u);
  EXPECT_EQ(state.notes[0].id, "n1");
  // Both attempts are listed, the first with two entries, which puts the recovery dialog at index
  // 3.
  EXPECT_EQ(request_kinds(*dialogs_),
            (Kinds{"setupVault", "notice", "setupVault", "recoveryEntry", "setupMainPin", "setupDecoyVault"}));
  const auto& entry = std::get<DialogRequest::RecoveryEntry>(dialogs_->requests[3].kind);
  EXPECT_EQ(entry.title, "Unlock imported vault");
}

TEST_F(FirstRunTest, ALeftWizardKeepsTheVaultButWritesNoUnlockSettings) {
  dialogs_->responses.push_back(choice("create"));
  dialogs_->responses.push_back(cancelled());  // the main-PIN dialog
  auto opened = open();
  ASSERT_TRUE(opened);
  EXPECT_FALSE(*opened);
  // The vault is written before the PIN is asked for, so it outlives the cancelled wizard; the
  // unlock configuration comes later and is missing.
  EXPECT_EQ(files(), std::vector<std::string>{"notebook.quorinvault"});
}

TEST_F(FirstRunTest, ClosingTheWindowDuringTheFirstChoiceEndsWithNothing) {
  auto opened = open();  // the fake answers "cancelled", as a closing window does
  ASSERT_TRUE(opened);
  EXPECT_FALSE(*opened);
  // One request only: a cancelled first choice is not asked again.
  EXPECT_EQ(request_kinds(*dialogs_), Kinds{"setupVault"});
}

}  // namespace
}  // namespace first_run_test
}  // namespace quorin::desktop
