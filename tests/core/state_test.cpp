/*
 * Checks how notes, note versions and notebook states are read from JSON text or parsed values,
 * and how they are written back as compact and canonical JSON. The larger tests walk tables: a row
 * gives an input and either the exact text expected back or the exact error message. Notebook
 * inputs also go through a check that keeps nothing, which must agree with the reader down to the
 * error position. Canonical output is compared with a second route through a JSON value, so the
 * two writers hold each other to the same bytes.
 */
#include "core/state.hpp"

#include <gtest/gtest.h>

#include "core/canonical_json.hpp"

namespace quorin::core {
namespace state_test {
namespace {

std::string compact(const Note& note) {
  // Copied into a string of its own, so the text does not depend on how long the writer's result
  // lives.
  return std::string(to_compact_json(note).view());
}

// Messages are compared without the position suffix that text input adds.
std::string without_position(const std::string& message) {
  auto at = message.find(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

// Each row is read and then either written back or matched against its error. The written members
// follow a fixed order, id first and video last, whatever order the input used.
TEST(NoteTest, ReadsAndWritesTextCases) {
  struct Case {
    const char* input;
    const char* output;  // compact form, or nullptr when the read must fail
    const char* error;   // expected message without position
  };
  // For an optional member null means absent and is not written back, while an empty string or an
  // empty history is kept. Unknown members are skipped, even when repeated, but a repeated known
  // one is an error. Inside the free-form video a repeated key is allowed: b given as 1 and then 2
  // comes out as 2, after a. The array form lists members in the written order; five elements are
  // enough since the last three are optional, yet the error for four still names 8. Times must be
  // integers within i64, so 1.0 fails, and so does 9223372036854775808, one above the maximum.
  const Case kCases[] = {
      {R"({"title":"t","body":"b","created":1,"updated":2})", R"({"title":"t","body":"b","created":1,"updated":2})",
       ""},
      {R"({"id":null,"title":"t","body":"b","created":1,"updated":2})",
       R"({"title":"t","body":"b","created":1,"updated":2})", ""},
      {R"({"id":"","device":"","title":"t","body":"b","created":-1,"updated":2})",
       R"({"id":"","title":"t","body":"b","created":-1,"updated":2,"device":""})", ""},
      {R"({"title":"t","body":"b","created":1,"updated":2,"history":[]})",
       R"({"title":"t","body":"b","created":1,"updated":2,"history":[]})", ""},
      {R"({"title":"t","body":"b","created":1,"updated":2,"history":null,"video":null})",
       R"({"title":"t","body":"b","created":1,"updated":2})", ""},
      {R"({"title":"t","body":"b","created":1,"updated":2,"video":7})",
       R"({"title":"t","body":"b","created":1,"updated":2,"video":7})", ""},
      {R"({"title":"t","body":"b","created":1,"updated":2,"video":"v/w"})",
       R"({"title":"t","body":"b","created":1,"updated":2,"video":"v/w"})", ""},
      {R"({"title":"t","body":"b","created":1,"updated":2,"video":{"b":1,"a":1.0,"b":2}})",
       R"({"title":"t","body":"b","created":1,"updated":2,"video":{"a":1.0,"b":2}})", ""},
      {R"({"title":"t","extra":{"deep":[1,2,{"x":null}]},"extra":1,"body":"b","created":1,"updated":2})",
       R"({"title":"t","body":"b","created":1,"updated":2})", ""},
      {R"({"title":"a/b\u0001\u00e9","body":"<p>\"x\"</p>","created":1,"updated":2})",
       "{\"title\":\"a/b\\u0001\xC3\xA9\",\"body\":\"<p>\\\"x\\\"</p>\",\"created\":1,\"updated\":2}", ""},
      {R"({"title":"t","body":"b","created":1,"updated":2,"history":[{"title":"o","body":"p","date":3,"device":"d"},["q","r",4]]})",
       R"({"title":"t","body":"b","created":1,"updated":2,"history":[{"title":"o","body":"p","date":3,"device":"d"},{"title":"q","body":"r","date":4}]})",
       ""},
      {R"([null,"t","b",1,2])", R"({"title":"t","body":"b","created":1,"updated":2})", ""},
      {R"(["i","t","b",1,2,"d",[],{"k":1}])",
       R"({"id":"i","title":"t","body":"b","created":1,"updated":2,"device":"d","history":[],"video":{"k":1}})", ""},
      // failures
      {"{}", nullptr, "missing field `title`"},
      {R"({"title":"t","created":1,"updated":2})", nullptr, "missing field `body`"},
      {R"({"title":"t","body":"b","updated":2})", nullptr, "missing field `created`"},
      {R"({"title":"t","title":"u","body":"b","created":1,"updated":2})", nullptr, "duplicate field `title`"},
      {R"({"title":"t","body":"b","created":1.5,"updated":2})", nullptr,
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"title":"t","body":"b","created":1e3,"updated":2})", nullptr,
       "invalid type: floating point `1000.0`, expected i64"},
      {R"({"title":"t","body":"b","created":1.0,"updated":2})", nullptr,
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"title":"t","body":"b","created":"1","updated":2})", nullptr, "invalid type: string \"1\", expected i64"},
      {R"({"title":"t","body":"b","created":null,"updated":2})", nullptr, "invalid type: null, expected i64"},
      {R"({"title":"t","body":"b","created":9223372036854775808,"updated":2})", nullptr,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"title":5,"body":"b","created":1,"updated":2})", nullptr, "invalid type: integer `5`, expected a string"},
      {R"(["i","t","b",1])", nullptr, "invalid length 4, expected struct Note with 8 elements"},
      {R"(["i","t","b",1,2,null,null,null,1])", nullptr, "trailing characters"},
      {R"("note")", nullptr, "invalid type: string \"note\", expected struct Note"},
      {R"({"title":"t","body":"b","created":1,"updated":2} x)", nullptr, "trailing characters"},
      {"{\"title\":\"\\ud800\",\"body\":\"b\",\"created\":1,\"updated\":2}", nullptr, "unexpected end of hex escape"},
      {"{\"title\":\"\xC3\",\"body\":\"b\",\"created\":1,\"updated\":2}", nullptr, "invalid unicode code point"},
  };
  for (const auto& c : kCases) {
    auto note = read_note(std::string_view(c.input));
    // A null output selects the failure branch. The error column is compared only there, which is
    // why accepted rows leave it empty.
    if (c.output) {
      // An assertion that ends the test, because the next line dereferences the note. The streamed
      // text is evaluated only on failure, so error() is not called on a note that was read.
      ASSERT_TRUE(note) << c.input << ": " << note.error().message;
      EXPECT_EQ(compact(*note), c.output) << c.input;
    } else {
      ASSERT_FALSE(note) << c.input;
      EXPECT_EQ(without_position(note.error().message), c.error) << c.input;
    }
  }
}

// The one test that spells out a position. Counted from 1, the 5 is the tenth character of the
// second line, and the expected column 11 is the brace right after it.
TEST(NoteTest, TextErrorsCarryTheirPosition) {
  auto note = read_note(std::string_view("{\n\"title\": 5}"));
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error().message, "invalid type: integer `5`, expected a string at line 2 column 11");
}

TEST(NoteTest, ParsedValuesKeepTheLastRepeatedKey) {
  // The parsed value collapsed the repeated title; no duplicate error arises.
  auto value = nlohmann::json::parse(R"({"title":"first","title":"second","body":"b","created":1,"updated":2})");
  // The same repeated title given as text is refused as a duplicate field; here the parser has
  // already kept only the last one, so the reader sees a single title.
  auto note = read_note_value(value);
  ASSERT_TRUE(note) << note.error().message;
  EXPECT_EQ(note->title, "second");
}

// Messages are compared whole, since a parsed value has no line or column to report. Nine elements
// also fail differently here: the length is known, so the error names it, where the text reader
// reports trailing characters.
TEST(NoteTest, ParsedValueCases) {
  struct Case {
    const char* input;
    const char* error;  // empty: accepted
  };
  const Case kCases[] = {
      {R"({"title":"t","body":"b","created":1,"updated":2})", ""},
      {R"([null,"t","b",1,2])", ""},
      {"{}", "missing field `title`"},
      {R"(["i","t","b",1])", "invalid length 4, expected struct Note with 8 elements"},
      {R"(["i","t","b",1,2,null,null,null,1])", "invalid length 9, expected fewer elements in array"},
      {R"({"title":"t","body":"b","created":1.5,"updated":2})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"title":"t","body":"b","created":"1","updated":2})", "invalid type: string \"1\", expected i64"},
  };
  for (const auto& c : kCases) {
    auto note = read_note_value(nlohmann::json::parse(c.input));
    // Wrapped in a string to test the contents; the pointer itself is not null in any row.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(note) << c.input << ": " << note.error().message;
    } else {
      ASSERT_FALSE(note) << c.input;
      EXPECT_EQ(note.error().message, c.error);
    }
  }
}

// The array order is title, body, date, device. Only the device may be left off, so three elements
// succeed and two fail, with a message that names the full count of 4. The object form names the
// missing member instead.
TEST(NoteVersionTest, ArrayFormAndMissingFields) {
  auto three = read_note_version(std::string_view(R"(["t","b",3])"));
  ASSERT_TRUE(three);
  EXPECT_FALSE(three->device.has_value());
  auto two = read_note_version(std::string_view(R"(["t","b"])"));
  ASSERT_FALSE(two);
  EXPECT_EQ(without_position(two.error().message), "invalid length 2, expected struct NoteVersion with 4 elements");
  auto missing = read_note_version(std::string_view(R"({"title":"t","body":"b"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(without_position(missing.error().message), "missing field `date`");
}

TEST(NotebookStateTest, ReadsAndWritesWithAndWithoutCursor) {
  struct Case {
    const char* input;
    const char* output;  // nullptr: fails with `error`
    const char* error;
  };
  // Rows cover a null sync, which is dropped on writing, and a cursor whose notes arrive as n2, n1
  // and leave sorted as n1, n2. The sort is not limited to known names: "x" is accepted. Unlike a
  // note, a cursor has no array form. Errors from inside a note or cursor surface with the same
  // wording as at the top level.
  const Case kCases[] = {
      {R"({"notes":[],"sort":"updated"})", R"({"notes":[],"sort":"updated"})", ""},
      {R"({"sort":"title","notes":[],"sync":null})", R"({"notes":[],"sort":"title"})", ""},
      {R"({"notes":[],"sort":"x","sync":{"checkpoint":"c","notes":{"n2":{"noteID":"n2","revision":"r","digest":"d","revisions":null},"n1":{"noteID":"n1","revision":"r","digest":"d","revisions":["a","b"]}},"applied":["z"],"future":1}})",
       R"({"notes":[],"sort":"x","sync":{"checkpoint":"c","notes":{"n1":{"noteID":"n1","revision":"r","digest":"d","revisions":["a","b"]},"n2":{"noteID":"n2","revision":"r","digest":"d"}},"applied":["z"]}})",
       ""},
      {R"({"notes":[],"sort":"x","sync":{"checkpoint":"c","notes":{},"applied":[],"revisionIndex":{"version":2,"seeds":{"s":"n"},"changes":{"c1":{"noteID":"n","parents":["s"],"hasNote":true}}}}})",
       R"({"notes":[],"sort":"x","sync":{"checkpoint":"c","notes":{},"applied":[],"revisionIndex":{"version":2,"seeds":{"s":"n"},"changes":{"c1":{"noteID":"n","parents":["s"],"hasNote":true}}}}})",
       ""},
      {"{}", nullptr, "missing field `notes`"},
      {R"({"notes":[]})", nullptr, "missing field `sort`"},
      {R"({"notes":[],"sort":"x","sync":{"notes":{},"applied":[]}})", nullptr, "missing field `checkpoint`"},
      {R"({"notes":[],"sort":"x","sync":{"checkpoint":"c","checkpoint":"d","notes":{},"applied":[]}})", nullptr,
       "duplicate field `checkpoint`"},
      {R"({"notes":[],"sort":"x","sync":["c",{},[]]})", nullptr, "invalid type: sequence, expected struct SyncCursor"},
      {R"({"notes":[{"title":"t"}],"sort":"x"})", nullptr, "missing field `body`"},
      // A later note is checked as strictly as the first, whatever the first held.
      {R"({"notes":[{"id":"a","title":"t","body":"b","created":1,"updated":2,"history":[]},{"body":"b","created":1,"updated":2}],"sort":"x"})",
       nullptr, "missing field `title`"},
      {R"({"notes":[{"title":"t","body":"b","created":1,"updated":2},{"title":"t","body":"b","created":1,"updated":2,"title":"u"}],"sort":"x"})",
       nullptr, "duplicate field `title`"},
      {R"({"notes":[{"title":"t","body":"b","created":1,"updated":2}],"sort":"x"} x)", nullptr, "trailing characters"},
  };
  for (const auto& c : kCases) {
    auto state = read_notebook_state(std::string_view(c.input));
    // The check that keeps nothing agrees with the reader, error and position alike.
    auto checked = check_notebook_state(std::string_view(c.input));
    EXPECT_EQ(checked.has_value(), state.has_value()) << c.input;
    // Compared only when both failed, because error() has no meaning on a success. If just one
    // failed, the expectation above has already reported it.
    if (!checked && !state) {
      // The position suffix is left on here, so both must stop at the same place in the text.
      EXPECT_EQ(checked.error().message, state.error().message) << c.input;
    }
    if (c.output) {
      ASSERT_TRUE(state) << c.input << ": " << state.error().message;
      EXPECT_EQ(to_compact_json(*state).view(), c.output) << c.input;
      // Reads the written text back: it must be accepted and give a state equal to the one it came
      // from, so a read and write cycle loses nothing the comparison sees.
      auto again = read_notebook_state(to_compact_json(*state).span());
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *state);
    } else {
      ASSERT_FALSE(state) << c.input;
      EXPECT_EQ(without_position(state.error().message), c.error) << c.input;
    }
  }
}

TEST(NotebookStateTest, DepthBeyondTheLimitIsRefused) {
  std::string deep = R"({"notes":[{"title":"t","body":"b","created":1,"updated":2,"video":)";
  // The brackets balance and the rest of the note is valid, so depth is the only reason to fail.
  // With the state, the notes array and the note around them, the nesting reaches 203 levels; the
  // exact limit is not pinned here.
  deep += std::string(200, '[') + std::string(200, ']') + "}],\"sort\":\"x\"}";
  auto state = read_notebook_state(std::string_view(deep));
  ASSERT_FALSE(state);
  EXPECT_EQ(without_position(state.error().message), "recursion limit exceeded");
  auto checked = check_notebook_state(std::string_view(deep));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, state.error().message);
}

TEST(NotebookStateTest, CanonicalFormSortsMembersAndEscapesSlash) {
  NotebookState state;
  Note note;
  note.id = "n/1";
  note.title = "T";
  note.body = "<p>x</p>";
  note.created = 1;
  note.updated = 2;
  state.notes.push_back(note);
  // The true asks for escaped slashes, turning n/1 into n\/1. The sort is not set above, so the
  // "updated" in the expected text is the default, and the unset optional members do not appear.
  auto bytes = to_canonical_json_bytes(state, true);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->view(),
            R"({"notes":[{"body":"<p>x<\/p>","created":1,"id":"n\/1","title":"T","updated":2}],"sort":"updated"})");
}

// The canonical text is written straight from the records (for the sync
// engine's digests and the export's payload): byte for byte the canonical
// text of the value form, whose members nlohmann orders, and exactly as long
// as canonical_json_size says, so the buffer reserved for it never grows.
TEST(NotebookStateTest, CanonicalTextFromTheRecordsIsTheValueFormsText) {
  Note plain;
  plain.title = "Plain";
  plain.body = "<p>a/b</p>";
  plain.created = -5;
  // This is 2^53 + 1, which a double cannot hold; a writer that went through floating point would
  // print a number ending in 992.
  plain.updated = 9007199254740993;
  Note full;
  full.id = "id/1";
  // Mixes characters with a short escape, control characters without one, DEL and non-ASCII text,
  // since each may take a different number of bytes in the output and the size calculation has to
  // match.
  full.title = "Quote \" back \\ slash / tab \t nl \n cr \r bs \b ff \f ctl \x01\x1f del \x7f é \u2028";
  // The length is given because a plain C string would end at the NUL: 4 characters before it, the
  // NUL, and 7 after it make 12.
  full.body = std::string("nul \0 inside", 12);
  full.created = 1700000000000;
  full.updated = 1700000000001;
  full.device = "Laptop/2";
  full.history = std::vector<NoteVersion>{{"Old/1", "<b>x</b>", 3, std::nullopt}, {"Old 2", "", 4, "dev\"ice"}};
  // The nested object lists z before a, so sorting has to reach below the top level of the video.
  full.video =
      nlohmann::json::parse(R"({"mediaId":"ab/cd","duration":12.5,"size":3,"nested":{"z":[1,true,null],"a":"x"}})");
  Note empty_history;
  empty_history.title = "";
  // An empty history is present, not absent, and must be written as such.
  empty_history.history = std::vector<NoteVersion>{};
  sync::SyncCursor cursor;
  cursor.checkpoint = "check/point";
  cursor.applied = {"z", "a/b"};
  cursor.incomplete = true;
  struct Case {
    const char* what;
    NotebookState state;
  };
  const Case kCases[] = {
      {"no notes", NotebookState{}},
      {"one plain note, another sort", NotebookState{{plain}, "title", std::nullopt}},
      {"every member, escapes and a video", NotebookState{{full, plain}, "updated", std::nullopt}},
      {"an empty history", NotebookState{{empty_history}, "created", std::nullopt}},
      {"with a sync cursor", NotebookState{{plain, full}, "updated", cursor}},
  };
  for (const auto& c : kCases) {
    // Both settings are needed because each escaped slash adds a byte, which changes the size as
    // well as the text.
    for (const bool escape_slash : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (escape_slash ? ", slash escaped" : ", slash as is"));
      // The reference text: the state is turned into a JSON value first and that value is written
      // canonically.
      const SecretBytes expected = canonical_json(to_json_value(c.state), escape_slash);
      auto written = to_canonical_json_bytes(c.state, escape_slash);
      ASSERT_TRUE(written);
      EXPECT_EQ(written->view(), expected.view());
      EXPECT_EQ(canonical_json_size(c.state, escape_slash), expected.size());
      // Starts with a buffer that is not empty, to show that the writer appends and leaves the
      // earlier bytes in place.
      SecretBytes appended(std::string_view("prefix"));
      write_canonical_json(c.state, escape_slash, appended);
      EXPECT_EQ(appended.view(), "prefix" + std::string(expected.view()));
    }
  }
}

}  // namespace
}  // namespace state_test
}  // namespace quorin::core
