/*
 * Computes AWS Signature Version 4 headers for a request. sign formats the time, hashes the body,
 * normalises the headers, joins these into the canonical request, and signs its hash with a key
 * derived from the secret, date, region and service. The request time, payload hash and host that
 * go into the signed text are also the ones returned for sending, because the server rebuilds that
 * text from what it receives and a single differing byte fails the check. The encoding helpers
 * decode their input before encoding it, so raw and already encoded URLs sign alike.
 */
#include "core/s3/sigv4.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/text.hpp"

namespace quorin::core::s3 {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
// Closes the credential scope and is also the last input of the key derivation; the two uses must
// match.
constexpr std::string_view kScopeTerminator = "aws4_request";

// Both texts come from one time value, so the date in the scope cannot differ from the date in
// x-amz-date around midnight.
struct SigningTexts {
  std::string date_stamp;    // 20130524
  std::string request_time;  // 20130524T000000Z
};

SigningTexts signing_texts(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds down where a duration cast rounds toward zero. Half a second before the 1970
  // epoch therefore reads 23:59:59 on 31 December 1969, and the time of day below is never
  // negative.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  char hms[16];
  std::snprintf(hms, sizeof hms, "T%02d%02d%02dZ", static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return {stamp, std::string(stamp) + hms};
}

// An empty body is hashed too, giving the digest of zero bytes rather than an empty text.
std::string payload_hash(std::span<const std::uint8_t> body) {
  return hex_lower(sha256(body));
}

// The Host value: lower-case host, with the port unless it is the scheme's own.
std::string host_value(const S3Url& url) {
  std::string host = ascii_lower(url.host);
  if (!url.port) return host;
  // The port is dropped only when it belongs to the scheme: https with 443 gives the bare host,
  // while https with 9000 or http with 443 keeps it.
  const bool default_port = (url.scheme == "http" && *url.port == 80) || (url.scheme == "https" && *url.port == 443);
  if (default_port) return host;
  return host + ":" + std::to_string(*url.port);
}

// Trimmed, with every run of spaces and tabs inside collapsed to one space.
std::string canonical_header_value(std::string_view value) {
  std::string_view trimmed = trim_unicode_whitespace(value);
  std::string out;
  out.reserve(trimmed.size());
  // True while inside a run of blanks, of which only the first writes a space: "a", space, tab,
  // "b" becomes "a b".
  bool in_run = false;
  for (char c : trimmed) {
    if (c == ' ' || c == '\t') {
      if (!in_run) out += ' ';
      in_run = true;
    } else {
      out += c;
      in_run = false;
    }
  }
  return out;
}

HeaderMap canonical_headers(const S3Url& url, const HeaderMap& extra_headers, const std::string& request_time,
                            const std::string& content_hash) {
  HeaderMap headers;
  for (const auto& [name, value] : extra_headers) {
    headers[ascii_lower(trim_unicode_whitespace(name))] = canonical_header_value(value);
  }
  // Set after the caller's headers, so the computed values replace any the caller passed under
  // these names.
  headers["host"] = host_value(url);
  headers["x-amz-date"] = request_time;
  headers["x-amz-content-sha256"] = content_hash;
  return headers;
}

// Walks the same map as the header block of the canonical request, so names and lines come in the
// same order.
std::string signed_header_names(const HeaderMap& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (!out.empty()) out += ';';
    out += name;
  }
  return out;
}

std::string build_canonical_request(std::string_view method, const S3Url& url, const HeaderMap& headers,
                                    const std::string& content_hash) {
  std::string out(method);
  for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  out += '\n';
  out += S3SigV4::canonical_path(url.path);
  out += '\n';
  out += S3SigV4::canonical_query_string(url.query.value_or(""));
  out += '\n';
  for (const auto& [name, value] : headers) {
    out += name;
    out += ':';
    out += value;
    out += '\n';
  }
  // Each header line has already ended itself, so this newline makes the blank line that closes
  // the header block.
  out += '\n';
  out += signed_header_names(headers);
  out += '\n';
  out += content_hash;
  return out;
}

// HMAC-SHA-256 whose result is kept in a wiped buffer: every step of the
// signing key is key material.
SecretBytes hmac_step(std::span<const std::uint8_t> key, std::string_view data) {
  Sha256Digest digest = hmac_sha256(key, as_bytes(data));
  SecretBytes out(digest);
  // The plain digest is a second copy of key material. OPENSSL_cleanse is used because a compiler
  // may remove an ordinary memset on a buffer that is not read again.
  OPENSSL_cleanse(digest.data(), digest.size());
  return out;
}

// Chains the HMACs, each result being the key of the next step: date, region, service, terminator.
// The order is that of the scope text in sign, and changing either one alone breaks the signature.
std::string signature_of(const S3Credentials& credentials, const SigningTexts& texts, std::string_view region,
                         std::string_view service, std::string_view string_to_sign) {
  SecretBytes first_key("AWS4");
  first_key.append(credentials.secret_access_key());
  SecretBytes k1 = hmac_step(first_key.span(), texts.date_stamp);
  // The secret is not needed once k1 exists, so its copy is cleared before the remaining steps.
  first_key.clear();
  SecretBytes k2 = hmac_step(k1.span(), region);
  SecretBytes k3 = hmac_step(k2.span(), service);
  SecretBytes k4 = hmac_step(k3.span(), kScopeTerminator);
  return hex_lower(hmac_sha256(k4.span(), as_bytes(string_to_sign)));
}

}  // namespace

std::string S3SigV4::uri_encode(std::string_view bytes, bool encode_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) {
    // Through unsigned char, bytes from 0x80 up stay positive and both kHex indexes stay within 0
    // to 15. The byte 0xC3 gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved || (c == '/' && !encode_slash)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        // Skips the two digits, and decoded bytes are not scanned again: "%2541" becomes "%41",
        // not "A".
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // Checked only after all bytes are decoded, since one UTF-8 character may be spread over several
  // escapes, as in "%C3%A9".
  return to_utf8_lossy(bytes);
}

std::string S3SigV4::canonical_path(std::string_view path) {
  if (path.empty()) return "/";
  // Without decoding first, the "%" of an encoded path would be encoded again, "%20" turning into
  // "%2520". This way "/a b" and "/a%20b" both give "/a%20b".
  const std::string decoded = percent_decode(path);
  std::string out;
  out.reserve(decoded.size() + decoded.size() / 2);
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = decoded.find('/', start);
    const std::string_view piece =
        std::string_view(decoded).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Empty pieces add nothing but their slashes are still written, so "/a//b/" keeps its double
    // and trailing slash.
    out += uri_encode(piece, true);
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// The views point into the caller's query text, which must outlive the result.
std::vector<std::pair<std::string_view, std::string_view>> split_query(std::string_view query) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      pairs.emplace_back(piece.substr(0, equals),
                         equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1));
    }
    // Moves past the "&", or to size + 1 after the last piece, which ends the loop.
    start = end + 1;
  }
  return pairs;
}

std::string S3SigV4::canonical_query_string(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [name, value] : split_query(query)) {
    pairs.emplace_back(uri_encode(percent_decode(name), true), uri_encode(percent_decode(value), true));
  }
  // Sorted after encoding because the order can differ: "é" becomes "%C3%A9" and sorts before "a",
  // while its raw bytes sort after it.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += name;
    // Written even for an empty value, so a bare "uploads" is signed as "uploads=".
    out += '=';
    out += value;
  }
  return out;
}

std::string S3SigV4::canonical_request(std::string_view method, const S3Url& url, const HeaderMap& extra_headers,
                                       std::span<const std::uint8_t> body, std::chrono::system_clock::time_point time) {
  const SigningTexts texts = signing_texts(time);
  const std::string content_hash = payload_hash(body);
  return build_canonical_request(method, url, canonical_headers(url, extra_headers, texts.request_time, content_hash),
                                 content_hash);
}

HeaderMap S3SigV4::sign(std::string_view method, const S3Url& url, std::string_view region, std::string_view service,
                        const S3Credentials& credentials, const HeaderMap& extra_headers,
                        std::span<const std::uint8_t> body, std::chrono::system_clock::time_point time) {
  // 1-2. Times and the payload hash.
  const SigningTexts texts = signing_texts(time);
  const std::string content_hash = payload_hash(body);
  // 3-8. The canonical request over every header.
  const HeaderMap headers = canonical_headers(url, extra_headers, texts.request_time, content_hash);
  const std::string request = build_canonical_request(method, url, headers, content_hash);
  // 9. The string to sign.
  std::string scope = texts.date_stamp;
  // Date 20130524, region "auto" and service "s3" give "20130524/auto/s3/aws4_request".
  scope += '/';
  scope += region;
  scope += '/';
  scope += service;
  scope += '/';
  scope += kScopeTerminator;
  std::string string_to_sign(kAlgorithm);
  // Four lines: algorithm, request time, scope, and the hash of the canonical request, so the
  // final HMAC covers the request through its hash.
  string_to_sign += '\n' + texts.request_time + '\n' + scope + '\n' + hex_lower(sha256(as_bytes(request)));
  // 10-11. The signature and the Authorization value.
  const std::string signature = signature_of(credentials, texts, region, service, string_to_sign);
  std::string authorization(kAlgorithm);
  authorization += " Credential=" + credentials.access_key_id() + "/" + scope;
  authorization += ", SignedHeaders=" + signed_header_names(headers);
  authorization += ", Signature=" + signature;
  // 12. The caller's headers as given, plus the four the signature needs.
  HeaderMap result = extra_headers;
  // Comes from the same host_value call that fed the signed "host" line, port rule included.
  result["Host"] = host_value(url);
  result["x-amz-date"] = texts.request_time;
  result["x-amz-content-sha256"] = content_hash;
  result["Authorization"] = std::move(authorization);
  return result;
}

}  // namespace quorin::core::s3
