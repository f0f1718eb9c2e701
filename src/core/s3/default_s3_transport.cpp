#include "core/s3/default_s3_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/posix_file.hpp"
#include "core/s3/response_header.hpp"
#include "core/text.hpp"

namespace quorin::core::s3 {
namespace {

// Idle handles kept for reuse; more concurrent requests than this simply
// open handles of their own.
constexpr std::size_t kMaxIdleHandles = 8;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

bool append_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// What one exchange collects from curl's callbacks.
struct Exchange {
  using Clock = std::chrono::steady_clock;

  CancelFlag cancel;
  bool cancelled = false;
  std::optional<Clock::time_point> deadline;
  bool past_deadline = false;
  S3TransportTimeouts limits{};
  // The stall watch: an exchange ends when no byte moved for `limits.overall`.
  Clock::time_point last_progress = Clock::now();
  curl_off_t moved = 0;
  bool stalled = false;
  // The first-byte watch: from the moment the request (and its body) went
  // out until the status line arrives.
  std::optional<Clock::time_point> sent_at;
  bool not_answering = false;
  // The low-speed watch, while a body moves.
  std::optional<Clock::time_point> window_start;
  curl_off_t window_moved = 0;
  bool too_slow = false;
  std::span<const std::uint8_t> upload;
  std::size_t uploaded = 0;
  S3HttpResponse response;
  bool status_seen = false;
  bool too_large = false;
  // The caller's limit applies to a success's body (the object); error
  // documents keep the transport's cap.
  std::uint64_t object_limit = DefaultS3Transport::kMaxResponseBytes;
  bool success_status = false;
  // A HEAD's answer states the object's length and carries no body: a large
  // object's length is its answer, not a body to refuse.
  bool head_only = false;

  [[nodiscard]] std::uint64_t max_body() const {
    return success_status ? object_limit : DefaultS3Transport::kMaxResponseBytes;
  }
  // Our body is still going out, or the answer's is coming in.
  [[nodiscard]] bool body_moving() const { return status_seen || uploaded < upload.size(); }
};

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t wanted = size * count;
  const std::size_t left = exchange.upload.size() - exchange.uploaded;
  const std::size_t n = std::min(wanted, left);
  if (n) std::memcpy(buffer, exchange.upload.data() + exchange.uploaded, n);
  exchange.uploaded += n;
  // The whole body is out: the server's answer is due from now.
  if (exchange.uploaded == exchange.upload.size()) exchange.sent_at = Exchange::Clock::now();
  return n;
}

// Called once the connection stands and the request is about to go out.
int request_starts(void* user, char*, char*, int, int) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (exchange.upload.empty()) exchange.sent_at = Exchange::Clock::now();
  return CURL_PREREQFUNC_OK;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (exchange.response.body.size() + n > exchange.max_body()) {
    exchange.too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  exchange.response.body.insert(exchange.response.body.end(), reinterpret_cast<const std::uint8_t*>(data),
                                reinterpret_cast<const std::uint8_t*>(data) + n);
  return n;
}

// One header line of the response. A status line starts a new header block
// (an interim "100 Continue" answer has one of its own).
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  ResponseHeaderLine line = read_response_header_line(std::string_view(data, n));
  if (line.kind == ResponseHeaderLine::Kind::Status) {
    exchange.response.headers.clear();
    exchange.status_seen = true;
    exchange.success_status = line.success_status;
    return n;
  }
  if (line.kind != ResponseHeaderLine::Kind::Field) return n;
  if (line.name == "content-length" && !exchange.head_only) {
    // Size the body once; a declared length above the cap is refused by
    // CURLOPT_MAXFILESIZE_LARGE before anything is read.
    const std::uint64_t length = declared_content_length(line.value, DefaultS3Transport::kMaxResponseBytes);
    if (exchange.success_status && length > exchange.max_body()) {
      exchange.too_large = true;  // refused before any of the body is read
      return 0;
    }
    if (length <= exchange.max_body()) exchange.response.body.reserve(length);
  }
  exchange.response.headers.emplace(std::move(line.name), std::move(line.value));
  return n;
}

// curl calls this at least once a second while an exchange waits, so a
// raised cancel flag, the deadline and every watch end the exchange within
// about a second of their time. Returning non-zero ends the transfer with
// CURLE_ABORTED_BY_CALLBACK.
// Every connection's socket is close-on-exec: the web processes the program
// starts must not hold the bucket's connections. libcurl (7.88) makes a
// socket pair for each handle's wake-ups without the flag, just before its
// first connection: that pair is marked here too.
curl_socket_t open_connection_socket(void*, curlsocktype, curl_sockaddr* address) {
  mark_sockets_close_on_exec();
  const int fd = open_socket(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (is_cancelled(exchange.cancel)) {
    exchange.cancelled = true;
    return 1;
  }
  const auto now = Exchange::Clock::now();
  if (exchange.deadline && now >= *exchange.deadline) {
    exchange.past_deadline = true;
    return 1;
  }
  const curl_off_t moved = downloaded + uploaded;
  // Stall: nothing moved for the stall limit.
  if (moved != exchange.moved) {
    exchange.moved = moved;
    exchange.last_progress = now;
  } else if (now - exchange.last_progress >= exchange.limits.overall) {
    exchange.stalled = true;
    return 1;
  }
  // First byte: the request is out and the answer has not begun.
  if (!exchange.status_seen && exchange.sent_at && now - *exchange.sent_at >= exchange.limits.first_byte) {
    exchange.not_answering = true;
    return 1;
  }
  // Low speed: too few bytes in a whole window while a body moves.
  if (!exchange.body_moving()) {
    exchange.window_start.reset();
  } else if (!exchange.window_start) {
    exchange.window_start = now;
    exchange.window_moved = moved;
  } else if (now - *exchange.window_start >= exchange.limits.low_speed_window) {
    if (static_cast<std::uint64_t>(moved - exchange.window_moved) < exchange.limits.low_speed_bytes) {
      exchange.too_slow = true;
      return 1;
    }
    exchange.window_start = now;
    exchange.window_moved = moved;
  }
  return 0;
}

CoreError network_error(std::string_view text) {
  return CoreError::with_text(CoreError::Kind::Network, std::string(text));
}

constexpr std::string_view kNotAnswering = "The S3 / R2 server is not answering.";
constexpr std::string_view kTooSlow = "The connection to the S3 / R2 server is too slow.";

// What a person is told of a failed exchange; curl's own texts name its
// internals ("Failed to connect to … after 0 ms: Couldn't connect to server").
std::string_view failure_text(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "Could not find the S3 / R2 server. Check the endpoint URL and the internet connection.";
    case CURLE_COULDNT_CONNECT:
      return "Could not connect to the S3 / R2 server. Check the endpoint URL and the internet connection.";
    case CURLE_OPERATION_TIMEDOUT: return kNotAnswering;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return "The S3 / R2 server's certificate is not trusted, so no secure connection was made.";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return "Could not make a secure connection to the S3 / R2 server.";
    case CURLE_URL_MALFORMAT: return "The S3 / R2 endpoint URL cannot be reached: use an http or https address.";
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return "The connection to the S3 / R2 server was lost.";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // also an answer that is not HTTP/1.x
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return "The S3 / R2 server sent an answer that could not be read.";
    case CURLE_OUT_OF_MEMORY: return "Out of memory.";
    default: return "Could not reach the S3 / R2 server.";
  }
}

CoreError exchange_error(CURLcode code, const Exchange& exchange) {
  if (exchange.cancelled) return cancelled_request_error();
  if (exchange.past_deadline) return deadline_request_error();
  if (exchange.not_answering) return network_error(kNotAnswering);
  if (exchange.too_slow) return network_error(kTooSlow);
  if (exchange.stalled) {
    if (exchange.status_seen) return CoreError::io(std::make_error_code(std::errc::timed_out));
    return network_error(kNotAnswering);
  }
  if (exchange.too_large || code == CURLE_FILESIZE_EXCEEDED) return CoreError::Kind::ObjectTooLarge;
  // Once the status line has arrived the response exists: a body that breaks
  // off is a read error of that response.
  if (exchange.status_seen && (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
                               code == CURLE_OPERATION_TIMEDOUT || code == CURLE_HTTP2_STREAM || code == CURLE_HTTP2)) {
    const std::errc reason = code == CURLE_OPERATION_TIMEDOUT ? std::errc::timed_out
                             : code == CURLE_PARTIAL_FILE     ? std::errc::connection_aborted
                                                              : std::errc::connection_reset;
    return CoreError::io(std::make_error_code(reason));
  }
  return network_error(failure_text(code));
}

// A header line must stay one line: a line break (or another control
// character) in a name or value would split it on the wire.
bool is_one_line(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

}  // namespace

S3TransportTimeouts DefaultS3Transport::timeouts_for(std::chrono::seconds requested) {
  S3TransportTimeouts timeouts{requested, std::max<std::chrono::milliseconds>(requested, kMinimumOverallTimeout)};
  timeouts.first_byte =
      requested < kMinimumOverallTimeout ? S3TransportTimeouts::kShortFirstByte : std::chrono::milliseconds(requested);
  return timeouts;
}

DefaultS3Transport::DefaultS3Transport(std::chrono::seconds requested) : DefaultS3Transport(timeouts_for(requested)) {}

DefaultS3Transport::DefaultS3Transport(S3TransportTimeouts timeouts) : timeouts_(timeouts) {
  init_curl_once();
}

DefaultS3Transport::~DefaultS3Transport() {
  for (void* handle : idle_handles_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* DefaultS3Transport::acquire_handle() {
  {
    std::lock_guard lock(pool_mutex_);
    if (!idle_handles_.empty()) {
      void* handle = idle_handles_.back();
      idle_handles_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void DefaultS3Transport::release_handle(void* handle) {
  {
    std::lock_guard lock(pool_mutex_);
    if (idle_handles_.size() < kMaxIdleHandles) {
      idle_handles_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

CoreResult<S3HttpResponse> DefaultS3Transport::perform(const S3HttpRequest& request) {
  CURL* curl = static_cast<CURL*>(acquire_handle());
  if (!curl) return std::unexpected(CoreError::with_text(CoreError::Kind::Network, "Could not start an HTTP request."));
  struct Release {
    DefaultS3Transport* self;
    CURL* curl;
    ~Release() { self->release_handle(curl); }
  } release{this, curl};
  // Reset keeps the handle's live connections and caches.
  curl_easy_reset(curl);

  if (is_cancelled(request.cancel)) return std::unexpected(cancelled_request_error());
  if (request.deadline && std::chrono::steady_clock::now() >= *request.deadline) {
    return std::unexpected(deadline_request_error());
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_one_line(name) || !is_one_line(value)) {
      return std::unexpected(CoreError::with_text(CoreError::Kind::InvalidS3Configuration,
                                                  "Could not build S3 request: a header holds a line break."));
    }
  }
  Exchange exchange;
  exchange.cancel = request.cancel;
  exchange.deadline = request.deadline;
  exchange.limits = timeouts_;
  if (request.max_response_bytes) {
    exchange.object_limit = std::min(exchange.object_limit, *request.max_response_bytes);
  }
  exchange.upload = request.body;
  exchange.head_only = request.method == "HEAD";
  const std::string url = request.url.text();

  // 1. Method and URL; only http and https, no redirects, TLS checked.
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The path goes out exactly as signed: a key may hold "." and ".."
  // segments, which curl would otherwise squash into another object's key.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_connection_socket);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  if (!exchange.head_only)
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBytes));

  // 2. Every header but Host, which curl derives from the URL. curl's own
  //    Accept and Expect headers are left out: they are not signed, and
  //    waiting for "100 Continue" costs a round trip.
  HeaderList headers;
  bool headers_ok = append_header(headers, "Accept:") && append_header(headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    if (ascii_lower(name) == "host") continue;
    headers_ok = headers_ok && append_header(headers, value.empty() ? name + ";" : name + ": " + value);
  }
  if (!headers_ok) return std::unexpected(CoreError::with_text(CoreError::Kind::Network, "Out of memory."));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

  // 3. The body: sent whenever there is one, and as an empty body for PUT.
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty() || request.method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  // 4. The response, whatever its status.
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, request_starts);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &exchange);

  const CURLcode code = curl_easy_perform(curl);
  // The header list dies before curl could read it again.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (code != CURLE_OK) return std::unexpected(exchange_error(code, exchange));

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = static_cast<std::uint16_t>(status);
  return std::move(exchange.response);
}

}  // namespace quorin::core::s3
