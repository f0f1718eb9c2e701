// MediaProxy: the loopback HTTP server through which the web view fetches
// videos. WebKit's media player cannot read a custom URL scheme, so the page
// asks for "http://quorin-media.localhost/<media id>" and the web context
// sends every http request to this proxy (127.0.0.1, a random port). The
// proxy asks for credentials (407); each window's web view answers with the
// 128-bit token made for that window, compared in constant time, so the
// proxy knows which window asks: only the main window is served, other
// windows' tokens get 403, and no other local process can read a video.
//
// Only local processes reach it, but any of them may: it serves at most
// kMaxConnections connections at once (one thread each), and a connection
// whose next request has not arrived whole within kRequestTimeout is closed,
// so half-sent requests cannot hold its threads. A connection holds its slot
// for good only once it has shown a valid window token: a refused request
// (407, 403) closes its connection after the answer, and past the cap a new
// connection takes the slot of the oldest one still without a token, so
// other processes cannot keep the windows' requests out. A request target
// must name the media host exactly.
//
// Threads: any. One thread accepts; each connection is served on a thread of
// its own. stop() (or destruction) closes the listening socket and every open
// connection, then waits for the accepting thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/media/media_protocol.hpp"

namespace quorin::desktop {

// At most this many connections are open at once: the web view keeps a few
// per video (a player, a poster capture, a seek).
inline constexpr std::size_t kMaxConnections = 32;
// A request (or the next one on a kept connection) must arrive whole within this.
inline constexpr std::chrono::seconds kRequestTimeout{10};
// The largest request head and body read; the web view's are a few hundred bytes.
inline constexpr std::size_t kMaxRequestHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxRequestBodyBytes = 64 * 1024;

class MediaProxy {
 public:
  // Answers a request the proxy let through: the calling window was "main".
  using Responder = std::function<media_protocol::Response(std::string_view method, std::string_view path,
                                                           std::optional<std::string_view> range,
                                                           const std::optional<std::string>& origin)>;

  // How many connections it serves at once, and how long a request may take
  // to arrive; the program uses the defaults.
  struct Limits {
    std::size_t max_connections = kMaxConnections;
    std::chrono::milliseconds request_timeout = kRequestTimeout;
  };

  // Listens on 127.0.0.1 at a port the system picks.
  [[nodiscard]] static std::expected<std::unique_ptr<MediaProxy>, std::string> start(Responder responder,
                                                                                     Limits limits);
  [[nodiscard]] static std::expected<std::unique_ptr<MediaProxy>, std::string> start(Responder responder) {
    return start(std::move(responder), Limits{});
  }
  ~MediaProxy();
  MediaProxy(const MediaProxy&) = delete;
  MediaProxy& operator=(const MediaProxy&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // How many connections are open now.
  [[nodiscard]] std::size_t open_connections() const;
  // The token of the window `label` (32 hex digits), made on first request.
  [[nodiscard]] std::string token_for(std::string_view label);
  void stop();

  struct State;

 private:
  explicit MediaProxy(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quorin::desktop
