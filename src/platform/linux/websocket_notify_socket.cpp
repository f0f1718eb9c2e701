#include "platform/linux/websocket_notify_socket.hpp"

#include <netinet/in.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "core/posix_file.hpp"
#include "core/sync/notify_relay.hpp"
#include "core/url.hpp"
#include "platform/linux/thread_name.hpp"
#include "platform/relay_message_assembler.hpp"

namespace quorin::platform {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using core::sync::NotifySocketEvents;

constexpr const char* kThreadName = "quorin-notify-ws";
// Longest wait for the TCP connection, the TLS handshake and the WebSocket
// handshake each; a relay that takes longer counts as unreachable.
constexpr auto kOpenTimeout = std::chrono::seconds(30);
// How long the close message may take to go out, and how long a reader may
// take to end once its connection is closed.
constexpr auto kCloseTimeout = std::chrono::seconds(1);
constexpr std::size_t kReadChunk = 4096;

std::atomic<std::size_t> g_live_threads{0};

// Where one connection attempt goes.
struct Endpoint {
  bool tls = false;
  std::string host;  // without IPv6 brackets
  std::uint16_t port = 0;
  std::string target;  // path and query, at least "/"

  // The Host header: the host as written in a URL, with a port that is not the default.
  [[nodiscard]] std::string host_header() const {
    std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != (tls ? 443 : 80)) text += ":" + std::to_string(port);
    return text;
  }
  [[nodiscard]] std::string url() const { return std::string(tls ? "wss://" : "ws://") + host_header() + target; }
};

std::optional<Endpoint> endpoint_of(std::string_view url_text) {
  auto parsed = core::parse_url(url_text);
  if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
  Endpoint endpoint;
  if (parsed->scheme == "wss") {
    endpoint.tls = true;
  } else if (parsed->scheme != "ws") {
    return std::nullopt;
  }
  endpoint.host = *parsed->host;
  if (endpoint.host.starts_with('[') && endpoint.host.ends_with(']')) {
    endpoint.host = endpoint.host.substr(1, endpoint.host.size() - 2);
  }
  endpoint.port = parsed->port.value_or(endpoint.tls ? 443 : 80);
  endpoint.target = parsed->rest.empty() ? "/" : parsed->rest;
  if (const auto hash = endpoint.target.find('#'); hash != std::string::npos) endpoint.target.resize(hash);
  return endpoint;
}

// Where a redirect answer points, when it may be followed: its Location must
// again be a relay URL (an "http" or "https" location stands for "ws" or
// "wss"; a path keeps the current server), and a TLS connection never
// continues without TLS.
std::optional<Endpoint> redirect_target(const Endpoint& from, std::string_view location) {
  std::string absolute;
  if (location.starts_with('/') && !location.starts_with("//")) {
    Endpoint next = from;
    next.target = std::string(location);
    absolute = next.url();
  } else {
    auto parsed = core::parse_url(location);
    if (!parsed) return std::nullopt;
    std::string_view rest = location.substr(location.find(':'));
    if (parsed->scheme == "http" || parsed->scheme == "ws") {
      absolute = "ws" + std::string(rest);
    } else if (parsed->scheme == "https" || parsed->scheme == "wss") {
      absolute = "wss" + std::string(rest);
    } else {
      return std::nullopt;
    }
  }
  auto valid = core::sync::NotifyRelay::validated_relay_url(absolute);
  if (!valid) return std::nullopt;
  auto next = endpoint_of(valid->text);
  if (!next || (from.tls && !next->tls)) return std::nullopt;
  return next;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the connection's owner asked for, in order.
struct SendText {
  std::string text;
};
struct CloseConnection {};
using SocketCommand = std::variant<SendText, CloseConnection>;

// State shared by a WebSocketNotifySocket and its connection thread.
struct Connection {
  explicit Connection(NotifySocketEvents socket_events, std::string url, std::shared_ptr<ssl::context> tls_context)
      : events(std::move(socket_events)), url_text(std::move(url)), tls(std::move(tls_context)) {}

  // Set exactly once: by close, or by the thread just before it reports the end.
  std::atomic<bool> closed{false};
  // Held by the connection thread while it hands the owner an event, so that
  // a close from another thread can wait for an event already under way.
  std::mutex delivering;
  std::atomic<std::thread::id> thread_id{};

  std::mutex mutex;
  // Guarded by mutex. `accepting` turns false with close or when the thread
  // could not start; later commands are dropped.
  std::deque<SocketCommand> commands;
  bool accepting = true;

  // Touched by the connection thread only.
  net::io_context io;
  // Wakes the writer when commands are queued, and the end of a session
  // when the reader has finished.
  net::steady_timer wake{io};
  bool ended = false;
  // While a connection attempt is under way: ends it at once, for a close
  // that comes before the session has opened.
  std::function<void()> abort_opening;
  NotifySocketEvents events;
  const std::string url_text;
  const std::shared_ptr<ssl::context> tls;

  // Takes the queued commands.
  std::deque<SocketCommand> take_commands() {
    std::lock_guard lock(mutex);
    return std::exchange(commands, {});
  }
  // Hands the owner an event unless the socket is closed. Called on the
  // connection thread only.
  void deliver(const std::function<void()>& event) {
    std::lock_guard lock(delivering);
    if (!closed.load() && event) event();
  }
  // Reports the end once, unless the owner closed the socket first.
  void report_closed() {
    std::lock_guard lock(delivering);
    if (!closed.exchange(true) && events.closed) events.closed();
  }
  // Returns once no event is being handed over. On the connection thread
  // itself (a close from inside an event) there is nothing to wait for.
  void wait_for_delivery() {
    if (std::this_thread::get_id() == thread_id.load()) return;
    std::lock_guard lock(delivering);
  }
};

void wake_thread(const std::shared_ptr<Connection>& connection) {
  // The handler holds the connection weakly: the io_context it waits in is
  // the connection's own.
  net::post(connection->io, [weak = std::weak_ptr<Connection>(connection)] {
    auto alive = weak.lock();
    if (!alive) return;
    alive->wake.cancel();
    // A relay that is slow to answer would otherwise keep the thread until
    // the attempt's own time limits ran out.
    if (alive->closed.load() && alive->abort_opening) alive->abort_opening();
  });
}

class WebSocketNotifySocket final : public core::sync::NotifySocket {
 public:
  explicit WebSocketNotifySocket(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  void send(std::string text) override {
    if (connection_->closed.load()) return;
    {
      std::lock_guard lock(connection_->mutex);
      if (!connection_->accepting) return;
      connection_->commands.emplace_back(SendText{std::move(text)});
    }
    wake_thread(connection_);
  }

  // Waits for an event the connection thread is handing over at that moment,
  // so that none reaches the owner once this returns: the owner must not hold
  // a lock its own event handlers take while it closes.
  void close() override {
    if (!connection_->closed.exchange(true)) {
      bool wake = false;
      {
        std::lock_guard lock(connection_->mutex);
        if (connection_->accepting) {
          connection_->accepting = false;
          connection_->commands.emplace_back(CloseConnection{});
          wake = true;
        }
      }
      if (wake) wake_thread(connection_);
    }
    connection_->wait_for_delivery();
  }

 private:
  std::shared_ptr<Connection> connection_;
};

enum class Outcome { Ended, Failed, Redirected };

// The byte stream beneath the WebSocket: a TCP connection, with or without
// TLS. One type for both keeps the WebSocket machinery (most of this file's
// build time) instantiated once; the plain and the TLS stream are reached
// through one read, one write and one teardown of fixed handler type.
class ByteStream {
 public:
  using executor_type = net::any_io_executor;
  using Completion = std::function<void(boost::system::error_code, std::size_t)>;
  using TeardownCompletion = std::function<void(boost::system::error_code)>;

  ByteStream(net::io_context& io, ssl::context* tls) {
    if (tls) {
      tls_ = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(io, *tls);
    } else {
      tcp_ = std::make_unique<beast::tcp_stream>(io);
    }
  }

  [[nodiscard]] executor_type get_executor() { return tcp().get_executor(); }
  [[nodiscard]] beast::tcp_stream& tcp() { return tls_ ? beast::get_lowest_layer(*tls_) : *tcp_; }
  [[nodiscard]] beast::ssl_stream<beast::tcp_stream>* tls() { return tls_.get(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, std::vector<net::mutable_buffer> pieces) {
          read_some(std::move(pieces), erase(std::move(handler)));
        },
        token,
        std::vector<net::mutable_buffer>(net::buffer_sequence_begin(buffers), net::buffer_sequence_end(buffers)));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, std::vector<net::const_buffer> pieces) {
          write_some(std::move(pieces), erase(std::move(handler)));
        },
        token, std::vector<net::const_buffer>(net::buffer_sequence_begin(buffers), net::buffer_sequence_end(buffers)));
  }

  // Ends the transport under a closed WebSocket: TLS says goodbye first.
  void teardown(beast::role_type role, TeardownCompletion done) {
    using beast::websocket::async_teardown;
    if (tls_) {
      async_teardown(role, *tls_, std::move(done));
    } else {
      async_teardown(role, *tcp_, std::move(done));
    }
  }

  template <class Handler>
  static std::function<void(boost::system::error_code, std::size_t)> erase(Handler handler) {
    // std::function needs a copyable target; the handler itself is moved once.
    auto shared = std::make_shared<Handler>(std::move(handler));
    return [shared](boost::system::error_code ec, std::size_t n) { std::move (*shared)(ec, n); };
  }

 private:
  void read_some(std::vector<net::mutable_buffer> pieces, Completion done) {
    if (tls_) {
      tls_->async_read_some(pieces, std::move(done));
    } else {
      tcp_->async_read_some(pieces, std::move(done));
    }
  }
  void write_some(std::vector<net::const_buffer> pieces, Completion done) {
    if (tls_) {
      tls_->async_write_some(pieces, std::move(done));
    } else {
      tcp_->async_write_some(pieces, std::move(done));
    }
  }

  std::unique_ptr<beast::tcp_stream> tcp_;
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls_;
};

// Found by the WebSocket stream through argument-dependent lookup.
template <class Handler>
void async_teardown(beast::role_type role, ByteStream& stream, Handler&& handler) {
  auto shared = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
  stream.teardown(role, [shared](boost::system::error_code ec) { std::move (*shared)(ec); });
}
void beast_close_socket(ByteStream& stream) {
  stream.tcp().close();
}

using Stream = websocket::stream<ByteStream>;

// Checks the server's certificate against the host (or IP address) and sends
// the host name for SNI.
bool prepare_tls(beast::ssl_stream<beast::tcp_stream>& stream, const std::string& host) {
  SSL* handle = stream.native_handle();
  boost::system::error_code ec;
  net::ip::make_address(host, ec);
  if (!ec) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), host.c_str()) == 1;
  return SSL_set_tlsext_host_name(handle, host.c_str()) == 1 && SSL_set1_host(handle, host.c_str()) == 1;
}

// The close message of a client: status 1001 (going away), no reason,
// masked with a fresh key as every frame a client sends.
std::array<std::uint8_t, 8> going_away_frame() {
  std::array<std::uint8_t, 8> frame{0x88, 0x82};  // final close frame; masked, 2 bytes of payload
  if (RAND_bytes(frame.data() + 2, 4) != 1) frame[2] = frame[3] = frame[4] = frame[5] = 0;
  frame[6] = static_cast<std::uint8_t>(0x03 ^ frame[2]);  // 1001 = 0x03E9
  frame[7] = static_cast<std::uint8_t>(0xE9 ^ frame[3]);
  return frame;
}

// Sends the close message and ends the connection without waiting for the
// relay's answer. The message is written beneath the WebSocket layer:
// Beast's closing handshake waits for the answer in step with the read under
// way, and when the answer came behind the relay's last messages both were
// seen waiting on each other for good, and the connection's thread with
// them. Only this writer writes messages; the stream itself writes only
// answers to the relay's control frames, which a ping arriving just as the
// connection closes could interleave with this one, harmlessly, since the
// connection ends right after. A relay that no longer reads holds the write
// up for kCloseTimeout at most.
net::awaitable<void> close_with_going_away(Stream& ws) {
  const auto frame = going_away_frame();
  ws.next_layer().tcp().expires_after(kCloseTimeout);
  boost::system::error_code ec;
  co_await net::async_write(ws.next_layer(), net::buffer(frame), net::redirect_error(net::use_awaitable, ec));
  ws.next_layer().tcp().close();
}

// Once a session is over, lets its reader end before the stream it reads
// goes: its read ends as the socket closes. A read that the stream still
// holds back in its own bookkeeping after kCloseTimeout (waiting for a turn
// to answer a control frame that will never come) waits on nothing that
// could complete; it is given up and goes with the stream, so the
// connection's thread always ends.
net::awaitable<void> let_reader_end(std::shared_ptr<Connection> connection, Stream& ws) {
  ws.next_layer().tcp().close();
  const auto deadline = net::steady_timer::clock_type::now() + kCloseTimeout;
  while (!connection->ended && net::steady_timer::clock_type::now() < deadline) {
    boost::system::error_code ec;  // cancelled by the reader's end, or the deadline
    connection->wake.expires_at(deadline);
    co_await connection->wake.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
}

// Delivers each text message of at most kMaxRelayMessageBytes; longer ones
// are skipped without being kept. Ends with the connection.
net::awaitable<void> read_messages(std::shared_ptr<Connection> connection, Stream& ws) {
  beast::flat_buffer buffer;
  RelayMessageAssembler assembler(kMaxRelayMessageBytes);
  while (true) {
    boost::system::error_code ec;
    co_await ws.async_read_some(buffer, kReadChunk, net::redirect_error(net::use_awaitable, ec));
    if (ec) break;
    const auto data = buffer.cdata();
    std::optional<std::string> message = assembler.add(
        ws.got_text(), std::string_view(static_cast<const char*>(data.data()), data.size()), ws.is_message_done());
    buffer.consume(buffer.size());
    // A closed socket reports nothing more: its owner may be gone already.
    if (message && connection->events.text) {
      connection->deliver([&] { connection->events.text(std::move(*message)); });
    }
  }
  connection->ended = true;
  connection->report_closed();
  connection->wake.cancel();
}

// Sends the queued texts until the owner closes the socket or the reader
// sees the end.
net::awaitable<void> write_commands(std::shared_ptr<Connection> connection, Stream& ws) {
  ws.text(true);
  while (!connection->ended) {
    std::deque<SocketCommand> commands = connection->take_commands();
    if (commands.empty()) {
      // Commands queued from now on cancel this wait.
      boost::system::error_code ec;
      connection->wake.expires_at(net::steady_timer::time_point::max());
      co_await connection->wake.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    for (SocketCommand& command : commands) {
      if (connection->ended) break;
      if (std::holds_alternative<CloseConnection>(command)) {
        co_await close_with_going_away(ws);
        co_return;
      }
      boost::system::error_code ec;
      co_await ws.async_write(net::buffer(std::get<SendText>(command).text),
                              net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        connection->ended = true;
        connection->report_closed();
      }
    }
  }
  ws.next_layer().tcp().close();
}

// Replaces the stream's socket with a fresh one for `target`'s protocol,
// made close-on-exec (Asio's own opening is not). False, with `ec` set, when
// none could be made.
bool open_close_on_exec(tcp::socket& socket, const tcp::endpoint& target, boost::system::error_code& ec) {
  boost::system::error_code ignored;
  socket.close(ignored);
  const int fd = core::open_socket(target.protocol().family(), SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
    return false;
  }
  socket.assign(target.protocol(), fd, ec);
  if (ec) ::close(fd);
  return !ec;
}

// One connection attempt to `endpoint`, and the session when it opens.
net::awaitable<Outcome> open_and_run(std::shared_ptr<Connection> connection, Stream& ws, const Endpoint& endpoint,
                                     std::optional<Endpoint>& redirect) {
  boost::system::error_code ec;
  tcp::resolver resolver(connection->io);
  connection->abort_opening = [&resolver, &ws] {
    resolver.cancel();
    ws.next_layer().tcp().close();
  };
  // Every way out of the attempt forgets it; a close after the handshake
  // goes through the writer, with the close message.
  struct Opened {
    Connection& connection;
    ~Opened() { connection.abort_opening = nullptr; }
  } opened{*connection};
  if (connection->closed.load()) co_return Outcome::Failed;
  const std::string port = std::to_string(endpoint.port);
  auto addresses = co_await resolver.async_resolve(endpoint.host, port, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return Outcome::Failed;

  auto& tcp_layer = ws.next_layer().tcp();
  tcp_layer.expires_after(kOpenTimeout);
  // Each address in turn, on a socket made close-on-exec, so the web
  // processes never hold the relay's connection.
  ec = net::error::host_not_found;
  for (auto address = addresses.begin(); ec && address != addresses.end() && !connection->closed.load(); ++address) {
    const tcp::endpoint target = address->endpoint();
    if (open_close_on_exec(tcp_layer.socket(), target, ec)) {
      co_await tcp_layer.async_connect(target, net::redirect_error(net::use_awaitable, ec));
    }
  }
  if (ec) co_return Outcome::Failed;
  tcp_layer.socket().set_option(tcp::no_delay(true), ec);  // small frames go out at once; failure is harmless

  if (auto* tls = ws.next_layer().tls()) {
    if (!prepare_tls(*tls, endpoint.host)) co_return Outcome::Failed;
    tcp_layer.expires_after(kOpenTimeout);
    co_await tls->async_handshake(ssl::stream_base::client, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return Outcome::Failed;
  }

  tcp_layer.expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kOpenTimeout;
  timeouts.idle_timeout = websocket::stream_base::none();  // the relay client pings and decides
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.read_message_max(0);  // read_messages bounds what it keeps
  websocket::response_type response;
  const std::string host_header = endpoint.host_header();
  co_await ws.async_handshake(response, host_header, endpoint.target, net::redirect_error(net::use_awaitable, ec));
  if (ec) {
    if (ec == websocket::error::upgrade_declined && is_redirect(response.result_int())) {
      redirect = redirect_target(endpoint, std::string(response[http::field::location]));
      if (redirect) co_return Outcome::Redirected;
    }
    co_return Outcome::Failed;
  }

  connection->abort_opening = nullptr;
  if (connection->closed.load()) {
    // Closed while connecting: say goodbye, report nothing.
    co_await close_with_going_away(ws);
    connection->ended = true;
    co_return Outcome::Ended;
  }
  if (connection->events.opened) connection->deliver(connection->events.opened);
  net::co_spawn(connection->io, read_messages(connection, ws), net::detached);
  co_await write_commands(connection, ws);
  co_return Outcome::Ended;
}

net::awaitable<void> run_connection(std::shared_ptr<Connection> connection) {
  std::optional<Endpoint> endpoint = endpoint_of(connection->url_text);
  for (int attempt = 0; endpoint && attempt <= kMaxRelayRedirects; ++attempt) {
    std::optional<Endpoint> redirect;
    Stream ws(connection->io, endpoint->tls ? connection->tls.get() : nullptr);
    const Outcome outcome = co_await open_and_run(connection, ws, *endpoint, redirect);
    if (outcome == Outcome::Ended) {
      // The reader may still hold the stream: it finishes before the stream goes.
      co_await let_reader_end(connection, ws);
      co_return;
    }
    if (outcome == Outcome::Failed) break;
    endpoint = std::move(redirect);
  }
  connection->report_closed();
}

void connection_thread(std::shared_ptr<Connection> connection) {
  name_current_thread(kThreadName);
  connection->thread_id.store(std::this_thread::get_id());
  net::co_spawn(connection->io, run_connection(connection), net::detached);
  connection->io.run();
  connection.reset();  // the TLS session and the socket go before the thread counts as ended
  --g_live_threads;
}

std::shared_ptr<ssl::context> make_tls_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);  // no trust store: every certificate is refused
  context->set_verify_mode(ssl::verify_peer, ec);
  return context;
}

}  // namespace

core::sync::NotifySocketFactory websocket_socket_factory() {
  std::shared_ptr<ssl::context> tls = make_tls_context();
  return [tls](const core::sync::RelayUrl& room_url,
               NotifySocketEvents events) -> std::shared_ptr<core::sync::NotifySocket> {
    auto connection = std::make_shared<Connection>(std::move(events), room_url.text, tls);
    ++g_live_threads;
    try {
      std::thread(connection_thread, connection).detach();
    } catch (const std::system_error&) {
      --g_live_threads;
      std::lock_guard lock(connection->mutex);
      connection->accepting = false;
    }
    return std::make_shared<WebSocketNotifySocket>(connection);
  };
}

std::size_t live_notify_socket_threads() {
  return g_live_threads.load();
}

}  // namespace quorin::platform
