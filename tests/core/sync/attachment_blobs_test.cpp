/*
 * Checks how inline data URLs in note HTML are swapped for references to separately stored blobs,
 * and how they are put back. Two scanner functions are first tried on plain strings, against
 * hand-written tables and against RE2 as a reference. The fixture tests then drive a NoteSync over
 * an in-memory backend: stored() publishes a note with references in it and materialize() restores
 * the original text. Both calls spend from ByteBudget objects that the caller owns, so a test can
 * set the exact byte at which a call must fail. GoogleTest builds a new fixture per test, so tests
 * share no blobs through it.
 */
#include "core/sync/attachment_blobs.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <random>
#include <string>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/sync/in_memory_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "core/sync/sync_constants.hpp"
#include "support/temp_dir.hpp"

namespace quorin::core::sync {
namespace attachment_blobs_test {
namespace {

using Kind = CoreError::Kind;

// Dereferenced during static initialisation, before a test can report anything, so the literal has
// to stay valid: 64 hex digits for 32 bytes.
const VaultKey kKey =
    *VaultKey::from_bytes(*hex_decode("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
const Uuid kVaultId = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
// The text of this URL, not the decoded image, is what the tests treat as the attachment:
// file_id() is taken over these characters and the exact processing budget below is kPng.size().
const std::string kPng =
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// The values the scanners report for every match, in order.
std::vector<std::string> inline_matches(std::string_view text) {
  std::vector<std::string> out;
  // Each search resumes at the end of the previous match, so matches never overlap. The loop ends
  // only because every match moves m->end forward.
  for (auto m = find_inline_attachment(text, 0); m; m = find_inline_attachment(text, m->end)) {
    // The opening holds the equals sign together with the quote, so a double-quoted match is
    // reported as =" then a bar then the URL.
    out.push_back(std::string(m->opening) + "|" + std::string(m->value));
  }
  return out;
}

TEST(AttachmentScannerTest, FindsInlineAttachmentsAsThePatternDoes) {
  struct Case {
    const char* what;
    std::string html;
    std::vector<std::string> matches;
  };
  // The two marker cases show the greedy rule. In QQ;base64,Qg the last marker has data behind it,
  // so the value runs to the end; when nothing follows the last marker, the match falls back to
  // the earlier one and stops after QQ. A number sign also ends the value, because it is not a
  // base64 character.
  const Case kCases[] = {
      {"double quotes", R"(<img src=")" + kPng + R"(">)", {"=\"|" + kPng}},
      {"single quotes", "<img src='" + kPng + "'>", {"='|" + kPng}},
      {"no base64 marker", R"(<img src="data:image/svg+xml,%3Csvg%3E">)", {}},
      {"cut at a number sign", R"(<a href="data:text/plain;base64,QUJD#frag">)", {"=\"|data:text/plain;base64,QUJD"}},
      {"the last marker with data wins", R"(x="data:a;base64,QQ;base64,Qg")", {"=\"|data:a;base64,QQ;base64,Qg"}},
      {"a trailing marker without data backs off", R"(x="data:a;base64,QQ;base64,")", {"=\"|data:a;base64,QQ"}},
      {"no data at all", R"(x="data:a;base64,")", {}},
      {"white space ends the run", R"(x="data:a b;base64,QQ")", {}},
      {"no-break space ends the run", "x=\"data:a\u00a0;base64,QQ\"", {}},
      {"an angle bracket ends the run", R"(x="data:a>;base64,QQ")", {}},
      {"upper-case scheme", R"(x="DATA:a;base64,QQ")", {}},
      {"unquoted", R"(x=data:a;base64,QQ)", {}},
      {"text, not an attribute", R"(<p>data:a;base64,QQ</p>)", {}},
      {"two in a row", R"(a="data:x;base64,QQ" b='data:y;base64,Qg')", {"=\"|data:x;base64,QQ", "='|data:y;base64,Qg"}},
      {"a failed candidate, then a match", R"(a="data:x" b="data:y;base64,QQ")", {"=\"|data:y;base64,QQ"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(inline_matches(c.html), c.matches) << c.what;
}

TEST(AttachmentScannerTest, FindsReferencesWithBothQuotes) {
  const std::string id(64, 'a');
  struct Case {
    const char* what;
    std::string html;
    std::size_t count;
  };
  // An id is exactly 64 lower-case hex digits with a quote directly on each side. The two quotes
  // need not be the same kind, but both must be there: the text that starts with the reference
  // itself has none before it and is not counted.
  const Case kCases[] = {
      {"double quotes", "<img src=\"quorinblob:" + id + "\">", 1},
      {"mixed quotes", "<img src='quorinblob:" + id + "\">", 1},
      {"upper-case digits", "<img src=\"quorinblob:" + std::string(64, 'A') + "\">", 0},
      {"no closing quote", "<img src=\"quorinblob:" + id + ">", 0},
      {"63 digits", "<img src=\"quorinblob:" + id.substr(1) + "\">", 0},
      {"65 digits", "<img src=\"quorinblob:" + id + "a\">", 0},
      {"at the very start", "quorinblob:" + id + "\"", 0},
      {"two", "a=\"quorinblob:" + id + "\" b='quorinblob:" + id + "'", 2},
  };
  for (const auto& c : kCases) {
    std::size_t count = 0;
    // The id is compared inside the loop and the count after it, so a case expecting zero matches
    // still fails if something is found.
    for (auto m = find_blob_reference(c.html, 0); m; m = find_blob_reference(c.html, m->end)) {
      EXPECT_EQ(m->blob_id, id) << c.what;
      ++count;
    }
    EXPECT_EQ(count, c.count) << c.what;
  }
}

// The scanner against RE2 running the pattern itself (with \s spelled as
// Unicode White_Space) on random texts built from the pattern's pieces.
TEST(AttachmentScannerTest, AgreesWithTheRegularExpressionOnRandomTexts) {
  // Group 1 is the equals sign with its quote and group 2 the URL, the same two parts that
  // inline_matches() joins. The final plus demands at least one base64 character after the marker.
  const RE2 pattern(
      R"((=["'])(data:[^"'<>\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*;base64,[A-Za-z0-9+/=]+))");
  ASSERT_TRUE(pattern.ok());
  // The pieces are chosen to collide: whole tokens such as the marker sit beside single characters
  // that break a run. The no-break space and U+2028 end a run while U+00E9 may stand inside one,
  // so a scanner that treats all non-ASCII bytes alike would disagree with RE2.
  const std::vector<std::string> pieces = {"=",   "\"", "'",      "data:",  ";base64,", "QUJD",
                                           "+/=", "#",  " ",      "<",      ">",        "a",
                                           ";",   ",",  "\u00a0", "\u2028", "\u00e9",   "x=\"data:"};
  // The fixed seed repeats the same texts on each run. The standard defines the output of mt19937,
  // and plain modulo avoids the library distributions, whose results may differ between
  // implementations.
  std::mt19937 random(20240601);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    std::vector<std::string> expected;
    re2::StringPiece input(text);
    re2::StringPiece opening, value;
    std::size_t pos = 0;
    // The search is given the whole text and a start position, not a shortened copy, so the groups
    // point into text. The equal sign in the bound lets an empty text be tried once.
    while (pos <= text.size() && pattern.Match(input, pos, text.size(), RE2::UNANCHORED, nullptr, 0)) {
      re2::StringPiece groups[3];
      pattern.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 3);
      expected.push_back(std::string(groups[1]) + "|" + std::string(groups[2]));
      // Subtracting the two pointers gives the match's offset in text; adding its length resumes
      // right behind it, as inline_matches() does with m->end.
      pos = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
    }
    ASSERT_EQ(inline_matches(text), expected) << text;
  }
}

// Members are initialised in the order they are declared, so backend_ and cache_ must stay above
// sync_, which takes both in its constructor. Destruction runs in reverse, so the temporary
// directory outlives the NoteSync that uses it.
class AttachmentBlobsTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemorySyncBackend> backend_ = std::make_shared<InMemorySyncBackend>();
  testing::TempDir cache_{"quorin-blobs"};
  NoteSync sync_{backend_, kVaultId, kKey, cache_.path()};

  // All fields but the body are fixed, so two notes made from the same body compare equal as a
  // whole.
  static Note note_with(std::string body) {
    Note note;
    note.id = "n";
    note.title = "t";
    note.body = std::move(body);
    note.created = 1;
    note.updated = 2;
    return note;
  }
  std::size_t blob_count() const {
    std::size_t count = 0;
    // Adds one for each name with the blob suffix, as true converts to 1; objects of other kinds
    // do not count.
    for (const auto& [name, bytes] : backend_->objects()) count += name.ends_with(".quorinblob");
    return count;
  }
};

TEST_F(AttachmentBlobsTest, PublishesAndMaterializesNotesWhole) {
  // The blob name can be computed before anything is uploaded, since file_id() depends on the
  // content and kind given here; that is how the expected bodies below are written out in advance.
  const std::string blob_id = sync_.file_id(as_bytes(kPng), kAttachmentKind);
  struct Case {
    const char* what;
    std::string body;
    std::string published;
  };
  const Case kCases[] = {
      {"no attachment", "<p>plain / text</p>", "<p>plain / text</p>"},
      {"an image", R"(<p><img src=")" + kPng + R"(" alt="x"></p>)",
       R"(<p><img src="quorinblob:)" + blob_id + R"(" alt="x"></p>)"},
      {"single quotes", "<img src='" + kPng + "'>", "<img src='quorinblob:" + blob_id + "'>"},
      {"percent-encoded stays inline", R"(<img src="data:image/svg+xml,%3Csvg%3E">)",
       R"(<img src="data:image/svg+xml,%3Csvg%3E">)"},
      // A reference followed by "#x" would never be recognised again: the
      // attachment stays inline rather than being lost to other devices.
      {"cut at a number sign", R"(<a href=")" + kPng + R"(#x">)", R"(<a href=")" + kPng + R"(#x">)"},
  };
  for (const auto& c : kCases) {
    // Names and budgets start afresh for each case, while the backend and the cache carry over.
    // The single-quote case therefore refers to the blob that the image case has already stored.
    KnownNames known;
    ByteBudget budget(kDownloadBudget);
    auto stored = sync_.stored(note_with(c.body), known, budget);
    ASSERT_TRUE(stored) << c.what << ": " << stored.error().debug();
    EXPECT_EQ(stored->body, c.published) << c.what;
    ByteBudget download(kDownloadBudget), processing(kProcessingBudget);
    auto back = sync_.materialize(*stored, download, processing);
    ASSERT_TRUE(back) << c.what << ": " << back.error().debug();
    // Compares the whole note, so a change to the title, the times or another field on the way
    // would show up too.
    EXPECT_EQ(*back, note_with(c.body)) << c.what;
  }
}

TEST_F(AttachmentBlobsTest, StoresAnImageUsedManyTimesOnce) {
  Note note = note_with(R"(<img src=")" + kPng + R"(">)");
  // One double-quoted use in the body and three single-quoted ones in the history make four uses
  // of one image. The quotes are not part of the attachment, so all four share an id.
  note.history = std::vector<NoteVersion>(3, NoteVersion{"old", "<p><img src='" + kPng + "'></p>", 1, std::nullopt});
  KnownNames known;
  ByteBudget budget(kDownloadBudget);
  auto stored = sync_.stored(note, known, budget);
  ASSERT_TRUE(stored);
  EXPECT_EQ(blob_count(), 1u);
  EXPECT_EQ(backend_->counters().puts, 1u);
  const std::string reference = "quorinblob:" + sync_.file_id(as_bytes(kPng), kAttachmentKind);
  // The comparison yields 0 or 1, so this counts bodies that hold the reference, not occurrences:
  // 1 for the note and 3 for its versions.
  std::size_t references = stored->body.find(reference) != std::string::npos;
  for (const auto& version : *stored->history) references += version.body.find(reference) != std::string::npos;
  EXPECT_EQ(references, 4u);

  // Another device attaching the same file shares the blob.
  testing::TempDir other_cache("quorin-blobs");
  NoteSync other(backend_, kVaultId, kKey, other_cache.path());
  // The second device starts with no known names and an empty cache, but has the same vault id and
  // key, so it arrives at the same blob name.
  KnownNames other_known;
  auto again = other.stored(note, other_known, budget);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, stored->body);
  EXPECT_EQ(blob_count(), 1u);
}

TEST_F(AttachmentBlobsTest, ReceivingFailsOnBadBlobsAndBudgets) {
  KnownNames known;
  ByteBudget budget(kDownloadBudget);
  auto stored = sync_.stored(note_with(R"(<img src=")" + kPng + R"(">)"), known, budget);
  ASSERT_TRUE(stored);
  const std::string blob = sync_.file_id(as_bytes(kPng), kAttachmentKind) + ".quorinblob";
  const Bytes good = *backend_->object(blob);
  testing::TempDir empty_cache("quorin-blobs");
  // This receiver has its own empty cache, so it cannot fall back on anything sync_ kept locally
  // while publishing.
  NoteSync fresh(backend_, kVaultId, kKey, empty_cache.path());

  // Invalid UTF-8 under its own authentic name.
  const std::string bad_text = "data:a;base64,QQ\xff";
  // store() is called directly, without the HTML scanner, so the blob is named and written
  // properly and only its text is wrong. The byte 0xff never occurs in valid UTF-8.
  const std::string bad_id = sync_.file_id(as_bytes(bad_text), kAttachmentKind);
  KnownNames more;
  ASSERT_TRUE(
      sync_.store(as_bytes(bad_text), bad_id + ".quorinblob", kAttachmentKind, bad_id, kBlobSizeLimit, more, budget));

  struct Case {
    const char* what;
    std::optional<Bytes> stored_blob;  // none: removed
    std::string body;
    std::uint64_t processing;
    Kind kind;
  };
  // Order matters here: the missing and truncated cases run before the receiver has been offered
  // the good blob, so a cached copy cannot hide them.
  const Case kCases[] = {
      {"missing blob", std::nullopt, stored->body, kProcessingBudget, Kind::SyncUnavailable},
      {"truncated blob", Bytes(good.begin(), good.end() - 1), stored->body, kProcessingBudget,
       Kind::SyncInvalidRevision},
      {"processing budget one byte short", good, stored->body, kPng.size() - 1, Kind::SyncBudgetExceeded},
      {"not UTF-8", good, "<img src=\"quorinblob:" + bad_id + "\">", kProcessingBudget, Kind::SyncInvalidRevision},
  };
  for (const auto& c : kCases) {
    if (c.stored_blob)
      backend_->put_object(blob, *c.stored_blob);
    else
      backend_->remove_object(blob);
    ByteBudget download(kDownloadBudget), processing(c.processing);
    auto back = fresh.materialize(note_with(c.body), download, processing);
    ASSERT_FALSE(back) << c.what;
    EXPECT_EQ(back.error().kind(), c.kind) << c.what;
  }
  backend_->put_object(blob, good);
  // The boundary from the other side: kPng.size() - 1 bytes failed above, while exactly
  // kPng.size() succeeds and leaves nothing over.
  ByteBudget download(kDownloadBudget), exact(kPng.size());
  EXPECT_TRUE(fresh.materialize(note_with(stored->body), download, exact));
  EXPECT_EQ(exact.remaining(), 0u);
}

TEST_F(AttachmentBlobsTest, HandlesA30MegabyteDataUrlInLinearTime) {
  std::string uri = "data:video/mp4;base64,";
  uri.append(30'000'000, 'A');
  const std::string body = "<p>before</p><video src=\"" + uri + "\"></video><p>after</p>";
  const auto start = std::chrono::steady_clock::now();
  KnownNames known;
  ByteBudget budget(kDownloadBudget);
  auto stored = sync_.stored(note_with(body), known, budget);
  ASSERT_TRUE(stored) << stored.error().debug();
  // The 30 million characters shrink to a reference of 75, an 11-character prefix and 64 digits,
  // which gives a body of 122 characters with the markup around it.
  EXPECT_LT(stored->body.size(), 200u);
  ByteBudget download(kDownloadBudget), processing(kProcessingBudget);
  auto back = sync_.materialize(*stored, download, processing);
  ASSERT_TRUE(back);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two 30 MB strings.
  EXPECT_TRUE(back->body == body);

  // Adversarial text: a million candidates that never complete, and a run
  // of markers without data. A scanner that re-reads the text per candidate
  // would not finish.
  std::string hostile;
  for (int i = 0; i < 1'000'000; ++i) hostile += "=\"data:x";
  hostile += std::string(10'000'000, ';') + ";base64,";
  // No marker in this text has data behind it, so there is nothing for the callback to replace and
  // the text must come back unchanged.
  auto untouched = rewrite_html(hostile, HtmlPattern::InlineAttachment,
                                [](const HtmlMatch&, std::string&) -> CoreResult<void> { return {}; });
  ASSERT_TRUE(untouched);
  EXPECT_TRUE(*untouched == hostile);
  // The clock was started before the large note was published, so the limit covers the round trip
  // and the hostile text together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
}  // namespace attachment_blobs_test
}  // namespace quorin::core::sync
