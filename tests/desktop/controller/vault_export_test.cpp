// Exporting the open vault to a file the user chose, on real files: the
// program's own files are refused however they are named, anything else gets
// a copy the recovery words open; and the checks of an attachment to save.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/vault_file.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace vault_export_test {
namespace {

using quorin::testing::VaultFlowTest;

// Runs the controller's export and attachment checks against real files in a test folder. open()
// writes a vault and installs that same vault and key in the controller, so disk and memory agree
// before an export is tried. refusal() then folds the export result into one string, "ok" or the
// error text, which the tests compare exactly. Success is judged by reading the copy back, and
// failure by what is left on disk afterwards.
constexpr const char* kNotes =
    R"({"notes":[{"id":"a","title":"Exported","body":"<p>x</p>","created":1,"updated":1}],"sort":"updated"})";
constexpr const char* kOwnFile = "Choose a different location. The export cannot replace QuorinNote’s own vault files.";

class VaultExportTest : public VaultFlowTest {
 protected:
  // The file is written before the install, so the tests start with a vault that is both on disk
  // and open. The final nullopt installs it without sync settings.
  void open(core::VaultRole role = core::VaultRole::Main) {
    vault_ = write_vault(key_, kNotes, role);
    controller_->install_unlocked_vault_for_role(role, vault_, key_, std::nullopt);
  }
  std::string refusal(const std::filesystem::path& target) {
    auto exported = controller_->export_vault_to_path(target);
    return exported ? "ok" : exported.error();
  }

  // GoogleTest builds a new fixture object for each test, so every test gets its own random key.
  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_;
};

TEST_F(VaultExportTest, TheProgramsOwnFilesAreRefusedUnderEveryName) {
  open();
  const auto root = folder_.path();
  // The previous vault has to exist before the hard link below, because a hard link can only be
  // made to an existing file.
  ASSERT_TRUE(platform::write_atomic(paths().previous_vault_path(), vault_.to_canonical_json_bytes()->span(), true));
  std::filesystem::create_symlink(paths().vault_path(), root / "link.quorinvault");
  std::filesystem::create_directory_symlink(paths().vault_path().parent_path(), root / "folder-link");
  // A hard link is a second name for the same file. Resolving its path leads back to
  // hard.quorinvault itself, so path comparison cannot catch this case; it takes a check of file
  // identity.
  std::filesystem::create_hard_link(paths().previous_vault_path(), root / "hard.quorinvault");
  const std::filesystem::path kTargets[] = {
      paths().vault_path(),
      paths().decoy_vault_path(),
      paths().unlock_config_path(),
      paths().previous_vault_path(),
      paths().restoring_staging_path(),
      paths().vault_path().parent_path() / "." / paths().vault_path().filename(),
      paths().vault_path().parent_path() / "sub" / ".." / paths().vault_path().filename(),
      root / "link.quorinvault",
      root / "folder-link" / paths().vault_path().filename(),
      root / "hard.quorinvault",
  };
  // The error text alone would not show that the vault survived, so its contents are compared
  // before and after all ten attempts.
  const std::string before = quorin::testing::file_text(paths().vault_path());
  for (const auto& target : kTargets) EXPECT_EQ(refusal(target), kOwnFile) << target;
  EXPECT_EQ(quorin::testing::file_text(paths().vault_path()), before);
}

TEST_F(VaultExportTest, AnyOtherFileGetsACopyTheRecoveryWordsOpen) {
  open();
  const std::filesystem::path kTargets[] = {
      paths().vault_path().parent_path() / "backup.quorinvault",  // in the data folder, none of its files
      folder_.path() / "new" / "folders" / "export.quorinvault",  // missing folders are made
  };
  for (const auto& target : kTargets) {
    ASSERT_EQ(refusal(target), "ok") << target;
    auto exported = core::read_vault_file(target);
    ASSERT_TRUE(exported) << target;
    EXPECT_EQ(exported->id, vault_.id);
    // The key comes from the words and the exported copy, not from key_, so this fails if an
    // export loses its recovery data.
    auto key = exported->recover_with_code(kPhrase);
    ASSERT_TRUE(key);
    EXPECT_EQ(notebook_on_disk(target, *key).notes.front().title, "Exported");
  }
}

TEST_F(VaultExportTest, NothingIsExportedWithoutAMainVault) {
  // Runs before open(), while no vault is installed. The decoy case below must give a different
  // message.
  EXPECT_EQ(refusal(folder_.path() / "a.quorinvault"), "No vault is currently unlocked.");
  open(core::VaultRole::Decoy);
  EXPECT_EQ(refusal(folder_.path() / "a.quorinvault"), "Export is unavailable.");
  // Both attempts use this path, so one check covers them.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "a.quorinvault"));
}

TEST_F(VaultExportTest, AFailedWriteLeavesTheTargetAsItWas) {
  open();
  const auto target = folder_.path() / "locked" / "old.quorinvault";
  ASSERT_TRUE(platform::write_atomic(target, core::as_bytes(std::string_view("old contents")), true));
  // A folder in the way of the temporary file's rename makes the write fail.
  std::filesystem::remove(target);
  // The child keeps the folder at the target from being empty, so a file cannot be renamed over
  // it. Finding the child again at the end shows that the failed export cleared nothing away.
  std::filesystem::create_directories(target / "blocker");
  auto exported = controller_->export_vault_to_path(target);
  ASSERT_FALSE(exported);
  EXPECT_TRUE(exported.error().starts_with("Export failed: ")) << exported.error();
  EXPECT_TRUE(std::filesystem::is_directory(target / "blocker"));
}

TEST_F(VaultExportTest, AttachmentsAreCheckedAndNamedSafely) {
  open();
  struct Case {
    const char* name;
    const char* data_url;
    const char* offered;  // nullptr: refused with `error`
    const char* error;
  };
  // Only the last path component is offered: "../../etc/passwd" gives "passwd". An empty name, a
  // last component of ".." and bytes that are not valid UTF-8 all fall back to "attachment". The
  // base64 text aGVsbG8= decodes to the five bytes of "hello".
  const Case kCases[] = {
      {"report.pdf", "data:application/pdf;base64,aGVsbG8=", "report.pdf", nullptr},
      {"", "data:application/pdf;base64,aGVsbG8=", "attachment", nullptr},
      {"../../etc/passwd", "data:text/plain;base64,aGVsbG8=", "passwd", nullptr},
      {"folder/..", "data:text/plain;base64,aGVsbG8=", "attachment", nullptr},
      {"\xff\xfe.bin", "data:text/plain;base64,aGVsbG8=", "attachment", nullptr},
      {"a.txt", "not a data url", nullptr, "Could not read attachment"},
  };
  for (const auto& c : kCases) {
    auto checked = controller_->validate_and_decode_attachment(c.name, c.data_url);
    if (c.offered == nullptr) {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.error);
      // A refused result holds no value, so the checks below must not dereference it.
      continue;
    }
    ASSERT_TRUE(checked) << c.name;
    EXPECT_EQ(checked->file_name, c.offered) << c.name;
    EXPECT_EQ(std::string(checked->bytes.begin(), checked->bytes.end()), "hello");
  }
  // While the window closes nothing is offered.
  EXPECT_EQ(run(controller_->prepare_close()), CloseDecision::CloseNow);
  // The name and data are well formed, so the refusal can only come from closing. This step stays
  // last because the table above needs a controller that is not closing.
  auto closing = controller_->validate_and_decode_attachment("a.txt", "data:text/plain;base64,aGVsbG8=");
  ASSERT_FALSE(closing);
  EXPECT_EQ(closing.error(), "Window is closing.");
}

}  // namespace
}  // namespace vault_export_test
}  // namespace quorin::desktop
