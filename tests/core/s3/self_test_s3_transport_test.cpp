/*
 * Exercises an S3 endpoint that keeps its objects in a map, by sending it hand-built requests and
 * checking the replies and the map. Requests normally come from signed_request, which adds the
 * headers the endpoint insists on, and go through perform, which turns a refusal into a test
 * failure. Objects arrive by PUT or are placed straight into the map by store. Public fields on
 * the endpoint switch its page size, delay and support for conditional writes, and tests change
 * them between requests. Each test that sends requests has its own endpoint.
 */
#include "core/s3/self_test_s3_transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "core/bytes.hpp"

namespace quorin::core::s3 {
namespace self_test_s3_transport_test {
namespace {

using namespace std::chrono_literals;

// Builds a request the endpoint accepts: the three headers are present under these exact names,
// and the scheme is followed by a space. No signature is computed. The path is given
// percent-encoded as it would be sent, and the query has no leading question mark.
S3HttpRequest signed_request(std::string method, std::string path, std::optional<std::string> query = {},
                             std::string body = {}) {
  S3HttpRequest request;
  request.method = std::move(method);
  request.url = S3Url{"https", "example.r2.cloudflarestorage.com", std::nullopt, std::move(path), std::move(query)};
  request.headers = {{"Authorization", "AWS4-HMAC-SHA256 Credential=x"},
                     {"x-amz-date", "20130524T000000Z"},
                     {"x-amz-content-sha256", "e3b0"}};
  request.body = to_bytes(body);
  return request;
}

// Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value. A refused
// request is recorded as a failure and yields a default response, so the caller's own checks can
// still run.
S3HttpResponse perform(SelfTestS3Transport& endpoint, const S3HttpRequest& request) {
  auto response = endpoint.perform(request);
  EXPECT_TRUE(response) << response.error().debug();
  return response ? *response : S3HttpResponse{};
}

// Returns an owned copy, so the text stays valid after a temporary response, as in
// body_of(perform(...)), is gone.
std::string body_of(const S3HttpResponse& response) {
  return std::string(as_text(response.body));
}

// Bypasses the request path: the key is used exactly as given, with no percent-decoding, and an
// existing object is replaced.
void store(SelfTestS3Transport& endpoint, const std::string& key, const std::string& bytes) {
  std::lock_guard lock(endpoint.objects_mutex);
  endpoint.objects[key] = to_bytes(bytes);
}

TEST(SelfTestS3TransportTest, FixedSettingsAddressIt) {
  const auto config = SelfTestS3Transport::s3_config();
  EXPECT_EQ(config.endpoint.size(), 40u);
  EXPECT_TRUE(sync::S3SyncConfig::is_cloudflare_r2(config.normalized_endpoint()));
  EXPECT_EQ(config.region, "auto");
  EXPECT_EQ(config.bucket, "my-bucket");
  EXPECT_EQ(config.prefix, "notes-root");
  // With path style the bucket is the first path segment, which is why requests here start with
  // /my-bucket.
  EXPECT_TRUE(config.path_style);
  EXPECT_EQ(config.access_key_id.size(), 9u);
  EXPECT_EQ(config.soft_quota_bytes, 10'000'000'000);
  EXPECT_EQ(config.notify_url, std::nullopt);
  EXPECT_EQ(SelfTestS3Transport::kSecretAccessKey.size(), 29u);
}

// Follows one key through successive writes, reading it back after the refused ones to prove that
// they left the stored bytes alone.
TEST(SelfTestS3TransportTest, CreateOnlyWritesAndPlainWrites) {
  SelfTestS3Transport endpoint;
  auto create = signed_request("PUT", "/my-bucket/k", std::nullopt, "one");
  // An asterisk means the write may only create: it succeeds when the key does not exist yet.
  create.headers["If-None-Match"] = "*";

  const S3HttpResponse first = perform(endpoint, create);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.headers, (HeaderMap{{"ETag", "\"self-test-etag\""}}));
  // Fourteen characters plus the two quotes, which belong to the value.
  EXPECT_EQ(first.headers.at("ETag").size(), 16u);
  create.body = to_bytes("two");
  // Only the body differs from the first request, so the 412 comes from the key already existing.
  EXPECT_EQ(perform(endpoint, create).status, 412);
  EXPECT_EQ(body_of(perform(endpoint, signed_request("GET", "/my-bucket/k"))), "one");  // unchanged

  // Any other If-None-Match value is a plain write, which replaces.
  auto other = signed_request("PUT", "/my-bucket/k", std::nullopt, "three");
  other.headers["If-None-Match"] = "\"etag\"";
  EXPECT_EQ(perform(endpoint, other).status, 200);
  const S3HttpResponse plain = perform(endpoint, signed_request("PUT", "/my-bucket/k", std::nullopt, "four"));
  EXPECT_EQ(plain.status, 200);
  // The entity tag is the same for "four" as it was for "one", so it can't be used to tell
  // versions of an object apart.
  EXPECT_EQ(plain.headers.at("ETag"), "\"self-test-etag\"");
  EXPECT_EQ(body_of(perform(endpoint, signed_request("GET", "/my-bucket/k"))), "four");

  // Without conditional writes, both a new and an existing key answer 501 and nothing is stored.
  endpoint.conditional_put_unsupported = true;
  // Key k exists and gave 412 earlier; with conditional writes switched off, 501 takes precedence
  // over that.
  EXPECT_EQ(perform(endpoint, create).status, 501);
  auto fresh = signed_request("PUT", "/my-bucket/new", std::nullopt, "x");
  fresh.headers["If-None-Match"] = "*";
  EXPECT_EQ(perform(endpoint, fresh).status, 501);
  EXPECT_EQ(perform(endpoint, signed_request("HEAD", "/my-bucket/new")).status, 404);
  EXPECT_EQ(body_of(perform(endpoint, signed_request("GET", "/my-bucket/k"))), "four");
}

TEST(SelfTestS3TransportTest, ObjectRequests) {
  SelfTestS3Transport endpoint;
  store(endpoint, "notes-root/x", "12345");
  // This key holds broken escapes. The request path %41%zz%4 decodes to it: %41 becomes A, while
  // %zz and the cut-off %4 stay as they are.
  store(endpoint, "A%zz%4", "odd");
  store(endpoint, "/elsewhere/y", "outside");
  struct Case {
    const char* method;
    const char* path;
    std::uint16_t status;
    const char* body;
    HeaderMap headers;
  };
  // An escaped and a plain slash reach the same key. HEAD reports the length, 5 for "12345", with
  // an empty body, and a missing key gives 404 for both GET and HEAD.
  const Case kCases[] = {
      {"GET", "/my-bucket/notes-root%2Fx", 200, "12345", {}},
      {"GET", "/my-bucket/notes-root/x", 200, "12345", {}},
      {"GET", "/my-bucket/%41%zz%4", 200, "odd", {}},
      {"GET", "/elsewhere/y", 200, "outside", {}},  // decoded whole, leading "/" kept
      {"GET", "/my-bucket/missing", 404, "", {}},
      {"HEAD", "/my-bucket/notes-root/x", 200, "", {{"Content-Length", "5"}}},
      {"HEAD", "/my-bucket/missing", 404, "", {}},
      {"POST", "/my-bucket/notes-root/x", 400, "", {}},
      {"DELETE", "/my-bucket/notes-root/x", 400, "", {}},
      {"get", "/my-bucket/notes-root/x", 400, "", {}},  // methods compare exactly
  };
  for (const auto& c : kCases) {
    const S3HttpResponse response = perform(endpoint, signed_request(c.method, c.path));
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(body_of(response), c.body) << c.method << " " << c.path;
    // Compares the whole map, so an unexpected extra header fails a row too.
    EXPECT_EQ(response.headers, c.headers) << c.method << " " << c.path;
  }
  // A ranged GET answers the whole object.
  auto ranged = signed_request("GET", "/my-bucket/notes-root/x");
  // Honouring this range would return "23"; the reply must be status 200 with all five bytes.
  ranged.headers["Range"] = "bytes=1-2";
  const S3HttpResponse whole = perform(endpoint, ranged);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(body_of(whole), "12345");
  // Nothing is ever deleted.
  EXPECT_EQ(endpoint.objects.size(), 3u);
}

// A request without proper signing headers fails as an error from the transport, not as a response
// with an HTTP status.
TEST(SelfTestS3TransportTest, RefusesUnsignedRequests) {
  SelfTestS3Transport endpoint;
  struct Case {
    const char* name;
    std::function<void(HeaderMap&)> spoil;
  };
  const Case kCases[] = {
      {"no Authorization", [](HeaderMap& h) { h.erase("Authorization"); }},
      {"another scheme", [](HeaderMap& h) { h["Authorization"] = "AWS AKIA:sig"; }},
      {"no space after the algorithm", [](HeaderMap& h) { h["Authorization"] = "AWS4-HMAC-SHA256"; }},
      {"no x-amz-date", [](HeaderMap& h) { h.erase("x-amz-date"); }},
      {"no x-amz-content-sha256", [](HeaderMap& h) { h.erase("x-amz-content-sha256"); }},
      {"names compare with their case",
       [](HeaderMap& h) {
         // The value is put back under a differently cased name, so the only thing wrong is the
         // case.
         h.erase("x-amz-date");
         h["X-Amz-Date"] = "20130524T000000Z";
       }},
  };
  for (const auto& c : kCases) {
    auto request = signed_request("PUT", "/my-bucket/k", std::nullopt, "x");
    c.spoil(request.headers);
    // Calls the endpoint directly, because the perform helper would count the expected refusal as
    // a failure.
    auto response = endpoint.perform(request);
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().kind(), CoreError::Kind::Other) << c.name;
    EXPECT_EQ(response.error().message(), "Missing SigV4 headers on S3 request.") << c.name;
  }
  // Every row was a PUT, so an empty map shows that the headers are checked before anything is
  // stored.
  EXPECT_TRUE(endpoint.objects.empty());
}

TEST(SelfTestS3TransportTest, ListsByFolderAndInPages) {
  SelfTestS3Transport endpoint;
  // Each object holds its own key as content, so listed sizes equal key lengths: 3 for a/1 and 5
  // for a/b/2.
  for (const char* key : {"a/1", "a/b/2", "a/b/3", "c"}) store(endpoint, key, key);
  // Sorts between a/1 and a/b/2, since "<" comes after "1" and before "b" in byte order.
  store(endpoint, "a/<&>\"'", "sized");
  struct Case {
    const char* name;
    std::size_t page_size;
    std::string query;
    std::string body;
  };
  // With "/" as delimiter the reply holds folders only: a/1 lies directly under a/ and is left
  // out, and page size is ignored. Otherwise keys are listed in order, and with a page size of 1,
  // token 1 resumes after the first match, a/b/2, and returns a/b/3. The max-keys=0 in the last
  // row has no effect.
  const Case kCases[] = {
      {"by folder", 1000, "list-type=2&prefix=a%2F&delimiter=%2F",
       "<ListBucketResult><IsTruncated>false</IsTruncated><CommonPrefixes><Prefix>a/b/</Prefix></CommonPrefixes>"
       "</ListBucketResult>"},
      {"by folder, never paged", 1, "delimiter=%2F&list-type=2",
       "<ListBucketResult><IsTruncated>false</IsTruncated><CommonPrefixes><Prefix>a/</Prefix></CommonPrefixes>"
       "</ListBucketResult>"},
      {"every key", 1000, "list-type=2&prefix=a%2F",
       "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>a/1</Key><Size>3</Size></Contents>"
       "<Contents><Key>a/&lt;&amp;&gt;\"'</Key><Size>5</Size></Contents><Contents><Key>a/b/2</Key><Size>5</Size>"
       "</Contents><Contents><Key>a/b/3</Key><Size>5</Size></Contents></ListBucketResult>"},
      {"another delimiter lists plainly", 1000, "list-type=2&prefix=a%2Fb&delimiter=b",
       "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>a/b/2</Key><Size>5</Size></Contents>"
       "<Contents><Key>a/b/3</Key><Size>5</Size></Contents></ListBucketResult>"},
      {"first page", 1, "list-type=2&prefix=a%2Fb",
       "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>1</NextContinuationToken>"
       "<Contents><Key>a/b/2</Key><Size>5</Size></Contents></ListBucketResult>"},
      {"last page", 1, "list-type=2&prefix=a%2Fb&continuation-token=1",
       "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>a/b/3</Key><Size>5</Size></Contents>"
       "</ListBucketResult>"},
      {"page size 0 is 1", 0, "list-type=2&prefix=a%2Fb&continuation-token=1",
       "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>a/b/3</Key><Size>5</Size></Contents>"
       "</ListBucketResult>"},
      {"a token that is no number starts over", 1, "list-type=2&prefix=a%2Fb&continuation-token=x1",
       "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>1</NextContinuationToken>"
       "<Contents><Key>a/b/2</Key><Size>5</Size></Contents></ListBucketResult>"},
      {"a later parameter replaces an earlier one", 1000, "list-type=2&prefix=zz&prefix=c&max-keys=0",
       "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>c</Key><Size>1</Size></Contents>"
       "</ListBucketResult>"},
  };
  for (const auto& c : kCases) {
    // The rows share one endpoint, so the page size must be set afresh for each of them.
    endpoint.list_page_size = c.page_size;
    const S3HttpResponse response = perform(endpoint, signed_request("GET", "/my-bucket", c.query));
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_TRUE(response.headers.empty()) << c.name;
    EXPECT_EQ(body_of(response), c.body) << c.name;
  }
  // Paging through the four keys under a/ one at a time: tokens 1, 2, 3, then none.
  endpoint.list_page_size = 1;
  std::string token;
  // The empty last entry stands for the final page, which carries no token.
  for (const char* expected : {"1", "2", "3", ""}) {
    std::string query = "list-type=2&prefix=a%2F";
    if (!token.empty()) query += "&continuation-token=" + token;
    const std::string body = body_of(perform(endpoint, signed_request("GET", "/my-bucket", query)));
    const auto at = body.find("<NextContinuationToken>");
    // The opening tag is 23 characters long, so the token runs from there up to the next "<". No
    // tag means an empty token.
    token = at == std::string::npos ? "" : body.substr(at + 23, body.find('<', at + 23) - at - 23);
    EXPECT_EQ(token, expected) << body;
    // The first character of an empty string is the terminating zero, so the last round looks for
    // false and the others for true.
    EXPECT_NE(body.find(*expected ? "<IsTruncated>true" : "<IsTruncated>false"), std::string::npos) << body;
  }
}

TEST(SelfTestS3TransportTest, DelayIsServedOutsideTheLock) {
  SelfTestS3Transport endpoint;
  endpoint.delay_ms = 300;
  // Each wait ends only once both requests are waiting: were a wait served
  // under the lock, the other request could not join it and both would give
  // up. The limit is far beyond any load; only a broken transport reaches it.
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  std::vector<std::chrono::milliseconds> delays;
  bool gave_up = false;
  // Takes the place of real waiting, so the 300 ms are recorded and not slept. It runs on both
  // request threads, hence the mutex around the shared counters.
  endpoint.serve_delay = [&](std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    delays.push_back(delay);
    ++waiting;
    changed.notify_all();
    // The wait releases the mutex, which lets the second request in to raise the count to 2. The
    // count never goes down, so the first request still finds the condition true when it wakes.
    if (!changed.wait_for(lock, 30s, [&] { return waiting == 2; })) gave_up = true;
  };
  // The async policy gives each request its own thread. A deferred call would run only inside get,
  // one after the other, and the two could never meet.
  auto first = std::async(std::launch::async, [&] { return endpoint.perform(signed_request("GET", "/my-bucket/a")); });
  auto second = std::async(std::launch::async, [&] { return endpoint.perform(signed_request("GET", "/my-bucket/b")); });
  // Once both get calls have returned, no other thread touches the recorded state, so it can be
  // read below without the mutex.
  EXPECT_EQ(first.get()->status, 404);
  EXPECT_EQ(second.get()->status, 404);
  EXPECT_FALSE(gave_up);
  EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{300ms, 300ms}));

  // Without a delay the wait is skipped.
  endpoint.delay_ms = 0;
  EXPECT_EQ(endpoint.perform(signed_request("GET", "/my-bucket/c"))->status, 404);
  EXPECT_EQ(delays.size(), 2u);
}

// The two helpers are each applied to the raw input, not to one another's result.
TEST(SelfTestS3TransportTest, TextHelpers) {
  struct Case {
    const char* input;
    const char* decoded;
    const char* escaped;
  };
  // Decoding leaves "+" alone and does not turn it into a space. A lone byte FF is not valid UTF-8
  // and becomes the replacement character, the three bytes EF BF BD. Escaping covers "<", "&" and
  // ">" but leaves both kinds of quote as they are.
  const Case kCases[] = {
      {"%41", "A", "%41"},
      {"%zz", "%zz", "%zz"},
      {"a%4", "a%4", "a%4"},
      {"a+b", "a+b", "a+b"},
      {"%3C%26%3E", "<&>", "%3C%26%3E"},
      {"<&>\"'", "<&>\"'", "&lt;&amp;&gt;\"'"},
      {"%FF", "\xEF\xBF\xBD", "%FF"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(decode_pct(c.input), c.decoded) << c.input;
    EXPECT_EQ(xml_escape(c.input), c.escaped) << c.input;
  }
}

}  // namespace
}  // namespace self_test_s3_transport_test
}  // namespace quorin::core::s3
