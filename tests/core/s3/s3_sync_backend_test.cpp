/*
 * Checks how S3SyncBackend names, signs, sends and reads back S3 requests, using injected
 * transports in place of a real server. ScriptedTransport answers from a lambda and records what
 * it was sent, which suits tests of URLs, headers and status handling. SelfTestS3Transport keeps
 * objects in a map, so writes, reads and listings can be followed from one call to the next. The
 * tests go from key naming through request building to whole sync operations, then to endless
 * listings, cancelling and clock skew. Lambdas capture test locals by reference, so those locals
 * have to outlive the backend calls that run them.
 */
#include "core/s3/s3_sync_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "core/bytes.hpp"
#include "core/s3/listing_pager.hpp"
#include "core/s3/self_test_s3_transport.hpp"
#include "core/s3/sigv4.hpp"
#include "core/sync/sync_constants.hpp"
#include "support/scripted_s3_transport.hpp"

namespace quorin::core::s3 {
namespace s3_sync_backend_test {
namespace {

using namespace std::chrono_literals;
using sync::ListScope;
using sync::RemoteSyncObject;
using sync::S3SyncConfig;
using sync::WriteOnceOutcome;
using testing::answer;
using testing::ScriptedTransport;

// Parsed from upper-case text although the vault folder is expected in lower case, so the tests
// also cover case folding. The result is dereferenced unchecked, so the literal must stay a valid
// UUID.
const Uuid kVault = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
// The fill letters must be lower-case hex digits and the lengths exact: 64 digits for changes and
// blobs, 32 for media. Otherwise the backend finds no key for the name.
const std::string kChange = std::string(64, 'a') + ".quorinchange";
const std::string kBlob = std::string(64, 'b') + ".quorinblob";
const std::string kMedia = std::string(32, 'c') + ".quorinmedia";

// The region is left at its default, which lets a later test see the fallback the signer gets when
// none is set.
S3SyncConfig config(std::string endpoint, std::string bucket, bool path_style, std::string prefix = "") {
  S3SyncConfig config;
  config.endpoint = std::move(endpoint);
  config.bucket = std::move(bucket);
  config.path_style = path_style;
  config.prefix = std::move(prefix);
  config.access_key_id = "AKIDEXAMPLE";
  return config;
}

// Tests often call an operation on the temporary this returns. They keep their own shared_ptr to
// the transport, so its recorded requests can still be read once the backend is gone.
S3SyncBackend backend_on(std::shared_ptr<S3HttpTransport> transport, S3SyncConfig settings,
                         std::string secret = "secret", S3SyncBackend::Clock clock = {}) {
  return S3SyncBackend(std::move(settings), SecretString(secret), kVault, std::move(transport), std::move(clock));
}

// Returns the concrete type, not the S3HttpTransport base, because tests set its page size and
// flags and reach into its object map.
std::shared_ptr<SelfTestS3Transport> mock() {
  return std::make_shared<SelfTestS3Transport>();
}

// Settings and secret both come from the endpoint's class, so the two sides agree on credentials.
// These settings carry the prefix notes-root, which is why the tests plant their objects below it.
S3SyncBackend backend_on_mock(std::shared_ptr<SelfTestS3Transport> endpoint, S3SyncBackend::Clock clock = {}) {
  return backend_on(endpoint, SelfTestS3Transport::s3_config(), std::string(SelfTestS3Transport::kSecretAccessKey),
                    std::move(clock));
}

// ---- bucket layout ---------------------------------------------------------------

TEST(S3BucketLayoutTest, VaultFolderFollowsThePrefix) {
  // The lower-case spelling of kVault; the folder must use it whatever case the id was parsed
  // from.
  const std::string id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  struct Case {
    const char* prefix;
    std::string folder;
  };
  // Blanks and slashes are dropped at both ends and inner slashes stay, so "a/b/" gives
  // "a/b/quorin-v1/...". A prefix of slashes alone counts as no prefix, which keeps the key from
  // starting with a slash.
  const Case kCases[] = {
      {" /notes/ ", "notes/quorin-v1/" + id + "/"},
      {"", "quorin-v1/" + id + "/"},
      {"///", "quorin-v1/" + id + "/"},
      {"a/b/", "a/b/quorin-v1/" + id + "/"},
      {"notes-root", "notes-root/quorin-v1/" + id + "/"},
  };
  for (const auto& c : kCases) EXPECT_EQ(S3SyncBackend::vault_base_prefix(c.prefix, kVault), c.folder) << c.prefix;
}

// The two directions must be exact inverses: a key that maps to a name comes back from that name,
// and everything else gives nullopt. The checkpoint is the odd one, with a capital C in its
// logical name and a small c in its key.
TEST(S3BucketLayoutTest, LogicalNamesMapToKeysAndBack) {
  auto backend = backend_on(mock(), config("https://s3.example.com", "b", true, "notes-root"));
  const std::string folder = backend.base_prefix();
  struct Case {
    std::string name;
    std::optional<std::string> key;
  };
  // The rejected names each miss by one thing. 63 digits is one short, "A" plus 63 letters has the
  // right length but an upper-case digit, and the two after that pair a digit count with the wrong
  // suffix.
  const Case kCases[] = {
      {"Checkpoint.quorinvault", folder + "checkpoint.quorinvault"},
      {kChange, folder + "changes/" + kChange},
      {kBlob, folder + "blobs/" + kBlob},
      {kMedia, folder + "media/" + kMedia},
      {"checkpoint.quorinvault", std::nullopt},
      {std::string(63, 'a') + ".quorinchange", std::nullopt},
      {"A" + std::string(63, 'a') + ".quorinchange", std::nullopt},
      {std::string(64, 'a') + ".quorinmedia", std::nullopt},
      {std::string(32, 'c') + ".quorinblob", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(backend.s3_key(c.name), c.key) << c.name;
    // The way back is checked only for names that have a key.
    if (c.key) {
      EXPECT_EQ(backend.logical_name(*c.key), c.name) << *c.key;
    }
  }
  // A random id gives a well-formed folder of some other vault, so the key built on it can be
  // refused only for its vault part.
  const std::string foreign = S3SyncBackend::vault_base_prefix("notes-root", *Uuid::new_v4());
  for (const std::string& key : std::vector<std::string>{
           folder + "Checkpoint.quorinvault",                         // the checkpoint in another case
           folder + "changes/deeper/" + kChange,                      // a deeper folder
           folder + "changes/" + kBlob,                               // a blob in the change folder
           folder + "blobs/" + std::string(64, 'B') + ".quorinblob",  // upper-case hex
           folder + "media/" + kChange,
           folder + kChange,
           foreign + "checkpoint.quorinvault",  // another vault
           "notes-root/quorin-v1/checkpoint.quorinvault",
       }) {
    EXPECT_EQ(backend.logical_name(key), std::nullopt) << key;
  }
  // Building the key from a typed MediaId must end at the same place as mapping the media object's
  // name.
  const MediaId media = *MediaId::parse(std::string(32, 'c'));
  EXPECT_EQ(backend.media_key(media), folder + "media/" + kMedia);
}

// ---- request building --------------------------------------------------------------

TEST(S3RequestTest, AddressesTheBucketByPathOrHost) {
  // Holds a space, a plus and a two-byte UTF-8 letter. They must become %20, %2B and %C3%A9, while
  // the slash stays a separator.
  const std::string key = "notes/a b+é";
  struct Case {
    const char* name;
    S3SyncConfig settings;
    std::string key;
    std::string url;
  };
  // Path style keeps the bucket as typed and escapes it, so "My Bucket" becomes My%20Bucket.
  // Virtual-host style trims and lower-cases it, and does not add it again when the host already
  // starts with it. An endpoint without a scheme gets https. Repeated slashes and dot segments in
  // a key stay as they are, because S3 keys are plain strings and "a/../b" is a different object
  // from "b".
  const Case kCases[] = {
      {"path style with a port", config("http://minio.local:9000/", "My Bucket", true), key,
       "http://minio.local:9000/My%20Bucket/notes/a%20b%2B%C3%A9"},
      {"path style, the bucket itself", config("https://s3.example.com", "b", true), "", "https://s3.example.com/b"},
      {"virtual host", config("s3.example.com", "b1", false), key, "https://b1.s3.example.com/notes/a%20b%2B%C3%A9"},
      {"virtual host, the bucket itself", config("s3.example.com", "b1", false), "", "https://b1.s3.example.com/"},
      {"host already names the bucket", config("https://B1.S3.example.com", "b1", false), "k",
       "https://b1.s3.example.com/k"},
      {"bucket typed with capitals", config("https://s3.example.com", " B1 ", false), "k",
       "https://b1.s3.example.com/k"},
      {"endpoint with a path", config("https://gw.example.com/s3/", "b", true), "k", "https://gw.example.com/s3/b/k"},
      {"endpoint with a path, virtual host", config("https://gw.example.com/s3/", "b", false), "",
       "https://b.gw.example.com/s3"},
      {"keys signed as written", config("https://s3.example.com", "b", true), "/lead//x/./y/../z",
       "https://s3.example.com/b//lead//x/./y/../z"},
  };
  for (const auto& c : kCases) {
    auto transport = std::make_shared<ScriptedTransport>([](const S3HttpRequest&) { return answer(200); });
    // The arguments are method, key, query, extra headers and body. An empty key addresses the
    // bucket itself.
    auto sent = backend_on(transport, c.settings).send("GET", c.key, {}, {}, {});
    ASSERT_TRUE(sent) << c.name << ": " << sent.error().debug();
    ASSERT_EQ(transport->requests().size(), 1u);
    EXPECT_EQ(transport->requests()[0].url.text(), c.url) << c.name;
  }
}

TEST(S3RequestTest, EncodesAndSortsTheQueryAndSignsEveryRequest) {
  auto transport = std::make_shared<ScriptedTransport>([](const S3HttpRequest&) { return answer(200); });
  // An R2 host with no region set, so the signing scope must use "auto".
  S3SyncConfig settings = config("https://acct.r2.cloudflarestorage.com", "b", true);
  // Noon UTC on 1 March 2024, which has to show up as 20240301T120000Z. A fixed time makes the
  // signature repeatable, so it can be compared as a whole.
  const std::chrono::system_clock::time_point fixed =
      std::chrono::sys_days{std::chrono::year(2024) / std::chrono::March / 1} + 12h;
  auto backend = backend_on(transport, settings, "secret", [&] { return fixed; });
  // The pairs are passed out of order and one has an empty value. They must be sent sorted by name
  // with "empty=" kept, and the slash in a value becomes %2F, unlike a slash in a key. SigV4 signs
  // this sorted, escaped form, so any difference would break the signature.
  ASSERT_TRUE(backend.send("GET", "", {{"prefix", "a b/"}, {"list-type", "2"}, {"empty", ""}}, {{"X-Extra", "v"}}, {}));
  const S3HttpRequest request = transport->requests().at(0);
  EXPECT_EQ(request.url.query, "empty=&list-type=2&prefix=a%20b%2F");
  EXPECT_EQ(request.headers.at("X-Extra"), "v");
  EXPECT_EQ(request.headers.at("x-amz-date"), "20240301T120000Z");
  // The region falls back to R2's when none is typed; the signature is the
  // signer's over exactly this URL.
  const HeaderMap expected =
      S3SigV4::sign("GET", request.url, "auto", "s3", S3Credentials("AKIDEXAMPLE", SecretString("secret")),
                    {{"X-Extra", "v"}}, {}, fixed);
  // Comparing the whole map also shows that no header was added outside the signature.
  EXPECT_EQ(request.headers, expected);
  EXPECT_NE(request.headers.at("Authorization").find("/20240301/auto/s3/aws4_request"), std::string::npos);

  // A PUT carries its body; the access key id is trimmed, the secret is not.
  settings.access_key_id = "  AKIDEXAMPLE \n";
  auto put_transport = std::make_shared<ScriptedTransport>([](const S3HttpRequest&) { return answer(200); });
  auto spaced = backend_on(put_transport, settings, " secret ", [&] { return fixed; });
  ASSERT_TRUE(spaced.send("PUT", "k", {}, {}, as_bytes("body")));
  const S3HttpRequest put = put_transport->requests().at(0);
  EXPECT_EQ(std::string(as_text(put.body)), "body");
  // Signing here with the trimmed id and the untrimmed secret gives the expected headers. Had the
  // backend trimmed the secret or kept the blanks around the id, the Authorization value would
  // differ.
  EXPECT_EQ(put.headers,
            S3SigV4::sign("PUT", put.url, "auto", "s3", S3Credentials("AKIDEXAMPLE", SecretString(" secret ")), {},
                          as_bytes("body"), fixed));
}

// Every row must fail inside the backend with InvalidS3Configuration, and the message tells the
// user which kind of setting to correct.
TEST(S3RequestTest, RefusesSettingsItCannotUse) {
  struct Case {
    const char* name;
    S3SyncConfig settings;
    std::string secret;
    const char* text;
  };
  // A space and a tab are not an empty string, so this row depends on trimming before the check.
  S3SyncConfig no_key = config("https://s3.example.com", "b", true);
  no_key.access_key_id = " \t";
  // The rows follow the four messages: missing credentials, blank endpoint or bucket, an endpoint
  // that does not parse (99999 is above the highest port, 65535), and a bucket that cannot go in
  // front of the host. "my bucket" would be fine in path style, where it is escaped, but not in a
  // host name. "evil.com@" would turn the text before the @ into user info, and "b." before [::1]
  // is no valid host.
  const Case kCases[] = {
      {"blank access key", no_key, "secret", "Missing S3 access key or secret access key."},
      {"empty secret", config("https://s3.example.com", "b", true), "", "Missing S3 access key or secret access key."},
      {"blank endpoint", config("  ", "b", true), "secret", "Enter a valid S3 / R2 endpoint URL and bucket name."},
      {"slashes only", config("///", "b", true), "secret", "Enter a valid S3 / R2 endpoint URL and bucket name."},
      {"blank bucket", config("https://s3.example.com", " ", true), "secret",
       "Enter a valid S3 / R2 endpoint URL and bucket name."},
      {"empty host", config("http://:80", "b", true), "secret", "Invalid S3 endpoint URL."},
      {"not a URL", config("https://bad host", "b", true), "secret", "Invalid S3 endpoint URL."},
      {"bad port", config("https://s3.example.com:99999", "b", true), "secret", "Invalid S3 endpoint URL."},
      {"bucket no host can hold", config("https://s3.example.com", "my bucket", false), "secret",
       "Could not build S3 request URL."},
      {"bucket that would move the host", config("https://s3.example.com", "evil.com@", false), "secret",
       "Could not build S3 request URL."},
      {"virtual host on an IP literal", config("http://[::1]:9000", "b", false), "secret",
       "Could not build S3 request URL."},
  };
  for (const auto& c : kCases) {
    auto transport = std::make_shared<ScriptedTransport>([](const S3HttpRequest&) { return answer(200); });
    auto sent = backend_on(transport, c.settings, c.secret).send("GET", "k", {}, {}, {});
    ASSERT_FALSE(sent) << c.name;
    EXPECT_EQ(sent.error().kind(), CoreError::Kind::InvalidS3Configuration) << c.name;
    EXPECT_EQ(sent.error().message(), c.text) << c.name;
    EXPECT_TRUE(transport->requests().empty()) << c.name;  // nothing was sent
  }
}

// map_error is called directly with made-up responses, so no transport is needed.
TEST(S3RequestTest, MapsFailedResponsesToTheirTexts) {
  struct Case {
    std::uint16_t status;
    std::string body;
    CoreError::Kind kind;
    const char* text;
  };
  // For 401 and 403 the text shows the XML error code, or the status number if there is none. The
  // clock hint needs the exact spelling RequestTimeTooSkewed. Other failures prefer the Message,
  // then the Code, then the bare status: 500 shows its message, 503 shows SlowDown, and the 502
  // HTML page shows only its number. The 200 row shows that the mapping yields an error even for a
  // success status.
  const Case kCases[] = {
      {403, "<Error><Code>SignatureDoesNotMatch</Code><Message>m</Message></Error>", CoreError::Kind::S3Unauthorized,
       "Access denied by S3 / R2 (SignatureDoesNotMatch). Check your access keys and bucket permissions."},
      {403, "", CoreError::Kind::S3Unauthorized,
       "Access denied by S3 / R2 (403). Check your access keys and bucket permissions."},
      {401, "<html>no</html>", CoreError::Kind::S3Unauthorized,
       "Access denied by S3 / R2 (401). Check your access keys and bucket permissions."},
      {403, "<Error><Code>RequestTimeTooSkewed</Code></Error>", CoreError::Kind::S3Unauthorized,
       "Your device clock is out of sync with the S3 server. Check Date & Time settings."},
      {403, "<Error><Code>requesttimetooskewed</Code></Error>", CoreError::Kind::S3Unauthorized,
       "Access denied by S3 / R2 (requesttimetooskewed). Check your access keys and bucket permissions."},
      {404, "<Error><Code>NoSuchBucket</Code><Message>gone</Message></Error>", CoreError::Kind::S3BucketNotFound,
       "Bucket or object not found on S3 / R2. Check the bucket name and endpoint."},
      {500, "<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message></Error>",
       CoreError::Kind::S3HttpFailure, "S3 error (500): We encountered an internal error."},
      {503, "<Error><Code>SlowDown</Code></Error>", CoreError::Kind::S3HttpFailure, "S3 error (503): SlowDown"},
      {502, "<html><body>Bad Gateway</body></html>", CoreError::Kind::S3HttpFailure, "S3 request failed (HTTP 502)."},
      {200, "", CoreError::Kind::S3HttpFailure, "S3 request failed (HTTP 200)."},
  };
  for (const auto& c : kCases) {
    const CoreError error = S3SyncBackend::map_error(answer(c.status, c.body));
    EXPECT_EQ(error.kind(), c.kind) << c.status << " " << c.body;
    EXPECT_EQ(error.message(), c.text) << c.status << " " << c.body;
  }
}

// ---- the sync backend over the in-memory endpoint ------------------------------------

TEST(S3SyncBackendTest, WritesOnceAndReadsWithinTheLimit) {
  auto endpoint = mock();
  auto backend = backend_on_mock(endpoint);
  // Comparing with false, not using EXPECT_FALSE, tells a successful "no" apart from a failed
  // request.
  EXPECT_EQ(backend.has_checkpoint(), false);
  EXPECT_EQ(backend.list(ListScope::Checkpoint), std::vector<RemoteSyncObject>{});

  // The first member of the outcome says whether this call created the object. The second write
  // has different bytes so that an overwrite would show in the stored content checked below.
  EXPECT_EQ(backend.write_once("Checkpoint.quorinvault", as_bytes("vault")),
            (WriteOnceOutcome{true, "\"self-test-etag\""}));
  EXPECT_EQ(backend.write_once("Checkpoint.quorinvault", as_bytes("other")),
            (WriteOnceOutcome{false, std::nullopt}));  // 412 carries no entity tag here
  EXPECT_EQ(backend.has_checkpoint(), true);
  // Listings report the logical name, not the key, and the size 5 is the length of "vault".
  EXPECT_EQ(backend.list(ListScope::Checkpoint),
            (std::vector<RemoteSyncObject>{{"Checkpoint.quorinvault", 5, std::nullopt}}));
  {
    // The lock covers only this look into the map, and the block ends before the backend makes its
    // next request.
    std::lock_guard lock(endpoint->objects_mutex);
    EXPECT_EQ(endpoint->objects.at(backend.base_prefix() + "checkpoint.quorinvault"), to_bytes("vault"));
  }

  struct Case {
    std::string name;
    std::uint64_t limit;
    std::optional<CoreError::Kind> error;
  };
  // The limit is inclusive: the 5 stored bytes pass a limit of 5 and fail a limit of 4. A
  // well-formed name with no object gives SyncUnavailable, while a name that fits no naming rule
  // gives SyncInvalidRevision.
  const Case kCases[] = {
      {"Checkpoint.quorinvault", 5, std::nullopt},
      {"Checkpoint.quorinvault", 4, CoreError::Kind::ObjectTooLarge},
      {kChange, 100, CoreError::Kind::SyncUnavailable},
      {"notes.json", 100, CoreError::Kind::SyncInvalidRevision},
  };
  for (const auto& c : kCases) {
    auto bytes = backend.read(c.name, c.limit);
    if (!c.error) {
      ASSERT_TRUE(bytes) << c.name << ": " << bytes.error().debug();
      EXPECT_EQ(*bytes, to_bytes("vault"));
    } else {
      ASSERT_FALSE(bytes) << c.name;
      EXPECT_EQ(bytes.error().kind(), *c.error) << c.name;
    }
  }
  // A name outside the naming rules is refused on writing just as on reading, so it cannot reach a
  // key outside the vault folder.
  auto bad_name = backend.write_once("../escape", as_bytes("x"));
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().kind(), CoreError::Kind::SyncInvalidRevision);
}

// Some S3-compatible servers do not implement If-None-Match on PUT. write_once must then look
// first and write second, and still leave an existing object alone.
TEST(S3SyncBackendTest, FallsBackWhenConditionalWritesAreUnsupported) {
  auto endpoint = mock();
  endpoint->conditional_put_unsupported = true;
  std::vector<std::string> methods;
  // Notes each method, marking the conditional ones, and passes the request on to the in-memory
  // endpoint. The script must return a plain response, so the endpoint's result is unwrapped here.
  auto counting = std::make_shared<ScriptedTransport>([&](const S3HttpRequest& request) {
    methods.push_back(request.method + (request.headers.contains("If-None-Match") ? " if-none-match" : ""));
    return *endpoint->perform(request);
  });
  auto backend =
      backend_on(counting, SelfTestS3Transport::s3_config(), std::string(SelfTestS3Transport::kSecretAccessKey));
  // Absent: the conditional PUT, a HEAD, then a plain PUT.
  EXPECT_EQ(backend.write_once(kChange, as_bytes("first")), (WriteOnceOutcome{true, "\"self-test-etag\""}));
  EXPECT_EQ(methods, (std::vector<std::string>{"PUT if-none-match", "HEAD", "PUT"}));
  // Present: the HEAD answers and nothing more is sent.
  methods.clear();
  EXPECT_EQ(backend.write_once(kChange, as_bytes("second")), (WriteOnceOutcome{false, std::nullopt}));
  // A third entry would mean that a plain PUT was sent over the existing object.
  EXPECT_EQ(methods, (std::vector<std::string>{"PUT if-none-match", "HEAD"}));
  // The bytes of the first write must still be there after the refused second one.
  EXPECT_EQ(backend.read(kChange, 100), to_bytes("first"));
}

// Scripts the replies one by one to reach each branch of write_once, including failures partway
// through the fallback.
TEST(S3SyncBackendTest, WriteOnceAnswersByStatus) {
  struct Case {
    const char* name;
    std::vector<S3HttpResponse> answers;  // in request order
    std::optional<WriteOnceOutcome> outcome;
    const char* error;
  };
  // Spelled ETag here and etag in the 412 row, so the tag must be found in either case.
  const HeaderMap etag = {{"ETag", "\"e\""}};
  // After a 501 only a HEAD answering 404 allows the plain PUT. A HEAD answering 403 leaves open
  // whether the object exists, so its error is returned and nothing is written. When the HEAD
  // finds the object, its entity tag goes into the outcome with created set to false.
  const Case kCases[] = {
      {"created, 201", {answer(201, "", etag)}, WriteOnceOutcome{true, "\"e\""}, ""},
      {"exists, 412 with an entity tag",
       {answer(412, "", {{"etag", "\"old\""}})},
       WriteOnceOutcome{false, "\"old\""},
       ""},
      {"501, then the HEAD fails",
       {answer(501), answer(403)},
       std::nullopt,
       "Access denied by S3 / R2 (403). Check your access keys and bucket permissions."},
      {"501, HEAD 404, the plain PUT fails",
       {answer(501), answer(404), answer(500, "<Error><Message>full</Message></Error>")},
       std::nullopt,
       "S3 error (500): full"},
      {"501, HEAD 200 with an entity tag", {answer(501), answer(200, "", etag)}, WriteOnceOutcome{false, "\"e\""}, ""},
      {"other status",
       {answer(400, "<Error><Code>InvalidRequest</Code></Error>")},
       std::nullopt,
       "S3 error (400): InvalidRequest"},
  };
  for (const auto& c : kCases) {
    std::size_t next = 0;
    // One reply is used per request, and at() throws if the backend sends more than were scripted.
    // The check of next against the number of answers catches one that sends fewer.
    auto transport = std::make_shared<ScriptedTransport>([&](const S3HttpRequest&) { return c.answers.at(next++); });
    auto outcome = backend_on(transport, config("https://s3.example.com", "b", true)).write_once(kBlob, as_bytes("x"));
    EXPECT_EQ(next, c.answers.size()) << c.name;
    if (c.outcome) {
      ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().debug();
      EXPECT_EQ(*outcome, *c.outcome) << c.name;
    } else {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error().message(), c.error) << c.name;
    }
  }
}

TEST(S3SyncBackendTest, ListsEveryPageOfTheVaultsObjects) {
  auto endpoint = mock();
  // With two keys per page, the seven keys in the vault folder cannot fit in one reply, so the
  // listing has to follow tokens.
  endpoint->list_page_size = 2;
  auto backend = backend_on_mock(endpoint);
  const std::string folder = backend.base_prefix();
  {
    std::lock_guard lock(endpoint->objects_mutex);
    endpoint->objects[folder + "checkpoint.quorinvault"] = to_bytes("cp");
    endpoint->objects[folder + "changes/" + kChange] = to_bytes("change");
    endpoint->objects[folder + "changes/" + std::string(64, 'd') + ".quorinchange"] = to_bytes("c2");
    // This key and the wrong-case checkpoint below lie in the vault folder but have no logical
    // name, so they must be left out of listings and usage. "notes-root/elsewhere" lies outside
    // the folder altogether.
    endpoint->objects[folder + "changes/junk"] = to_bytes("junk");
    endpoint->objects[folder + "blobs/" + kBlob] = to_bytes("blob");
    endpoint->objects[folder + "media/" + kMedia] = to_bytes("media!");
    endpoint->objects[folder + "Checkpoint.quorinvault"] = to_bytes("wrong case");
    endpoint->objects["notes-root/elsewhere"] = to_bytes("x");
  }
  auto whole = backend.list(ListScope::WholeVault);
  ASSERT_TRUE(whole) << whole.error().debug();
  // In the store's order: byte order of the keys.
  EXPECT_EQ(*whole, (std::vector<RemoteSyncObject>{{kBlob, 4, std::nullopt},
                                                   {kChange, 6, std::nullopt},
                                                   {std::string(64, 'd') + ".quorinchange", 2, std::nullopt},
                                                   {"Checkpoint.quorinvault", 2, std::nullopt},
                                                   {kMedia, 6, std::nullopt}}));
  // Two of the three keys under changes/ count; junk is dropped.
  auto changes = backend.list(ListScope::Changes);
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->size(), 2u);
  // The sums come from the listed sizes: 6 + 2 = 8 for changes, 4 + 6 = 10 for blobs and media,
  // and 2 + 8 + 10 = 20 in all. The quota argument is handed back unchanged.
  auto usage = backend.compute_usage(123);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->checkpoint_bytes, 2);
  EXPECT_EQ(usage->change_count, 2);
  EXPECT_EQ(usage->changes_bytes, 8);
  EXPECT_EQ(usage->blob_count, 2);  // the media object counts with the blobs
  EXPECT_EQ(usage->blobs_bytes, 10);
  EXPECT_EQ(usage->total_bytes, 20);
  EXPECT_EQ(usage->soft_quota_bytes, 123);
}

TEST(S3SyncBackendTest, ListingCeilingCountsEveryKey) {
  // Both sides of the limit: 50,000 keys are still listed, one more is refused.
  for (const std::size_t count : {std::size_t{50'000}, std::size_t{50'001}}) {
    auto endpoint = mock();
    auto backend = backend_on_mock(endpoint);
    {
      std::lock_guard lock(endpoint->objects_mutex);
      // Names outside the vault's naming count too.
      for (std::size_t i = 0; i < count; ++i) {
        // Names like "x0" are no change names, so the accepted listing comes back empty even
        // though each key used up some of the ceiling.
        endpoint->objects[backend.base_prefix() + "changes/x" + std::to_string(i)] = {};
      }
    }
    auto listed = backend.list(ListScope::Changes);
    if (count == 50'000) {
      ASSERT_TRUE(listed) << listed.error().debug();
      EXPECT_TRUE(listed->empty());
    } else {
      ASSERT_FALSE(listed);
      EXPECT_EQ(listed.error().kind(), CoreError::Kind::SyncBudgetExceeded);
    }
  }
}

// Each row gives the pages a server would send. Their number is also the exact number of requests
// the listing may make.
TEST(S3SyncBackendTest, PagingFollowsTheServersTokens) {
  const std::string folder = S3SyncBackend::vault_base_prefix("", kVault);
  // A null token leaves the element out altogether, which is a different case from an element with
  // blank text.
  auto page = [&](const char* truncated, const char* token, const std::string& name) {
    std::string body = std::string("<ListBucketResult><IsTruncated>") + truncated + "</IsTruncated>";
    if (token) body += std::string("<NextContinuationToken>") + token + "</NextContinuationToken>";
    return body + "<Contents><Key>" + folder + "changes/" + name + "</Key><Size>1</Size></Contents></ListBucketResult>";
  };
  const std::string second = std::string(64, 'e') + ".quorinchange";
  // Tokens are opaque but short; one of megabytes would be kept and sent back on every page.
  const std::string longest_token = "T" + std::string(ListingPager::kMaxTokenBytes - 1, 'x');
  // One byte over the limit, because the leading T comes on top of kMaxTokenBytes characters. The
  // longest accepted token has one x fewer.
  const std::string too_long_token = "T" + std::string(ListingPager::kMaxTokenBytes, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::size_t objects;  // listed before the end
    std::optional<CoreError::Kind> error;
  };
  // Only "true", in any case, together with a non-blank token leads to another page; otherwise the
  // listing ends normally with what it has. A token that repeats is refused on the second page,
  // before a third request. In the error rows the count is 0 because a failed listing hands back
  // no partial result.
  const Case kCases[] = {
      {"truncated, then the last page", {page("true", "T/+=", kChange), page("false", nullptr, second)}, 2, {}},
      {"True in any case continues", {page("True", "T", kChange), page("false", nullptr, second)}, 2, {}},
      {"1 is not true", {page("1", "T", kChange)}, 1, {}},
      {"truncated without a token ends", {page("true", nullptr, kChange)}, 1, {}},
      {"truncated with an empty token ends", {page("true", " ", kChange)}, 1, {}},
      {"the same token again never ends: refused",
       {page("true", "T", kChange), page("true", "T", second)},
       0,
       CoreError::Kind::S3InvalidXml},
      {"an unreadable page",
       {page("true", "T", kChange), "<ListBucketResult><Contents>"},
       0,
       CoreError::Kind::S3InvalidXml},
      {"a token of 8 KiB is followed",
       {page("true", longest_token.c_str(), kChange), page("false", nullptr, second)},
       2,
       {}},
      {"a longer token is refused", {page("true", too_long_token.c_str(), kChange)}, 0, CoreError::Kind::S3InvalidXml},
  };
  for (const auto& c : kCases) {
    std::size_t next = 0;
    auto transport =
        std::make_shared<ScriptedTransport>([&](const S3HttpRequest&) { return answer(200, c.pages.at(next++)); });
    auto listed = backend_on(transport, config("https://s3.example.com", "b", true)).list(ListScope::Changes);
    EXPECT_EQ(next, c.pages.size()) << c.name;
    const auto requests = transport->requests();
    // The query is sorted, so continuation-token comes before list-type and must stand at position
    // 0. The check holds for every row because all followed tokens start with T.
    if (requests.size() > 1) {
      EXPECT_EQ(requests[1].url.query.value_or("").find("continuation-token=T"), 0u) << c.name;
    }
    // The first request must carry no token, only the list type and the escaped changes/ folder.
    EXPECT_EQ(requests[0].url.query, "list-type=2&prefix=" + S3SigV4::uri_encode(folder + "changes/", true)) << c.name;
    if (c.error) {
      ASSERT_FALSE(listed) << c.name;
      EXPECT_EQ(listed.error().kind(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(listed) << c.name << ": " << listed.error().debug();
      EXPECT_EQ(listed->size(), c.objects) << c.name;
    }
  }
}

// A server whose listing never ends by its own marks: page n (from 0) is
// whatever `page` makes of it. Counts the requests without keeping them.
class EndlessListing final : public S3HttpTransport {
 public:
  explicit EndlessListing(std::function<std::string(std::size_t)> page) : page_(std::move(page)) {}
  CoreResult<S3HttpResponse> perform(const S3HttpRequest&) override {
    // fetch_add returns the count before this call, so the first request gets page 0 while the
    // hook is told 1.
    const std::size_t n = requests.fetch_add(1);
    if (on_request) on_request(n + 1);
    return answer(200, page_(n));
  }
  std::atomic<std::size_t> requests{0};
  // May stay empty. It runs before the reply is built, so a flag set here is already in place when
  // the backend receives that reply.
  std::function<void(std::size_t)> on_request;

 private:
  std::function<std::string(std::size_t)> page_;
};

// Always claims that more pages follow. The token and entries go into the XML unescaped, so
// callers must pass text that is already well formed.
std::string truncated_page(const std::string& token, const std::string& entries) {
  return "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>" + token +
         "</NextContinuationToken>" + entries + "</ListBucketResult>";
}

// Runs each server against both list and discover_vault_ids, since either could otherwise loop for
// ever.
TEST(S3SyncBackendTest, AListingThatNeverEndsIsRefused) {
  const std::string folder = S3SyncBackend::vault_base_prefix("", kVault);
  // The number is no valid change name, yet the entry counts towards the ceiling.
  const auto change_key = [&](std::size_t n) {
    return "<Contents><Key>" + folder + "changes/" + std::to_string(n) + "</Key></Contents>";
  };
  // A common prefix is how a delimited listing reports a folder. The number in it is no vault id,
  // but discovery counts it all the same.
  const auto vault_folder = [](std::size_t n) {
    return "<CommonPrefixes><Prefix>quorin-v1/" + std::to_string(n) + "/</Prefix></CommonPrefixes>";
  };
  struct Case {
    const char* name;
    std::function<std::string(std::size_t)> page;
    std::size_t requests;           // sent before the listing gives up
    std::size_t discover_requests;  // objects and vault folders both count there
    CoreError::Kind error;
  };
  // An empty page that claims to be truncated is refused at once. With A, B, A the first token
  // returns on the third page, so comparing only with the previous token would miss it. In the
  // last row list counts one key per page and fails on page 50,001. Discovery counts a key and a
  // folder per page, reaches 50,000 after 25,000 pages and fails on the next one.
  const Case kCases[] = {
      {"empty truncated pages, a new token each time",
       [](std::size_t n) { return truncated_page("T" + std::to_string(n), ""); }, 1, 1, CoreError::Kind::S3InvalidXml},
      {"tokens that come round again: A, B, A",
       [&](std::size_t n) { return truncated_page(n % 2 ? "B" : "A", change_key(n) + vault_folder(n)); }, 3, 3,
       CoreError::Kind::S3InvalidXml},
      {"an entry and a new token on every page: the ceiling ends it",
       [&](std::size_t n) { return truncated_page("T" + std::to_string(n), change_key(n) + vault_folder(n)); }, 50'001,
       25'001, CoreError::Kind::SyncBudgetExceeded},
  };
  for (const auto& c : kCases) {
    auto listing = std::make_shared<EndlessListing>(c.page);
    auto listed = backend_on(listing, config("https://s3.example.com", "b", true)).list(ListScope::Changes);
    ASSERT_FALSE(listed) << c.name;
    EXPECT_EQ(listed.error().kind(), c.error) << c.name;
    EXPECT_EQ(listing->requests.load(), c.requests) << c.name;

    // A fresh server, so that the pages and the request count start from zero again.
    auto discovering = std::make_shared<EndlessListing>(c.page);
    auto ids = S3SyncBackend::discover_vault_ids(config("https://s3.example.com", "b", true), SecretString("secret"),
                                                 discovering);
    ASSERT_FALSE(ids) << c.name;
    EXPECT_EQ(ids.error().kind(), c.error) << c.name;
    EXPECT_EQ(discovering->requests.load(), c.discover_requests) << c.name;
  }
}

TEST(S3SyncBackendTest, ACancelledBackendSendsNothingMore) {
  // The flag is shared between the test and the backend, so it can be raised while a listing is
  // running.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Every page brings a new key and a new token, so nothing but the flag stops this listing before
  // the ceiling.
  auto listing = std::make_shared<EndlessListing>([](std::size_t n) {
    return truncated_page("T" + std::to_string(n), "<Contents><Key>k" + std::to_string(n) + "</Key></Contents>");
  });
  listing->on_request = [&](std::size_t count) {
    // Raised during the third request. That one still completes, and the backend must notice the
    // flag before sending a fourth.
    if (count == 3) cancel->store(true);
  };
  auto backend = backend_on(listing, config("https://s3.example.com", "b", true));
  backend.cancel_with(cancel);
  auto listed = backend.list(ListScope::WholeVault);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "The request was cancelled.");
  EXPECT_EQ(listing->requests.load(), 3u);
  // This is a failed result, not the answer "no checkpoint". The unchanged count shows that a
  // later operation on a cancelled backend does not reach the transport either.
  EXPECT_FALSE(backend.has_checkpoint());
  EXPECT_EQ(listing->requests.load(), 3u);
}

TEST(S3SyncBackendTest, DiscoversVaultFoldersUnderThePrefix) {
  auto endpoint = mock();
  const Uuid other = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  {
    std::lock_guard lock(endpoint->objects_mutex);
    // Of the folders planted here only two vaults may be found. "tmp" is no UUID, "loose-file" is
    // no folder, and "elsewhere" is outside the prefix. The upper-case folder names kVault again,
    // so its two spellings must give one entry, ahead of the id starting with 1111.
    endpoint->objects[S3SyncBackend::vault_base_prefix("notes-root", kVault) + "checkpoint.quorinvault"] = {};
    endpoint->objects["notes-root/quorin-v1/tmp/x"] = {};
    endpoint->objects[S3SyncBackend::vault_base_prefix("notes-root", other) + "changes/x"] = {};
    endpoint->objects["notes-root/quorin-v1/" + kVault.upper() + "/checkpoint.quorinvault"] = {};
    endpoint->objects["notes-root/quorin-v1/loose-file"] = {};
    endpoint->objects["elsewhere/quorin-v1/" + kVault.lower() + "/x"] = {};
  }
  auto ids = S3SyncBackend::discover_vault_ids(SelfTestS3Transport::s3_config(),
                                               SecretString(SelfTestS3Transport::kSecretAccessKey), endpoint);
  ASSERT_TRUE(ids) << ids.error().debug();
  // Listing order (upper-case names sort first); the same vault once.
  EXPECT_EQ(*ids, (std::vector<Uuid>{kVault, other}));
}

TEST(S3SyncBackendTest, ConnectionTestSendsOneSmallListing) {
  struct Case {
    const char* prefix;
    const char* query;
  };
  // One key is enough to prove access, hence max-keys=1. The prefix is trimmed, ended with one
  // slash and escaped, and an empty prefix leaves the parameter out. The listing looks at the
  // configured prefix, not at a vault folder.
  const Case kCases[] = {
      {"", "list-type=2&max-keys=1"},
      {" /team/notes/ ", "list-type=2&max-keys=1&prefix=team%2Fnotes%2F"},
  };
  for (const auto& c : kCases) {
    auto transport = std::make_shared<ScriptedTransport>(
        [](const S3HttpRequest&) { return answer(200, "<ListBucketResult></ListBucketResult>"); });
    EXPECT_TRUE(backend_on(transport, config("https://s3.example.com", "b", true, c.prefix)).test_connection());
    ASSERT_EQ(transport->requests().size(), 1u);
    EXPECT_EQ(transport->requests()[0].method, "GET");
    EXPECT_EQ(transport->requests()[0].url.query, c.query);
  }
  // A status of 200 is not enough: a web service that answers with something other than a listing
  // must fail the test too.
  auto garbage = std::make_shared<ScriptedTransport>([](const S3HttpRequest&) { return answer(200, "{\"json\":1}"); });
  auto refused = backend_on(garbage, config("https://s3.example.com", "b", true)).test_connection();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "The S3 bucket returned an unreadable response.");
}

// Settings whose region, access key id or endpoint hold a line break (a
// hand-edited settings file) are never signed: no request leaves, by any
// operation, and the error names the field.
TEST(S3SyncBackendTest, SettingsThatWouldSplitAHeaderSendNothing) {
  struct Case {
    const char* name;
    void (*change)(S3SyncConfig&);
  };
  // Each change spoils one field of otherwise valid settings. In an HTTP request a line break ends
  // a header, so the text after it would be read as a header of its own.
  const Case kCases[] = {
      {"region", [](S3SyncConfig& c) { c.region = "us-east-1\r\nX-Injected: 1"; }},
      {"access key id", [](S3SyncConfig& c) { c.access_key_id = "AKID\r\nX-Injected: 1"; }},
      {"endpoint", [](S3SyncConfig& c) { c.endpoint = "https://s3.example.com\r\nX-Injected: 1"; }},
  };
  for (const auto& c : kCases) {
    auto transport = std::make_shared<ScriptedTransport>([](const S3HttpRequest&) { return answer(200); });
    S3SyncConfig settings = config("https://s3.example.com", "b", true);
    c.change(settings);
    auto backend = backend_on(transport, settings);
    // Generic because the operations return different result types. A failed ASSERT leaves only
    // this lambda, so the remaining operations are still tried.
    auto refused = [&](const auto& outcome) {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error().kind(), CoreError::Kind::InvalidS3Configuration) << c.name;
    };
    refused(backend.test_connection());
    refused(backend.has_checkpoint());
    refused(backend.write_once(kChange, as_bytes("x")));
    // Discovery is a static function that takes its settings directly, so it has to refuse them
    // without a backend built by the caller.
    refused(S3SyncBackend::discover_vault_ids(settings, SecretString("secret"), transport));
    EXPECT_TRUE(transport->requests().empty()) << c.name;
  }
}

// A server that, like S3, refuses requests signed more than 15 minutes away
// from its own clock; in front of the in-memory endpoint, which checks no date.
class ClockCheckingTransport final : public S3HttpTransport {
 public:
  explicit ClockCheckingTransport(std::shared_ptr<S3HttpTransport> inner) : inner_(std::move(inner)) {}
  CoreResult<S3HttpResponse> perform(const S3HttpRequest& request) override {
    // Signs a throwaway request with dummy credentials just to get the current time in the
    // signer's own stamp format. The signature itself is not used.
    const std::string now = S3SigV4::sign("GET", request.url, "r", "s3", S3Credentials("a", SecretString("s")), {}, {},
                                          std::chrono::system_clock::now())
                                .at("x-amz-date");
    // Reads the stamp by position: eight date digits, the T, then hours and minutes; seconds are
    // ignored. Two stamps of one day differ by their clock minutes, so 12:00 (720) and 10:00 (600)
    // are 120 apart.
    const auto minutes = [](const std::string& stamp) {
      return std::stol(stamp.substr(0, 8)) * 24 * 60 + std::stol(stamp.substr(9, 2)) * 60 +
             std::stol(stamp.substr(11, 2));
    };
    // A difference of exactly 15 minutes still passes. The absolute value covers clocks that run
    // fast as well as slow ones.
    if (std::labs(minutes(request.headers.at("x-amz-date")) - minutes(now)) > 15) {
      return answer(403,
                    "<Error><Code>RequestTimeTooSkewed</Code><Message>The difference between the request time "
                    "and the current time is too large.</Message></Error>");
    }
    return inner_->perform(request);
  }

 private:
  // Shared, so a backend behind this check and one talking to the endpoint directly see the same
  // objects.
  std::shared_ptr<S3HttpTransport> inner_;
};

TEST(S3SyncBackendTest, SkewedClock) {
  auto endpoint = mock();
  // Two hours slow, far beyond the 15 minutes allowed. It follows the real clock, so the gap stays
  // the same however long the test runs.
  const auto skewed = [] { return std::chrono::system_clock::now() - 2h; };
  // The in-memory endpoint takes any date.
  auto lenient = backend_on_mock(endpoint, skewed);
  // Also stores the object that the later reads ask for, so a refusal there cannot come from a
  // missing object.
  EXPECT_EQ(lenient.write_once(kChange, as_bytes("x")), (WriteOnceOutcome{true, "\"self-test-etag\""}));
  // A server that checks it refuses, and the user is told to fix the clock.
  auto strict = backend_on(std::make_shared<ClockCheckingTransport>(endpoint), SelfTestS3Transport::s3_config(),
                           std::string(SelfTestS3Transport::kSecretAccessKey), skewed);
  auto refused = strict.read(kChange, 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::S3Unauthorized);
  EXPECT_EQ(refused.error().message(),
            "Your device clock is out of sync with the S3 server. Check Date & Time settings.");
  // With the right time the same request goes through.
  auto in_time = backend_on(std::make_shared<ClockCheckingTransport>(endpoint), SelfTestS3Transport::s3_config(),
                            std::string(SelfTestS3Transport::kSecretAccessKey));
  // Built without a clock argument, so this backend signs with its default time. The bytes are
  // those written through the lenient backend.
  EXPECT_EQ(in_time.read(kChange, 100), to_bytes("x"));
}

}  // namespace
}  // namespace s3_sync_backend_test
}  // namespace quorin::core::s3
