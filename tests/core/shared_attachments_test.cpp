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
#include "core/evernote/evernote_import.hpp"
#include "core/hex.hpp"
#include "core/html_entities.hpp"
#include "core/sanitize.hpp"
#include "core/sanitize_note.hpp"
#include "core/sync/in_memory_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "core/vault_file.hpp"
#include "core/vault_writer.hpp"
#include "support/sync_device.hpp"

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
      {"an attached file's link and a video's poster",
       note_with(
           "<a data-attachment=\"f.bin\" href=\"" + b + "\">f</a><div data-media=\"m\" poster=\"" + a + "\"></div>",
           {version("<p>x</p><a data-attachment=\"f.bin\" href=\"" + b + "\">f</a><div data-media=\"m\" poster=\"" + a +
                        "\"></div>",
                    1)}),
       {{a, 1}, {b, 1}}},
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

// ---- Text that only looks like a reference ----------------------------------
// The reference's text can reach a note from an import (a file name), a
// paste, a page or a peer. Only the vault's own references are ever put
// back; anything else stays text, however many and wherever they stand.

// A note whose body holds `attachment` and whose one version holds `markup`
// `count` times.
Note holding(const std::string& attachment, const std::string& markup, std::size_t count) {
  std::string repeated;
  repeated.reserve(markup.size() * count);
  for (std::size_t i = 0; i < count; ++i) repeated += markup;
  return note_with("<p>now</p>" + img(attachment), {version(repeated, 1)});
}

struct Literal {
  const char* where;
  std::string markup;
};

// The reference to `attachment` in every place a note's markup can hold text.
std::vector<Literal> literals_of(const std::string& attachment) {
  const std::string ref = "quorinsame:" + sha_hex(attachment);
  const std::string small = image(16, 3);
  return {
      {"an image's alt text (an imported file name)", "<img alt=\"" + ref + "\" src=\"" + small + "\">"},
      {"an attached file's name", "<a data-attachment=\"" + ref + "\" href=\"" + small + "\">f</a>"},
      {"a paragraph", "<p>src=\"" + ref + "\"</p>"},
      {"pasted markup, as text", "<p>&lt;img src=\"" + ref + "\"&gt;</p>"},
      {"inside another attribute's value", "<img alt=\"x src='" + ref + "' y\" src=\"" + small + "\">"},
      {"an image's source", "<img src=\"" + ref + "\">"},
      {"a link's target", "<a href=\"" + ref + "\">x</a>"},
      {"a title", "<a href=\"https://example.com/\" title=\"" + ref + "\">x</a>"},
      {"a video's poster", "<div data-media=\"00112233445566778899aabbccddeeff\" poster=\"" + ref + "\"></div>"},
  };
}

// The notes as the vault stores and reads them again.
NotebookState stored_and_read(const NotebookState& state) {
  return read_as_stored(to_vault_payload(state).span(), *Uuid::new_v4());
}

std::size_t text_size(const Note& note) {
  std::size_t size = note.body.size();
  for (const auto& v : *note.history) size += v.body.size();
  return size;
}

// Every note that arrives is filtered (saves, sync results, opened vaults,
// imports): the filtered note is stored and read back exactly, its text
// still reads the same on the page, and a vault written before the filter
// wrote the prefix as text reads back unexpanded too.
TEST(SharedAttachmentsTest, ALiteralReferenceIsNeverPutBack) {
  const std::string big = image(256 * 1024, 11);
  constexpr std::size_t kCount = 1000;
  for (const auto& literal : literals_of(big)) {
    SCOPED_TRACE(literal.where);
    Note note = holding(big, literal.markup, kCount);
    sanitize_note(note);
    NotebookState state;
    state.notes.push_back(note);
    const NotebookState read = stored_and_read(state);
    ASSERT_EQ(read.notes.size(), 1u);
    EXPECT_EQ(read.notes[0], note);
    EXPECT_LT(text_size(read.notes[0]), 2 * big.size() + kCount * 512);
    EXPECT_EQ(sanitize_note_html(note.history->front().body), note.history->front().body);

    // As a vault written by an older build holds it: the same markup with
    // the prefix as it arrived. Only the vault's own places count.
    NotebookState older;
    older.notes.push_back(holding(big, sanitize_note_html(literal.markup), kCount));
    std::string& old_version = older.notes[0].history->front().body;
    for (auto at = old_version.find("quorinsame&#58;"); at != std::string::npos;
         at = old_version.find("quorinsame&#58;", at)) {
      old_version.replace(at, 15, "quorinsame:");
    }
    const NotebookState old_read = read_as_stored(to_compact_json(older).span(), *Uuid::new_v4());
    EXPECT_EQ(old_read.notes, older.notes);
  }
  // The text itself is kept: on the page it reads as it arrived.
  Note note = note_with("<p>x</p>",
                        {version("<p>quorinsame:abc</p><img alt=\"quorinsame:d\" src=\"" + image(8, 1) + "\">", 1)});
  sanitize_note(note);
  EXPECT_EQ(note.history->front().body.find("quorinsame:"), std::string::npos);
  EXPECT_NE(decode_html_entities(note.history->front().body).find("<p>quorinsame:abc</p>"), std::string::npos);
}

// The hostile export of the audit: a large image, and K references to a tiny
// one whose file name is the large one's reference, computable from the
// export. Imported, then edited (its body becomes a version), it stores and
// reads back at its own size.
TEST(SharedAttachmentsTest, AnImportedFileNameNeverBecomesAReference) {
  Bytes big_bytes(512 * 1024);
  for (std::size_t i = 0; i < big_bytes.size(); ++i) big_bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const std::string big_text(big_bytes.begin(), big_bytes.end());
  const std::string big_uri = "data:image/png;base64," + base64_encode(big_bytes);
  const std::string tiny = "tiny";
  const std::string name = "quorinsame:" + sha_hex(big_uri);
  for (const char* mime : {"image/png", "application/octet-stream"}) {
    SCOPED_TRACE(mime);
    auto md5_of = [](const std::string& text) { return hex_lower(md5(as_bytes(text))); };
    std::string content = "<en-media hash=\"" + md5_of(big_text) + "\" type=\"image/png\"/>";
    for (int i = 0; i < 1000; ++i) content += "<en-media hash=\"" + md5_of(tiny) + "\" type=\"" + mime + "\"/>";
    auto resource = [](const std::string& bytes, const std::string& type, const std::string& file) {
      return "<resource><data encoding=\"base64\">" + base64_encode(as_bytes(bytes)) + "</data><mime>" + type +
             "</mime><resource-attributes><file-name>" + file + "</file-name></resource-attributes></resource>";
    };
    const std::string file =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export><note><title>T</title><content><![CDATA["
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><en-note>" +
        content + "</en-note>]]></content>" + resource(big_text, "image/png", "big.png") + resource(tiny, mime, name) +
        "</note></en-export>";
    auto batch = evernote::EvernoteImport::read_bytes(file);
    ASSERT_TRUE(batch) << batch.error().message();
    ASSERT_EQ(batch->notes.size(), 1u);
    Note note = batch->notes[0];
    ASSERT_NE(note.body.find(big_uri), std::string::npos);
    EXPECT_EQ(note.body.find(name), std::string::npos) << "the name is written with its colon as text";
    // An edit: the imported body becomes the newest version.
    note.history = std::vector<NoteVersion>{version(note.body, 1)};
    note.body = "<p>edited</p>" + img(big_uri);
    NotebookState state;
    state.notes.push_back(note);
    const NotebookState read = stored_and_read(state);
    EXPECT_EQ(read.notes, state.notes);
    EXPECT_LT(text_size(read.notes[0]), 3 * big_uri.size());
  }
}

// A peer that sends the reference's text in its notes' versions, where the
// vault would write one: the note filter every sync result passes through
// keeps it text.
TEST(SharedAttachmentsTest, APeersLiteralReferenceStaysText) {
  const std::string big = image(64 * 1024, 12);
  const std::string ref = "quorinsame:" + sha_hex(big);
  const Note hostile =
      holding(big, "<img src=\"" + ref + "\"><img alt=\"" + ref + "\" src=\"" + image(16, 3) + "\">", 500);
  const VaultKey key = *VaultKey::generate();
  const NotebookState empty{{}, "updated", std::nullopt};
  auto vault = NotebookVault::create(to_compact_json(empty).span(), key, kPhrase);
  ASSERT_TRUE(vault);
  auto backend = std::make_shared<sync::InMemorySyncBackend>();
  quorin::testing::SyncDevice peer(backend, *vault, key, empty);
  quorin::testing::SyncDevice here(backend, *vault, key, empty);
  auto sync_all = [&] {
    for (auto* device : {&peer, &here}) {
      auto synced = device->sync();
      ASSERT_TRUE(synced) << synced.error().debug();
    }
  };
  sync_all();
  peer.notebook().notes.push_back(hostile);
  sync_all();
  NotebookState received = here.notebook();
  ASSERT_EQ(received.notes.size(), 1u);
  for (auto& note : received.notes) sanitize_note(note);
  const NotebookState read = stored_and_read(received);
  EXPECT_EQ(read.notes, received.notes);
  EXPECT_LT(text_size(read.notes[0]), 2 * big.size() + 500 * 128);
}

// Payloads a writer with the key could make (a device, a checkpoint): K
// references where the vault writes them, spread over notes, or to a copy
// that itself holds a reference's text. Each decodes within the limits or
// is refused before anything is built, with a text saying why.
TEST(SharedAttachmentsTest, HostilePayloadsDecodeWithinTheLimits) {
  const std::string big = image(1 << 20, 13);
  const std::string ref = "<img src=\"quorinsame:" + sha_hex(big) + "\">";
  const std::string wrapped = "data:image/png;quorinsame:" + sha_hex(big) + ";base64,QUJD";
  auto notebook = [](std::vector<Note> notes) {
    NotebookState state;
    state.notes = std::move(notes);
    for (std::size_t i = 0; i < state.notes.size(); ++i) state.notes[i].id = "n" + std::to_string(i);
    return state;
  };
  struct Case {
    const char* what;
    NotebookState state;
    ExpansionLimits limits;
    bool decodes;
  };
  const Case kCases[] = {
      {"10,000 references in one version", notebook({holding(big, ref, 10000)}), {}, false},
      {"references just within a note's limit",
       notebook({holding(big, ref, 4)}),
       {.note_bytes = 6 * big.size(), .notebook_bytes = 6 * big.size()},
       true},
      {"one more than a note may hold",
       notebook({holding(big, ref, 5)}),
       {.note_bytes = 6 * big.size(), .notebook_bytes = 60 * big.size()},
       false},
      {"notes each within the limit, the notebook past it",
       notebook({holding(big, ref, 3), holding(big, ref, 3), holding(big, ref, 3)}),
       {.note_bytes = 6 * big.size(), .notebook_bytes = 10 * big.size()},
       false},
      {"a copy holding a reference's text is put back once, not again",
       notebook({note_with(img(wrapped) + img(big),
                           {version(std::string(200, 'x') + img("quorinsame:" + sha_hex(wrapped)), 1)})}),
       {},
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const SecretBytes payload = to_compact_json(c.state);
    EXPECT_EQ(check_shared_attachments(payload.span(), c.limits).has_value(), c.decodes);
    auto state = read_notebook_state(payload.span());
    ASSERT_TRUE(state);
    const NotebookState before = *state;
    auto expanded = expand_shared_attachments(*state, c.limits);
    ASSERT_EQ(expanded.has_value(), c.decodes);
    if (!c.decodes) {
      EXPECT_EQ(expanded.error().message(), "A note's history refers to more attachment data than a vault can hold.");
      EXPECT_EQ(*state, before) << "nothing is changed";
      continue;
    }
    for (const auto& note : state->notes) EXPECT_LE(text_size(note), c.limits.note_bytes);
  }
  // The vault's own readers refuse the notebook of the first case whole.
  const SecretBytes payload = to_compact_json(kCases[0].state);
  auto read = sync::NoteSync::state(payload.span(), *Uuid::new_v4());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), CoreError::Kind::Other);
  // The copy holding a reference's text comes back as it was, its text once.
  auto nested = read_notebook_state(to_compact_json(kCases[4].state).span());
  ASSERT_TRUE(nested && expand_shared_attachments(*nested));
  EXPECT_EQ(nested->notes[0].history->front().body, std::string(200, 'x') + img(wrapped));
}

// What the page sends back: a version's copy of an attachment written as a
// reference. It is put back from an attachment of the same note only (as
// sent, or as the vault holds it), and only where the vault writes one;
// anything else reaches the note as text.
TEST(SharedAttachmentsTest, ReferencesSentByThePageComeBackOnlyFromTheSameNote) {
  const std::string body_file = image(70000, 1);
  const std::string old_file = image(900, 2);    // only in the note as stored
  const std::string other_note = image(900, 3);  // another note's
  const auto ref = [](const std::string& uri) { return "quorinsame:" + sha_hex(uri); };
  const Note stored = note_with("<p>then</p>" + img(body_file), {version("<p>old</p>" + img(old_file), 1)});
  const std::string a_link = "<a href=\"" + ref(body_file) + "\" data-attachment=\"a.bin\">a.bin</a>";
  const std::string a_link_whole = "<a href=\"" + body_file + "\" data-attachment=\"a.bin\">a.bin</a>";

  struct Case {
    const char* what;
    std::string sent;
    std::string kept;  // the version once taken; empty: the reference stays text
    const Note* stored;
  };
  const Case cases[] = {
      {"an image in the body", "<p>v</p>" + img(ref(body_file)), "<p>v</p>" + img(body_file), &stored},
      {"a link to a file in the body", a_link, a_link_whole, &stored},
      {"single quotes", "<p>v</p>" + img(ref(body_file), '\''), "<p>v</p>" + img(body_file, '\''), &stored},
      {"a file only the stored note holds", img(ref(old_file)), img(old_file), &stored},
      {"a file only the stored note holds, for a new note", img(ref(old_file)), "", nullptr},
      {"another note's file", img(ref(other_note)), "", &stored},
      {"in a paragraph", "<p>src=\"" + ref(body_file) + "\"</p>", "", &stored},
      {"in an alt text", "<img alt=\"" + ref(body_file) + "\" src=\"" + old_file + "\">", "", &stored},
      {"inside a longer value", img("x" + ref(body_file)), "", &stored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Note sent = note_with("<p>now</p>" + img(body_file), {version(c.sent, 3), version("<p>old</p>", 1)});
    ASSERT_TRUE(resolve_sent_references(sent, c.stored));
    sanitize_note_against(sent, c.stored);
    const std::string& kept = sent.history->front().body;
    if (!c.kept.empty()) {
      EXPECT_EQ(kept, sanitize_note_html(c.kept));
    } else {
      EXPECT_EQ(kept.find("quorinsame:"), std::string::npos) << kept;
      EXPECT_EQ(kept.find(other_note), std::string::npos);
      EXPECT_EQ(count_of(kept, body_file), count_of(c.sent, body_file));
    }
  }

  // A note the references would make larger than a vault may hold is refused
  // as it is, and its texts are left alone.
  Note huge = note_with(img(body_file), {});
  for (int i = 0; i < 8; ++i) huge.history->push_back(version(img(ref(body_file)), i));
  const Note before = huge;
  auto refused = resolve_sent_references(huge, &stored, ExpansionLimits{.note_bytes = 5 * body_file.size()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(huge, before);
}

// A version the vault holds as it was sent is kept without the filter; one
// it does not hold is filtered.
TEST(SharedAttachmentsTest, OnlyChangedTextsOfASentNotePassTheFilter) {
  const Note stored = note_with("<p>then</p>", {version("<p>old</p>", 1)});
  Note sent = note_with("<p onclick=\"x()\">now</p>",
                        {version("<p>then</p>", 2), version("<p>old</p>", 1), version("<script>y()</script>", 0)});
  sanitize_note_against(sent, &stored);
  EXPECT_EQ(sent.body, "<p>now</p>");
  EXPECT_EQ((*sent.history)[0].body, "<p>then</p>");
  EXPECT_EQ((*sent.history)[1].body, "<p>old</p>");
  EXPECT_EQ((*sent.history)[2].body.find("script"), std::string::npos);
}

}  // namespace
}  // namespace shared_attachments_test
}  // namespace quorin::core
