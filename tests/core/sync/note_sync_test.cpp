/*
 * Decodes notebook payloads with NoteSync::state() and checks the notes, sort order and sync
 * record that come out. The main concern is identity: a note without an id gets a digest of the
 * vault id and its position, so devices that read the same payload agree on its name. Payloads
 * that would give two notes one id, or that are not strictly formed JSON, must be refused with the
 * right error kind.
 */
#include "core/sync/note_sync.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/bytes.hpp"

namespace quorin::core::sync {
namespace note_sync_test {
namespace {

using Kind = CoreError::Kind;

// Written in lower case on purpose: the digests are taken of the upper-case form.
const Uuid kVaultId = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
// SHA-256 of "0F8FAD5B-D9CB-469F-A165-70867728950E:0" and of "...:2".
constexpr const char* kIdAt0 = "03534d53274589565a6f9199527eaa3b89c5fcef5d86612822f74e6c866d950d";
// The number after the colon is the index in the whole array, so a note that already has an id
// still takes up a position.
constexpr const char* kIdAt2 = "2a7304360a586c438dabcc1622d4dde917e4ac31710a292834eb12395c93827c";

// A null id leaves the member out altogether, which is what makes state() assign a digest.
std::string note(const char* id) {
  std::string text = R"({"title":"t","body":"b","created":1,"updated":2)";
  if (id) text += std::string(R"(,"id":")") + id + "\"";
  return text + "}";
}

// Zero bytes count as a valid new notebook with default values. A single space does not: the table
// of refusals below expects a JSON error for it.
TEST(NoteSyncStateTest, EmptyPayloadIsAnEmptyNotebook) {
  auto state = NoteSync::state({}, kVaultId);
  ASSERT_TRUE(state) << state.error().debug();
  EXPECT_TRUE(state->notes.empty());
  EXPECT_EQ(state->sort, "updated");
  EXPECT_FALSE(state->sync);
}

TEST(NoteSyncStateTest, GivesNotesWithoutIdTheirPositionalDigest) {
  // The middle note keeps its own id, so the other two show positions 0 and 2; numbering only the
  // unnamed notes would give 0 and 1.
  const std::string payload = R"({"notes":[)" + note(nullptr) + "," + note("kept") + "," + note(nullptr) +
                              R"(],"sort":"title","sync":{"checkpoint":"c","notes":{},"applied":["a"]}})";
  auto state = NoteSync::state(as_bytes(payload), kVaultId);
  ASSERT_TRUE(state) << state.error().debug();
  ASSERT_EQ(state->notes.size(), 3u);
  EXPECT_EQ(state->notes[0].id, kIdAt0);
  EXPECT_EQ(state->notes[1].id, "kept");
  EXPECT_EQ(state->notes[2].id, kIdAt2);
  EXPECT_EQ(state->sort, "title");
  ASSERT_TRUE(state->sync);
  EXPECT_EQ(state->sync->checkpoint, "c");
  EXPECT_EQ(state->sync->applied.count("a"), 1u);

  // Another device decoding the same payload names the notes the same way.
  auto again = NoteSync::state(as_bytes(payload), *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  ASSERT_TRUE(again);
  // The vault id was parsed from upper-case text this time, and the result must still be equal in
  // full.
  EXPECT_EQ(*again, *state);
}

TEST(NoteSyncStateTest, RefusesPayloadsItCannotName) {
  struct Case {
    const char* what;
    std::string payload;
    Kind kind;
  };
  // In the second case the first note has no id and receives the digest for position 0, which the
  // second note already carries. The duplicate appears only once digests are assigned, so checking
  // the ids as written would miss it.
  const Case kCases[] = {
      {"two notes with one id", R"({"notes":[)" + note("x") + "," + note("x") + R"(],"sort":"updated"})",
       Kind::SyncInvalidRevision},
      {"an explicit id equal to a positional one",
       R"({"notes":[)" + note(nullptr) + "," + note(kIdAt0) + R"(],"sort":"updated"})", Kind::SyncInvalidRevision},
      {"not JSON", "plain text", Kind::Json},
      {"missing sort", R"({"notes":[]})", Kind::Json},
      {"notes of the wrong type", R"({"notes":5,"sort":"updated"})", Kind::Json},
      {"trailing data", R"({"notes":[],"sort":"updated"}x)", Kind::Json},
      {"a repeated member", R"({"notes":[],"sort":"updated","sort":"title"})", Kind::Json},
      {"a whitespace payload", " ", Kind::Json},
  };
  for (const auto& c : kCases) {
    auto state = NoteSync::state(as_bytes(c.payload), kVaultId);
    ASSERT_FALSE(state) << c.what;
    EXPECT_EQ(state.error().kind(), c.kind) << c.what << ": " << state.error().debug();
  }
}

}  // namespace
}  // namespace note_sync_test
}  // namespace quorin::core::sync
