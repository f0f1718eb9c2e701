/*
 * Reads vault files from disk, makes the copy of a vault that gets exported, and works out the
 * dated name of that copy, each checked against a table or a hand-built expectation. The tests
 * seal a small notebook, write its canonical JSON into a temporary folder, then damage, pad or
 * replace the file before reading it back. Reading must yield an equal vault or one exact error
 * kind. Exporting opens the payload, drops the sync cursor and seals it again, or hands the vault
 * back unchanged when that cannot be done. The last test changes the process time zone and has to
 * restore it before its first fatal assertion.
 */
#include "core/vault_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/canonical_json.hpp"
#include "core/large_buffer.hpp"
#include "core/state.hpp"
#include "core/sync/note_sync.hpp"
#include "support/temp_dir.hpp"

namespace quorin::core {
namespace vault_file_test {
namespace {

namespace fs = std::filesystem;
using Kind = CoreError::Kind;
using namespace std::chrono;

// Twelve words whose last one also carries the checksum, so the phrase cannot be edited word by
// word and still be accepted.
constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// Three things here change on export: the first note has no id, it has an unknown member "extra",
// and its body holds a bare "/". The sync object is filled in, so there is a cursor to remove.
constexpr const char* kSyncedNotebook =
    R"({"notes":[{"title":"Kept","body":"<p>a/b</p>","created":1,"updated":2,"extra":true},)"
    R"({"id":"n2","title":"Two","body":"","created":3,"updated":4}],"sort":"title",)"
    R"("sync":{"checkpoint":"c","notes":{"n2":{"noteID":"n2","revision":"r","digest":"d"}},"applied":["z"]}})";
constexpr const char* kPlainNotebook =
    R"({"notes":[{"id":"n1","title":"One","body":"","created":1,"updated":2}],"sort":"updated"})";

// Takes any text, not only a notebook, and the "plain text" case below relies on that. The result
// is dereferenced without a check, so the arguments must be ones create() accepts.
NotebookVault make_vault(std::string_view notebook, const VaultKey& key) {
  return *NotebookVault::create(as_bytes(notebook), key, kPhrase);
}

// Copies the text out, because the view points into a temporary buffer that is gone once the
// statement ends.
std::string canonical_text(const NotebookVault& vault) {
  return std::string(vault.to_canonical_json_bytes()->view());
}

class VaultFileTest : public ::testing::Test {
 protected:
  // Opening truncates, so writing to the same name again replaces the old content. The unnamed
  // stream closes at the end of its statement, which puts the bytes in the file before the path is
  // returned. Binary mode keeps "\r\n" as given.
  fs::path write(const std::string& name, std::string_view bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  // Must stay declared before dir_, which is initialized from it.
  quorin::testing::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

TEST_F(VaultFileTest, ReadsVaultsAndRefusesEverythingElse) {
  const VaultKey key = *VaultKey::generate();
  const NotebookVault vault = make_vault(kPlainNotebook, key);
  const std::string text = canonical_text(vault);
  std::string version_two = text;
  // The eleven characters replaced are "version" with its quotes, the colon and the digit. The
  // rest of the document stays valid, so the version alone decides the result.
  version_two.replace(version_two.find("\"version\":1"), 11, "\"version\":2");
  std::string tampered_id = text;
  // Six characters past the match is the first digit of the id. "Z" is no hex digit, so the id
  // keeps its length but no longer parses.
  tampered_id.replace(tampered_id.find("\"id\":\"") + 6, 1, "Z");
  // Puts an unknown member holding 33 nested arrays in front of the real members, 34 levels with
  // the outer object. text.substr(1) skips the opening brace already written, so depth is the only
  // thing wrong.
  const std::string deep = R"({"x":)" + std::string(33, '[') + std::string(33, ']') + "," + text.substr(1);

  struct Case {
    const char* what;
    std::string bytes;
    std::optional<Kind> error;
  };
  // An unsupported version keeps its own kind, so it can be told apart from a file of another
  // sort; the other failures all become NotAVaultFile. That includes the repeated member, which
  // NotebookVault::from_json_bytes reports as DuplicateVaultMetadata. The binary case gives its
  // length, 10, because a plain literal would end at the first NUL.
  const Case kCases[] = {
      {"the canonical document", text, std::nullopt},
      {"followed by a newline", text + "\n", std::nullopt},
      {"with whitespace around it", " \r\n\t" + text + "\r\n", std::nullopt},
      {"version 2", version_two, Kind::UnsupportedVaultVersion},
      {"empty", "", Kind::NotAVaultFile},
      {"a text file", "Shopping list: milk, eggs\n", Kind::NotAVaultFile},
      {"another JSON document", kPlainNotebook, Kind::NotAVaultFile},
      {"an unlock configuration", R"({"version":1,"main":{"vaultID":"3b241101-e2bb-4255-8caf-4136c566a962"}})",
       Kind::NotAVaultFile},
      {"nested too deeply", deep, Kind::NotAVaultFile},
      {"a repeated member", text.substr(0, text.size() - 1) + ",\"version\":1}", Kind::NotAVaultFile},
      {"truncated", text.substr(0, text.size() / 2), Kind::NotAVaultFile},
      {"trailing data", text + "x", Kind::NotAVaultFile},
      {"a damaged id", tampered_id, Kind::NotAVaultFile},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), Kind::NotAVaultFile},
  };
  for (const auto& c : kCases) {
    const fs::path path = write("case.quorinvault", c.bytes);
    auto read = read_vault_file(path);
    if (!c.error) {
      ASSERT_TRUE(read) << c.what << ": " << read.error().debug();
      EXPECT_EQ(*read, vault) << c.what;
    } else {
      ASSERT_FALSE(read) << c.what;
      EXPECT_EQ(read.error().kind(), *c.error) << c.what << ": " << read.error().debug();
    }
    EXPECT_EQ(contents(path), c.bytes) << c.what << ": reading must leave the file alone";
  }
}

TEST_F(VaultFileTest, ReportsSystemErrorsAsIo) {
  struct Case {
    const char* what;
    fs::path path;
  };
  // The last path goes through a regular file as if it were a folder, so the system cannot resolve
  // it. That is a different failure from a name that does not exist.
  const Case kCases[] = {
      {"a missing file", dir_ / "missing.quorinvault"},
      {"a folder", dir_},
      {"below a file", write("plain", "x") / "child"},
  };
  for (const auto& c : kCases) {
    auto read = read_vault_file(c.path);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().kind(), Kind::Io) << c.what;
    EXPECT_FALSE(read.error().text().empty()) << c.what;
  }
}

TEST_F(VaultFileTest, ReadsUpToTheCapAndNotAByteMore) {
  const VaultKey key = *VaultKey::generate();
  const NotebookVault vault = make_vault(kPlainNotebook, key);
  const std::string text = canonical_text(vault);
  // A real vault padded with JSON whitespace to exactly the cap still reads.
  const fs::path path = dir_ / "padded.quorinvault";
  {
    // The block closes the stream before the size is checked, since buffered bytes would not count
    // yet.
    std::ofstream file(path, std::ios::binary);
    file << text;
    // One mebibyte of spaces is written again and again, so the padding never needs a buffer as
    // large as the cap. With 2.5 MiB left, the loop writes 1, 1 and 0.5 MiB.
    const std::string spaces(1 << 20, ' ');
    std::uint64_t left = kVaultFileMaxBytes - text.size();
    while (left > 0) {
      const std::size_t n = std::min<std::uint64_t>(left, spaces.size());
      file.write(spaces.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  // Confirms the premise: a short write, on a full disk for example, fails here and not as a
  // puzzling read result.
  ASSERT_EQ(fs::file_size(path), kVaultFileMaxBytes);
  auto read = read_vault_file(path);
  ASSERT_TRUE(read) << read.error().debug();
  EXPECT_EQ(*read, vault);

  // One more space is still valid JSON, so size is the only ground for refusing the file.
  std::ofstream(path, std::ios::binary | std::ios::app) << ' ';
  ASSERT_EQ(fs::file_size(path), kVaultFileMaxBytes + 1);
  read = read_vault_file(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), Kind::VaultFileTooLarge);
  // The program's own vault files are read up to their higher ceiling.
  read = read_vault_file(path, kOwnVaultFileMaxBytes);
  ASSERT_TRUE(read) << read.error().debug();
  EXPECT_EQ(*read, vault);

  // Far larger, without ever being read (a sparse file costs no disk).
  const fs::path huge = write("huge.quorinvault", "");
  // The 64-bit operand matters: 64 << 30 does not fit in a 32-bit int. The size is 64 GiB.
  fs::resize_file(huge, std::uint64_t{64} << 30);
  read = read_vault_file(huge);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), Kind::VaultFileTooLarge);
  // Shrinks the same sparse file to one byte over the higher ceiling, so that limit is also tested
  // at its edge.
  fs::resize_file(huge, kOwnVaultFileMaxBytes + 1);
  read = read_vault_file(huge, kOwnVaultFileMaxBytes);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), Kind::VaultFileTooLarge);
}

TEST_F(VaultFileTest, RefusesWhatIsNoRegularFileWithoutWaitingOnIt) {
  // A device that never ends and a pipe nobody writes to: either would hold
  // the read (or its open) for good, so both are refused as they are found.
  const fs::path fifo = dir_ / "pipe.quorinvault";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<fs::path> paths{fifo};
  // Linux gives both paths a size of zero, so a size limit alone would let them through; the type
  // of the file has to be looked at.
  if (fs::exists("/dev/zero")) paths.emplace_back("/dev/zero");
  for (const auto& path : paths) {
    auto read = read_vault_file(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().kind(), Kind::Io) << path;
  }
}

// ---- export copy --------------------------------------------------------------

TEST(ExportedVaultTest, DropsTheSyncCursorAndNothingElse) {
  const VaultKey key = *VaultKey::generate();
  const NotebookVault source = make_vault(kSyncedNotebook, key);
  // The payload is sealed again under the same id and key. The id, both recovery fields and the
  // version are carried over, so the old phrase still leads to the key.
  auto exported = exported_vault(source, &key);
  ASSERT_TRUE(exported) << exported.error().debug();
  EXPECT_EQ(exported->version, source.version);
  EXPECT_EQ(exported->id, source.id);
  EXPECT_EQ(exported->recovery, source.recovery);
  EXPECT_EQ(exported->sealed_recovery, source.sealed_recovery);
  EXPECT_NE(exported->payload, source.payload);
  EXPECT_TRUE(*exported->recover_with_code(kPhrase) == key);

  // The payload is the canonical notebook the sync engine decodes, without "sync".
  auto plain = exported->open(key);
  ASSERT_TRUE(plain);
  // Decodes the original text separately to build the expected notebook. The first note has no id,
  // so the comparison below holds only if decoding it twice with the same vault id fills in the
  // same one.
  auto expected = sync::NoteSync::state(as_bytes(kSyncedNotebook), source.id);
  ASSERT_TRUE(expected);
  expected->sync.reset();
  EXPECT_EQ(plain->view(), to_canonical_json_bytes(*expected, true)->view());
  EXPECT_EQ(plain->view().find("\"sync\""), std::string_view::npos);
  EXPECT_EQ(plain->view().find("\"extra\""), std::string_view::npos);
  // The canonical form writes "/" as "\/", so the bare slash of the source text comes out escaped.
  EXPECT_NE(plain->view().find("a\\/b"), std::string_view::npos);
  auto notebook = read_notebook_state(plain->span());
  ASSERT_TRUE(notebook);
  EXPECT_EQ(notebook->sort, "title");
  ASSERT_EQ(notebook->notes.size(), 2u);
  EXPECT_TRUE(notebook->notes[0].id.has_value());
}

// A notebook of one large attachment: the export holds its notes and at most
// one more notebook-sized buffer at a time. The decrypted text, then the new
// payload, written once into a buffer of its exact size and sealed where it
// lies: no value tree beside the notes, no buffer grown by doubling.
TEST(ExportedVaultTest, FillsOneBufferForTheDecryptedTextAndOneForTheNewPayload) {
  const VaultKey key = *VaultKey::generate();
  NotebookState state;
  Note note;
  note.id = "n1";
  note.title = "Scans";
  std::string data;
  // Each piece is 8 or 9 characters with one "/" in it, so 3 MiB hold roughly 350,000 slashes.
  // Each grows to two bytes in the canonical text, and an exact buffer size has to count them.
  for (std::size_t i = 0; data.size() < (std::size_t{3} << 20); ++i) data += "QUJD/0+" + std::to_string(i % 97);
  note.body =
      "<p><a data-attachment=\"scans.bin\" href=\"data:application/octet-stream;base64," + data + "\">s</a></p>";
  state.notes.push_back(note);
  state.sync.emplace();
  state.sync->checkpoint = "checkpoint-1";
  const NotebookVault source = *NotebookVault::create(to_compact_json(state).span(), key, kPhrase);

  // Taken after the source is sealed, so buffers used for that do not enter the difference.
  const std::size_t before = large_buffers_handed_out();
  auto exported = exported_vault(source, &key);
  ASSERT_TRUE(exported) << exported.error().debug();
  EXPECT_EQ(large_buffers_handed_out() - before, 2u);

  state.sync.reset();
  // Compared whole, not printed: the notebook is megabytes long.
  EXPECT_TRUE(exported->open(key)->view() == to_canonical_json_bytes(state, true)->view());
}

TEST(ExportedVaultTest, LeavesTheVaultAsItIsWhenTheCursorCannotBeRemoved) {
  const VaultKey key = *VaultKey::generate();
  const VaultKey other = *VaultKey::generate();
  struct Case {
    const char* what;
    std::string notebook;
    const VaultKey* key;
  };
  // The vault is sealed with key in each case, so &other fails to open it. The last case does open
  // and has a cursor, but its notes cannot be decoded because two share an id.
  const Case kCases[] = {
      {"no key", kSyncedNotebook, nullptr},
      {"another key", kSyncedNotebook, &other},
      {"no cursor", kPlainNotebook, &key},
      {"a null cursor", R"({"notes":[],"sort":"updated","sync":null})", &key},
      {"a payload that is not a notebook", "plain text", &key},
      {"notes that share an id",
       R"({"notes":[{"id":"a","title":"","body":"","created":0,"updated":0},{"id":"a","title":"","body":"","created":0,"updated":0}],"sort":"updated","sync":{"checkpoint":"c","notes":{},"applied":[]}})",
       &key},
  };
  for (const auto& c : kCases) {
    const NotebookVault source = make_vault(c.notebook, key);
    auto exported = exported_vault(source, c.key);
    ASSERT_TRUE(exported) << c.what;
    // Equality covers the payload, so this also shows that nothing was sealed again: a fresh nonce
    // would have changed the bytes.
    EXPECT_EQ(*exported, source) << c.what;
  }
}

// ---- default name ---------------------------------------------------------------

TEST(DefaultExportNameTest, NamesTheDate) {
  struct Case {
    year_month_day date;
    const char* name;
  };
  // Years are padded to four digits, as 987 becomes 0987, but a longer year such as 10000 is not
  // cut.
  const Case kCases[] = {
      {2026y / March / 5, "QuorinNote Vault 2026-03-05.quorinvault"},
      {2026y / December / 31, "QuorinNote Vault 2026-12-31.quorinvault"},
      {year(987) / January / 2, "QuorinNote Vault 0987-01-02.quorinvault"},
      {year(10000) / October / 10, "QuorinNote Vault 10000-10-10.quorinvault"},
  };
  for (const auto& c : kCases) EXPECT_EQ(default_export_file_name_for_date(c.date), c.name);
}

TEST(DefaultExportNameTest, UsesTheLocalDateWhenTheOffsetIsPlausible) {
  const sys_seconds evening_utc = sys_days(2026y / March / 4) + hours(15) + minutes(30);
  const sys_seconds early_utc = sys_days(2026y / March / 5) + hours(5);
  struct Case {
    sys_seconds instant;
    std::optional<seconds> offset;
    year_month_day date;
  };
  // 15:30 plus 9:00 is 00:30 on the 5th, while plus 8:29 is 23:59 on the 4th. An offset of 26
  // hours would give the 5th, so the expected 4th proves the fallback to UTC; one second less is
  // still applied. On the other side, 05:00 minus 26 hours would be the 4th, and the 5th is
  // expected.
  const Case kCases[] = {
      {evening_utc, hours(9), 2026y / March / 5},  // just after local midnight east of UTC
      {evening_utc, hours(8) + minutes(29), 2026y / March / 4},
      {evening_utc, std::nullopt, 2026y / March / 4},
      {evening_utc, hours(25) + minutes(59) + seconds(59), 2026y / March / 5},
      {evening_utc, hours(26), 2026y / March / 4},  // not a real offset: UTC instead
      {early_utc, -hours(10), 2026y / March / 4},
      {early_utc, -hours(26), 2026y / March / 5},
      {early_utc, seconds(0), 2026y / March / 5},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(export_date_at(c.instant, c.offset), c.date)
        << (c.offset ? std::to_string(c.offset->count()) : std::string("none"));
  }
}

// POSIX zone strings count hours west of UTC as positive, which is why nine hours east is written
// with a minus sign.
TEST(DefaultExportNameTest, AsksTheSystemForTheOffset) {
  const char* saved = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv returned. Later saved only tells
  // whether TZ was set at all.
  const std::string previous = saved ? saved : "";
  ::setenv("TZ", "XST-9", 1);  // nine hours east of UTC, no daylight saving
  ::tzset();
  const sys_seconds instant = sys_days(2026y / March / 4) + hours(15) + minutes(30);
  const auto offset = local_utc_offset(instant);
  // The name follows the clock at the call: the local date is read on either
  // side of it, and a run that straddles local midnight asks again.
  const auto local_date = [] { return year_month_day(floor<days>(floor<seconds>(system_clock::now()) + hours(9))); };
  year_month_day before;
  std::string name;
  do {
    before = local_date();
    name = default_export_file_name();
  } while (local_date() != before);
  // Restored before the assertions: ASSERT_TRUE leaves the function on failure, and later tests in
  // the process would then run in the wrong zone. A TZ that was unset is removed again, since an
  // empty one is not the same thing.
  if (saved) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  ASSERT_TRUE(offset);
  EXPECT_EQ(*offset, hours(9));
  EXPECT_EQ(name, default_export_file_name_for_date(before));
}

}  // namespace
}  // namespace vault_file_test
}  // namespace quorin::core
