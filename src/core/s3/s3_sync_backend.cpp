/*
 * Keeps a vault's objects in an S3 bucket by turning logical names into bucket keys, sending
 * signed requests and turning the answers into results. Requests go through send, which checks the
 * settings, builds the URL, signs it and hands it to the transport; the media operations take the
 * same path. s3_key and logical_name are the two directions of one layout and must change
 * together. Listings loop over list_request and parse_list_xml, with a ListingPager deciding when
 * to stop. The member epoch_ selects which checkpoint, changes and blobs are seen, while cancel_
 * and deadline_ travel with each request.
 */
#include "core/s3/s3_sync_backend.hpp"

#include <algorithm>
#include <set>

#include "core/s3/listing_pager.hpp"
#include "core/s3/s3_constants.hpp"
#include "core/s3/s3_xml.hpp"
#include "core/s3/sigv4.hpp"
#include "core/sync/sync_constants.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace quorin::core::s3 {
namespace {

using sync::ListScope;
using sync::LogicalNameKind;
using sync::RemoteSyncObject;

CoreError invalid_configuration(std::string_view text) {
  return CoreError::with_text(CoreError::Kind::InvalidS3Configuration, std::string(text));
}

// The prefix part of a vault folder: the prefix text and "/", or nothing.
std::string prefix_part(std::string_view prefix) {
  std::string text = sync::normalize_prefix(prefix);
  if (!text.empty()) text += '/';
  return text;
}

// The endpoint's path as it may stand in a request URL: what a URL parser
// would percent-encode is encoded ("\" counts as "/" for web schemes), and
// every trailing "/" goes ("/" becomes empty, "/s3/" becomes "/s3").
std::string base_path(std::string_view rest) {
  const std::size_t end = rest.find_first_of("?#");
  // With neither mark in the text, end is npos and substr takes all of it. A query or fragment
  // typed into the endpoint is dropped here, since each request sets its own query.
  const std::string_view path = rest.substr(0, end);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += '/';
    } else if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
      // "%" is not among the encoded characters, so a path that is already encoded is not encoded
      // twice. The upper and lower four bits of the byte pick the two hex digits: a space, 0x20,
      // becomes "%20".
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// A host name made from user text must not carry anything a URL parser
// refuses in a host, or that would move the request elsewhere.
bool is_acceptable_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
    // Without this test a bucket named "a/b" in front of host "h" would read as host "a" with path
    // "/b.h".
    if (std::string_view("#%/:<>?@[\\]^|\"").find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::string encoded_query(const QueryPairs& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) {
    encoded.emplace_back(S3SigV4::uri_encode(name, true), S3SigV4::uri_encode(value, true));
  }
  // Signature Version 4 orders parameters by their encoded names, so the sort has to follow the
  // encoding. Callers may add pairs in any order: "list-type", which list_request appends last,
  // ends up before "prefix". A pair with an empty value keeps its "=", as in "uploads=".
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

// Steps 2 to 7 of building a request: the URL of `key` in the bucket.
CoreResult<S3Url> build_url(const sync::S3SyncConfig& config, std::string_view key, const QueryPairs& query) {
  const std::string endpoint = config.normalized_endpoint();
  const std::string bucket = config.normalized_bucket();
  // Tested before parsing, so that an empty field is reported as missing and not as a malformed
  // URL.
  if (endpoint.empty() || bucket.empty()) return std::unexpected(invalid_configuration(kMissingEndpointOrBucket));
  auto parsed = parse_url(endpoint);
  if (!parsed) return std::unexpected(invalid_configuration(kInvalidEndpoint));
  if (!parsed->host || parsed->host->empty()) return std::unexpected(invalid_configuration(kMissingEndpointOrBucket));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return std::unexpected(invalid_configuration(kInvalidEndpoint));
  }

  S3Url url{parsed->scheme, *parsed->host, parsed->port, {}, std::nullopt};
  const std::string encoded_key = key.empty() ? std::string() : S3SigV4::uri_encode(key, false);
  const std::string path_base = base_path(parsed->rest);
  // Path style puts the bucket into the path: base "/s3", bucket "b" and key "k" give "/s3/b/k",
  // and an empty key gives "/s3/b", the bucket itself. The host stays as the user wrote it.
  if (config.path_style) {
    url.path = path_base + "/" + S3SigV4::uri_encode(bucket, true);
    if (!encoded_key.empty()) url.path += "/" + encoded_key;
  } else {
    const std::string host = ascii_lower(url.host);
    const std::string bucket_dot = ascii_lower(bucket) + ".";
    // The endpoint may already name the bucket, and then it is not added twice. The dot is part of
    // the comparison: for bucket "b", host "b.h" is kept, while "bb.h" becomes "b.bb.h".
    if (!host.starts_with(bucket_dot)) {
      const std::string candidate = bucket + "." + url.host;
      // An IPv6 literal cannot take a bucket name in front of it; such an endpoint can only be
      // used with path_style.
      if (!is_acceptable_host(candidate) || url.host.starts_with('[')) {
        return std::unexpected(invalid_configuration(kCannotBuildUrl));
      }
      url.host = ascii_lower(candidate);
    }
    // A request for the bucket itself still needs a path, so an empty base becomes "/".
    url.path = encoded_key.empty() ? (path_base.empty() ? "/" : path_base) : path_base + "/" + encoded_key;
  }
  // Without pairs the query stays unset, and S3Url::text then writes no "?" either.
  if (!query.empty()) url.query = encoded_query(query);
  return url;
}

std::optional<std::string> etag_of(const S3HttpResponse& response) {
  return sync::find_header(response.headers, "etag");
}

std::string replace_braces(std::string_view text, std::string_view value) {
  std::string out(text);
  // Only the first "{}" is replaced, and the inserted value is not searched again, so braces in a
  // server's error code do no harm.
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

// An empty clock is replaced by the system clock, so send can call clock_ without testing it. A
// clock passed in decides the signing time of every request.
S3SyncBackend::S3SyncBackend(sync::S3SyncConfig config, SecretString secret_access_key, const Uuid& vault_id,
                             std::shared_ptr<S3HttpTransport> transport, Clock clock)
    : config_(std::move(config)),
      secret_access_key_(std::move(secret_access_key)),
      vault_id_(vault_id),
      transport_(std::move(transport)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

// ---- request layer ---------------------------------------------------------------

CoreResult<S3HttpResponse> S3SyncBackend::send(std::string_view method, std::string_view key, const QueryPairs& query,
                                               HeaderMap extra_headers, std::span<const std::uint8_t> body,
                                               std::optional<std::uint64_t> max_response_bytes) const {
  // Looked at before any signing work. The flag also goes into the request below, so that a
  // transport can stop an exchange already under way.
  if (is_cancelled(cancel_)) return std::unexpected(cancelled_request_error());
  // Settings that could split a header or the request line are never signed
  // (a hand-edited settings file, an older build's settings).
  if (auto fields = config_.check_fields(); !fields) return std::unexpected(fields.error());
  // 1. Credentials.
  const std::string access_key_id(trim_unicode_whitespace(config_.access_key_id));
  // The access key is tested after trimming, so one made of spaces counts as missing. The trimmed
  // text is also what gets signed.
  if (access_key_id.empty() || secret_access_key_.empty()) {
    return std::unexpected(invalid_configuration(kMissingCredentials));
  }
  // 2-7. The URL.
  auto url = build_url(config_, key, query);
  if (!url) return std::unexpected(url.error());
  // 8. Signed with the current time.
  S3HttpRequest request;
  request.method = std::string(method);
  // The signature covers the method, URL, headers and body, so none of them may change after this
  // call. It also reads *url, which is why the URL is moved into the request only afterwards.
  request.headers =
      S3SigV4::sign(method, *url, config_.normalized_region(), kS3Service,
                    S3Credentials(access_key_id, secret_access_key_.clone()), extra_headers, body, clock_());
  request.url = std::move(*url);
  // The request owns a copy of the body, so a large upload is in memory twice until send returns.
  request.body.assign(body.begin(), body.end());
  request.cancel = cancel_;
  request.deadline = deadline_;
  request.max_response_bytes = max_response_bytes;
  // 9. No retries here: an operation that needs a second request signs it anew.
  return transport_->perform(request);
}

// Prefix "team" gives "team/quorin-v1/<vault id>/", and an empty prefix starts at "quorin-v1/".
// The id is written in lower case because S3 keys are case-sensitive and all devices must arrive
// at the same folder.
std::string S3SyncBackend::vault_base_prefix(std::string_view prefix, const Uuid& vault_id) {
  return prefix_part(prefix) + std::string(kLayoutFolder) + vault_id.lower() + "/";
}

std::string S3SyncBackend::base_prefix() const {
  return vault_base_prefix(config_.prefix, vault_id_);
}

// Without an epoch this is the vault folder itself; with one it is "epochs/<epoch>/" inside it.
// Setting epoch_ thus moves the checkpoint, changes and blobs together.
std::string S3SyncBackend::epoch_folder() const {
  std::string folder = base_prefix();
  if (epoch_) folder += std::string(kEpochsFolder) + *epoch_ + "/";
  return folder;
}

// Media and the epoch list hang on base_prefix because all epochs share them; the other kinds
// follow the current epoch. A name that logical_name_kind does not recognise gets no key, so
// callers cannot reach other places in the bucket by passing free text.
std::optional<std::string> S3SyncBackend::s3_key(std::string_view logical_name) const {
  const auto kind = sync::logical_name_kind(logical_name);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case LogicalNameKind::Checkpoint: return epoch_folder() + std::string(kCheckpointKey);
    case LogicalNameKind::Change: return epoch_folder() + std::string(kChangesFolder) + std::string(logical_name);
    case LogicalNameKind::Blob: return epoch_folder() + std::string(kBlobsFolder) + std::string(logical_name);
    case LogicalNameKind::Media: return base_prefix() + std::string(kMediaFolder) + std::string(logical_name);
    case LogicalNameKind::Epoch: return base_prefix() + std::string(kEpochListFolder) + std::string(logical_name);
  }
  return std::nullopt;
}

// The way back from s3_key: strips the vault folder, then the epoch folder if there is one, and
// accepts the remainder only when name and folder agree. Keys that do not fit give nullopt, and
// list_prefix skips them. With any_epoch the epoch part must still be well formed but need not be
// the current one.
std::optional<std::string> S3SyncBackend::logical_name(std::string_view key, bool any_epoch) const {
  const std::string folder = base_prefix();
  if (!key.starts_with(folder)) return std::nullopt;
  std::string_view rest = key.substr(folder.size());
  struct Folder {
    std::string_view name;
    LogicalNameKind kind;
  };
  // The vault's own folders, whatever the epoch.
  static constexpr Folder kVaultFolders[] = {
      {kMediaFolder, LogicalNameKind::Media},
      {kEpochListFolder, LogicalNameKind::Epoch},
  };
  for (const auto& sub : kVaultFolders) {
    if (!rest.starts_with(sub.name)) continue;
    const std::string_view name = rest.substr(sub.name.size());
    // The kind read from the name must match the folder, so a change file lying in "media/" is not
    // taken for an object of the vault.
    if (sync::logical_name_kind(name) == sub.kind) return std::string(name);
    return std::nullopt;
  }
  // The epoch's folders.
  if (rest.starts_with(kEpochsFolder)) {
    rest.remove_prefix(kEpochsFolder.size());
    const std::size_t slash = rest.find('/');
    // A key such as "epochs/x", with no slash after the name, lies directly in the folder and
    // belongs to no epoch.
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view epoch = rest.substr(0, slash);
    if (!sync::is_lower_hex(epoch, sync::kObjectNameLength)) return std::nullopt;
    // With no current epoch, objects inside epoch folders are passed over as well; only any_epoch
    // lets them through.
    if (!any_epoch && (!epoch_ || *epoch_ != epoch)) return std::nullopt;
    rest.remove_prefix(slash + 1);
  } else if (epoch_ && !any_epoch) {
    // Objects directly in the vault folder belong to the state without an epoch, so they are
    // hidden while an epoch is selected.
    return std::nullopt;
  }
  // The checkpoint's bucket name differs from its logical name, so it is translated here and not
  // copied from the key. With any_epoch the checkpoints of several epochs all give this one name,
  // and a whole-vault listing can hold it more than once.
  if (rest == kCheckpointKey) return std::string(sync::kCheckpointName);
  static constexpr Folder kEpochFolders[] = {
      {kChangesFolder, LogicalNameKind::Change},
      {kBlobsFolder, LogicalNameKind::Blob},
  };
  for (const auto& sub : kEpochFolders) {
    if (!rest.starts_with(sub.name)) continue;
    const std::string_view name = rest.substr(sub.name.size());
    if (sync::logical_name_kind(name) == sub.kind) return std::string(name);
    return std::nullopt;
  }
  return std::nullopt;
}

std::string S3SyncBackend::media_key(const MediaId& id) const {
  return base_prefix() + std::string(kMediaFolder) + id.file_name();
}

// Words a failed answer for the user. The order matters: a wrong device clock also arrives as a
// refusal, and has to be told apart by its error code before the general text about access keys.
// An answer to HEAD has no body, so there is no code to show and the text falls back to the
// status, such as "403".
CoreError S3SyncBackend::map_error(const S3HttpResponse& response) {
  const S3ErrorDocument document = read_s3_error(response.body);
  if (response.status == 401 || response.status == 403) {
    if (document.code == kSkewedCode)
      return CoreError::with_text(CoreError::Kind::S3Unauthorized, std::string(kClockSkewed));
    return CoreError::with_text(
        CoreError::Kind::S3Unauthorized,
        replace_braces(kAccessDeniedTemplate, document.code.value_or(std::to_string(response.status))));
  }
  if (response.status == 404) return CoreError::with_text(CoreError::Kind::S3BucketNotFound, std::string(kNotFound));
  // Prefers the server's message, then its error code, then empty text. A completion that failed
  // with status 200 also ends here.
  return CoreError::s3_http_failure(response.status, document.message.value_or(document.code.value_or("")));
}

// ---- SyncBackend ---------------------------------------------------------------

CoreResult<std::optional<S3HttpResponse>> S3SyncBackend::head(const std::string& key) const {
  // Only 404 counts as absent. Any other failure is an error, so that a refused or broken request
  // is not mistaken for a free key.
  auto response = send("HEAD", key, {}, {}, {});
  if (!response) return std::unexpected(response.error());
  if (response->status == 200) return std::optional<S3HttpResponse>(std::move(*response));
  if (response->status == 404) return std::optional<S3HttpResponse>();
  return std::unexpected(map_error(*response));
}

CoreResult<bool> S3SyncBackend::has_checkpoint() {
  auto found = head(epoch_folder() + std::string(kCheckpointKey));
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

CoreResult<std::vector<RemoteSyncObject>> S3SyncBackend::list(ListScope scope) {
  switch (scope) {
    // The usage counts every epoch's objects: all of them are stored.
    case ListScope::WholeVault: return list_prefix(base_prefix(), true);
    case ListScope::Changes: return list_prefix(epoch_folder() + std::string(kChangesFolder));
    case ListScope::Epochs: return list_prefix(base_prefix() + std::string(kEpochListFolder));
    case ListScope::Checkpoint: {
      // One HEAD request answers this scope without a listing, so the result holds one entry or
      // none.
      auto found = head(epoch_folder() + std::string(kCheckpointKey));
      if (!found) return std::unexpected(found.error());
      std::vector<RemoteSyncObject> objects;
      if (*found) {
        const auto length = sync::find_header((*found)->headers, "content-length");
        objects.push_back({std::string(sync::kCheckpointName), parse_s3_number(length.value_or("")), etag_of(**found)});
      }
      return objects;
    }
  }
  // Reached only when scope holds a value outside the enumeration.
  return std::unexpected(CoreError::Kind::SyncInvalidRevision);
}

CoreResult<S3HttpResponse> S3SyncBackend::list_request(QueryPairs query) const {
  // Selects version 2 of the S3 listing, the one that pages with continuation tokens. The empty
  // key below addresses the bucket itself.
  query.emplace_back("list-type", "2");
  auto response = send("GET", "", query, {}, {});
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) return std::unexpected(map_error(*response));
  return response;
}

// Reads page after page until the pager reports the end. Objects are returned only once all pages
// were read; a failure on a later page discards those already collected, so a caller never takes a
// partial listing for a whole one.
CoreResult<std::vector<RemoteSyncObject>> S3SyncBackend::list_prefix(std::string_view prefix, bool any_epoch) const {
  std::vector<RemoteSyncObject> objects;
  ListingPager pager(kMaxListedObjects);
  std::optional<std::string> token;
  while (true) {
    // 1-2. One page.
    QueryPairs query = {{"prefix", std::string(prefix)}};
    if (token) query.emplace_back("continuation-token", *token);
    auto response = list_request(std::move(query));
    if (!response) return std::unexpected(response.error());
    // 3. The ceiling counts every listed key, checked while the page is read.
    auto page = parse_list_xml(response->body, pager.room());
    if (!page) return std::unexpected(page.error());
    // 4. This vault's objects, in listing order.
    const std::size_t listed = page->objects.size();
    for (auto& object : page->objects) {
      auto name = logical_name(object.key, any_epoch);
      if (name) objects.push_back({std::move(*name), object.size, std::move(object.etag)});
    }
    // 5. The next page, if the server says there is one and it can lead anywhere new.
    auto next = pager.next(listed, page->is_truncated, std::move(page->next_continuation_token));
    if (!next) return std::unexpected(next.error());
    // The outer result was checked above; an empty inner optional means that the listing is
    // complete.
    if (!*next) return objects;
    token = std::move(*next);
  }
}

CoreResult<Bytes> S3SyncBackend::read(std::string_view logical_name, std::uint64_t max_size) {
  const auto key = s3_key(logical_name);
  if (!key) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  // An object above the limit is refused while it downloads, not after it.
  auto response = send("GET", *key, {}, {}, {}, max_size);
  if (!response) return std::unexpected(response.error());
  if (response->status == 404) return std::unexpected(CoreError::Kind::SyncUnavailable);
  if (response->status != 200) return std::unexpected(map_error(*response));
  // Tested again after the download, so the limit also holds with a transport that does not
  // enforce max_response_bytes.
  if (response->body.size() > max_size) return std::unexpected(CoreError::Kind::ObjectTooLarge);
  return std::move(response->body);
}

// The flag in the outcome tells whether this call wrote the object: true after a PUT that went
// through, false when the key was already taken. A taken key is not an error, and the bytes stored
// there are not compared with the ones given.
CoreResult<sync::WriteOnceOutcome> S3SyncBackend::write_once(std::string_view logical_name,
                                                             std::span<const std::uint8_t> bytes) {
  const auto key = s3_key(logical_name);
  if (!key) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  const HeaderMap content_type = {{"Content-Type", std::string(kObjectContentType)}};
  // 1-2. A create-only PUT.
  HeaderMap create_only = content_type;
  create_only["If-None-Match"] = "*";
  auto put = send("PUT", *key, {}, std::move(create_only), bytes);
  if (!put) return std::unexpected(put.error());
  if (put->status == 200 || put->status == 201) return sync::WriteOnceOutcome{true, etag_of(*put)};
  // The tag comes from the refusal itself and may be missing; no further request is made to fetch
  // it.
  if (put->status == 412) return sync::WriteOnceOutcome{false, etag_of(*put)};
  if (put->status != 501) return std::unexpected(map_error(*put));
  // 3. The store has no conditional writes: look first, then a plain PUT.
  //    Nothing locks the key between the two requests.
  auto existing = head(*key);
  if (!existing) return std::unexpected(existing.error());
  // Here the tag comes from the HEAD answer, so it is that of the object already stored.
  if (*existing) return sync::WriteOnceOutcome{false, etag_of(**existing)};
  auto plain = send("PUT", *key, {}, content_type, bytes);
  if (!plain) return std::unexpected(plain.error());
  if (plain->status == 200 || plain->status == 201) return sync::WriteOnceOutcome{true, etag_of(*plain)};
  return std::unexpected(map_error(*plain));
}

// ---- its own operations ------------------------------------------------------------

CoreResult<void> S3SyncBackend::test_connection() const {
  // One entry is enough: the request already exercises the endpoint, the credentials, the bucket
  // name and the right to list. It does not test whether writing is allowed.
  QueryPairs query = {{"max-keys", "1"}};
  if (std::string part = prefix_part(config_.prefix); !part.empty()) query.emplace_back("prefix", std::move(part));
  auto response = list_request(std::move(query));
  if (!response) return std::unexpected(response.error());
  // A web server that is no object store may also answer 200, with a page of its own, so the body
  // has to read as a listing.
  if (!parse_list_xml(response->body)) return std::unexpected(CoreError::Kind::S3InvalidXml);
  return {};
}

CoreResult<std::vector<std::string>> S3SyncBackend::epoch_folders() const {
  const std::string root = base_prefix() + std::string(kEpochsFolder);
  std::vector<std::string> epochs;
  ListingPager pager(kMaxListedObjects);
  std::optional<std::string> token;
  while (true) {
    // The delimiter makes the server fold all keys below one sub-folder into a single common
    // prefix, so an epoch with thousands of objects costs one entry.
    QueryPairs query = {{"prefix", root}, {"delimiter", "/"}};
    if (token) query.emplace_back("continuation-token", *token);
    auto response = list_request(std::move(query));
    if (!response) return std::unexpected(response.error());
    auto page = parse_list_xml(response->body, pager.room());
    if (!page) return std::unexpected(page.error());
    for (const auto& common_prefix : page->common_prefixes) {
      std::string_view name = common_prefix;
      if (!name.starts_with(root)) continue;
      name.remove_prefix(root.size());
      while (name.ends_with('/')) name.remove_suffix(1);
      // After the root and the closing slash are cut off, "<root><digest>/" leaves the digest.
      // Names of another form are skipped, as in logical_name, so that both agree on what an epoch
      // is.
      if (sync::is_lower_hex(name, sync::kObjectNameLength)) epochs.emplace_back(name);
    }
    // Common prefixes count as entries too. A page of sub-folders may hold no objects at all, and
    // counting objects alone would make the pager refuse it as a truncated page that brings
    // nothing.
    auto next = pager.next(page->objects.size() + page->common_prefixes.size(), page->is_truncated,
                           std::move(page->next_continuation_token));
    if (!next) return std::unexpected(next.error());
    if (!*next) return epochs;
    token = std::move(*next);
  }
}

CoreResult<std::vector<Uuid>> S3SyncBackend::discover_vault_ids(const sync::S3SyncConfig& config,
                                                                SecretString secret_access_key,
                                                                std::shared_ptr<S3HttpTransport> transport) {
  // The listing never looks at the backend's own vault id.
  const S3SyncBackend backend(config, std::move(secret_access_key), Uuid(), std::move(transport));
  // 1. The folder that holds one sub-folder per vault.
  const std::string root = prefix_part(config.prefix) + std::string(kLayoutFolder);
  // The vector keeps the order in which the server listed the vaults; the set beside it only
  // filters repeats.
  std::vector<Uuid> ids;
  std::set<Uuid> seen;
  ListingPager pager(kMaxListedObjects);
  std::optional<std::string> token;
  while (true) {
    // 2. One page of sub-folders.
    QueryPairs query = {{"prefix", root}, {"delimiter", "/"}};
    if (token) query.emplace_back("continuation-token", *token);
    auto response = backend.list_request(std::move(query));
    if (!response) return std::unexpected(response.error());
    auto page = parse_list_xml(response->body, pager.room());
    if (!page) return std::unexpected(page.error());
    // 3. Each sub-folder named by a vault id, first sighting only.
    for (const auto& common_prefix : page->common_prefixes) {
      std::string_view name = common_prefix;
      if (name.starts_with(root)) name.remove_prefix(root.size());
      while (name.ends_with('/')) name.remove_suffix(1);
      auto id = Uuid::parse(name);
      // Folders whose name is no vault id are passed over without an error, since other things may
      // lie under the same prefix.
      if (id && seen.insert(*id).second) ids.push_back(*id);
    }
    // 4. The next page, if any; every page must bring something new.
    auto next = pager.next(page->objects.size() + page->common_prefixes.size(), page->is_truncated,
                           std::move(page->next_continuation_token));
    if (!next) return std::unexpected(next.error());
    if (!*next) return ids;
    token = std::move(*next);
  }
}

}  // namespace quorin::core::s3
