// The media operations of the S3 backend against a scripted transport: the
// exact requests each operation sends and how it reads every kind of answer.
#include <gtest/gtest.h>

#include "core/s3/s3_sync_backend.hpp"
#include "core/sync/sync_settings.hpp"
#include "support/scripted_s3_transport.hpp"

namespace quorin::core::s3 {
namespace s3_media_backend_test {
namespace {

using testing::answer;
using testing::ScriptedTransport;
using Kind = CoreError::Kind;

// The ids are dereferenced during static initialisation, so both literals must parse. kPath
// repeats them as plain text instead of being built from them, so a change to the object layout or
// to the id formatting makes the tests fail.
const Uuid kVault = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const MediaId kId = *MediaId::parse("00112233445566778899aabbccddeeff");
const std::string kPath =
    "/bucket/quorin-v1/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d/media/00112233445566778899aabbccddeeff.quorinmedia";

// A backend whose answers come from `answers`, one per request in order.
struct Scripted {
  // The transport's callback captures this and advances next, so a Scripted must stay where it was
  // built: a copy or a move would leave the callback pointing at the old object. Once the script
  // runs out, a surplus request is answered with 599 rather than read past the end.
  explicit Scripted(std::vector<S3HttpResponse> answers)
      : transport(std::make_shared<ScriptedTransport>([this, script = std::move(answers)](const S3HttpRequest&) {
          return next < script.size() ? script[next++] : answer(599);
        })),
        backend(settings(), SecretString("secret"), kVault, transport) {}

  // Static because the constructor calls it while members are still being initialised. Path style
  // puts the bucket in the path instead of the host name, which is what kPath expects.
  static sync::S3SyncConfig settings() {
    sync::S3SyncConfig config;
    config.endpoint = "https://s3.example.com";
    config.bucket = "bucket";
    config.path_style = true;
    config.access_key_id = "AKIDEXAMPLE";
    return config;
  }
  std::string header(std::size_t request, const std::string& name) {
    return sync::find_header(transport->requests().at(request).headers, name).value_or("<none>");
  }
  // Method, path and query as one string. A query without a value still shows, as in "?uploads=".
  std::string line(std::size_t request) {
    const S3HttpRequest r = transport->requests().at(request);
    return r.method + " " + r.url.path + (r.url.query ? "?" + *r.url.query : "");
  }

  // Declaration order matters: members are initialised from top to bottom, and backend is built
  // from transport.
  std::size_t next = 0;
  std::shared_ptr<ScriptedTransport> transport;
  S3SyncBackend backend;
};

// Two layers of result: an error means that the request failed, while success without a size
// covers both a missing object (404) and a length that is absent, negative or not a number. A
// length of 0 is still a size.
TEST(S3MediaBackendTest, HeadReadsTheContentLength) {
  struct Case {
    S3HttpResponse response;
    std::optional<std::uint64_t> size;
    std::optional<Kind> error;
  };
  const Case kCases[] = {
      {answer(200, "", {{"content-length", "41944756"}}), 41944756, std::nullopt},
      {answer(200, "", {{"content-length", " +12 "}}), 12, std::nullopt},
      {answer(200, "", {{"content-length", "0"}}), 0, std::nullopt},
      {answer(200, "", {{"content-length", "-3"}}), std::nullopt, std::nullopt},
      {answer(200, "", {{"content-length", "many"}}), std::nullopt, std::nullopt},
      {answer(200), std::nullopt, std::nullopt},
      {answer(404), std::nullopt, std::nullopt},
      {answer(403, "<Error><Code>AccessDenied</Code></Error>"), std::nullopt, Kind::S3Unauthorized},
  };
  for (const auto& c : kCases) {
    Scripted s({c.response});
    auto size = s.backend.media_head(kId);
    EXPECT_EQ(s.line(0), "HEAD " + kPath);
    if (c.error) {
      ASSERT_FALSE(size);
      EXPECT_EQ(size.error().kind(), *c.error);
    } else {
      ASSERT_TRUE(size);
      // Compares the inner optional, so a case that expects no size fails if one is reported.
      EXPECT_EQ(*size, c.size);
    }
  }
}

TEST(S3MediaBackendTest, RangedReads) {
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t length;
    S3HttpResponse response;
    std::string range;
    std::optional<std::string> bytes;
    std::optional<Kind> error;
  };
  // The range header names its last byte inclusively: offset 3 and length 4 give "bytes=3-6". A
  // 206 body is taken as it comes, even when shorter than asked. A 200 means the server sent the
  // whole object, so the range is cut out here; offset 7 and length 4 would need 11 bytes of a
  // 10-byte object and is refused.
  const Case kCases[] = {
      {"206", 0, 10, answer(206, "0123456789"), "bytes=0-9", "0123456789", std::nullopt},
      {"206 trusted for its length", 5, 4, answer(206, "56"), "bytes=5-8", "56", std::nullopt},
      {"200: the whole object, cut", 3, 4, answer(200, "0123456789"), "bytes=3-6", "3456", std::nullopt},
      {"200: exactly long enough", 6, 4, answer(200, "0123456789"), "bytes=6-9", "6789", std::nullopt},
      {"200 too short", 7, 4, answer(200, "0123456789"), "bytes=7-10", std::nullopt, Kind::SyncInvalidRevision},
      {"404", 0, 1, answer(404), "bytes=0-0", std::nullopt, Kind::SyncUnavailable},
      {"416", 100, 1, answer(416), "bytes=100-100", std::nullopt, Kind::SyncInvalidRevision},
      {"500", 0, 1, answer(500, "<Error><Message>down</Message></Error>"), "bytes=0-0", std::nullopt,
       Kind::S3HttpFailure},
  };
  for (const auto& c : kCases) {
    Scripted s({c.response});
    auto bytes = s.backend.media_read_range(kId, c.offset, c.length);
    EXPECT_EQ(s.line(0), "GET " + kPath) << c.what;
    EXPECT_EQ(s.header(0, "range"), c.range) << c.what;
    if (c.error) {
      ASSERT_FALSE(bytes) << c.what;
      EXPECT_EQ(bytes.error().kind(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(bytes) << c.what;
      EXPECT_EQ(std::string(as_text(*bytes)), *c.bytes) << c.what;
    }
  }
  // A length of zero is answered without a request, since an inclusive range cannot express it:
  // offset 5 would end at byte 4. With an empty script, any request sent would have been answered
  // with 599.
  Scripted none({});
  auto empty = none.backend.media_read_range(kId, 5, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(none.transport->requests().empty());
}

TEST(S3MediaBackendTest, SinglePutIsCreateOnly) {
  struct Case {
    const char* what;
    std::vector<S3HttpResponse> answers;
    std::vector<std::string> requests;
    std::optional<Kind> error;
  };
  // If-None-Match: * asks the server to write only if nothing is there, so 412 means that the
  // object exists and counts as success. A 501 means that the server does not implement the
  // condition: a HEAD then looks for the object, and the upload is repeated without the header
  // only if that finds nothing. "PUT plain" marks this unconditional request.
  const Case kCases[] = {
      {"200", {answer(200)}, {"PUT"}, std::nullopt},
      {"201", {answer(201)}, {"PUT"}, std::nullopt},
      {"412: already there", {answer(412)}, {"PUT"}, std::nullopt},
      {"501, HEAD 404, plain PUT", {answer(501), answer(404), answer(200)}, {"PUT", "HEAD", "PUT plain"}, std::nullopt},
      {"501, HEAD 200", {answer(501), answer(200, "", {{"content-length", "5"}})}, {"PUT", "HEAD"}, std::nullopt},
      {"501, HEAD 404, plain PUT refused",
       {answer(501), answer(404), answer(403)},
       {"PUT", "HEAD", "PUT plain"},
       Kind::S3Unauthorized},
      {"400", {answer(400, "<Error><Code>Bad</Code></Error>")}, {"PUT"}, Kind::S3HttpFailure},
  };
  const Bytes body = to_bytes("sealed");
  for (const auto& c : kCases) {
    Scripted s(c.answers);
    auto put = s.backend.media_put(kId, body);
    EXPECT_EQ(put.has_value(), !c.error) << c.what;
    if (c.error) {
      EXPECT_EQ(put.error().kind(), *c.error) << c.what;
    }
    const auto requests = s.transport->requests();
    // A fatal check, because the loop below indexes the expected list by the position of the
    // request sent.
    ASSERT_EQ(requests.size(), c.requests.size()) << c.what;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].url.path, kPath) << c.what;
      if (c.requests[i] == "HEAD") {
        EXPECT_EQ(requests[i].method, "HEAD") << c.what;
        continue;
      }
      EXPECT_EQ(requests[i].method, "PUT") << c.what;
      EXPECT_EQ(requests[i].body, body) << c.what;
      EXPECT_EQ(s.header(i, "content-type"), "application/octet-stream") << c.what;
      EXPECT_EQ(s.header(i, "if-none-match"), c.requests[i] == "PUT" ? "*" : "<none>") << c.what;
    }
  }
}

TEST(S3MediaBackendTest, StartingAnUploadAndSendingParts) {
  Scripted started(
      {answer(200, "<InitiateMultipartUploadResult><UploadId> u-1 </UploadId></InitiateMultipartUploadResult>")});
  // The spaces around the id in the XML are trimmed; later requests must carry the id exactly.
  EXPECT_EQ(*started.backend.media_create_upload(kId), "u-1");
  EXPECT_EQ(started.line(0), "POST " + kPath + "?uploads=");
  EXPECT_EQ(started.header(0, "content-type"), "application/octet-stream");
  EXPECT_TRUE(started.transport->requests()[0].body.empty());

  // An answer with status 200 is no use without an upload id, whether the element is missing, the
  // element is empty or the body is not XML. The three are reported alike.
  const std::vector<S3HttpResponse> unusable[] = {
      {answer(200, "<InitiateMultipartUploadResult/>")},
      {answer(200, "<InitiateMultipartUploadResult><UploadId></UploadId></InitiateMultipartUploadResult>")},
      {answer(200, "not xml")},
  };
  for (const auto& answers : unusable) {
    Scripted s(answers);
    EXPECT_EQ(s.backend.media_create_upload(kId).error().kind(), Kind::S3InvalidXml);
  }

  // The upload id is percent-encoded in the query, "/" as %2F and "+" as %2B. The tag comes back
  // with its quotes, in the form in which completing the upload sends it again. The second answer
  // has no tag, so that part counts as failed despite its 200.
  Scripted part({answer(200, "", {{"etag", "\"abc\""}}), answer(200)});
  EXPECT_EQ(*part.backend.media_upload_part(kId, "u/1+x", 7, to_bytes("part")), "\"abc\"");
  EXPECT_EQ(part.line(0), "PUT " + kPath + "?partNumber=7&uploadId=u%2F1%2Bx");
  EXPECT_EQ(part.header(0, "if-none-match"), "<none>");
  EXPECT_EQ(part.backend.media_upload_part(kId, "u", 8, to_bytes("part")).error().kind(), Kind::S3InvalidXml);
}

// Builds one page of a part listing. The flag is written "TRUE" in capitals on purpose, so that
// the reader has to ignore case, and the marker element is left out when no marker is given.
std::string parts_page(const std::string& parts, bool truncated, const std::string& marker = "") {
  return "<ListPartsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><IsTruncated>" +
         std::string(truncated ? "TRUE" : "false") + "</IsTruncated>" +
         (marker.empty() ? "" : "<NextPartNumberMarker>" + marker + "</NextPartNumberMarker>") + parts +
         "</ListPartsResult>";
}

// The values are strings so that tests can pass unusable numbers. They are inserted as they are,
// so the caller does any XML escaping.
std::string part_xml(const std::string& number, const std::string& etag, const std::string& size) {
  return "<Part><PartNumber>" + number + "</PartNumber><ETag>" + etag + "</ETag><Size>" + size + "</Size></Part>";
}

// The marker of the first page, 5, must appear in the second request, and the parts of both pages
// are joined in order. Escaped and literal quotes give the same tag, and the size "+2" reads as 2.
TEST(S3MediaBackendTest, ListingPartsPageByPage) {
  Scripted s({answer(200, parts_page(part_xml("1", "&quot;a&quot;", "16") + part_xml("5", "\"b\"", "3"), true, "5")),
              answer(200, parts_page(part_xml("6", "\"c\"", "+2"), false))});
  auto parts = s.backend.media_list_parts(kId, "u-1");
  ASSERT_TRUE(parts);
  // The inner optional is empty when the server no longer knows the upload, so it is checked apart
  // from the error.
  ASSERT_TRUE(*parts);
  EXPECT_EQ(**parts, (std::vector<UploadedPart>{{1, "\"a\"", 16}, {5, "\"b\"", 3}, {6, "\"c\"", 2}}));
  EXPECT_EQ(s.line(0), "GET " + kPath + "?uploadId=u-1");
  EXPECT_EQ(s.line(1), "GET " + kPath + "?part-number-marker=5&uploadId=u-1");

  // Entries without a usable number are dropped; one without a tag keeps an empty tag.
  Scripted odd({answer(200, parts_page("<Part><ETag>\"x\"</ETag><Size>1</Size></Part>" + part_xml("0", "\"y\"", "1") +
                                           part_xml("-1", "\"z\"", "1") + part_xml("4294967296", "\"w\"", "1") +
                                           "<Part><PartNumber>2</PartNumber><Size>-4</Size></Part>",
                                       false))});
  // 4294967296 is one more than an unsigned 32-bit number can hold, so that entry goes the way of
  // 0 and -1. The unusable size -4 becomes 0 without costing the part its place.
  EXPECT_EQ(**odd.backend.media_list_parts(kId, "u"), (std::vector<UploadedPart>{{2, "", 0}}));

  // A 404 is a successful answer with no list in it, unlike the 403 below, which is an error.
  Scripted gone({answer(404, "<Error><Code>NoSuchUpload</Code></Error>")});
  auto forgotten = gone.backend.media_list_parts(kId, "u");
  ASSERT_TRUE(forgotten);
  EXPECT_FALSE(*forgotten);

  Scripted broken({answer(200, "<ListPartsResult><Part>")});
  EXPECT_EQ(broken.backend.media_list_parts(kId, "u").error().kind(), Kind::S3InvalidXml);
  Scripted refused({answer(403)});
  EXPECT_EQ(refused.backend.media_list_parts(kId, "u").error().kind(), Kind::S3Unauthorized);
}

// A server that keeps saying "truncated" without moving on would be asked
// forever; the listing refuses such a page instead.
TEST(S3MediaBackendTest, ListingThatDoesNotMoveOnIsRefused) {
  const std::string page = parts_page(part_xml("1", "\"a\"", "16"), true, "1");
  // The first page may name marker 1, since nothing was asked for before. The second, requested
  // from 1, names 1 again and is refused, hence two requests.
  Scripted same_marker({answer(200, page), answer(200, page)});
  EXPECT_EQ(same_marker.backend.media_list_parts(kId, "u").error().kind(), Kind::S3InvalidXml);
  EXPECT_EQ(same_marker.transport->requests().size(), 2u);

  // Here the marker does advance, to 3, but a truncated page without parts is refused at once,
  // before a second request.
  Scripted empty_pages({answer(200, parts_page("", true, "3"))});
  EXPECT_EQ(empty_pages.backend.media_list_parts(kId, "u").error().kind(), Kind::S3InvalidXml);
  EXPECT_EQ(empty_pages.transport->requests().size(), 1u);
}

TEST(S3MediaBackendTest, CompletingAnUpload) {
  // The first tag holds characters that XML reserves. In the expected document the quotes,
  // ampersand and angle brackets are escaped and the apostrophe is left alone.
  const std::vector<UploadedPart> parts = {{1, "\"0f&<a>'\"", 16}, {2, "\"b2\"", 3}};
  const std::string document =
      "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&quot;0f&amp;&lt;a&gt;'&quot;</ETag></Part>"
      "<Part><PartNumber>2</PartNumber><ETag>&quot;b2&quot;</ETag></Part></CompleteMultipartUpload>";
  struct Case {
    const char* what;
    std::vector<S3HttpResponse> answers;
    std::vector<std::string> requests;  // method and whether create-only
    std::optional<Kind> error;
    std::string message;
  };
  // S3 may answer 200 and still report a failure in the body, so the body decides; the error text
  // takes Message and falls back to Code. On 412 the object already exists: the upload is aborted
  // to drop its parts, and a failed abort does not spoil the success. On 501 the POST is repeated
  // without the condition and, unlike a single PUT, without a HEAD in between.
  const Case kCases[] = {
      {"200", {answer(200, "<CompleteMultipartUploadResult/>")}, {"POST *"}, std::nullopt, ""},
      {"200 with an error document",
       {answer(200, "<Error><Code>InternalError</Code><Message>We hit a snag</Message></Error>")},
       {"POST *"},
       Kind::S3HttpFailure,
       "S3 error (200): We hit a snag"},
      {"412: aborted, success", {answer(412), answer(204)}, {"POST *", "DELETE"}, std::nullopt, ""},
      {"412, the abort fails", {answer(412), answer(500)}, {"POST *", "DELETE"}, std::nullopt, ""},
      {"501, then a plain POST", {answer(501), answer(200)}, {"POST *", "POST"}, std::nullopt, ""},
      {"501, then an error document",
       {answer(501), answer(200, "<Error><Code>InvalidPart</Code></Error>")},
       {"POST *", "POST"},
       Kind::S3HttpFailure,
       "S3 error (200): InvalidPart"},
      {"400", {answer(400, "<Error><Code>InvalidPartOrder</Code></Error>")}, {"POST *"}, Kind::S3HttpFailure, ""},
  };
  for (const auto& c : kCases) {
    Scripted s(c.answers);
    auto completed = s.backend.media_complete_upload(kId, "u-1", parts);
    EXPECT_EQ(completed.has_value(), !c.error) << c.what;
    if (c.error) {
      EXPECT_EQ(completed.error().kind(), *c.error) << c.what;
      // An empty expected message means that the text is not checked, as in the 400 case.
      if (!c.message.empty()) {
        EXPECT_EQ(completed.error().message(), c.message) << c.what;
      }
    }
    const auto requests = s.transport->requests();
    ASSERT_EQ(requests.size(), c.requests.size()) << c.what;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      // The method is the part of the entry before the space: "POST *" gives "POST", and in
      // "DELETE" find returns npos, so substr keeps the whole word.
      EXPECT_EQ(s.line(i), c.requests[i].substr(0, c.requests[i].find(' ')) + " " + kPath + "?uploadId=u-1") << c.what;
      // The abort carries no document, so the checks on body and headers apply to the POST
      // requests.
      if (requests[i].method == "DELETE") continue;
      EXPECT_EQ(std::string(as_text(requests[i].body)), document) << c.what;
      EXPECT_EQ(s.header(i, "content-type"), "application/xml") << c.what;
      EXPECT_EQ(s.header(i, "if-none-match"), c.requests[i].ends_with('*') ? "*" : "<none>") << c.what;
    }
  }
}

TEST(S3MediaBackendTest, AbortingAnUpload) {
  struct Case {
    std::uint16_t status;
    bool ok;
  };
  // 404 counts as done, because the upload that was to be removed is already gone. Other failures
  // are reported here, whereas completing an upload ignores them after a 412.
  const Case kCases[] = {{200, true}, {204, true}, {404, true}, {403, false}, {500, false}};
  for (const auto& c : kCases) {
    Scripted s({answer(c.status)});
    EXPECT_EQ(s.backend.media_abort_upload(kId, "u-1").has_value(), c.ok) << c.status;
    EXPECT_EQ(s.line(0), "DELETE " + kPath + "?uploadId=u-1");
  }
}

}  // namespace
}  // namespace s3_media_backend_test
}  // namespace quorin::core::s3
