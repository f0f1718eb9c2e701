#include "core/s3/sigv4.hpp"

#include <gtest/gtest.h>

#include "core/bytes.hpp"

namespace quorin::core::s3 {
namespace sigv4_test {
namespace {

using namespace std::chrono;

constexpr std::string_view kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The credentials and time of the published S3 Signature Version 4 examples.
S3Credentials example_credentials() {
  return S3Credentials("AKIAIOSFODNN7EXAMPLE", SecretString("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"));
}
const system_clock::time_point kExampleTime = sys_days{2013y / May / 24};

S3Url url(std::string path, std::optional<std::string> query = std::nullopt,
          std::string host = "examplebucket.s3.amazonaws.com", std::optional<std::uint16_t> port = std::nullopt,
          std::string scheme = "https") {
  return S3Url{std::move(scheme), std::move(host), port, std::move(path), std::move(query)};
}

std::string signature_of(const std::string& authorization) {
  auto at = authorization.find("Signature=");
  return at == std::string::npos ? "" : authorization.substr(at + 10);
}

TEST(S3SigV4Test, PublishedExamplesSignExactly) {
  struct Case {
    const char* name;
    const char* method;
    S3Url url;
    HeaderMap headers;
    std::string body;
    const char* signed_headers;
    const char* signature;
  };
  const Case kCases[] = {
      {"GET object with a range",
       "GET",
       url("/test.txt"),
       {{"Range", "bytes=0-9"}},
       "",
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object",
       "PUT",
       url("/test%24file.text"),
       {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
       "Welcome to Amazon S3.",
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle",
       "GET",
       url("/", "lifecycle"),
       {},
       "",
       "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET bucket listing",
       "GET",
       url("/", "max-keys=2&prefix=J"),
       {},
       "",
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : kCases) {
    HeaderMap headers = S3SigV4::sign(c.method, c.url, "us-east-1", "s3", example_credentials(), c.headers,
                                      as_bytes(c.body), kExampleTime);
    const std::string expected =
        std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/") +
        "aws4_request, SignedHeaders=" + c.signed_headers + ", Signature=" + c.signature;
    EXPECT_EQ(headers["Authorization"], expected) << c.name;
    EXPECT_EQ(headers["Host"], "examplebucket.s3.amazonaws.com") << c.name;
    EXPECT_EQ(headers["x-amz-date"], "20130524T000000Z") << c.name;
    // The caller's own headers go out unchanged beside the four added ones.
    for (const auto& [name, value] : c.headers) EXPECT_EQ(headers[name], value) << c.name;
    EXPECT_EQ(headers.size(), c.headers.size() + 4) << c.name;
  }
}

TEST(S3SigV4Test, PayloadHashCoversTheBody) {
  struct Case {
    std::string body;
    std::string_view hash;
  };
  const Case kCases[] = {
      {"", kEmptyHash},
      {"a", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
      {"Welcome to Amazon S3.", "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"},
  };
  for (const auto& c : kCases) {
    HeaderMap headers =
        S3SigV4::sign("PUT", url("/k"), "us-east-1", "s3", example_credentials(), {}, as_bytes(c.body), kExampleTime);
    EXPECT_EQ(headers["x-amz-content-sha256"], c.hash) << c.body;
  }
  // Two bodies never share a signature.
  auto one = S3SigV4::sign("PUT", url("/k"), "r", "s3", example_credentials(), {}, as_bytes("a"), kExampleTime);
  auto two = S3SigV4::sign("PUT", url("/k"), "r", "s3", example_credentials(), {}, as_bytes("b"), kExampleTime);
  EXPECT_NE(signature_of(one["Authorization"]), signature_of(two["Authorization"]));
}

TEST(S3SigV4Test, SigningTimeIsTakenInUtc) {
  struct Case {
    system_clock::time_point time;
    const char* request_time;
    const char* scope_date;
  };
  const Case kCases[] = {
      // 00:30 at +01:00 is 23:30 of the day before in UTC.
      {sys_days{2013y / May / 24} + 30min - 1h, "20130523T233000Z", "20130523"},
      {sys_days{2000y / January / 1} + 23h + 59min + 59s + 999ms, "20000101T235959Z", "20000101"},
      {sys_days{2024y / February / 29} + 1h + 2min + 3s, "20240229T010203Z", "20240229"},
  };
  for (const auto& c : kCases) {
    HeaderMap headers = S3SigV4::sign("GET", url("/"), "eu-west-3", "s3", example_credentials(), {}, {}, c.time);
    EXPECT_EQ(headers["x-amz-date"], c.request_time);
    EXPECT_NE(headers["Authorization"].find(std::string("/") + c.scope_date + "/eu-west-3/s3/aws4_request"),
              std::string::npos)
        << headers["Authorization"];
  }
}

TEST(S3SigV4Test, HostCarriesOnlyANonDefaultPort) {
  struct Case {
    S3Url url;
    const char* host;
  };
  const Case kCases[] = {
      {url("/", std::nullopt, "minio.local", 9000, "http"), "minio.local:9000"},
      {url("/", std::nullopt, "s3.example.com", 443, "https"), "s3.example.com"},
      {url("/", std::nullopt, "s3.example.com", 80, "http"), "s3.example.com"},
      {url("/", std::nullopt, "s3.example.com", 80, "https"), "s3.example.com:80"},
      {url("/", std::nullopt, "S3.Example.COM"), "s3.example.com"},
      {url("/", std::nullopt, "[::1]", 9000, "http"), "[::1]:9000"},
  };
  for (const auto& c : kCases) {
    HeaderMap headers = S3SigV4::sign("GET", c.url, "r", "s3", example_credentials(), {}, {}, kExampleTime);
    EXPECT_EQ(headers["Host"], c.host);
    EXPECT_NE(
        S3SigV4::canonical_request("GET", c.url, {}, {}, kExampleTime).find(std::string("\nhost:") + c.host + "\n"),
        std::string::npos);
  }
}

TEST(S3SigV4Test, CanonicalPathSignsKeysAsWritten) {
  struct Case {
    const char* path;
    const char* canonical;
  };
  const Case kCases[] = {
      {"", "/"},
      {"/", "/"},
      {"/a b~c", "/a%20b~c"},
      {"/a%20b", "/a%20b"},
      {"/dir/", "/dir/"},                        // the trailing slash stays
      {"/bucket/a%2Fb", "/bucket/a/b"},          // an escaped slash signs as two segments
      {"/bucket//a///b", "/bucket//a///b"},      // runs of slashes are never merged
      {"/bucket/./a/../b", "/bucket/./a/../b"},  // dot segments are never removed
      {"/bucket/%2Fleading", "/bucket//leading"},
      {"/a+b", "/a%2Bb"},
      {"/a%2Bb", "/a%2Bb"},
      {"/%C3%A9t%C3%A9", "/%C3%A9t%C3%A9"},
      {"/\xC3\xA9", "/%C3%A9"},
      {"/%25", "/%25"},  // decoded once: "%" signs as %25, no double encoding
      {"/%2525", "/%2525"},
      {"/100%", "/100%25"},  // a stray "%" is taken literally
      {"/%zz", "/%25zz"},
      {"/%FF", "/%EF%BF%BD"},  // invalid UTF-8 signs as U+FFFD
      {"/test$file.text", "/test%24file.text"},
  };
  for (const auto& c : kCases) EXPECT_EQ(S3SigV4::canonical_path(c.path), c.canonical) << c.path;
}

TEST(S3SigV4Test, CanonicalQuerySortsDecodedPairs) {
  struct Case {
    const char* query;
    const char* canonical;
  };
  const Case kCases[] = {
      {"", ""},
      {"b=2&a=1&a=0&&c", "a=0&a=1&b=2&c="},
      {"lifecycle", "lifecycle="},
      {"max-keys=2&prefix=J", "max-keys=2&prefix=J"},
      {"prefix=a+b", "prefix=a%2Bb"},  // "+" is not a space
      {"prefix=a%20b%2F", "prefix=a%20b%2F"},
      {"prefix=a b/", "prefix=a%20b%2F"},
      {"continuation-token=1%2F%2B%3D", "continuation-token=1%2F%2B%3D"},
      {"a=x=y", "a=x%3Dy"},
      {"=v", "=v"},
      {"list-type=2&prefix=&delimiter=%2F", "delimiter=%2F&list-type=2&prefix="},
  };
  for (const auto& c : kCases) EXPECT_EQ(S3SigV4::canonical_query_string(c.query), c.canonical) << c.query;
}

TEST(S3SigV4Test, HeadersAreCanonicalisedButSentAsGiven) {
  const HeaderMap extra = {{"Content-Type", "  a   b\t\tc  "}, {"X-Custom ", "v"}};
  const std::string request = S3SigV4::canonical_request("get", url("/k"), extra, {}, kExampleTime);
  EXPECT_EQ(request,
            "GET\n/k\n\ncontent-type:a b c\nhost:examplebucket.s3.amazonaws.com\n"
            "x-amz-content-sha256:" +
                std::string(kEmptyHash) +
                "\nx-amz-date:20130524T000000Z\nx-custom:v\n\n"
                "content-type;host;x-amz-content-sha256;x-amz-date;x-custom\n" +
                std::string(kEmptyHash));
  HeaderMap sent = S3SigV4::sign("get", url("/k"), "r", "s3", example_credentials(), extra, {}, kExampleTime);
  EXPECT_EQ(sent["Content-Type"], "  a   b\t\tc  ");
  EXPECT_EQ(sent["X-Custom "], "v");
}

TEST(S3SigV4Test, ComputedHostReplacesAnyHostHeader) {
  struct Case {
    const char* name;
    std::size_t sent_headers;  // "Host" spelt exactly is replaced; other spellings stay beside it
  };
  const Case kCases[] = {{"Host", 4}, {"host", 5}, {"HOST", 5}};
  for (const auto& c : kCases) {
    const HeaderMap extra = {{c.name, "evil.example"}};
    const std::string request = S3SigV4::canonical_request("GET", url("/"), extra, {}, kExampleTime);
    EXPECT_NE(request.find("\nhost:examplebucket.s3.amazonaws.com\n"), std::string::npos) << c.name;
    EXPECT_EQ(request.find("evil"), std::string::npos) << c.name;
    HeaderMap sent = S3SigV4::sign("GET", url("/"), "r", "s3", example_credentials(), extra, {}, kExampleTime);
    EXPECT_EQ(sent["Host"], "examplebucket.s3.amazonaws.com") << c.name;
    EXPECT_EQ(sent.size(), c.sent_headers) << c.name;
  }
}

TEST(S3SigV4Test, UriEncodeAndPercentDecode) {
  struct EncodeCase {
    const char* bytes;
    bool encode_slash;
    const char* encoded;
  };
  const EncodeCase kEncode[] = {
      {"a/b c", false, "a/b%20c"},
      {"a/b c", true, "a%2Fb%20c"},
      {"\xC3\xA9", false, "%C3%A9"},
      {"AZaz09-._~", true, "AZaz09-._~"},
      {"+*!'()$&=?#%", true, "%2B%2A%21%27%28%29%24%26%3D%3F%23%25"},
  };
  for (const auto& c : kEncode) EXPECT_EQ(S3SigV4::uri_encode(c.bytes, c.encode_slash), c.encoded) << c.bytes;

  struct DecodeCase {
    const char* text;
    const char* decoded;
  };
  const DecodeCase kDecode[] = {
      {"%4", "%4"},   {"%zz", "%zz"},         {"100%", "100%"},        {"%41%62", "Ab"}, {"%2f", "/"},
      {"a+b", "a+b"}, {"%C3%A9", "\xC3\xA9"}, {"%C3", "\xEF\xBF\xBD"}, {"%%41", "%A"},   {"%4%41", "%4A"},
  };
  for (const auto& c : kDecode) EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
}

}  // namespace
}  // namespace sigv4_test
}  // namespace quorin::core::s3
