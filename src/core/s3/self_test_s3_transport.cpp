/*
 * Serves S3 requests from a map held in memory. A request first waits out any delay, then must
 * carry the signature headers, and then goes to list_objects when it is a GET with list-type=2 in
 * its query, or to object_request otherwise. Both hold objects_mutex from their first look at the
 * map until the answer is built, so an answer reflects one state of the store. Listings rely on
 * the map's key order, and queries are taken apart with the signer's own split_query and
 * percent_decode.
 */
#include "core/s3/self_test_s3_transport.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "core/s3/sigv4.hpp"
#include "core/sync/sync_settings.hpp"

namespace quorin::core::s3 {
namespace {

// The request path of an object in the mock's one bucket.
constexpr std::string_view kBucketPath = "/my-bucket/";

// Looks only for presence and the scheme name. The header names are spelled as S3SigV4::sign
// writes them.
bool has_signature_headers(const HeaderMap& headers) {
  const auto authorization = headers.find("Authorization");
  return authorization != headers.end() && authorization->second.starts_with("AWS4-HMAC-SHA256 ") &&
         headers.contains("x-amz-date") && headers.contains("x-amz-content-sha256");
}

S3HttpResponse status_only(std::uint16_t status) {
  return S3HttpResponse{status, {}, {}};
}

// Reads back the position that list_objects wrote as a token. The whole text must be a decimal
// number, so "12x", "-1", an overflow and an empty text all give 0, which lists from the first
// key.
std::size_t parse_token(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

// Names as written, values decoded; a later name replaces an earlier one.
std::map<std::string, std::string> query_parameters(std::string_view query) {
  std::map<std::string, std::string> parameters;
  for (const auto& [name, value] : split_query(query)) parameters[std::string(name)] = decode_pct(value);
  return parameters;
}

std::string parameter(const std::map<std::string, std::string>& parameters, const std::string& name) {
  const auto it = parameters.find(name);
  return it == parameters.end() ? std::string() : it->second;
}

}  // namespace

sync::S3SyncConfig SelfTestS3Transport::s3_config() {
  sync::S3SyncConfig config;
  config.endpoint = "https://example.r2.cloudflarestorage.com";
  config.region = "auto";
  // Must agree with kBucketPath, or object_request would leave the bucket name in the keys.
  config.bucket = "my-bucket";
  config.prefix = "notes-root";
  config.path_style = true;
  config.access_key_id = "SELFTEST1";
  config.soft_quota_bytes = 10'000'000'000;
  return config;
}

CoreResult<S3HttpResponse> SelfTestS3Transport::perform(const S3HttpRequest& request) {
  // 1. The delay is served before the lock, so waiting requests do not hold
  //    each other up.
  if (const std::uint64_t delay = delay_ms.load(); delay != 0) {
    serve_delay(std::chrono::milliseconds(delay));
  }
  // 2. Only signed requests.
  if (!has_signature_headers(request.headers)) return std::unexpected(CoreError::other(std::string(kMissingSignature)));
  // 3. A listing, or 4-6. an object request.
  const std::string_view query = request.url.query ? std::string_view(*request.url.query) : std::string_view();
  if (request.method == "GET" && query.find("list-type=2") != std::string_view::npos) return list_objects(query);
  return object_request(request);
}

S3HttpResponse SelfTestS3Transport::object_request(const S3HttpRequest& request) {
  std::string_view path = request.url.path;
  // A path outside the bucket is kept whole, leading slash included, as the key.
  if (path.starts_with(kBucketPath)) path.remove_prefix(kBucketPath.size());
  // Keys are stored decoded, so they compare directly with the decoded prefix of a listing.
  const std::string key = decode_pct(path);
  // The whole answer is given under the lock, so a listing never sees half a PUT.
  std::lock_guard lock(objects_mutex);
  const auto found = objects.find(key);
  if (request.method == "GET") {
    if (found == objects.end()) return status_only(404);
    return S3HttpResponse{200, {}, found->second};
  }
  if (request.method == "HEAD") {
    if (found == objects.end()) return status_only(404);
    return S3HttpResponse{200, {{"Content-Length", std::to_string(found->second.size())}}, {}};
  }
  if (request.method == "PUT") {
    const auto condition = request.headers.find("If-None-Match");
    if (condition != request.headers.end() && condition->second == "*") {
      // Tested before existence, so the answer is 501 even when the key is taken.
      if (conditional_put_unsupported.load()) return status_only(501);
      // The lookup and the store below happen under one lock, so of two create-only PUTs racing
      // for a key exactly one stores and the other gets 412.
      if (found != objects.end()) return status_only(412);
    }
    objects[key] = request.body;
    return S3HttpResponse{200, {{"ETag", "\"self-test-etag\""}}, {}};
  }
  // No multipart upload, no deletion.
  return status_only(400);
}

S3HttpResponse SelfTestS3Transport::list_objects(std::string_view query) {
  // 1-2. Parameters.
  const auto parameters = query_parameters(query);
  const std::string prefix = parameter(parameters, "prefix");
  const bool by_folder = parameters.contains("delimiter") && parameters.at("delimiter") == "/";
  const std::size_t start = parse_token(parameter(parameters, "continuation-token"));
  // A page of 0 keys would return a token equal to its own start, and a caller following it would
  // never finish.
  const std::size_t page = std::max<std::size_t>(list_page_size.load(), 1);

  // 3. Under the lock, like every answer.
  std::lock_guard lock(objects_mutex);
  std::string body = "<ListBucketResult>";
  if (by_folder) {
    // 4. One common prefix per sub-folder below the prefix; never paged.
    std::vector<std::string> prefixes;
    std::set<std::string> seen;
    for (auto it = objects.lower_bound(prefix); it != objects.end() && it->first.starts_with(prefix); ++it) {
      // The search starts after the prefix: with prefix "notes-root/", key "notes-root/a/b.md" has
      // its slash at 12 and gives "notes-root/a/". A key with no further slash lies directly in
      // the folder and is left out.
      const std::size_t slash = it->first.find('/', prefix.size());
      if (slash == std::string::npos) continue;
      std::string common = it->first.substr(0, slash + 1);
      if (seen.insert(common).second) prefixes.push_back(std::move(common));
    }
    body += "<IsTruncated>false</IsTruncated>";
    for (const auto& common : prefixes)
      body += "<CommonPrefixes><Prefix>" + xml_escape(common) + "</Prefix></CommonPrefixes>";
  } else {
    // 5. The keys from position `start`, one page of them; the token is the
    //    position of the next key.
    std::vector<std::map<std::string, Bytes>::const_iterator> matching;
    for (auto it = objects.lower_bound(prefix); it != objects.end() && it->first.starts_with(prefix); ++it) {
      matching.push_back(it);
    }
    const std::size_t n = matching.size();
    // start < n comes first because n - start is unsigned and would wrap. With 5 keys and pages of
    // 2, start 0 ends at 2, start 2 ends at 4, and start 4 ends at 5 without a token. A start past
    // the end gives an empty, final page.
    const bool truncated = start < n && n - start > page;
    const std::size_t end = truncated ? start + page : n;
    body += truncated ? "<IsTruncated>true</IsTruncated>" : "<IsTruncated>false</IsTruncated>";
    if (truncated) body += "<NextContinuationToken>" + std::to_string(end) + "</NextContinuationToken>";
    for (std::size_t i = start; i < end; ++i) {
      body += "<Contents><Key>" + xml_escape(matching[i]->first) + "</Key><Size>" +
              std::to_string(matching[i]->second.size()) + "</Size></Contents>";
    }
  }
  body += "</ListBucketResult>";
  // 6. The page.
  return S3HttpResponse{200, {}, to_bytes(body)};
}

std::string decode_pct(std::string_view text) {
  return percent_decode(text);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace quorin::core::s3
