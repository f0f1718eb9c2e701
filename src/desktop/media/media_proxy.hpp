// MediaProxy: the loopback HTTP server through which the web view fetches
// videos. WebKit's media player cannot read a custom URL scheme, so the page
// asks for "http://quorin-media.localhost/<media id>" and the web context
// sends every http request to this proxy (127.0.0.1, a random port). The
// proxy asks for credentials (407); each window's web view answers with the
// 128-bit token made for that window, compared in constant time, so the
// proxy knows which window asks: only the main window is served, other
// windows' tokens get 403, and no other local process can read a video.
//
// Threads: any. One thread accepts; each connection is served on a thread of
// its own. stop() (or destruction) closes the listening socket and every open
// connection, then waits for the accepting thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/media/media_protocol.hpp"

namespace quorin::desktop {

class MediaProxy {
 public:
  // Answers a request the proxy let through: the calling window was "main".
  using Responder = std::function<media_protocol::Response(std::string_view method, std::string_view path,
                                                           std::optional<std::string_view> range,
                                                           const std::optional<std::string>& origin)>;

  // Listens on 127.0.0.1 at a port the system picks.
  [[nodiscard]] static std::expected<std::unique_ptr<MediaProxy>, std::string> start(Responder responder);
  ~MediaProxy();
  MediaProxy(const MediaProxy&) = delete;
  MediaProxy& operator=(const MediaProxy&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // The token of the window `label` (32 hex digits), made on first request.
  [[nodiscard]] std::string token_for(std::string_view label);
  // The user name every window sends with its token.
  static constexpr std::string_view kUser = "quorin";
  void stop();

  struct State;

 private:
  explicit MediaProxy(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quorin::desktop
