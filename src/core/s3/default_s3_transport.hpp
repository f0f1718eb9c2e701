// DefaultS3Transport: the production S3 transport, on libcurl.
//
// Every request gets a connect time-out; a first-byte time-out (the server
// must begin its answer that soon after the request is sent); a stall
// time-out (an exchange in which no byte moved for that long ends); and a
// low-speed floor (a transfer that moves fewer bytes than the floor in a
// window ends, so a server that trickles a byte a second cannot hold it for
// ever, while a slow line that keeps moving a large checkpoint goes on). A
// request's own deadline ends it whatever it does. Failures are worded for a
// person, never curl's own texts. A response body is read to at most kMaxResponseBytes; server
// certificates are checked against the system's certificate store (no option
// turns the check off); redirects are not followed; only http and https are
// spoken. Idle curl handles are kept for reuse, so their connections are
// reused too.
//
// perform may be called from several threads at once: each call takes a
// handle of its own from the pool (guarded by pool_mutex_).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/s3/s3_http.hpp"

namespace quorin::core::s3 {

struct S3TransportTimeouts {
  // The wait for the first byte of an answer, once the request is sent, of
  // requests that ask for up to a minute (sync and settings checks).
  static constexpr std::chrono::milliseconds kShortFirstByte{15'000};

  std::chrono::milliseconds connect;
  std::chrono::milliseconds overall;  // the longest time without a byte moving, from connecting to the body's end
  // The longest wait, after the request and its body went out, for the
  // answer's first byte.
  std::chrono::milliseconds first_byte = kShortFirstByte;
  // While a body moves (ours out, or the answer's in): fewer than
  // `low_speed_bytes` within any `low_speed_window` ends the exchange.
  std::chrono::milliseconds low_speed_window{30'000};
  std::uint64_t low_speed_bytes = 4096;

  friend bool operator==(const S3TransportTimeouts&, const S3TransportTimeouts&) = default;
};

class DefaultS3Transport final : public S3HttpTransport {
 public:
  // The largest response body accepted: a checkpoint of 128 MiB with room
  // for the transfer's own framing.
  static constexpr std::uint64_t kMaxResponseBytes = 134'218'752;
  // The time-out of sync requests; media transfers ask for longer.
  static constexpr std::chrono::seconds kDefaultTimeout{30};
  // The overall time-out is never shorter than this.
  static constexpr std::chrono::seconds kMinimumOverallTimeout{60};

  // Connect time-out `requested`; stall time-out `requested`, but never
  // less than a minute (30 s gives 30 s and 60 s; 300 s gives 300 s for
  // both); first byte within 15 s for requests under a minute, else within
  // `requested` (a large upload's completion may take the server long).
  explicit DefaultS3Transport(std::chrono::seconds requested = kDefaultTimeout);
  // Exact time-outs, for tests that must see a time-out without waiting a minute.
  explicit DefaultS3Transport(S3TransportTimeouts timeouts);
  ~DefaultS3Transport() override;

  DefaultS3Transport(const DefaultS3Transport&) = delete;
  DefaultS3Transport& operator=(const DefaultS3Transport&) = delete;

  [[nodiscard]] static S3TransportTimeouts timeouts_for(std::chrono::seconds requested);
  [[nodiscard]] const S3TransportTimeouts& timeouts() const { return timeouts_; }

  // Network for a failure before a response exists (name resolution,
  // connection, TLS, an answer that does not begin in time: "not
  // answering"), for a transfer below the low-speed floor and for the
  // request's deadline, each in words for a person; Io when the body breaks
  // off; ObjectTooLarge for a body above kMaxResponseBytes;
  // InvalidS3Configuration, with nothing sent, for a header that holds a
  // line break or another control character.
  [[nodiscard]] CoreResult<S3HttpResponse> perform(const S3HttpRequest& request) override;

 private:
  void* acquire_handle();
  void release_handle(void* handle);

  S3TransportTimeouts timeouts_;
  std::mutex pool_mutex_;
  std::vector<void*> idle_handles_;  // guarded by pool_mutex_; CURL* easy handles
};

}  // namespace quorin::core::s3
