#include "desktop/media/media_proxy.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/base64.hpp"
#include "core/hex.hpp"

namespace quorin::desktop {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

struct MediaProxy::State {
  Responder responder;
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accepting;

  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> tokens;  // guarded by mutex: label → token
  std::set<std::shared_ptr<tcp::socket>> connections;      // guarded by mutex: open connections
  bool stopped = false;                                    // guarded by mutex
};

namespace media_proxy {
namespace {

using Request = http::request<http::string_body>;
using Reply = http::response<http::vector_body<std::uint8_t>>;

constexpr std::string_view kTargetPrefix = "http://quorin-media.localhost";

// The label of the window whose token the Proxy-Authorization header
// carries; none when it carries no known token.
std::optional<std::string> caller(MediaProxy::State& state, std::string_view header) {
  if (!header.starts_with("Basic ")) return std::nullopt;
  auto decoded = core::base64_decode(header.substr(6));
  if (!decoded) return std::nullopt;
  const std::string text(decoded->begin(), decoded->end());
  const std::string prefix = std::string(MediaProxy::kUser) + ":";
  if (!text.starts_with(prefix)) return std::nullopt;
  const std::string offered = text.substr(prefix.size());
  std::lock_guard lock(state.mutex);
  std::optional<std::string> found;
  for (const auto& [label, token] : state.tokens) {
    // Every token is compared, in constant time each.
    if (offered.size() == token.size() && CRYPTO_memcmp(offered.data(), token.data(), token.size()) == 0) {
      found = label;
    }
  }
  return found;
}

Reply make_reply(const Request& request, media_protocol::Response response) {
  Reply reply;
  reply.version(request.version());
  reply.result(response.status);
  bool has_length = false;
  for (auto& [name, value] : response.headers) {
    reply.set(name, value);
    has_length = has_length || name == "Content-Length";
  }
  reply.body().assign(response.body.data(), response.body.data() + response.body.size());
  // A HEAD answer names the length of the bytes a GET would carry.
  if (!has_length) reply.content_length(response.body.size());
  reply.keep_alive(request.keep_alive());
  return reply;
}

Reply answer(MediaProxy::State& state, const Request& request) {
  const auto auth = request.find(http::field::proxy_authorization);
  const auto window = auth == request.end() ? std::nullopt : caller(state, auth->value());
  if (!window) {
    Reply reply{http::status::proxy_authentication_required, request.version()};
    reply.set(http::field::proxy_authenticate, "Basic realm=\"QuorinNote media\"");
    reply.set(http::field::cache_control, "no-store");
    reply.keep_alive(request.keep_alive());
    reply.prepare_payload();
    return reply;
  }
  const std::string_view target = request.target();
  const auto host = request.find(http::field::host);
  const bool media_host = host != request.end() && (host->value() == media_protocol::kMediaHost ||
                                                    host->value() == std::string(media_protocol::kMediaHost) + ":80");
  if (*window != "main" || !media_host || !target.starts_with(kTargetPrefix)) {
    return make_reply(request, media_protocol::plain(403, std::nullopt));
  }
  std::string_view path = target.substr(kTargetPrefix.size());
  if (const auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
  const auto range_field = request.find(http::field::range);
  const auto origin_field = request.find(http::field::origin);
  std::optional<std::string_view> range;
  if (range_field != request.end()) range = range_field->value();
  std::optional<std::string_view> origin_text;
  if (origin_field != request.end()) origin_text = origin_field->value();
  const auto origin = media_protocol::allowed_origin(origin_text);
  Reply reply = make_reply(request, state.responder(request.method_string(), path, range, origin));
  return reply;
}

void serve(std::shared_ptr<MediaProxy::State> state, std::shared_ptr<tcp::socket> socket) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    Request request;
    boost::system::error_code error;
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024);
    http::read(*socket, buffer, parser, error);
    if (error) break;
    request = parser.release();
    Reply reply = answer(*state, request);
    const bool keep = reply.keep_alive();
    http::write(*socket, reply, error);
    // The decrypted bytes go as soon as they are sent.
    std::fill(reply.body().begin(), reply.body().end(), std::uint8_t{0});
    if (error || !keep) break;
  }
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_both, ignored);
  socket->close(ignored);
  std::lock_guard lock(state->mutex);
  state->connections.erase(socket);
}

void accept_loop(std::shared_ptr<MediaProxy::State> state) {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(state->io);
    boost::system::error_code error;
    state->acceptor.accept(*socket, error);
    {
      std::lock_guard lock(state->mutex);
      if (state->stopped) return;
      if (error) continue;
      state->connections.insert(socket);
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

std::expected<std::unique_ptr<MediaProxy>, std::string> MediaProxy::start(Responder responder) {
  auto state = std::make_shared<State>();
  state->responder = std::move(responder);
  boost::system::error_code error;
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
  state->acceptor.open(endpoint.protocol(), error);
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
  std::set<std::shared_ptr<tcp::socket>> open;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    open = state_->connections;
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
