// AWS Signature Version 4 for S3 requests (header form, payload hashed with
// SHA-256), and the percent-encoding rules it is built on.
//
// The signer is a pure function of its arguments: the caller passes the time,
// nothing global is read. Everything here may run on any thread at once.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/s3/s3_http.hpp"
#include "core/secret.hpp"

namespace quorin::core::s3 {

// The key pair a request is signed with; the secret is wiped when released.
class S3Credentials {
 public:
  S3Credentials(std::string access_key_id, SecretString secret_access_key)
      : access_key_id_(std::move(access_key_id)), secret_access_key_(std::move(secret_access_key)) {}

  [[nodiscard]] const std::string& access_key_id() const { return access_key_id_; }
  [[nodiscard]] std::string_view secret_access_key() const { return secret_access_key_.view(); }

 private:
  std::string access_key_id_;
  SecretString secret_access_key_;
};

class S3SigV4 {
 public:
  // The headers to send: the caller's `extra_headers` unchanged, plus "Host",
  // "x-amz-date", "x-amz-content-sha256" and "Authorization". Every header is
  // signed. `time` is taken in UTC, to the second.
  [[nodiscard]] static HeaderMap sign(std::string_view method, const S3Url& url, std::string_view region,
                                      std::string_view service, const S3Credentials& credentials,
                                      const HeaderMap& extra_headers, std::span<const std::uint8_t> body,
                                      std::chrono::system_clock::time_point time);

  // Keeps ASCII letters, digits, "-", ".", "_", "~" (and "/" unless
  // `encode_slash`); every other byte becomes "%XX" in upper-case hex.
  [[nodiscard]] static std::string uri_encode(std::string_view bytes, bool encode_slash);

  // The canonical request text that `sign` hashes, for the same arguments
  // (minus the credentials); exposed so its rules can be checked on their own.
  [[nodiscard]] static std::string canonical_request(std::string_view method, const S3Url& url,
                                                     const HeaderMap& extra_headers, std::span<const std::uint8_t> body,
                                                     std::chrono::system_clock::time_point time);

  // The path as S3 signs it: written exactly as the key is, never
  // normalised; "/" for an empty path.
  [[nodiscard]] static std::string canonical_path(std::string_view path);
  // Pairs decoded, re-encoded, sorted by name then value, joined with "&".
  [[nodiscard]] static std::string canonical_query_string(std::string_view query);
};

// The name=value pieces of a URL query as written (not decoded): split at
// every "&", empty pieces skipped, each split at its first "=" (no "=" gives
// an empty value).
[[nodiscard]] std::vector<std::pair<std::string_view, std::string_view>> split_query(std::string_view query);

// "%" and two hex digits (either case) become that byte; any other "%" stays.
// The result is read as UTF-8, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace quorin::core::s3
