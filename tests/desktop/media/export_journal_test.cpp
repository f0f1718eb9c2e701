// The exports of decrypted videos under way are noted in the data folder, so
// that the start after a kill mid-export removes the plain copy it left
// beside the user's target, and nothing but such a copy.
#include "desktop/media/export_journal.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace export_journal_test {
namespace {

namespace fs = std::filesystem;

std::size_t notes_in(const fs::path& data) {
  std::error_code error;
  fs::directory_iterator entries(data / export_journal::kFolderName, error);
  return error ? 0 : static_cast<std::size_t>(std::distance(entries, fs::directory_iterator()));
}

TEST(ExportJournalTest, TheStartAfterAKilledExportRemovesItsPlainCopyOnly) {
  quorin::testing::TempDir dir("quorin-export-journal");
  const fs::path data = dir.path() / "data";
  const fs::path videos = dir.path() / "Videos";
  fs::create_directories(data);
  fs::create_directories(videos);
  struct Case {
    const char* name;
    bool file;     // a regular file is there
    bool link;     // a symbolic link is there instead
    bool removed;  // the sweep removes it
  };
  const Case kCases[] = {
      {"Harbour.quorin-export-partial", true, false, true},
      {"Quay.quorin-export-partial", false, false, false},  // the export ended: nothing left
      {"Tide.quorin-export-partial", false, true, false},   // never followed
      {"Tide.mp4", true, false, false},                     // not an export's temporary name
  };
  std::ofstream(videos / "target.mp4") << "keep";
  for (const auto& c : kCases) {
    if (c.file) std::ofstream(videos / c.name) << "plain video";
    if (c.link) fs::create_symlink(videos / "target.mp4", videos / c.name);
    ASSERT_TRUE(export_journal::note(data, videos / c.name)) << c.name;
  }
  EXPECT_EQ(notes_in(data), std::size(kCases));
  EXPECT_EQ(export_journal::sweep(data), 1u);
  for (const auto& c : kCases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(videos / c.name)), (c.file || c.link) && !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(videos / "target.mp4"));
  EXPECT_EQ(notes_in(data), 0u) << "every note is gone after the sweep";
  EXPECT_EQ(export_journal::sweep(data), 0u);
}

TEST(ExportJournalTest, AFinishedExportForgetsItsNote) {
  quorin::testing::TempDir dir("quorin-export-journal");
  auto entry = export_journal::note(dir.path(), dir.path() / "a.quorin-export-partial");
  ASSERT_TRUE(entry);
  EXPECT_EQ(notes_in(dir.path()), 1u);
  export_journal::forget(*entry);
  EXPECT_EQ(notes_in(dir.path()), 0u);
}

}  // namespace
}  // namespace export_journal_test
}  // namespace quorin::desktop
