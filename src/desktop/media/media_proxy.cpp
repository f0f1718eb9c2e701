#include "desktop/media/media_proxy.hpp"

#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/hex.hpp"
#include "core/posix_file.hpp"

namespace quorin::desktop {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

struct MediaProxy::State {
  Responder responder;
  Limits limits;
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accepting;

  // An open connection: when it was accepted (a count), and whether it has
  // shown a valid window token yet.
  struct Admission {
    std::uint64_t order = 0;
    bool trusted = false;
  };

  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> tokens;         // guarded by mutex: label → token
  std::map<std::shared_ptr<tcp::socket>, Admission> connections;  // guarded by mutex: open connections
  std::uint64_t accepted = 0;                                     // guarded by mutex
  bool stopped = false;                                           // guarded by mutex
};

namespace media_proxy {
namespace {

using Request = http::request<http::string_body>;
using Head = http::response<http::empty_body>;

// The label of the window whose token `offered` is; every token is compared,
// in constant time each.
std::optional<std::string> window_of(MediaProxy::State& state, std::string_view offered) {
  std::lock_guard lock(state.mutex);
  std::optional<std::string> found;
  for (const auto& [label, token] : state.tokens) {
    if (offered.size() == token.size() && CRYPTO_memcmp(offered.data(), token.data(), token.size()) == 0) {
      found = label;
    }
  }
  return found;
}

std::optional<std::string_view> field(const Request& request, http::field name) {
  const auto found = request.find(name);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value());
}

media_protocol::Response challenge() {
  media_protocol::Response response;
  response.status = 407;
  response.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"QuorinNote media\"");
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

// A request's answer, and whether it was one the proxy serves (a valid token
// of the main window, the media host).
struct Answer {
  media_protocol::Response response;
  bool served = false;
};

// Marks `socket` as a connection that showed a valid token: it keeps its slot.
void trust(MediaProxy::State& state, const std::shared_ptr<tcp::socket>& socket) {
  std::lock_guard lock(state.mutex);
  if (auto found = state.connections.find(socket); found != state.connections.end()) found->second.trusted = true;
}

Answer answer(MediaProxy::State& state, const std::shared_ptr<tcp::socket>& socket, const Request& request) {
  const media_protocol::RequestHead head{request.method_string(),
                                         request.target(),
                                         field(request, http::field::host),
                                         field(request, http::field::proxy_authorization),
                                         field(request, http::field::range),
                                         field(request, http::field::origin)};
  const auto route =
      media_protocol::route_request(head, [&state](std::string_view offered) { return window_of(state, offered); });
  switch (route.kind) {
    case media_protocol::Route::Kind::Challenge: return {challenge(), false};
    case media_protocol::Route::Kind::Refuse: return {media_protocol::plain(403, std::nullopt), false};
    case media_protocol::Route::Kind::Serve: break;
  }
  trust(state, socket);
  std::optional<std::string_view> range;
  if (route.range) range = *route.range;
  return {state.responder(request.method_string(), route.path, range, route.origin), true};
}

// Reads one whole request, unless it has not arrived by `deadline`: a client
// that sends a request slowly, or half of one, or keeps an idle connection,
// gives up its connection then.
bool read_request(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                  http::request_parser<http::string_body>& parser, std::chrono::steady_clock::time_point deadline) {
  boost::system::error_code error;
  socket.non_blocking(true, error);
  if (error) return false;
  while (!parser.is_done()) {
    http::read_some(socket, buffer, parser, error);
    if (!error) continue;
    if (error != net::error::would_block && error != net::error::try_again) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{socket.native_handle(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (polled < 0 && errno != EINTR) return false;
  }
  socket.non_blocking(false, error);
  return !error;
}

// Writes the answer's head, then its body piece by piece, each wiped once
// sent. False when the connection cannot go on: a write failed, or a piece
// could not be read, which leaves the body short of its length.
bool write_answer(tcp::socket& socket, const Request& request, media_protocol::Response response, bool keep_open) {
  Head head{static_cast<http::status>(response.status), request.version()};
  bool has_length = false;
  for (const auto& [name, value] : response.headers) {
    head.insert(name, value);
    has_length = has_length || name == "Content-Length";
  }
  if (response.chunked) {
    head.chunked(true);
  } else if (!has_length) {
    head.content_length(response.body.size());
  }
  const bool keep = keep_open && request.keep_alive();
  head.keep_alive(keep);
  boost::system::error_code error;
  http::response_serializer<http::empty_body> serializer{head};
  http::write_header(socket, serializer, error);
  if (error) return false;
  core::SecretBytes piece = std::move(response.body);
  for (;;) {
    if (!piece.empty()) {
      if (response.chunked) {
        char size[24];
        char* end = std::to_chars(size, size + 16, piece.size(), 16).ptr;
        *end++ = '\r';
        *end++ = '\n';
        const std::array<net::const_buffer, 3> chunk{net::buffer(size, static_cast<std::size_t>(end - size)),
                                                     net::buffer(piece.data(), piece.size()), net::buffer("\r\n", 2)};
        net::write(socket, chunk, error);
      } else {
        net::write(socket, net::buffer(piece.data(), piece.size()), error);
      }
    }
    piece = core::SecretBytes();  // the decrypted bytes go as soon as they are sent
    if (error) return false;
    if (!response.rest) break;
    auto next = response.rest();
    if (!next) return false;
    if (next->empty()) break;
    piece = std::move(*next);
  }
  // The last chunk; a body cut short above has none, so the player sees a failed load.
  if (response.chunked) net::write(socket, net::buffer("0\r\n\r\n", 5), error);
  return keep && !error;
}

void serve(std::shared_ptr<MediaProxy::State> state, std::shared_ptr<tcp::socket> socket) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxRequestHeaderBytes);
    parser.body_limit(kMaxRequestBodyBytes);
    if (!read_request(*socket, buffer, parser, std::chrono::steady_clock::now() + state->limits.request_timeout)) {
      break;
    }
    const Request request = parser.release();
    // A refused request ends its connection: a client without a valid token
    // holds a slot only while its first request arrives.
    Answer answered = answer(*state, socket, request);
    if (!write_answer(*socket, request, std::move(answered.response), answered.served)) break;
  }
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_both, ignored);
  socket->close(ignored);
  std::lock_guard lock(state->mutex);
  state->connections.erase(socket);
}

// Closes the oldest connection still without a valid token; its thread then
// ends on its own. False when every open connection has shown one. Called
// with the state's mutex held.
bool evict_oldest_untrusted(MediaProxy::State& state) {
  auto oldest = state.connections.end();
  for (auto it = state.connections.begin(); it != state.connections.end(); ++it) {
    if (it->second.trusted) continue;
    if (oldest == state.connections.end() || it->second.order < oldest->second.order) oldest = it;
  }
  if (oldest == state.connections.end()) return false;
  boost::system::error_code ignored;
  oldest->first->shutdown(tcp::socket::shutdown_both, ignored);
  state.connections.erase(oldest);
  return true;
}

void accept_loop(std::shared_ptr<MediaProxy::State> state) {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(state->io);
    boost::system::error_code error;
    // Accepted close-on-exec: a web process started meanwhile must not hold the connection.
    const int fd = core::accept_connection(state->acceptor.native_handle());
    if (fd < 0) {
      error.assign(errno, boost::system::system_category());
    } else {
      socket->assign(tcp::v4(), fd, error);
      if (error) ::close(fd);
    }
    {
      std::lock_guard lock(state->mutex);
      if (state->stopped) return;
      if (error) continue;
      // Past the cap, the oldest connection that has not shown a valid token
      // makes room: connections that never send a token cannot keep the
      // windows out. With every slot held by token-holders, the new
      // connection is closed at once: no thread, no buffer.
      if (state->connections.size() >= state->limits.max_connections && !evict_oldest_untrusted(*state)) {
        socket->close(error);
        continue;
      }
      state->connections.emplace(socket, MediaProxy::State::Admission{state->accepted++, false});
    }
    try {
      std::thread(serve, state, socket).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(state->mutex);
      state->connections.erase(socket);
    }
  }
}

}  // namespace
}  // namespace media_proxy

std::expected<std::unique_ptr<MediaProxy>, std::string> MediaProxy::start(Responder responder, Limits limits) {
  auto state = std::make_shared<State>();
  state->responder = std::move(responder);
  state->limits = limits;
  boost::system::error_code error;
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
  const int listener = core::open_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener < 0) {
    error.assign(errno, boost::system::system_category());
  } else {
    state->acceptor.assign(endpoint.protocol(), listener, error);
    if (error) ::close(listener);
  }
  if (!error) state->acceptor.bind(endpoint, error);
  if (!error) state->acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) return std::unexpected("Could not start the media server: " + error.message());
  state->port = state->acceptor.local_endpoint().port();
  try {
    state->accepting = std::thread(media_proxy::accept_loop, state);
  } catch (const std::system_error& failure) {
    return std::unexpected(std::string("Could not start the media server: ") + failure.what());
  }
  return std::unique_ptr<MediaProxy>(new MediaProxy(std::move(state)));
}

MediaProxy::~MediaProxy() {
  stop();
}

std::uint16_t MediaProxy::port() const {
  return state_->port;
}

std::size_t MediaProxy::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections.size();
}

std::string MediaProxy::token_for(std::string_view label) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->tokens.find(label);
  if (found != state_->tokens.end()) return found->second;
  std::uint8_t bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  std::string token = core::hex_lower(bytes);
  state_->tokens.emplace(std::string(label), token);
  return token;
}

void MediaProxy::stop() {
  std::vector<std::shared_ptr<tcp::socket>> open;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    for (const auto& [socket, admission] : state_->connections) open.push_back(socket);
  }
  boost::system::error_code ignored;
  // Wakes the accepting thread, which then sees the stop.
  state_->acceptor.cancel(ignored);
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
  for (const auto& socket : open) socket->shutdown(tcp::socket::shutdown_both, ignored);
  if (state_->accepting.joinable()) state_->accepting.join();
  state_->acceptor.close(ignored);
}

}  // namespace quorin::desktop
