/*
 * Checks how an invocation from the page is decoded and how its answer is encoded. The command
 * comes from the URI and the arguments from the body, which must be one JSON object; on the way
 * back, the kind of answer decides status, content type and body. A separate reader handles bodies
 * that hold just one list of bytes, and its empty result means that the general reader takes over,
 * not that the body is invalid. The tests are tables run through these functions directly, with no
 * shell or window.
 */
#include "desktop/shell/ipc_request.hpp"

#include <gtest/gtest.h>

namespace quorin::desktop::shell::ipc {
namespace ipc_request_test {
namespace {

using nlohmann::json;

TEST(IpcRequestTest, CommandComesFromTheSinglePathSegmentOfTheInvocationAddress) {
  struct Case {
    const char* uri;
    const char* command;  // nullptr: refused
  };
  // The scheme matches in any letter case and escapes are decoded, yet an escaped slash still
  // counts against the single segment: a%2Fb is refused like a/b. The host must match whole, so
  // localhost.evil fails, and a port, query, fragment or broken escape is refused too.
  const Case kCases[] = {
      {"ipc://localhost/editor_save", "editor_save"},
      {"ipc://localhost/a%20b", "a b"},
      {"ipc://localhost/%C3%A9t%C3%A9", "\u00e9t\u00e9"},
      {"IPC://localhost/editor_save", "editor_save"},
      {"ipc://localhost/", nullptr},
      {"ipc://localhost", nullptr},
      {"ipc://localhost/a/b", nullptr},
      {"ipc://localhost/a%2Fb", nullptr},
      {"ipc://localhost/a?b=1", nullptr},
      {"ipc://localhost/a#b", nullptr},
      {"ipc://localhost/a%zz", nullptr},
      {"ipc://localhost/a%2", nullptr},
      {"ipc://localhost:80/a", nullptr},
      {"ipc://evil/a", nullptr},
      {"ipc://localhost.evil/a", nullptr},
      {"quorin://localhost/a", nullptr},
      {"http://localhost/a", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& c : kCases) {
    auto command = command_from_uri(c.uri);
    if (c.command == nullptr) {
      EXPECT_FALSE(command.has_value()) << c.uri << " gave " << command.value_or("");
      // EXPECT_FALSE does not stop the test, so this guard keeps error() from being read when a
      // command was wrongly returned.
      if (!command) {
        EXPECT_TRUE(command.error().starts_with("Invalid invocation: ")) << command.error();
      }
    } else {
      ASSERT_TRUE(command.has_value()) << c.uri << ": " << command.error();
      EXPECT_EQ(*command, c.command) << c.uri;
    }
  }
}

TEST(IpcRequestTest, ArgumentsAreOneJsonObject) {
  struct Case {
    std::string body;
    std::optional<json> args;  // none: refused
  };
  // With the object around them, these brackets nest kMaxArgumentDepth + 1 levels, which must be
  // refused even though the JSON is well formed.
  std::string deep(static_cast<std::size_t>(kMaxArgumentDepth), '[');
  deep = "{\"a\":" + deep + std::string(kMaxArgumentDepth, ']') + "}";
  // Two brackets fewer plus the object make kMaxArgumentDepth - 1 levels, which must still parse.
  std::string shallow(static_cast<std::size_t>(kMaxArgumentDepth) - 2, '[');
  shallow = "{\"a\":" + shallow + std::string(kMaxArgumentDepth - 2, ']') + "}";
  // An empty body counts as an empty object, and a repeated key keeps its last value, so a is 2.
  // The long id is the largest unsigned 64-bit integer. Valid JSON that is not an object is
  // refused, as is text after the object or a byte that is not UTF-8.
  const Case kCases[] = {
      {"", json::object()},
      {"{}", json::object()},
      {" {\"verified\": true, \"id\": 18446744073709551615} ",
       json{{"verified", true}, {"id", 18446744073709551615ull}}},
      {"{\"payload\":{\"notes\":[1,\"x\",null]}}", json{{"payload", {{"notes", {1, "x", nullptr}}}}}},
      {"{\"a\":1,\"a\":2}", json{{"a", 2}}},
      {shallow, json::parse(shallow)},
      {deep, std::nullopt},
      {"[1]", std::nullopt},
      {"null", std::nullopt},
      {"\"text\"", std::nullopt},
      {"{", std::nullopt},
      {"{} {}", std::nullopt},
      {"{\"a\":1,}", std::nullopt},
      {"{\"a\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : kCases) {
    auto args = arguments_from_body(c.body);
    if (c.args) {
      // The nested bodies can be long, so failure messages show only the first 60 bytes.
      ASSERT_TRUE(args.has_value()) << c.body.substr(0, 60) << ": " << args.error();
      EXPECT_EQ(*args, *c.args);
    } else {
      EXPECT_FALSE(args.has_value()) << c.body.substr(0, 60);
    }
  }
}

TEST(IpcRequestTest, AnswersBecomeResponsesThePageCanRead) {
  struct Case {
    IpcAnswer answer;
    int status;
    std::string_view content_type;
    std::string body;
  };
  // json sorts its keys, so b and a come out as a, b, while IpcJsonText passes through as written.
  // The byte case gives its length, 3, because the leading zero would otherwise end the string at
  // once. Errors are JSON strings too, told apart from results by status 400.
  const Case kCases[] = {
      {json(nullptr), 200, kJsonContentType, "null"},
      {json{{"b", 1}, {"a", "\u00e9"}}, 200, kJsonContentType, "{\"a\":\"\u00e9\",\"b\":1}"},
      // A string that is not UTF-8 is still answered, never thrown.
      {json("ok\xff"), 200, kJsonContentType, "\"ok\xef\xbf\xbd\""},
      // A record written in its declared key order keeps that order.
      {IpcJsonText{R"({"b":1,"a":null})"}, 200, kJsonContentType, R"({"b":1,"a":null})"},
      {core::Bytes{0, 255, 10}, 200, kBytesContentType, std::string("\x00\xff\n", 3)},
      {core::Bytes{}, 200, kBytesContentType, ""},
      {IpcError{"Unauthorized window."}, 400, kJsonContentType, "\"Unauthorized window.\""},
      {IpcError{"quote \" and \\ and\nline"}, 400, kJsonContentType, "\"quote \\\" and \\\\ and\\nline\""},
  };
  for (const auto& c : kCases) {
    HttpAnswer http = encode_answer(c.answer);
    EXPECT_EQ(http.status, c.status) << c.body;
    EXPECT_EQ(http.content_type, c.content_type) << c.body;
    EXPECT_EQ(core::as_text(http.body), c.body);
  }
}

// An image the page holds arrives as {"bytes":[...]}: read in one pass into a
// binary value. Any other shape is left to the general reader, which gives
// the same arguments or words the error.
TEST(IpcRequestTest, ALoneByteListIsReadInOnePassAndEverythingElseIsLeftToTheGeneralReader) {
  struct Case {
    const char* body;
    std::optional<std::vector<std::uint8_t>> bytes;  // none: left to the general reader
  };
  // Whitespace between tokens is accepted, and an empty list gives an empty binary value rather
  // than a handover. The key must match exactly and stand alone, so a second key before or after
  // it hands the body on, as do 256, a leading zero and a fraction.
  const Case kCases[] = {
      {R"({"bytes":[137,80,78,71]})", std::vector<std::uint8_t>{137, 80, 78, 71}},
      {" {\n \"bytes\" : [ 0 , 9,10 ,99,100,255 ] }\r\n", std::vector<std::uint8_t>{0, 9, 10, 99, 100, 255}},
      {R"({"bytes":[]})", std::vector<std::uint8_t>{}},
      {R"({"bytes":[256]})", std::nullopt},
      {R"({"bytes":[1000]})", std::nullopt},
      {R"({"bytes":[-1]})", std::nullopt},
      {R"({"bytes":[01]})", std::nullopt},
      {R"({"bytes":[1.0]})", std::nullopt},
      {R"({"bytes":[1,]})", std::nullopt},
      {R"({"bytes":[1 2]})", std::nullopt},
      {R"({"bytes":[1])", std::nullopt},
      {R"({"bytes":[1]}x)", std::nullopt},
      {R"({"bytes":[1],"more":2})", std::nullopt},
      {R"({"more":2,"bytes":[1]})", std::nullopt},
      {R"({" bytes":[1]})", std::nullopt},
      {R"({"bytes":"AAEC"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) {
    auto read = byte_list_arguments_from_body(c.body, "bytes");
    ASSERT_EQ(read.has_value(), c.bytes.has_value()) << c.body;
    // Both sides are empty here, which is a pass with nothing left to compare.
    if (!read) continue;
    // get_binary throws on any other JSON type, so the type is asserted first.
    ASSERT_TRUE((*read)["bytes"].is_binary()) << c.body;
    const std::vector<std::uint8_t>& got = (*read)["bytes"].get_binary();
    EXPECT_EQ(got, *c.bytes) << c.body;
    // The general reader agrees on every list this one reads.
    auto general = arguments_from_body(c.body);
    ASSERT_TRUE(general) << c.body;
    // The general reader keeps the list as a JSON array of numbers, so it is converted before the
    // two results can be compared.
    EXPECT_EQ((*general)["bytes"].get<std::vector<std::uint8_t>>(), *c.bytes) << c.body;
  }
}

}  // namespace
}  // namespace ipc_request_test
}  // namespace quorin::desktop::shell::ipc
