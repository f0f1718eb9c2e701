// SelfTestS3Transport: an S3-compatible object store in memory behind the S3
// transport interface, for the self-test and as the fast fake of unit tests.
//
// It answers what the S3 backend sends: object GET (a Range header is
// ignored), PUT (plain or create-only with "If-None-Match: *"), HEAD, and
// ListObjectsV2 with prefix, delimiter "/" and continuation token. It has no
// multipart upload. It checks only that a request carries the signature
// headers; it does not verify the signature, the credentials, the date or the
// host. Three settings slow it down, split listings into pages, or make it
// refuse create-only writes as a store without conditional writes does.
//
// Thread rules: perform may run on several threads at once. The stored
// objects live behind objects_mutex; the settings are atomics that checks
// store at any time and every request reads once, before taking the lock
// (serve_delay excepted: it is set before the first request, if at all).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/bytes.hpp"
#include "core/s3/s3_http.hpp"
#include "core/sync/sync_settings.hpp"

namespace quorin::core::s3 {

class SelfTestS3Transport final : public S3HttpTransport {
 public:
  // The fixed secret access key (29 characters) paired with s3_config(); the
  // endpoint never reads it.
  static constexpr std::string_view kSecretAccessKey = "selftest-secret-key-not-real1";
  static constexpr std::string_view kMissingSignature = "Missing SigV4 headers on S3 request.";

  // The bucket settings that address this endpoint: path style, bucket
  // "my-bucket", prefix "notes-root", region "auto", an R2 endpoint that is
  // never contacted. A new value on every call.
  [[nodiscard]] static sync::S3SyncConfig s3_config();

  // Other (kMissingSignature) for a request without the signature headers;
  // otherwise a response: 200, 404, 412, 501 or 400 as a store would answer.
  [[nodiscard]] CoreResult<S3HttpResponse> perform(const S3HttpRequest& request) override;

  std::mutex objects_mutex;
  // Object key (the request path below the bucket, percent-decoded) -> bytes,
  // in byte order of the keys. Guarded by objects_mutex. Nothing is deleted.
  std::map<std::string, Bytes> objects;
  // Most keys in one plain listing; 0 and 1 both mean 1.
  std::atomic<std::size_t> list_page_size{1000};
  // Milliseconds to wait at the start of every request.
  std::atomic<std::uint64_t> delay_ms{0};
  // When set, every create-only PUT is answered 501 and stores nothing.
  std::atomic<bool> conditional_put_unsupported{false};
  // How a request serves its delay: sleeps on the calling thread. Replaced
  // only before the first request (unit tests watch the waits through it
  // instead of timing them).
  std::function<void(std::chrono::milliseconds)> serve_delay = [](std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
  };

 private:
  [[nodiscard]] S3HttpResponse list_objects(std::string_view query);
  [[nodiscard]] S3HttpResponse object_request(const S3HttpRequest& request);
};

// "%" and two hex digits become that byte, any other "%" stays, "+" stays;
// the result is read as UTF-8 (invalid sequences become U+FFFD).
[[nodiscard]] std::string decode_pct(std::string_view text);
// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;"; quotes stay.
[[nodiscard]] std::string xml_escape(std::string_view text);

}  // namespace quorin::core::s3
