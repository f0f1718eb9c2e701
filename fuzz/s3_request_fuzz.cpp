// S3 requests built from settings as a user, a settings file or a pairing
// code may give them: the input holds the endpoint, region, bucket, prefix,
// access key id, secret and object key, separated by 0xFF bytes, and a last
// byte whose low bit picks path-style addressing. Whatever the fields hold,
// every request that leaves has one-line headers, a URL without control
// characters or spaces, and an Authorization line naming exactly the trimmed
// access key id; settings refused by check_fields send nothing at all.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/s3/s3_sync_backend.hpp"
#include "core/text.hpp"

namespace {

using namespace quorin::core;

class CapturingTransport final : public s3::S3HttpTransport {
 public:
  CoreResult<s3::S3HttpResponse> perform(const s3::S3HttpRequest& request) override {
    requests.push_back(request);
    return s3::S3HttpResponse{200, {}, to_bytes(std::string_view("<ListBucketResult></ListBucketResult>"))};
  }
  std::vector<s3::S3HttpRequest> requests;
};

bool one_line(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::vector<std::string> split_fields(std::string_view input) {
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t cut = input.find('\xFF');
    fields.emplace_back(input.substr(0, cut));
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + 1);
  }
  fields.resize(std::max<std::size_t>(fields.size(), 8));
  return fields;
}

void check_request(const s3::S3HttpRequest& request, std::string_view access_key_id) {
  for (const auto& [name, value] : request.headers) {
    if (!one_line(name) || !one_line(value)) __builtin_trap();
  }
  const std::string url = request.url.text();
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) __builtin_trap();
  }
  const std::string authorization = request.headers.at("Authorization");
  const std::string expected = "AWS4-HMAC-SHA256 Credential=" + std::string(access_key_id) + "/";
  if (authorization.compare(0, expected.size(), expected) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> fields = split_fields(input);
  sync::S3SyncConfig config;
  config.endpoint = fields[0];
  config.region = fields[1];
  config.bucket = fields[2];
  config.prefix = fields[3];
  config.access_key_id = fields[4];
  config.path_style = !fields[7].empty() && (static_cast<unsigned char>(fields[7].back()) & 1);
  const Uuid vault = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  auto transport = std::make_shared<CapturingTransport>();
  s3::S3SyncBackend backend(config, SecretString(fields[5]), vault, transport);
  (void)backend.send("GET", fields[6], {{"prefix", fields[3]}, {"list-type", "2"}}, {}, {});
  (void)backend.test_connection();
  (void)backend.has_checkpoint();
  (void)s3::S3SyncBackend::discover_vault_ids(config, SecretString(fields[5]), transport);
  if (!config.check_fields() && !transport->requests.empty()) __builtin_trap();
  const std::string access_key_id(trim_unicode_whitespace(config.access_key_id));
  for (const auto& request : transport->requests) check_request(request, access_key_id);
  return 0;
}
