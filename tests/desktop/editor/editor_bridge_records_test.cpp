/*
 * Pins down the JSON that passes between the native side and the editor page. Writers are compared
 * as exact text, which fixes key order, explicit nulls and escaping, and two records are also
 * checked in their JSON value form against the same text. The legacy notes reader is tested in the
 * other direction, with a table of accepted and refused inputs.
 */
#include "desktop/editor/editor_bridge_records.hpp"

#include <gtest/gtest.h>

#include "core/bytes.hpp"

namespace quorin::desktop {
namespace editor_bridge_records_test {
namespace {

// Copies the bytes into a plain string so that they can be compared with literals and parsed
// again.
std::string text(const core::SecretBytes& bytes) {
  return std::string(bytes.view());
}

TEST(BootstrapPayloadTest, WritesElevenKeysInOrderWithNullsAndTheLinuxPlatform) {
  BootstrapPayload launch;
  launch.launch_draft = true;
  launch.device_name = "desk \"one\"";
  launch.locale = "en-GB";
  launch.date_locale = {"en-GB", std::nullopt, std::nullopt, std::nullopt};

  BootstrapPayload open;
  // The date is given second here but expected first in the output, because nlohmann::json keeps
  // object keys sorted. The payload's own members keep their fixed order instead.
  open.initial_notes = nlohmann::json{{"legacyNotes", {"<p>a</p>"}}, {"legacyDate", 7}};
  open.selected_note_id = "N1";
  open.initial_syncing = true;
  open.has_sync = true;
  open.device_name = "d";
  open.locale = "de-DE";
  open.date_locale = {"de-DE", "h23", "gregory", "dd.MM.y"};
  open.show_video_previews = true;
  open.can_record_video = true;

  struct Case {
    const BootstrapPayload* payload;
    const char* expected;
  };
  const Case kCases[] = {
      {&launch,
       R"({"platform":"linux","launchDraft":true,"initialNotes":null,"selectedNoteId":null,"initialSyncing":false,)"
       R"("hasSync":false,"deviceName":"desk \"one\"","locale":"en-GB",)"
       R"("dateLocale":{"locale":"en-GB","hourCycle":null,"calendar":null,"mediumDatePattern":null},)"
       R"("showVideoPreviews":false,"canRecordVideo":false})"},
      {&open, R"({"platform":"linux","launchDraft":false,"initialNotes":{"legacyDate":7,"legacyNotes":["<p>a</p>"]},)"
              R"("selectedNoteId":"N1","initialSyncing":true,"hasSync":true,"deviceName":"d","locale":"de-DE",)"
              R"("dateLocale":{"locale":"de-DE","hourCycle":"h23","calendar":"gregory","mediumDatePattern":"dd.MM.y"},)"
              R"("showVideoPreviews":true,"canRecordVideo":true})"},
  };
  for (const auto& c : kCases) {
    // Only this text comparison notices a changed key order or a null left out; the value
    // comparison below ignores order.
    EXPECT_EQ(text(to_compact_json(*c.payload)), c.expected);
    // The value form sent through the shell carries the same members.
    EXPECT_EQ(to_json_value(*c.payload), nlohmann::json::parse(c.expected));
  }
}

TEST(LegacyNotesPayloadTest, WritesNotesFirstInBothForms) {
  // The second note shows the escaping rule: quotes gain a backslash while the slash is written as
  // it stands.
  LegacyNotesPayload payload{{"<p>one</p>", "two \"quoted\"/"}, -5};
  EXPECT_EQ(text(payload.to_json_bytes()), R"({"legacyNotes":["<p>one</p>","two \"quoted\"/"],"legacyDate":-5})");
  EXPECT_EQ(payload.to_json_value(), nlohmann::json::parse(text(payload.to_json_bytes())));
  EXPECT_EQ(text(LegacyNotesPayload{}.to_json_bytes()), R"({"legacyNotes":[],"legacyDate":0})");
}

TEST(LegacyNotesPayloadTest, ReadsStrictly) {
  // The date does not fit in 32 bits, so a narrower integer on the way would change it.
  const LegacyNotesPayload two{{"a", "b"}, 1700000000000};
  struct Case {
    const char* input;
    std::optional<LegacyNotesPayload> expected;  // none: refused
  };
  // Accepted inputs may order the keys freely, add unknown keys, have whitespace around them, or
  // be a two-element array of notes and date. A repeated key is refused rather than letting the
  // last one win, and 1.5 or "1" is not turned into an integer.
  const Case kCases[] = {
      {R"({"legacyNotes":["a","b"],"legacyDate":1700000000000})", two},
      {R"({"legacyDate":1700000000000,"legacyNotes":["a","b"]})", two},
      {" \n\t{\"legacyNotes\":[\"a\",\"b\"],\"legacyDate\":1700000000000}\r\n ", two},
      {R"({"legacyNotes":["a","b"],"legacyDate":1700000000000,"extra":{"x":[1]}})", two},
      {R"([["a","b"],1700000000000])", two},
      {R"({"legacyNotes":[],"legacyDate":-1})", LegacyNotesPayload{{}, -1}},
      // Refused: a missing key, a repeated key, wrong types, other shapes, trailing text.
      {R"({"legacyNotes":["a"]})", std::nullopt},
      {R"({"legacyDate":1})", std::nullopt},
      {R"({"legacyNotes":["a"],"legacyDate":1,"legacyDate":2})", std::nullopt},
      {R"({"legacyNotes":["a"],"legacyNotes":["b"],"legacyDate":1})", std::nullopt},
      {R"({"legacyNotes":["a"],"legacyDate":"1"})", std::nullopt},
      {R"({"legacyNotes":["a"],"legacyDate":1.5})", std::nullopt},
      {R"({"legacyNotes":[1],"legacyDate":1})", std::nullopt},
      {R"({"legacyNotes":"a","legacyDate":1})", std::nullopt},
      {R"([["a"]])", std::nullopt},
      {R"([["a"],1,2])", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"("legacy")", std::nullopt},
      {"null", std::nullopt},
      {R"({"legacyNotes":["a"],"legacyDate":1} x)", std::nullopt},
      {R"({"legacyNotes":["a"],"legacyDate":1}{})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    auto read = LegacyNotesPayload::from_json_bytes(core::as_bytes(c.input));
    if (c.expected) {
      // A fatal check, because the next line dereferences the result.
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(*read, *c.expected);
    } else {
      EXPECT_FALSE(read.has_value());
    }
  }
}

TEST(LegacyNotesPayloadTest, MissingDateIsNamedInTheError) {
  auto read = LegacyNotesPayload::from_json_bytes(core::as_bytes(R"({"legacyNotes":[]})"));
  ASSERT_FALSE(read.has_value());
  // Only part of the message is matched, so the parser may add details such as a position around
  // it.
  EXPECT_NE(read.error().message.find("missing field `legacyDate`"), std::string::npos) << read.error().message;
}

TEST(EditorEventPayloadTest, WriteTheirMembersInDeclaredOrder) {
  EXPECT_EQ(to_compact_json(SyncProgressEvent{true, false, true}),
            R"({"hasSync":true,"syncing":false,"blockEditing":true})");
  EXPECT_EQ(to_compact_json(DialogNoticeEvent{"unlock_required", "Vault unlock requires recovery phrase or PIN."}),
            R"({"kind":"unlock_required","message":"Vault unlock requires recovery phrase or PIN."})");
  // The id is the largest 64-bit unsigned value, 2^64 - 1. Going through a signed integer or a
  // double would alter it, so the exact digits prove that it is written as unsigned.
  EXPECT_EQ(to_compact_json(RpcRequestEvent{18446744073709551615ull, "applySyncedNotes", {{{"id", "a/b"}}}}),
            R"({"id":18446744073709551615,"method":"applySyncedNotes","args":[{"id":"a/b"}]})");
}

}  // namespace
}  // namespace editor_bridge_records_test
}  // namespace quorin::desktop
