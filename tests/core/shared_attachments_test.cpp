// The vault's history without second copies of attachments: a version's copy
// of an attachment its note holds in full is stored as a reference, every
// reader of the notes gets the copy back, and what leaves the device for
// other builds (an export, the bucket's checkpoint) carries whole versions.
#include "core/shared_attachments.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/sync/in_memory_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "core/vault_file.hpp"
#include "core/vault_writer.hpp"

namespace quorin::core {
namespace shared_attachments_test {
namespace {

constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// A data URI of `size` bytes of an image; `seed` makes different images.
std::string image(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 131 + i / 7);
  return "data:image/png;base64," + base64_encode(bytes);
}

std::string img(const std::string& uri, char quote = '"') {
  return std::string("<img src=") + quote + uri + quote + ">";
}

std::string sha_hex(const std::string& text) {
  return hex_lower(sha256(as_bytes(text)));
}

NoteVersion version(std::string body, std::int64_t date) {
  return NoteVersion{"Title", std::move(body), date, std::string("Desk")};
}

Note note_with(std::string body, std::vector<NoteVersion> history) {
  Note note;
  note.id = "n1";
  note.title = "Title";
  note.body = std::move(body);
  note.created = 1;
  note.updated = 9;
  note.history = std::move(history);
  return note;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The notebook as a reader that knows nothing of shared attachments reads
// the payload (an older build), and as this build reads it.
NotebookState read_as_older_builds(std::span<const std::uint8_t> payload) {
  auto state = read_notebook_state(payload);
  EXPECT_TRUE(state);
  return state ? *state : NotebookState{};
}
NotebookState read_as_stored(std::span<const std::uint8_t> payload, const Uuid& vault_id) {
  auto state = sync::NoteSync::state(payload, vault_id);
  EXPECT_TRUE(state) << state.error().debug();
  return state ? *state : NotebookState{};
}

TEST(SharedAttachmentsTest, VersionsHoldNoSecondCopyAndReadBackWhole) {
  const std::string a = image(3000, 1);
  const std::string b = image(2000, 2);
  const std::string b_changed = image(2000, 3);
  const std::string open_ended = "data:image/png;base64,QUJD";  // followed by text, not by its quote
  const std::string dangling = "<img src=\"quorinsame:" + std::string(64, 'e') + "\">";
  struct Case {
    const char* what;
    Note note;
    std::vector<std::pair<std::string, std::size_t>> stored_copies;  // attachment, copies in the payload
  };
  const Case kCases[] = {
      {"an image kept through two text edits",
       note_with("<p>three</p>" + img(a), {version("<p>two</p>" + img(a), 2), version("<p>one</p>" + img(a), 1)}),
       {{a, 1}}},
      {"an image the note no longer shows: its newest version keeps it",
       note_with("<p>gone</p>", {version("<p>two</p>" + img(a), 2), version("<p>one</p>" + img(a), 1)}),
       {{a, 1}}},
      {"of two attachments only the unchanged one is shared",
       note_with(img(a) + img(b_changed), {version(img(a) + img(b), 2), version(img(a) + img(b), 1)}),
       {{a, 1}, {b, 1}, {b_changed, 1}}},
      {"single quotes", note_with(img(a, '\''), {version("<p>x</p>" + img(a, '\''), 1)}), {{a, 1}}},
      {"the same image twice in one version",
       note_with("<p>now</p>", {version(img(a) + img(a), 2), version(img(a), 1)}),
       {{a, 2}}},
      {"an attachment not closed by its quote stays whole",
       note_with("<img src=\"" + open_ended + " x\">", {version("<img src=\"" + open_ended + " x\">", 1)}),
       {{open_ended, 2}}},
      {"text that looks like a reference is left alone",
       note_with("<p>quorinsame: is a word</p>", {version("<p>quorinsame: here</p>" + dangling, 1)}),
       {}},
      {"a note without history", note_with(img(a), {}), {{a, 1}}},
  };
  const VaultKey key = *VaultKey::generate();
  const Uuid vault_id = *Uuid::new_v4();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    NotebookState state;
    state.notes.push_back(c.note);
    const SecretBytes payload = to_vault_payload(state);
    for (const auto& [attachment, copies] : c.stored_copies) {
      EXPECT_EQ(count_of(payload.view(), attachment), copies) << attachment.substr(0, 40);
    }
    EXPECT_EQ(read_as_stored(payload.span(), vault_id), state);

    // The save loop's writer seals the same payload.
    VaultWriter writer;
    auto vault = NotebookVault::create(as_bytes("{}"), key, kPhrase);
    ASSERT_TRUE(vault);
    auto sealed = writer.seal(*vault, key, state);
    ASSERT_TRUE(sealed);
    auto opened = sealed->open(key);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->view(), payload.view());
    writer.forget();
    auto taken = writer.take_notebook(*sealed, key);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, state);
  }
}

// As measured on the old form: a note with a 1 MiB attachment held 2.1, 3.1,
// 4.2 and 5.2 million characters after four edits.
TEST(SharedAttachmentsTest, EditsOfTextDoNotGrowTheVaultByTheAttachment) {
  const std::string attachment = image(1 << 20, 7);
  NotebookState state;
  state.notes.push_back(note_with("<p>0</p>" + img(attachment), {}));
  for (int edit = 1; edit <= 4; ++edit) {
    Note& note = state.notes[0];
    note.history->insert(note.history->begin(), version(note.body, edit));
    note.body = "<p>" + std::to_string(edit) + "</p>" + img(attachment);
    const std::size_t stored = to_vault_payload(state).size();
    EXPECT_LT(stored, attachment.size() + 4096) << "after " << edit << " edits";
    EXPECT_GT(to_compact_json(state).size(), (edit + 1) * attachment.size()) << "the whole form, for comparison";
  }
}

// A payload written before versions shared anything (every version whole)
// reads as it always did; the next save stores it without the copies.
TEST(SharedAttachmentsTest, VaultsWithWholeVersionsReadAsBefore) {
  const std::string a = image(5000, 4);
  NotebookState state;
  state.notes.push_back(note_with(img(a), {version("<p>old</p>" + img(a), 1)}));
  const SecretBytes whole = to_compact_json(state);
  const Uuid vault_id = *Uuid::new_v4();
  EXPECT_EQ(read_as_stored(whole.span(), vault_id), state);
  EXPECT_EQ(count_of(whole.view(), a), 2u);
  EXPECT_EQ(count_of(to_vault_payload(read_as_stored(whole.span(), vault_id)).view(), a), 1u);
}

// A reference whose full copy is gone (an older build let its owner delete
// the version that held it) stays as written: never another attachment.
TEST(SharedAttachmentsTest, AReferenceWithoutItsCopyIsLeftAsWritten) {
  const std::string a = image(900, 5);
  const std::string b = image(900, 6);
  NotebookState state;
  state.notes.push_back(note_with(img(b), {version("<p>one</p>" + img(a), 2), version("<p>zero</p>" + img(a), 1)}));
  SecretBytes payload = to_vault_payload(state);
  NotebookState stored = read_as_older_builds(payload.span());
  ASSERT_EQ(stored.notes[0].history->size(), 2u);
  stored.notes[0].history->erase(stored.notes[0].history->begin());  // the copy's owner
  const std::string written = stored.notes[0].history->front().body;
  ASSERT_NE(written.find("quorinsame:" + sha_hex(a)), std::string::npos) << written;

  NotebookState read = read_as_stored(to_compact_json(stored).span(), *Uuid::new_v4());
  EXPECT_EQ(read.notes[0].history->front().body, written);
  EXPECT_EQ(read.notes[0].body, img(b));
}

// What other builds read: an export and the bucket's checkpoint carry every
// version whole, unless whole versions would make the file larger than any
// build reads; then the export keeps them shared, and this build still
// reads it whole.
TEST(SharedAttachmentsTest, ExportsAndCheckpointsCarryWholeVersions) {
  const std::string a = image(20000, 8);
  NotebookState state;
  state.notes.push_back(note_with("<p>2</p>" + img(a), {version("<p>1</p>" + img(a), 2), version(img(a), 1)}));
  const VaultKey key = *VaultKey::generate();
  auto vault = NotebookVault::create(to_vault_payload(state).span(), key, kPhrase);
  ASSERT_TRUE(vault);
  // An older build's reader finds every version as it was.
  auto whole_versions = [&](const NotebookVault& written) {
    auto opened = written.open(key);
    EXPECT_TRUE(opened);
    return read_as_older_builds(opened->span()).notes == state.notes;
  };
  EXPECT_FALSE(whole_versions(*vault)) << "the vault itself shares the image";

  auto exported = exported_vault(*vault, &key);
  ASSERT_TRUE(exported);
  EXPECT_TRUE(whole_versions(*exported));

  auto backend = std::make_shared<sync::InMemorySyncBackend>();
  sync::NoteSync binding(backend, vault->id, key, std::nullopt);
  ASSERT_TRUE(binding.initialize(*vault));
  auto checkpoint = backend->read(sync::kCheckpointName, sync::kCheckpointSizeLimit);
  ASSERT_TRUE(checkpoint);
  auto uploaded = NotebookVault::from_json_bytes(*checkpoint);
  ASSERT_TRUE(uploaded);
  EXPECT_TRUE(whole_versions(*uploaded));

  const std::uint64_t shared_size = exported_vault(*vault, &key)->canonical_json_size() / 2;
  auto too_large_whole = exported_vault(*vault, &key, shared_size);
  ASSERT_TRUE(too_large_whole);
  EXPECT_FALSE(whole_versions(*too_large_whole));
  auto opened = too_large_whole->open(key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(read_as_stored(opened->span(), vault->id).notes, state.notes);
}

}  // namespace
}  // namespace shared_attachments_test
}  // namespace quorin::core
