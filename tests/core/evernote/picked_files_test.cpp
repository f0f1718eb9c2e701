// Every reader of a file the user picks (a vault to import, an Evernote
// export, a video to encrypt) takes regular files only: a pipe without a
// writer (which would hold the open or the read for ever), a device without
// end such as /dev/zero, and a folder are refused at once, before anything
// is read or written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "core/evernote/evernote_import.hpp"
#include "core/media/media_store.hpp"
#include "core/posix_file.hpp"
#include "core/vault_file.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace quorin::core {
namespace picked_files_test {
namespace {

namespace fs = std::filesystem;
using testing::test_media_id;
using testing::test_media_key;
using testing::test_vault_id;

TEST(PickedFilesTest, OnlyRegularFilesAreRead) {
  quorin::testing::TempDir dir("quorin-picked-files");
  ASSERT_EQ(::mkfifo((dir.path() / "clip.mp4").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "notes.enex").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "backup.quorinvault").c_str(), 0600), 0);
  fs::create_directories(dir.path() / "folder.mp4");
  auto store = MediaStore::open(dir.path() / "media", test_vault_id());
  ASSERT_TRUE(store);

  // The error of each reader, or none when it read the file.
  struct Reader {
    const char* name;
    std::function<std::optional<CoreError>(const fs::path&)> read;
  };
  const auto error_of = [](const auto& result) -> std::optional<CoreError> {
    if (result) return std::nullopt;
    return result.error();
  };
  const auto id = test_media_id(1);
  const Reader kReaders[] = {
      {"vault import", [&](const fs::path& path) { return error_of(read_vault_file(path)); }},
      {"Evernote import",
       [&](const fs::path& path) { return error_of(evernote::EvernoteImport::read_file(path, {})); }},
      {"video import",
       [&](const fs::path& path) {
         return error_of((*store)->ingest_file(path, test_media_key(id), id, MediaMeta{"video/mp4", "v"}, {}));
       }},
  };
  const fs::path kPaths[] = {dir.path() / "clip.mp4", dir.path() / "notes.enex", dir.path() / "backup.quorinvault",
                             "/dev/zero", dir.path() / "folder.mp4"};
  for (const auto& reader : kReaders) {
    for (const auto& path : kPaths) {
      SCOPED_TRACE(std::string(reader.name) + ": " + path.string());
      const auto error = reader.read(path);
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->kind(), CoreError::Kind::Io);
      EXPECT_EQ(error->message(), "I/O error: Not a regular file");
    }
  }
  EXPECT_TRUE((*store)->entries().empty()) << "nothing was stored";
}

}  // namespace
}  // namespace picked_files_test
}  // namespace quorin::core
