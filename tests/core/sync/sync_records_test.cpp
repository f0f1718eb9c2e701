#include "core/sync/sync_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/bytes.hpp"
#include "core/state.hpp"
#include "core/sync/change_record.hpp"

namespace quorin::core::sync {
namespace sync_records_test {
namespace {

using Kind = CoreError::Kind;

std::string state_with_sync(const std::string& sync) {
  return R"({"notes":[],"sort":"updated","sync":)" + sync + "}";
}

TEST(SyncCursorTest, WritesBackInDeclaredFieldOrder) {
  struct Case {
    const char* what;
    std::string sync;
  };
  const Case kCases[] = {
      {"without an index", R"({"checkpoint":"c","notes":{},"applied":[]})"},
      {"a single head carries no revisions",
       R"({"checkpoint":"c","notes":{"a":{"noteID":"a","revision":"r","digest":"d"}},"applied":["x"]})"},
      {"several heads",
       R"({"checkpoint":"c","notes":{"a":{"noteID":"a","revision":"r","digest":"d","revisions":["q","r"]}},"applied":[]})"},
      {"with an index",
       R"({"checkpoint":"c","notes":{},"applied":[],"revisionIndex":{"version":2,"seeds":{"s1":"a","s2":"b"},)"
       R"("changes":{"c1":{"noteID":"a","parents":["s1"],"hasNote":true},"c2":{"noteID":"b","parents":[],"hasNote":false}}}})"},
  };
  for (const auto& c : kCases) {
    auto state = read_notebook_state(state_with_sync(c.sync));
    ASSERT_TRUE(state) << c.what << ": " << state.error().message;
    EXPECT_EQ(to_compact_json(*state).view(), state_with_sync(c.sync)) << c.what;
  }
}

TEST(SyncCursorTest, ReadsMembersInAnyOrderAndNullOptionalsAsAbsent) {
  auto state = read_notebook_state(state_with_sync(
      R"({"revisionIndex":null,"applied":["b","a","b"],"future":{"x":[1]},)"
      R"("notes":{"n":{"revisions":null,"digest":"d","revision":"r","noteID":"n"}},"checkpoint":"c"})"));
  ASSERT_TRUE(state) << state.error().message;
  const SyncCursor& cursor = *state->sync;
  EXPECT_FALSE(cursor.revision_index);
  EXPECT_EQ(cursor.applied, (std::unordered_set<std::string>{"a", "b"}));
  EXPECT_FALSE(cursor.notes.at("n").revisions);
  EXPECT_EQ(cursor.notes.at("n").revision, "r");

  auto null_sync = read_notebook_state(state_with_sync("null"));
  ASSERT_TRUE(null_sync);
  EXPECT_FALSE(null_sync->sync);
}

TEST(SyncCursorTest, RefusesMalformedCursors) {
  const char* const kCases[] = {
      R"({"checkpoint":"c","checkpoint":"d","notes":{},"applied":[]})",
      R"({"notes":{},"applied":[]})",
      R"({"checkpoint":"c","applied":[]})",
      R"({"checkpoint":"c","notes":{}})",
      R"({"checkpoint":1,"notes":{},"applied":[]})",
      R"(["c",{},[]])",
      R"({"checkpoint":"c","notes":{"a":{"noteID":"a","revision":"r"}},"applied":[]})",
      R"({"checkpoint":"c","notes":{},"applied":[],"revisionIndex":{"version":2,"seeds":{}}})",
      R"({"checkpoint":"c","notes":{},"applied":[],"revisionIndex":{"version":2.5,"seeds":{},"changes":{}}})",
      R"({"checkpoint":"c","notes":{},"applied":[],"revisionIndex":{"version":2,"seeds":{},"changes":{"x":{"noteID":"a","parents":[],"hasNote":1}}}})",
      R"({"checkpoint":"c","notes":{},"applied":[],"revisionIndex":{"version":2,"seeds":{},"changes":{"x":{"noteID":"a","noteID":"a","parents":[],"hasNote":true}}}})",
  };
  for (const char* sync : kCases) {
    EXPECT_FALSE(read_notebook_state(state_with_sync(sync))) << sync;
  }
}

Note sample_note() {
  Note note;
  note.id = "n/1";
  note.title = "A/B";
  note.body = "<p>x</p>";
  note.created = 1;
  note.updated = 2;
  return note;
}

TEST(ChangeRecordTest, CanonicalBytesPutKeysInByteOrderAndEscapeSlashes) {
  ChangeRecord edit{"n/1", "p1", std::vector<std::string>{"p1", "p2"}, sample_note(), std::nullopt};
  auto bytes = change_record_bytes(edit);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->view(), R"({"note":{"body":"<p>x<\/p>","created":1,"id":"n\/1","title":"A\/B","updated":2},)"
                           R"("noteID":"n\/1","parent":"p1","parents":["p1","p2"]})");
  // Equal values always give equal bytes.
  ChangeRecord copy = edit;
  EXPECT_EQ(change_record_bytes(copy)->view(), bytes->view());

  ChangeRecord tombstone{"n", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(change_record_bytes(tombstone)->view(), R"({"noteID":"n"})");
  ChangeRecord resolving{"n", "p", std::nullopt, std::nullopt, true};
  EXPECT_EQ(change_record_bytes(resolving)->view(), R"({"noteID":"n","parent":"p","resolvesConflict":true})");
}

TEST(ChangeRecordTest, ReadsWhatItWritesAndTheLenientForms) {
  ChangeRecord edit{"n/1", "p1", std::vector<std::string>{"p1", "p2"}, sample_note(), std::nullopt};
  auto bytes = change_record_bytes(edit);
  ASSERT_TRUE(bytes);
  auto read = read_change_record(bytes->span());
  ASSERT_TRUE(read) << read.error().debug();
  EXPECT_EQ(*read, edit);

  struct Case {
    const char* text;
    ChangeRecord expected;
  };
  const Case kCases[] = {
      {R"({"noteID":"n"})", {"n", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"( {"noteID":"n","parent":null,"parents":null,"note":null,"resolvesConflict":null} )",
       {"n", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"resolvesConflict":true,"noteID":"n","newer":{"a":[1,2]}})",
       {"n", std::nullopt, std::nullopt, std::nullopt, true}},
  };
  for (const auto& c : kCases) {
    auto record = read_change_record(as_bytes(c.text));
    ASSERT_TRUE(record) << c.text << ": " << record.error().debug();
    EXPECT_EQ(*record, c.expected) << c.text;
  }
}

TEST(ChangeRecordTest, RefusesWhatIsNotOneRecord) {
  const char* const kCases[] = {
      R"({"noteID":"n","noteID":"m"})",
      R"({"noteID":"n","parent":"a","parent":"a"})",
      R"({"parent":"a"})",
      R"({"noteID":5})",
      R"({"noteID":"n","parents":"a"})",
      R"({"noteID":"n","note":{"title":"t"}})",
      R"({"noteID":"n","resolvesConflict":"yes"})",
      R"(["n"])",
      R"({"noteID":"n"} {})",
      R"({"noteID":"n")",
      "",
  };
  for (const char* text : kCases) {
    auto record = read_change_record(as_bytes(text));
    ASSERT_FALSE(record) << text;
    EXPECT_EQ(record.error().kind(), Kind::Json) << text;
  }
}

}  // namespace
}  // namespace sync_records_test
}  // namespace quorin::core::sync
