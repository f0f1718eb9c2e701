#include "core/sync/sync_settings.hpp"

#include <gtest/gtest.h>

#include "core/bytes.hpp"

namespace quorin::core::sync {
namespace sync_settings_test {
namespace {

std::string without_position(const std::string& message) {
  auto at = message.find(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

S3SyncConfig config_with(std::string endpoint, std::string region = "", std::string prefix = "") {
  S3SyncConfig config;
  config.endpoint = std::move(endpoint);
  config.region = std::move(region);
  config.prefix = std::move(prefix);
  return config;
}

TEST(S3SyncConfigTest, NormalisesEndpoint) {
  struct Case {
    const char* endpoint;
    const char* expected;
  };
  const Case kCases[] = {
      {"  s3.example.com/", "https://s3.example.com"},
      {"HTTP://S3.Example.com//", "HTTP://S3.Example.com"},
      {"https://s3.example.com:9000/base/", "https://s3.example.com:9000/base"},
      {"hTtPs://x", "hTtPs://x"},
      {"ftp://x/", "https://ftp://x"},
      {"httpx.example", "https://httpx.example"},
      {"///", ""},
      {" \t\n", ""},
      {"\u00A0host\u3000", "https://host"},  // Unicode white space is trimmed too
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(config_with(c.endpoint).normalized_endpoint(), c.expected) << '"' << c.endpoint << '"';
  }
}

TEST(S3SyncConfigTest, NormalisesRegionFromEndpoint) {
  struct Case {
    const char* endpoint;
    const char* region;
    const char* expected;
  };
  const Case kCases[] = {
      {"https://acct.r2.cloudflarestorage.com", "", "auto"},
      {"acct.r2.cloudflarestorage.com", "", "auto"},
      {"HTTPS://ACCT.R2.CloudflareStorage.COM:443/", "", "auto"},
      {"r2.cloudflarestorage.com", "  ", "auto"},
      {"https://s3.amazonaws.com", "", "us-east-1"},
      {"https://evilr2.cloudflarestorage.com", "", "us-east-1"},
      {"https://r2.cloudflarestorage.com.evil.example", "", "us-east-1"},
      {"", "", "us-east-1"},
      {"https://", "", "us-east-1"},
      {"https://bad host", "", "us-east-1"},
      {"https://acct.r2.cloudflarestorage.com", "  eu-West-3 ", "eu-West-3"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(config_with(c.endpoint, c.region).normalized_region(), c.expected) << c.endpoint << " / " << c.region;
  }
}

TEST(S3SyncConfigTest, DetectsR2ByHost) {
  struct Case {
    const char* endpoint;
    bool r2;
  };
  const Case kCases[] = {
      {"r2.cloudflarestorage.com", true},
      {" https://a.b.r2.cloudflarestorage.com/path ", true},
      {"http://x.r2.cloudflarestorage.com:8080", true},
      {"x.R2.cloudflarestorage.com", true},
      {"xr2.cloudflarestorage.com", false},
      {"cloudflarestorage.com", false},
      {"https://user@r2.cloudflarestorage.com.example", false},
      // The host a client would contact is evil.example, not the R2 name.
      {"https://evil.example\\@x.r2.cloudflarestorage.com", false},
      {"", false},
      {"https://[::1]/", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(S3SyncConfig::is_cloudflare_r2(c.endpoint), c.r2) << c.endpoint;
  }
}

TEST(S3SyncConfigTest, NormalisesBucketAndPrefix) {
  struct Case {
    const char* prefix;
    const char* expected;
  };
  const Case kCases[] = {
      {"/notes/", "notes"}, {"///", ""}, {" /a/b/ ", "a/b"}, {"a//b", "a//b"}, {"", ""}, {" x ", "x"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(config_with("", "", c.prefix).normalized_prefix(), c.expected) << '"' << c.prefix << '"';
  }
  S3SyncConfig config;
  config.bucket = "  my-bucket\t";
  EXPECT_EQ(config.normalized_bucket(), "my-bucket");
}

// Settings as saved, or as a pairing code carries them: a field that could
// split a signed request's headers, or that no store's settings hold, is
// refused with a text naming the field; what real stores use passes.
TEST(S3SyncConfigTest, FieldsOutsideTheirCharacterSetsAreRefused) {
  auto usable = [] {
    S3SyncConfig config;
    config.endpoint = "https://s3.eu-west-1.example.com:9000/s3";
    config.region = "eu-west-1";
    config.bucket = "team.notes_2024";
    config.prefix = "notes/Team A/";
    config.access_key_id = "AKIAIOSFODNN7EXAMPLE";
    config.notify_url = "wss://relay.example.com/v1";
    return config;
  };
  struct Case {
    const char* name;
    void (*change)(S3SyncConfig&);
    const char* refusal;  // none: accepted
  };
  const Case kCases[] = {
      {"usable settings", [](S3SyncConfig&) {}, nullptr},
      {"surrounding white space, trimmed where used, and an empty region",
       [](S3SyncConfig& c) {
         c.region = "";
         c.access_key_id = " AKID+x@y~1 \r\n";
         c.bucket = " My Bucket\t";
       },
       nullptr},
      {"a region holding a header", [](S3SyncConfig& c) { c.region = "us-east-1\r\nX-Injected: 1"; },
       "The region may hold only letters, digits, hyphens, underscores and dots."},
      {"a region with a space", [](S3SyncConfig& c) { c.region = "us east"; },
       "The region may hold only letters, digits, hyphens, underscores and dots."},
      {"a region of 65 characters", [](S3SyncConfig& c) { c.region = std::string(65, 'a'); },
       "The region may hold only letters, digits, hyphens, underscores and dots."},
      {"an access key id holding a header", [](S3SyncConfig& c) { c.access_key_id = "AKID\r\nX-Injected: 1"; },
       "The access key ID may hold only letters, digits and the characters - _ . ~ + @."},
      {"an access key id with a slash", [](S3SyncConfig& c) { c.access_key_id = "AKID/2024"; },
       "The access key ID may hold only letters, digits and the characters - _ . ~ + @."},
      {"an access key id with a comma", [](S3SyncConfig& c) { c.access_key_id = "AKID,SignedHeaders=host"; },
       "The access key ID may hold only letters, digits and the characters - _ . ~ + @."},
      {"a bucket with a carriage return", [](S3SyncConfig& c) { c.bucket = "b\rX"; },
       "The bucket name may not hold control characters."},
      {"an endpoint holding a header", [](S3SyncConfig& c) { c.endpoint = "https://s3.example.com\r\nHost: evil"; },
       "The endpoint URL may not hold control characters."},
      {"a prefix with a NUL", [](S3SyncConfig& c) { c.prefix = std::string("a\0b", 3); },
       "The key prefix may not hold control characters or be longer than 512 bytes."},
      {"a prefix with a delete", [](S3SyncConfig& c) { c.prefix = "a\x7f"; },
       "The key prefix may not hold control characters or be longer than 512 bytes."},
      {"a prefix of 513 bytes", [](S3SyncConfig& c) { c.prefix = std::string(513, 'p'); },
       "The key prefix may not hold control characters or be longer than 512 bytes."},
      {"a relay URL with a bell", [](S3SyncConfig& c) { c.notify_url = "wss://relay\a.example.com"; },
       "The relay URL may not hold control characters."},
  };
  for (const auto& c : kCases) {
    S3SyncConfig config = usable();
    c.change(config);
    auto checked = config.check_fields();
    if (!c.refusal) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().debug();
      continue;
    }
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().kind(), CoreError::Kind::InvalidS3Configuration) << c.name;
    EXPECT_EQ(checked.error().message(), c.refusal) << c.name;
  }
}

std::string write_config(const S3SyncConfig& config) {
  SecretBytes out;
  JsonWriter writer(out);
  write_s3_sync_config(config, writer);
  return std::string(out.view());
}

TEST(S3SyncConfigTest, ReadsAndWritesItsJson) {
  struct Case {
    const char* input;
    const char* output;  // compact form, or nullptr when the read must fail
    const char* error;
  };
  const Case kCases[] = {
      {R"({"endpoint":"e","region":"r","bucket":"b","prefix":"","pathStyle":true,"accessKeyId":"k"})",
       R"({"endpoint":"e","region":"r","bucket":"b","prefix":"","pathStyle":true,"accessKeyId":"k"})", ""},
      {R"({"accessKeyId":"k","pathStyle":false,"prefix":" p/ ","bucket":"B","region":"","endpoint":"e","x":[1]})",
       R"({"endpoint":"e","region":"","bucket":"B","prefix":" p/ ","pathStyle":false,"accessKeyId":"k"})", ""},
      {R"({"endpoint":"e","region":"r","bucket":"b","prefix":"","pathStyle":true,"accessKeyId":"k","softQuotaBytes":null,"notifyUrl":null})",
       R"({"endpoint":"e","region":"r","bucket":"b","prefix":"","pathStyle":true,"accessKeyId":"k"})", ""},
      {R"({"notifyUrl":"off","softQuotaBytes":-5,"endpoint":"e/é","region":"r","bucket":"b","prefix":"","pathStyle":true,"accessKeyId":"k"})",
       R"({"endpoint":"e/é","region":"r","bucket":"b","prefix":"","pathStyle":true,"accessKeyId":"k","softQuotaBytes":-5,"notifyUrl":"off"})",
       ""},
      {R"(["e","r","b","p",false,"k"])",
       R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k"})", ""},
      {R"(["e","r","b","p",false,"k",7,"wss://relay"])",
       R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k","softQuotaBytes":7,"notifyUrl":"wss://relay"})",
       ""},
      // failures
      {R"({"endpoint":"e","region":"r","bucket":"b","pathStyle":true,"accessKeyId":"k"})", nullptr,
       "missing field `prefix`"},
      {R"({"endpoint":"e","endpoint":"f","region":"r","bucket":"b","prefix":"","pathStyle":true,"accessKeyId":"k"})",
       nullptr, "duplicate field `endpoint`"},
      {R"({"endpoint":"e","region":"r","bucket":"b","prefix":"","pathStyle":"true","accessKeyId":"k"})", nullptr,
       "invalid type: string \"true\", expected a boolean"},
      {R"({"endpoint":"e","region":"r","bucket":"b","prefix":"","pathStyle":true,"accessKeyId":1})", nullptr,
       "invalid type: integer `1`, expected a string"},
      {R"({"endpoint":"e","region":"r","bucket":"b","prefix":"","pathStyle":true,"accessKeyId":"k","softQuotaBytes":1.5})",
       nullptr, "invalid type: floating point `1.5`, expected i64"},
      {R"({"endpoint":"e","region":"r","bucket":"b","prefix":"","pathStyle":true,"accessKeyId":"k","softQuotaBytes":9223372036854775808})",
       nullptr, "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["e","r","b","p",false])", nullptr, "invalid length 5, expected struct S3SyncConfig with 8 elements"},
      {R"(["e","r","b","p",false,"k",null,null,1])", nullptr, "trailing characters"},
      {R"("config")", nullptr, "invalid type: string \"config\", expected struct S3SyncConfig"},
  };
  for (const auto& c : kCases) {
    auto config = read_s3_sync_config(c.input);
    if (c.output) {
      ASSERT_TRUE(config) << c.input << ": " << config.error().message;
      EXPECT_EQ(write_config(*config), c.output) << c.input;
    } else {
      ASSERT_FALSE(config) << c.input;
      EXPECT_EQ(without_position(config.error().message), c.error) << c.input;
    }
  }
}

TEST(S3SyncConfigTest, ReadsParsedValuesByTheSameRules) {
  auto config = read_s3_sync_config_value(nlohmann::json::parse(
      R"({"endpoint":"e","region":"r","bucket":"b","prefix":"","pathStyle":true,"accessKeyId":"k","notifyUrl":null})"));
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->notify_url, std::nullopt);
  auto missing = read_s3_sync_config_value(nlohmann::json::parse(R"({"endpoint":"e"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `region`");
}

constexpr const char* kConfig =
    R"({"endpoint":"https://s3.example.com","region":"","bucket":"b","prefix":"","pathStyle":false,"accessKeyId":"AK"})";
constexpr const char* kUsage =
    R"({"checkpointBytes":1,"changesBytes":2,"changeCount":3,"blobsBytes":4,"blobCount":5,"passkeysBytes":6,"totalBytes":13,"measuredAt":1700000000000})";

std::string settings_file(const std::string& members) {
  return "{" + members + "}";
}

TEST(VaultSyncSettingsTest, DecodesStoredFiles) {
  const std::string config = kConfig;
  const std::string usage = kUsage;
  const std::string id = "\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\"";
  struct Case {
    std::string input;
    std::string output;  // compact form of the settings; "none" for no settings; "" when failing
    CoreError::Kind error_kind = CoreError::Kind::Other;
    std::string error = {};
  };
  const std::string written = R"({"kind":"s3","vaultID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","config":)" + config;
  const Case kCases[] = {
      {settings_file(R"("kind":"s3","vaultID":)" + id + R"(,"config":)" + config), written + "}"},
      {settings_file(R"("usage":)" + usage + R"(,"config":)" + config + R"(,"vaultID":)" + id + R"(,"kind":"s3")"),
       written + R"(,"usage":)" + usage + "}"},
      // Any case, surrounding spaces, no hyphens: the same id.
      {settings_file(R"("kind":"s3","vaultID":" 0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d ","config":)" + config +
                     R"(,"usage":null,"extra":true)"),
       written + "}"},
      // A usage without passkey bytes reads them as 0; the soft limit is kept.
      {settings_file(
           R"("kind":"s3","vaultID":)" + id + R"(,"config":)" + config +
           R"(,"usage":{"measuredAt":9,"totalBytes":0,"blobCount":0,"blobsBytes":0,"changeCount":0,"changesBytes":0,"checkpointBytes":0,"softQuotaBytes":100})"),
       written +
           R"(,"usage":{"checkpointBytes":0,"changesBytes":0,"changeCount":0,"blobsBytes":0,"blobCount":0,"passkeysBytes":0,"totalBytes":0,"softQuotaBytes":100,"measuredAt":9}})"},
      {settings_file(R"("kind":"s3","vaultID":)" + id + R"(,"config":)" + config +
                     R"(,"usage":[1,2,3,4,5,6,21,null,7])"),
       written +
           R"(,"usage":{"checkpointBytes":1,"changesBytes":2,"changeCount":3,"blobsBytes":4,"blobCount":5,"passkeysBytes":6,"totalBytes":21,"measuredAt":7}})"},
      // No settings.
      {"{}", "none"},
      {R"({"kind":null,"vaultID":"junk"})", "none"},
      {R"({"kind":"folder","path":"/tmp"})", "none"},
      // Failures.
      {"[]", "", CoreError::Kind::Other, "Invalid sync settings JSON."},
      {"\"s3\"", "", CoreError::Kind::Other, "Invalid sync settings JSON."},
      {"12", "", CoreError::Kind::Other, "Invalid sync settings JSON."},
      {R"({"kind":"S3"})", "", CoreError::Kind::Other, "Unsupported sync kind"},
      {R"({"kind":"dropbox"})", "", CoreError::Kind::Other, "Unsupported sync kind"},
      {R"({"kind":3})", "", CoreError::Kind::Other, "Unsupported sync kind."},
      {R"({"kind":{"s3":null}})", "", CoreError::Kind::Other, "Unsupported sync kind."},
      {R"({"kind":false})", "", CoreError::Kind::Other, "Unsupported sync kind."},
      {"{\"kind\":\"s3\"", "", CoreError::Kind::Json, "EOF while parsing an object"},
      // A member named twice is refused wherever it is, whichever value would win.
      {settings_file(R"("kind":"folder","kind":"s3","vaultID":)" + id + R"(,"config":)" + config), "",
       CoreError::Kind::Json, "duplicate field `kind`"},
      {settings_file(R"("kind":"s3","vaultID":)" + id + R"(,"vaultID":)" + id + R"(,"config":)" + config), "",
       CoreError::Kind::Json, "duplicate field `vaultID`"},
      {settings_file(R"("kind":"s3","vaultID":)" + id + R"(,"config":)" + config + R"(,"x":1,"x":2)"), "",
       CoreError::Kind::Json, "duplicate field `x`"},
      {settings_file(
           R"("kind":"s3","vaultID":)" + id +
           R"(,"config":{"endpoint":"e","region":"r","bucket":"b","bucket":"c","prefix":"","pathStyle":true,"accessKeyId":"k"})"),
       "", CoreError::Kind::Json, "duplicate field `bucket`"},
      {settings_file(R"("kind":null,"kind":null)"), "", CoreError::Kind::Json, "duplicate field `kind`"},
      {"garbage", "", CoreError::Kind::Json, "expected value"},
      {settings_file(R"("kind":"s3","config":)" + config), "", CoreError::Kind::Json, "missing field `vaultID`"},
      {settings_file(R"("kind":"s3","vaultID":)" + id), "", CoreError::Kind::Json, "missing field `config`"},
      {settings_file(R"("kind":"s3","vaultID":7,"config":)" + config), "", CoreError::Kind::Json,
       "invalid type: integer `7`, expected a UUID string"},
      {settings_file(R"("kind":"s3","vaultID":"not-a-uuid","config":)" + config), "", CoreError::Kind::Json,
       "UUID parsing failed"},
      {settings_file(R"("kind":"s3","vaultID":)" + id +
                     R"(,"config":{"endpoint":"e","region":"r","bucket":"b","pathStyle":true,"accessKeyId":"k"})"),
       "", CoreError::Kind::Json, "missing field `prefix`"},
      {settings_file(
           R"("kind":"s3","vaultID":)" + id + R"(,"config":)" + config +
           R"(,"usage":{"checkpointBytes":1,"changesBytes":2,"blobsBytes":4,"blobCount":5,"totalBytes":13,"measuredAt":1})"),
       "", CoreError::Kind::Json, "missing field `changeCount`"},
      {settings_file(R"("kind":"s3","vaultID":)" + id + R"(,"config":)" + config + R"(,"usage":[1,2,3,4,5,6,21,null])"),
       "", CoreError::Kind::Json, "invalid length 8, expected struct BucketStorageUsage with 9 elements"},
      {settings_file(R"("kind":"s3","vaultID":)" + id + R"(,"config":)" + config + R"(,"usage":"big")"), "",
       CoreError::Kind::Json, "invalid type: string \"big\", expected struct BucketStorageUsage"},
  };
  for (const auto& c : kCases) {
    auto settings = VaultSyncSettings::decode_stored(as_bytes(c.input));
    if (!c.output.empty()) {
      ASSERT_TRUE(settings) << c.input << ": " << settings.error().debug();
      if (c.output == "none") {
        EXPECT_FALSE(settings->has_value()) << c.input;
      } else {
        ASSERT_TRUE(settings->has_value()) << c.input;
        EXPECT_EQ(to_compact_json(**settings).view(), c.output) << c.input;
      }
    } else {
      ASSERT_FALSE(settings) << c.input;
      EXPECT_EQ(settings.error().kind(), c.error_kind) << c.input;
      EXPECT_TRUE(settings.error().text().starts_with(c.error)) << c.input << ": " << settings.error().debug();
    }
  }
}

TEST(VaultSyncSettingsTest, WrittenFileReadsBackEqual) {
  auto id = Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  ASSERT_TRUE(id);
  VaultSyncSettings bare{*id, config_with(" https://e/ ", "", "/p/"), std::nullopt};
  bare.config.access_key_id = "AK\"\\\n";
  VaultSyncSettings full = bare;
  full.config.soft_quota_bytes = 1'000'000;
  full.config.notify_url = "off";
  full.usage = BucketStorageUsage{1, 2, 3, 4, 5, 0, 10, 1'000'000, 1700000000123};

  const std::string bare_text(to_compact_json(bare).view());
  EXPECT_EQ(bare_text,
            R"({"kind":"s3","vaultID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","config":{"endpoint":" https://e/ ",)"
            R"("region":"","bucket":"","prefix":"/p/","pathStyle":false,"accessKeyId":"AK\"\\\n"}})");
  for (const auto* settings : {&bare, &full}) {
    auto back = VaultSyncSettings::decode_stored(to_compact_json(*settings).span());
    ASSERT_TRUE(back) << back.error().debug();
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, *settings);
  }
}

TEST(FindHeaderTest, MatchesNamesIgnoringAsciiCase) {
  const std::map<std::string, std::string> headers = {
      {"ETag", "\"abc\""}, {"X-Amz-Request-Id", "first"}, {"x-amz-request-id", "second"}, {"Content-Length", "5"}};
  struct Case {
    const char* name;
    std::optional<std::string> value;
  };
  const Case kCases[] = {
      {"etag", "\"abc\""},           {"ETAG", "\"abc\""},
      {"x-amz-request-id", "first"},  // "X-…" sorts before "x-…"
      {"content-length", "5"},       {"content-lengt", std::nullopt},
      {"etag ", std::nullopt},       {"", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(find_header(headers, c.name), c.value) << c.name;
  EXPECT_EQ(find_header({}, "etag"), std::nullopt);
}

}  // namespace
}  // namespace sync_settings_test
}  // namespace quorin::core::sync
