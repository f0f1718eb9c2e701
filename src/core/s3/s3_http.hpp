// What travels between the S3 request layer and a transport: the request URL
// in parts, one signed request, one response, and the transport interface
// that carries a request to an object store (a real server over HTTP, or the
// in-memory endpoint of the self-test).
//
// The records are plain values. A transport is shared between the sync run,
// media uploads and media reads, so every implementation must allow perform
// to be called from several threads at once and keep no per-request state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "core/error.hpp"

namespace quorin::core::s3 {

// Header name -> value, ordered by the byte order of the names.
using HeaderMap = std::map<std::string, std::string>;

// An absolute request URL. The path and query are kept exactly as they are
// sent (already percent-encoded), because a server verifies the signature
// over the bytes it receives.
struct S3Url {
  std::string scheme;                 // "http" or "https", lower case
  std::string host;                   // lower case; an IPv6 literal keeps its brackets
  std::optional<std::uint16_t> port;  // none when not written
  std::string path;                   // begins with "/" unless empty
  std::optional<std::string> query;   // without the "?"

  // scheme "://" host [":" port] path ["?" query]
  [[nodiscard]] std::string text() const;

  friend bool operator==(const S3Url&, const S3Url&) = default;
};

// Raised (from any thread) to abandon the requests that carry it: a lock or
// quit must not wait for a slow or endless exchange.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

struct S3HttpRequest {
  std::string method;  // "GET", "HEAD", "PUT", "POST" or "DELETE"
  S3Url url;
  HeaderMap headers;  // every header to send, as the signer returned them
  Bytes body;
  // The largest response body the caller accepts; none: the transport's own
  // cap. A transport stops reading once a body exceeds it (ObjectTooLarge),
  // so an oversized object is never downloaded whole.
  std::optional<std::uint64_t> max_response_bytes;
  // None: the request runs to its end. A transport that can stop an exchange
  // under way looks at it while waiting for the server.
  CancelFlag cancel;
  // The latest moment the exchange may still go on: a transport ends it
  // there (the end of a sync run's time), and sends nothing once it passed.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// The error of a request abandoned through its cancel flag.
[[nodiscard]] CoreError cancelled_request_error();
// The error of a request ended at its deadline.
[[nodiscard]] CoreError deadline_request_error();
[[nodiscard]] inline bool is_cancelled(const CancelFlag& flag) {
  return flag && flag->load(std::memory_order_relaxed);
}

struct S3HttpResponse {
  std::uint16_t status = 0;
  HeaderMap headers;  // one value per name; look names up with find_header
  Bytes body;
};

class S3HttpTransport {
 public:
  virtual ~S3HttpTransport() = default;
  // Carries one request and returns the server's answer. Every status, 4xx
  // and 5xx included, is a response; an error means the exchange failed.
  [[nodiscard]] virtual CoreResult<S3HttpResponse> perform(const S3HttpRequest& request) = 0;
};

}  // namespace quorin::core::s3
