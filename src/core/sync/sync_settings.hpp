// Where a vault synchronises: the bucket settings (S3SyncConfig) with the
// normalised views the request layer uses, the record of the sync settings
// file (VaultSyncSettings) with its reader and writer, and the
// case-insensitive response header lookup of the S3 backend.
//
// The secret access key is never part of these records. Plain values and pure
// functions: copy freely, call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/json_struct.hpp"
#include "core/json_writer.hpp"
#include "core/secret.hpp"
#include "core/sync/bucket_storage_usage.hpp"
#include "core/uuid.hpp"

namespace quorin::core::sync {

// Host suffix of the storage provider's R2 service; its buckets sign with region "auto".
inline constexpr std::string_view kCloudflareR2Domain = "r2.cloudflarestorage.com";
// Signing region when none is typed and the endpoint is not R2.
inline constexpr std::string_view kDefaultRegion = "us-east-1";
// Signing region of R2 endpoints when none is typed.
inline constexpr std::string_view kCloudflareR2Region = "auto";
// The one sync kind this program writes, and the retired folder kind it drops.
inline constexpr std::string_view kSyncKindS3 = "s3";
inline constexpr std::string_view kSyncKindFolder = "folder";

struct S3SyncConfig {
  std::string endpoint;  // as typed; scheme optional
  std::string region;    // as typed; may be empty
  std::string bucket;
  std::string prefix;  // may be empty
  bool path_style = false;
  std::string access_key_id;
  std::optional<std::int64_t> soft_quota_bytes;
  std::optional<std::string> notify_url;  // the stored instant-sync relay setting

  // The bucket without surrounding white space.
  [[nodiscard]] std::string normalized_bucket() const;
  // Without surrounding white space, then without leading and trailing "/".
  [[nodiscard]] std::string normalized_prefix() const;
  // Trimmed, without trailing "/", with "https://" put in front unless an
  // http or https scheme is there; empty when nothing is left.
  [[nodiscard]] std::string normalized_endpoint() const;
  // The trimmed region, or "auto" for an R2 endpoint and "us-east-1" otherwise.
  [[nodiscard]] std::string normalized_region() const;
  // Whether the endpoint's host is the R2 domain or a name under it.
  [[nodiscard]] static bool is_cloudflare_r2(std::string_view endpoint);
  // Refuses, with InvalidS3Configuration naming the field, a field that
  // would reach a request as something else. Inside the surrounding white
  // space that every use trims: no control character in any field; the
  // region only letters, digits, "-", "_" and "."; the access key id those
  // and "~", "+" and "@"; and no field longer than its limit. Checked when a
  // pairing code is read or written and before every request is signed (so
  // settings are refused before they are saved).
  [[nodiscard]] CoreResult<void> check_fields() const;

  friend bool operator==(const S3SyncConfig&, const S3SyncConfig&) = default;
};

// The members of S3SyncConfig as stored, in declared order. Every reader and
// writer of bucket settings (the settings file, pairing codes) walks this one
// table, so a field added here travels everywhere a vault's settings go.
inline constexpr std::array<StructField, 8> kS3SyncConfigFields{{
    {"endpoint", true},
    {"region", true},
    {"bucket", true},
    {"prefix", true},
    {"pathStyle", true},
    {"accessKeyId", true},
    {"softQuotaBytes", false},
    {"notifyUrl", false},
}};
// Reads the value of member `field` (an index into kS3SyncConfigFields), which
// the source is positioned at; an optional member given as null reads as none.
void read_s3_sync_config_field(JsonSource& source, S3SyncConfig& config, std::size_t field);
// Writes member `field` with its name; nothing for an optional member that is none.
void write_s3_sync_config_field(const S3SyncConfig& config, std::size_t field, JsonWriter& writer);

// A key prefix as typed, without surrounding white space, then without
// leading and trailing "/" (inner slashes kept).
[[nodiscard]] std::string normalize_prefix(std::string_view prefix);

// Object form (any member order, unknown members skipped, a repeated member
// refused when the input can hold one) or array form (the six required values,
// then optionally "softQuotaBytes" and "notifyUrl"). Optional members absent
// or null read as none. Nothing is normalised.
void read_s3_sync_config_from(JsonSource& source, S3SyncConfig& config);
[[nodiscard]] std::expected<S3SyncConfig, JsonError> read_s3_sync_config(std::string_view text);
[[nodiscard]] std::expected<S3SyncConfig, JsonError> read_s3_sync_config_value(const nlohmann::json& value);
// Declared member order; "softQuotaBytes" and "notifyUrl" only when present.
void write_s3_sync_config(const S3SyncConfig& config, JsonWriter& writer);

struct VaultSyncSettings {
  Uuid vault_id;
  S3SyncConfig config;
  std::optional<BucketStorageUsage> usage;

  // Reads the bytes of the sync settings file. No settings for a file without
  // a kind, with a null kind or with the retired "folder" kind; the caller
  // deletes such a file. Json for bytes that are not JSON, an object that
  // names a member twice (at any depth) or an "s3" record that does not read;
  // Other with "Invalid sync settings JSON." for a value
  // that is not an object, "Unsupported sync kind" for an unknown kind text
  // and "Unsupported sync kind." for a kind that is not text.
  [[nodiscard]] static CoreResult<std::optional<VaultSyncSettings>> decode_stored(std::span<const std::uint8_t> bytes);

  friend bool operator==(const VaultSyncSettings&, const VaultSyncSettings&) = default;
};

// The file's compact JSON: "kind" "s3", "vaultID" in upper case, "config",
// then "usage" when there is one.
void write_vault_sync_settings(const VaultSyncSettings& settings, JsonWriter& writer);
[[nodiscard]] SecretBytes to_compact_json(const VaultSyncSettings& settings);

// The value of the first header, in map order, whose name equals `name`
// ignoring ASCII case.
[[nodiscard]] std::optional<std::string> find_header(const std::map<std::string, std::string>& headers,
                                                     std::string_view name);

}  // namespace quorin::core::sync
