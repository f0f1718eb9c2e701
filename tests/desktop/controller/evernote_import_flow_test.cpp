// The Evernote import flow on real vault files: new notes are appended to
// the open vault (main or decoy) in one atomic write and handed to the page
// without reloading it, a second import of the same export adds nothing and
// costs the page nothing, an edit saved while the export is converted is
// kept, the progress is shown without a status line per step, a cancel or
// the close ends the import with nothing written, and every refusal or
// failure (a file that is no export among them) leaves the vault file as it
// was.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/evernote/evernote_import.hpp"
#include "core/hex.hpp"
#include "platform/atomic_file.hpp"
#include "support/image_headers.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace evernote_import_flow_test {
namespace {

using quorin::testing::read_file;
using quorin::testing::start_task;
using quorin::testing::VaultFlowTest;

constexpr const char* kExisting =
    R"({"notes":[{"id":"a","title":"Mine","body":"<p>mine</p>","created":1,"updated":1}],"sort":"title"})";

std::string enex_note(const std::string& title, const std::string& body) {
  return "<note><title>" + title + "</title><content><![CDATA[<en-note>" + body +
         "</en-note>]]></content><created>20200102T030405Z</created></note>";
}

std::string enex(const std::string& notes) {
  return "<?xml version=\"1.0\"?><en-export>" + notes + "</en-export>";
}

class EvernoteImportFlowTest : public VaultFlowTest {
 protected:
  void SetUp() override {
    adjust_deps_ = [this](HostDeps& deps) {
      deps.write_file = [this](const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool create) {
        if (fail_writes_) {
          return platform::PlatformResult<void>(std::unexpected(platform::PlatformError::message("disk full")));
        }
        return platform::write_atomic(path, bytes, create);
      };
    };
    VaultFlowTest::SetUp();
    vault_ = write_vault(key_, kExisting);
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, std::nullopt);
  }

  std::filesystem::path export_file(const std::string& contents) {
    const auto path = exports_ / ("export-" + std::to_string(++files_) + ".enex");
    quorin::testing::put_file(path, contents);
    return path;
  }

  std::expected<EvernoteImportResult, std::string> import(const std::filesystem::path& path, bool page_idle = true) {
    {
      std::lock_guard lock(editor_->mutex);
      editor_->begin_pull_answers.push_back(page_idle);
    }
    return run(controller_->import_evernote_from_path(path));
  }

  // An export of `count` notes of about `size` bytes of text each.
  std::filesystem::path many_notes(int count, std::size_t size = 100) {
    std::string notes;
    for (int i = 0; i < count; ++i) {
      notes += enex_note("Note " + std::to_string(i), "<div>" + std::string(size, 'x') + std::to_string(i) + "</div>");
    }
    return export_file(enex(notes));
  }

  // The titles of every note the page was handed, in order.
  std::vector<std::string> titles_added_to_page() {
    std::lock_guard lock(editor_->mutex);
    std::vector<std::string> titles;
    for (const auto& batch : editor_->added_notes) {
      for (const auto& note : batch) titles.push_back(note.title);
    }
    return titles;
  }

  std::vector<std::string> titles_on_disk(core::VaultRole role = core::VaultRole::Main) {
    const auto path = role == core::VaultRole::Main ? paths().vault_path() : paths().decoy_vault_path();
    std::vector<std::string> titles;
    for (const auto& note : notebook_on_disk(path, key_).notes) titles.push_back(note.title);
    return titles;
  }

  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_;
  quorin::testing::TempDir exports_;
  bool fail_writes_ = false;
  int files_ = 0;
};

TEST_F(EvernoteImportFlowTest, AddsNewNotesOnceAndReportsTheCount) {
  const auto path = export_file(enex(enex_note("One", "<div onclick=\"x()\">1</div>") + enex_note("Two", "2") +
                                     enex_note("One", "<div onclick=\"x()\">1</div>")));
  auto first = import(path);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->added, 2u);  // the repeated note of the export counts once
  EXPECT_EQ(first->converted, 3u);
  EXPECT_EQ(titles_on_disk(), (std::vector<std::string>{"Mine", "One", "Two"}));
  const auto notebook = notebook_on_disk(paths().vault_path(), key_);
  EXPECT_EQ(notebook.sort, "title");
  EXPECT_EQ(notebook.notes[1].body, "<div>1</div>");
  EXPECT_TRUE(notebook.notes[1].id->starts_with("evernote-"));
  EXPECT_EQ(editor_->last_status(), "Imported 2 notes");
  EXPECT_EQ(controller_->current_vault()->id, vault_.id);
  // The page is handed the new notes as they are in the vault, and keeps
  // what it shows: it is not reloaded.
  EXPECT_EQ(editor_->reloads, 0);
  ASSERT_EQ(titles_added_to_page(), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(editor_->added_notes.front().front(), notebook.notes[1]);

  // The same export again adds nothing, and the count says so; the page is
  // neither asked to take notes nor reloaded.
  auto again = import(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->added, 0u);
  EXPECT_EQ(titles_on_disk(), (std::vector<std::string>{"Mine", "One", "Two"}));
  EXPECT_EQ(editor_->last_status(), "Imported 0 notes");
  EXPECT_EQ(editor_->added_notes.size(), 1u);
  EXPECT_EQ(editor_->reloads, 0);

  // The editing block set for the import is lifted at its end.
  std::lock_guard lock(editor_->mutex);
  ASSERT_FALSE(editor_->progress.empty());
  EXPECT_FALSE(editor_->progress.back().block_editing);
}

// An image of more pixels than a note shows arrives attached as a file,
// and the status line says how many and why.
TEST_F(EvernoteImportFlowTest, SaysWhichImagesWereAttachedForTheirSize) {
  const std::string survey = quorin::testing::png_header(20000, 20000);
  const auto digest = core::hex_lower(core::md5({reinterpret_cast<const std::uint8_t*>(survey.data()), survey.size()}));
  const std::string note = "<note><title>Survey</title><content><![CDATA[<en-note><en-media hash=\"" + digest +
                           "\"/></en-note>]]></content><resource><data>" +
                           core::base64_encode({reinterpret_cast<const std::uint8_t*>(survey.data()), survey.size()}) +
                           "</data><mime>image/png</mime><resource-attributes><file-name>survey.png</file-name>"
                           "</resource-attributes></resource></note>";
  auto imported = import(export_file(enex(note)));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->oversized_images, 1u);
  EXPECT_EQ(editor_->last_status(), "Imported 1 notes; 1 image is too large to show in a note: attached as a file");
  const auto notebook = notebook_on_disk(paths().vault_path(), key_);
  ASSERT_EQ(notebook.notes.size(), 2u);
  EXPECT_TRUE(notebook.notes[1].body.starts_with("<a data-attachment=\"survey.png\" href=\"data:image/png;base64,"))
      << notebook.notes[1].body;
  EXPECT_NE(
      notebook.notes[1].body.find(" title=\"This image is too large to show in a note (20000 \u00d7 20000 pixels)"),
      std::string::npos);
}

TEST_F(EvernoteImportFlowTest, KeepsAnEditSavedWhileTheExportIsConverted) {
  const auto path = export_file(enex(enex_note("New", "n")));
  // The page saves an edit of its note right as the import begins.
  editor_->on_request = [this](const std::string& name) {
    if (name != "beginPull") return;
    nlohmann::json note = {{"id", "a"}, {"title", "Mine"}, {"body", "<p>edited</p>"}, {"created", 1}, {"updated", 2}};
    controller_->handle_save({{"note", note}, {"sort", "title"}}, true);
  };
  auto imported = import(path);
  ASSERT_TRUE(imported) << imported.error();
  const auto notebook = notebook_on_disk(paths().vault_path(), key_);
  ASSERT_EQ(notebook.notes.size(), 2u);
  EXPECT_EQ(notebook.notes[0].body, "<p>edited</p>");
  EXPECT_EQ(notebook.notes[1].title, "New");

  // The next save starts from the notebook the import wrote, never from one before it.
  nlohmann::json later = {{"id", "a"}, {"title", "Mine"}, {"body", "<p>later</p>"}, {"created", 1}, {"updated", 3}};
  controller_->handle_save({{"note", later}, {"sort", "title"}}, true);
  ASSERT_TRUE(run(controller_->wait_for_saves(true)));
  const auto saved = notebook_on_disk(paths().vault_path(), key_);
  ASSERT_EQ(saved.notes.size(), 2u);
  EXPECT_EQ(saved.notes[0].body, "<p>later</p>");
  EXPECT_EQ(saved.notes[1].title, "New");
}

TEST_F(EvernoteImportFlowTest, RefusalsAndFailuresLeaveTheVaultAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // none: no file at all
    bool page_idle = true;
    bool fail_writes = false;
    std::string error_start;
  };
  const std::string kNotAnExport = "Evernote import failed: Could not parse Evernote export: ";
  const Case kCases[] = {
      {"open edit", enex(enex_note("X", "x")), false, false, "Finish editing before importing notes."},
      {"missing file", std::nullopt, true, false, "Evernote import failed: I/O error: "},
      // Files that are no export are refused, never "Imported 0 notes".
      {"empty file", "", true, false, kNotAnExport + "the file is empty"},
      {"plain text", "Groceries: milk, bread\n", true, false, kNotAnExport + "the file is not an Evernote export"},
      {"an XML declaration alone", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true, false,
       kNotAnExport + "the file holds no Evernote export"},
      {"the first bytes of an MP4",
       std::string("\0\0\0\x18"
                   "ftypmp42\0\0\0\0mp42isom",
                   24),
       true, false, kNotAnExport + "the file is not an Evernote export"},
      {"text after the export", enex(enex_note("X", "x")) + "tail", true, false,
       kNotAnExport + "text after the end of the export"},
      {"a second export after the first", enex(enex_note("X", "x")) + enex(enex_note("Y", "y")), true, false,
       kNotAnExport + "a second document <en-export> after the end of the export"},
      {"malformed export", enex("<note><title>X</note>"), true, false,
       "Evernote import failed: Could not parse Evernote export: end tag </note> does not match <title>"},
      {"truncated export", enex(enex_note("X", "x")).substr(0, 60), true, false,
       "Evernote import failed: Could not parse Evernote export: "},
      {"vault cannot be written", enex(enex_note("X", "x")), true, true, "disk full"},
  };
  const auto before = read_file(paths().vault_path());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fail_writes_ = c.fail_writes;
    const auto path = c.contents ? export_file(*c.contents) : exports_ / "missing.enex";
    const std::size_t statuses = editor_->status_texts().size();
    auto imported = import(path, c.page_idle);
    ASSERT_FALSE(imported);
    EXPECT_TRUE(imported.error().starts_with(c.error_start)) << imported.error();
    EXPECT_EQ(read_file(paths().vault_path()), before);
    EXPECT_TRUE(*controller_->current_vault() == vault_);
    // Only the refusal for an open edit leaves a status of its own; the
    // progress of a failed conversion does not stay on the line.
    const auto texts = editor_->status_texts();
    const std::string last = texts.size() > statuses ? texts.back() : std::string();
    EXPECT_FALSE(last.starts_with("Imported")) << last;
    EXPECT_FALSE(last.starts_with("Importing")) << last;
  }
  std::vector<std::string> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(paths().vault_path().parent_path())) {
    leftovers.push_back(entry.path().filename().string());
  }
  // Nothing but the vault file: no temporary file stays behind.
  EXPECT_EQ(leftovers, std::vector<std::string>{paths().vault_path().filename().string()});
}

// The start and the end are said once each on the status line; how far the
// reading has come goes to the page's progress bar, which ends with the import.
TEST_F(EvernoteImportFlowTest, ShowsProgressWithoutAStatusLinePerStep) {
  const std::size_t statuses = editor_->status_texts().size();
  auto imported = import(many_notes(3000));
  ASSERT_TRUE(imported) << imported.error();
  const auto texts = editor_->status_texts();
  EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(statuses), texts.end()),
            (std::vector<std::string>{"Importing Evernote notes\u2026 Press Esc to cancel.", "Imported 3000 notes"}));
  std::lock_guard lock(editor_->mutex);
  const auto& progress = editor_->import_progress;
  ASSERT_GE(progress.size(), 3u);
  EXPECT_TRUE(progress.front().running);
  EXPECT_GT(progress[1].total, 0u);
  EXPECT_EQ(progress[progress.size() - 2].done, progress[progress.size() - 2].total);
  EXPECT_FALSE(progress.back().running);
  EXPECT_LE(progress.size(), 104u);  // about one report per percent, never one per note
}

// Notes of a large import reach the page in several batches, in order; a
// page that does not take them is reloaded instead, so it never lacks them.
TEST_F(EvernoteImportFlowTest, HandsTheNotesToThePageInBatches) {
  // About 9 MB of note text: three batches.
  auto imported = import(many_notes(300, 30'000));
  ASSERT_TRUE(imported) << imported.error();
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) expected.push_back("Note " + std::to_string(i));
  EXPECT_EQ(titles_added_to_page(), expected);
  EXPECT_GE(editor_->added_notes.size(), 3u);
  EXPECT_EQ(editor_->reloads, 0);

  {
    std::lock_guard lock(editor_->mutex);
    editor_->add_imported_answers.push_back(false);
  }
  auto refused = import(many_notes(3));
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->added, 3u);
  EXPECT_EQ(editor_->reloads, 1);
  EXPECT_EQ(titles_on_disk().size(), 304u);
}

// A cancel while the export is read, or the main window closing, ends the
// import: nothing is written, the status says so, and the next import runs.
TEST_F(EvernoteImportFlowTest, CancelAndCloseEndTheImportWithNothingWritten) {
  const auto path = many_notes(3000);
  const auto before = read_file(paths().vault_path());
  struct Case {
    const char* name;
    bool close;
  };
  for (const Case c : {Case{"cancelled", false}, Case{"window closed", true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> acted = false;
    std::future<CloseDecision> closing;
    // Acts on the first report of the reading itself, while it goes on.
    editor_->on_import_progress = [&](const quorin::testing::FakeEditorClient::ImportProgress& progress) {
      if (!progress.running || progress.total == 0 || acted.exchange(true)) return;
      if (c.close) {
        closing = start_task(*runtime_, controller_->prepare_close());
      } else {
        EXPECT_TRUE(controller_->cancel_evernote_import());
      }
    };
    auto imported = import(path);
    editor_->on_import_progress = nullptr;
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), "Evernote import cancelled.");
    EXPECT_EQ(editor_->last_status(), "Evernote import cancelled");
    EXPECT_EQ(read_file(paths().vault_path()), before);
    EXPECT_TRUE(editor_->added_notes.empty());
    EXPECT_FALSE(controller_->cancel_evernote_import());  // nothing runs any more
    if (c.close) {
      EXPECT_EQ(closing.get(), CloseDecision::CloseNow);
      restart();
      controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, std::nullopt);
    }
  }
  auto imported = import(path);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->added, 3000u);
}

// The lock waits for a running import and says so, instead of doing nothing.
TEST_F(EvernoteImportFlowTest, LockDuringAnImportSaysWhy) {
  editor_->on_request = [this](const std::string& name) {
    if (name != "beginPull") return;
    run(controller_->lock_vault_interactive());
  };
  auto imported = import(export_file(enex(enex_note("New", "n"))));
  ASSERT_TRUE(imported) << imported.error();
  const auto texts = editor_->status_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Wait for the Evernote import to finish, or press Esc to cancel it."),
            texts.end());
  EXPECT_TRUE(controller_->current_vault());
  EXPECT_EQ(titles_on_disk(), (std::vector<std::string>{"Mine", "New"}));
}

// What could not be converted is counted in the result and said with the count.
TEST_F(EvernoteImportFlowTest, SaysHowManyItemsCouldNotBeConverted) {
  auto imported = import(export_file(enex(enex_note(
      "Pictures", "<en-media hash=\"00112233445566778899aabbccddeeff\"/><img src=\"https://e.org/a.png\"/>"))));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->unconverted_items, 2u);
  EXPECT_EQ(editor_->last_status(), "Imported 1 notes; 2 items could not be converted");
}

TEST_F(EvernoteImportFlowTest, ImportsIntoTheDecoyVault) {
  auto decoy = write_vault(key_, R"({"notes":[],"sort":"updated"})", core::VaultRole::Decoy);
  controller_->install_unlocked_vault_for_role(core::VaultRole::Decoy, decoy, key_, std::nullopt);
  auto imported = import(export_file(enex(enex_note("Hidden", "h"))));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->added, 1u);
  EXPECT_EQ(titles_on_disk(core::VaultRole::Decoy), (std::vector<std::string>{"Hidden"}));
  EXPECT_EQ(titles_on_disk(), (std::vector<std::string>{"Mine"}));
}

TEST_F(EvernoteImportFlowTest, NeedsAnOpenVault) {
  restart();
  auto imported = import(export_file(enex(enex_note("X", "x"))));
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "No vault is unlocked.");
}

}  // namespace
}  // namespace evernote_import_flow_test
}  // namespace quorin::desktop
