/*
 * Turns bucket settings between JSON and S3SyncConfig, and judges and normalises the typed fields
 * before requests use them. Field reading and writing both go by an index into
 * kS3SyncConfigFields, so the whole-object functions merely walk that table. decode_stored parses
 * the file's bytes, lets the kind decide whether there is a record at all, and only then fills a
 * VaultSyncSettings. Stored fields stay as typed; the normalized_ methods compute a trimmed copy
 * on each call. Read errors gather in the JsonSource, so a caller of the _from readers has to ask
 * ok() before using the result.
 */
#include "core/sync/sync_settings.hpp"

#include <algorithm>
#include <array>

#include "core/bytes.hpp"
#include "core/json_field_helpers.hpp"
#include "core/json_struct.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace quorin::core::sync {
namespace {

// `prefix` must already be in lower case, because only `text` is lowered. The size test comes
// first, so a text shorter than the prefix is simply no match.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

bool has_http_scheme(std::string_view text) {
  return starts_with_ignoring_ascii_case(text, "http://") || starts_with_ignoring_ascii_case(text, "https://");
}

std::optional<std::string> read_optional_string(JsonSource& source) {
  if (take_null(source)) return std::nullopt;
  return expect_string(source);
}

std::optional<std::int64_t> read_optional_i64(JsonSource& source) {
  if (take_null(source)) return std::nullopt;
  return expect_i64(source);
}

// Steps of reading the settings file.
enum class KindVerdict { NoSettings, S3, UnknownText, NotText };

// A missing kind, a null kind and the retired folder kind all count as no settings and not as
// errors. The match is exact, so "S3" in upper case is UnknownText.
KindVerdict classify_kind(const nlohmann::json& object) {
  auto kind = object.find("kind");
  if (kind == object.end() || kind->is_null()) return KindVerdict::NoSettings;
  if (!kind->is_string()) return KindVerdict::NotText;
  // get_ref throws for a value of another type, so the is_string test has to stay in front of it.
  const auto& text = kind->get_ref<const std::string&>();
  if (text == kSyncKindFolder) return KindVerdict::NoSettings;
  if (text == kSyncKindS3) return KindVerdict::S3;
  return KindVerdict::UnknownText;
}

void read_vault_sync_settings_from(JsonSource& source, VaultSyncSettings& settings) {
  static constexpr std::array<StructField, 3> kFields{{{"vaultID", true}, {"config", true}, {"usage", false}}};
  // The callback receives a position in kFields, so the case numbers below must follow the order
  // of that table. Unlike the bucket settings, this record is read in object form only.
  read_struct(
      source, "VaultSyncSettings", kFields,
      [&](std::size_t field) {
        switch (field) {
          case 0: settings.vault_id = read_uuid_field(source); break;
          case 1: read_s3_sync_config_from(source, settings.config); break;
          case 2:
            if (take_null(source)) {
              settings.usage.reset();
            } else {
              // The empty usage is created first and then filled in place. If the read fails, it
              // stays partly filled, and decode_stored drops the whole record.
              settings.usage.emplace();
              read_bucket_storage_usage_from(source, *settings.usage);
            }
            break;
        }
      },
      StructForms::ObjectOnly);
}

}  // namespace

// ---- S3SyncConfig ---------------------------------------------------------

std::string S3SyncConfig::normalized_bucket() const {
  return std::string(trim_unicode_whitespace(bucket));
}

namespace {

// One field's rule: its longest accepted length and the characters allowed
// in it once the surrounding white space that every use trims is gone.
struct FieldRule {
  // Counted in bytes of the trimmed text, not in characters, so a two-byte UTF-8 letter counts
  // twice.
  std::size_t max_length;
  // Allowed besides ASCII letters and digits; with `any_but_control`, every
  // character but control characters is allowed.
  std::string_view extra;
  bool any_but_control;
  // The message given for either breach, a character outside the set or too great a length.
  std::string_view refusal;
};

// Only the ASCII control bytes. Bytes from 0x80 up, which make up UTF-8 letters, are not control
// bytes here, so a bucket or prefix may hold them.
bool is_control(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

// Whether the trimmed `text` breaks `rule`: a character outside the set (a
// control character always is), or too many bytes.
bool breaks(std::string_view text, const FieldRule& rule) {
  // A line break at either end is trimmed away and accepted, while one inside the text is refused.
  const std::string_view inner = trim_unicode_whitespace(text);
  if (inner.size() > rule.max_length) return true;
  for (char c : inner) {
    // Tested before the any_but_control shortcut, which would otherwise let control characters
    // through.
    if (is_control(static_cast<unsigned char>(c))) return true;
    if (rule.any_but_control) continue;
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric && rule.extra.find(c) == std::string_view::npos) return true;
  }
  // An empty text gets here too: this check does not demand that a field is filled in.
  return false;
}

// The two fields that stand in a request's headers as they are (in the
// Authorization line) keep to the characters stores use; the others are
// encoded into the URL, where only a control character would do harm.
constexpr FieldRule kRegionRule{64, "-_.", false,
                                "The region may hold only letters, digits, hyphens, underscores and dots."};
constexpr FieldRule kAccessKeyRule{128, "-_.~+@", false,
                                   "The access key ID may hold only letters, digits and the characters - _ . ~ + @."};
constexpr FieldRule kEndpointRule{2048, "", true, "The endpoint URL may not hold control characters."};
constexpr FieldRule kBucketRule{255, "", true, "The bucket name may not hold control characters."};
constexpr FieldRule kPrefixRule{512, "", true,
                                "The key prefix may not hold control characters or be longer than 512 bytes."};
constexpr FieldRule kRelayRule{2048, "", true, "The relay URL may not hold control characters."};

}  // namespace

// Stops at the first field that breaks its rule, in the order of the table below, with the relay
// URL last. The result names one field even when several are wrong.
CoreResult<void> S3SyncConfig::check_fields() const {
  // The endpoint as requests use it (and a pairing code carries it), so that
  // settings read from a code always write back to one.
  const std::string used_endpoint = normalized_endpoint();
  const std::pair<std::string_view, const FieldRule*> checks[] = {
      {used_endpoint, &kEndpointRule}, {region, &kRegionRule},           {bucket, &kBucketRule},
      {prefix, &kPrefixRule},          {access_key_id, &kAccessKeyRule},
  };
  for (const auto& [text, rule] : checks) {
    if (breaks(text, *rule)) {
      return std::unexpected(CoreError::with_text(CoreError::Kind::InvalidS3Configuration, std::string(rule->refusal)));
    }
  }
  if (notify_url && breaks(*notify_url, kRelayRule)) {
    return std::unexpected(
        CoreError::with_text(CoreError::Kind::InvalidS3Configuration, std::string(kRelayRule.refusal)));
  }
  return {};
}

// White space goes first and only once, so spaces that the slashes enclosed stay: "/ a /" becomes
// " a ". A prefix of slashes alone becomes empty, and "//a//b/" becomes "a//b".
std::string normalize_prefix(std::string_view prefix) {
  std::string_view text = trim_unicode_whitespace(prefix);
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string S3SyncConfig::normalized_prefix() const {
  return normalize_prefix(prefix);
}

std::string S3SyncConfig::normalized_endpoint() const {
  std::string_view text = trim_unicode_whitespace(endpoint);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return {};
  if (has_http_scheme(text)) return std::string(text);
  return "https://" + std::string(text);
}

// A typed region wins even for an R2 endpoint; the host is looked at only when the region is
// blank.
std::string S3SyncConfig::normalized_region() const {
  std::string_view text = trim_unicode_whitespace(region);
  if (!text.empty()) return std::string(text);
  return std::string(is_cloudflare_r2(normalized_endpoint()) ? kCloudflareR2Region : kDefaultRegion);
}

// Takes an endpoint as typed or already normalised, since it trims and adds a missing scheme
// itself before parsing.
bool S3SyncConfig::is_cloudflare_r2(std::string_view endpoint_text) {
  std::string_view text = trim_unicode_whitespace(endpoint_text);
  std::string url_text = has_http_scheme(text) ? std::string(text) : "https://" + std::string(text);
  auto url = parse_url(url_text);
  // A text that does not parse or has no host counts as not R2, which makes normalized_region fall
  // back to kDefaultRegion.
  if (!url || !url->host || url->host->empty()) return false;
  const std::string host = ascii_lower(*url->host);
  if (host == kCloudflareR2Domain) return true;
  // The character before the suffix must be a dot, so "a.r2.cloudflarestorage.com" matches and
  // "xr2.cloudflarestorage.com" does not. In the first, 26 - 24 - 1 gives index 1, the dot. The
  // size test in front keeps that subtraction from wrapping below zero.
  return host.size() > kCloudflareR2Domain.size() && host.ends_with(kCloudflareR2Domain) &&
         host[host.size() - kCloudflareR2Domain.size() - 1] == '.';
}

namespace {

// A member added to S3SyncConfig without a row in kS3SyncConfigFields stops
// the build here: the binding must name every member.
[[maybe_unused]] void every_member_has_a_row(const S3SyncConfig& config) {
  [[maybe_unused]] const auto& [endpoint, region, bucket, prefix, path_style, access_key_id, soft_quota_bytes,
                                notify_url] = config;
  // Holds the table to the eight members bound above. A new member also needs a case in both
  // switches below, and the compiler does not check those.
  static_assert(kS3SyncConfigFields.size() == 8);
}

}  // namespace

// The case numbers are positions in kS3SyncConfigFields, so reordering the table without the cases
// would put values into the wrong members. An index past the table reads nothing.
void read_s3_sync_config_field(JsonSource& source, S3SyncConfig& config, std::size_t field) {
  switch (field) {
    case 0: config.endpoint = expect_string(source); break;
    case 1: config.region = expect_string(source); break;
    case 2: config.bucket = expect_string(source); break;
    case 3: config.prefix = expect_string(source); break;
    case 4: config.path_style = expect_bool(source); break;
    case 5: config.access_key_id = expect_string(source); break;
    case 6: config.soft_quota_bytes = read_optional_i64(source); break;
    case 7: config.notify_url = read_optional_string(source); break;
  }
}

void write_s3_sync_config_field(const S3SyncConfig& config, std::size_t field, JsonWriter& writer) {
  // Leaves before the name is written, because a name without a value would break the JSON. It
  // also guarantees that the two optionals dereferenced below hold a value.
  if ((field == 6 && !config.soft_quota_bytes) || (field == 7 && !config.notify_url)) return;
  // `field` must be below the table's size, as the array access is unchecked.
  writer.key(kS3SyncConfigFields[field].key);
  switch (field) {
    case 0: writer.string(config.endpoint); break;
    case 1: writer.string(config.region); break;
    case 2: writer.string(config.bucket); break;
    case 3: writer.string(config.prefix); break;
    case 4: writer.boolean(config.path_style); break;
    case 5: writer.string(config.access_key_id); break;
    case 6: writer.int64(*config.soft_quota_bytes); break;
    case 7: writer.string(*config.notify_url); break;
  }
}

void read_s3_sync_config_from(JsonSource& source, S3SyncConfig& config) {
  read_struct(source, "S3SyncConfig", kS3SyncConfigFields,
              [&](std::size_t field) { read_s3_sync_config_field(source, config, field); });
}

// The error is looked at once, after finish(), so a config that was only partly read is not handed
// out.
std::expected<S3SyncConfig, JsonError> read_s3_sync_config(std::string_view text) {
  TextSource source(text);
  S3SyncConfig config;
  read_s3_sync_config_from(source, config);
  source.finish();
  if (!source.ok()) return std::unexpected(*source.error());
  return config;
}

// For a value that is already parsed, so there is no text left to finish as in
// read_s3_sync_config.
std::expected<S3SyncConfig, JsonError> read_s3_sync_config_value(const nlohmann::json& value) {
  ValueSource source(value);
  S3SyncConfig config;
  read_s3_sync_config_from(source, config);
  if (!source.ok()) return std::unexpected(*source.error());
  return config;
}

void write_s3_sync_config(const S3SyncConfig& config, JsonWriter& writer) {
  writer.begin_object();
  for (std::size_t field = 0; field < kS3SyncConfigFields.size(); ++field) {
    write_s3_sync_config_field(config, field, writer);
  }
  writer.end_object();
}

// ---- VaultSyncSettings ----------------------------------------------------

CoreResult<std::optional<VaultSyncSettings>> VaultSyncSettings::decode_stored(std::span<const std::uint8_t> bytes) {
  // 1. One JSON value. A member named twice is refused, as in every stored
  //    record: which of two values a reader took would be a guess.
  auto value = parse_json_text(as_text(bytes), RepeatedNames::Refuse);
  // The parser's error is passed on as a Json error, which covers malformed text as well as a
  // repeated member name.
  if (!value) return std::unexpected(CoreError::json(value.error()));
  // 2. An object.
  if (!value->is_object()) return std::unexpected(CoreError::other("Invalid sync settings JSON."));
  // 3. The kind decides.
  switch (classify_kind(*value)) {
    // Success with an empty optional. Callers have two things to test: whether the result is an
    // error, and then whether it holds settings.
    case KindVerdict::NoSettings: return std::optional<VaultSyncSettings>();
    // This text and the next differ only in the final full stop, and the header documents both, so
    // they are not to be merged.
    case KindVerdict::UnknownText: return std::unexpected(CoreError::other("Unsupported sync kind"));
    case KindVerdict::NotText: return std::unexpected(CoreError::other("Unsupported sync kind."));
    case KindVerdict::S3: break;
  }
  // 4. The settings record; "kind" and other members are skipped.
  ValueSource source(*value);
  VaultSyncSettings settings;
  // Runs only for kind "s3". A folder file without a vault ID therefore still reads as no settings
  // instead of failing on the missing member.
  read_vault_sync_settings_from(source, settings);
  if (!source.ok()) return std::unexpected(CoreError::json(*source.error()));
  return std::optional<VaultSyncSettings>(std::move(settings));
}

// The kind is written as a constant, so classify_kind takes the output for an S3 record again.
void write_vault_sync_settings(const VaultSyncSettings& settings, JsonWriter& writer) {
  writer.begin_object();
  writer.key("kind");
  writer.string(kSyncKindS3);
  writer.key("vaultID");
  // Upper case here, whereas the unlock configuration writes its vault IDs in lower case; the two
  // texts do not compare equal byte by byte.
  writer.string(uuid_upper(settings.vault_id));
  writer.key("config");
  write_s3_sync_config(settings.config, writer);
  if (settings.usage) {
    writer.key("usage");
    write_bucket_storage_usage(*settings.usage, writer);
  }
  writer.end_object();
}

// The writer fills `out` as it goes, so the buffer has to be declared before it.
SecretBytes to_compact_json(const VaultSyncSettings& settings) {
  SecretBytes out;
  JsonWriter writer(out);
  write_vault_sync_settings(settings, writer);
  return out;
}

// ---- headers --------------------------------------------------------------

std::optional<std::string> find_header(const std::map<std::string, std::string>& headers, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  for (const auto& [header, value] : headers) {
    // Lower-casing ASCII keeps the length, so names of another length are passed over without
    // making a lowered copy. If the map holds both "ETag" and "etag", the first wins, because
    // upper-case letters sort before lower-case ones.
    if (header.size() == wanted.size() && ascii_lower(header) == wanted) return value;
  }
  return std::nullopt;
}

}  // namespace quorin::core::sync
