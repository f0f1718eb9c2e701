// The relay's WebSocket connections on Boost.Beast, over OpenSSL for "wss".
//
// websocket_socket_factory() returns the socket factory the relay client
// opens its connections with. Each call starts one thread, "quorin-notify-ws",
// that opens the connection (following at most 3 redirects, each of which
// must again be a relay URL and never leaves TLS for plain TCP), then sends
// the queued texts and delivers every received text message, until it is
// closed, fails or the server ends it. "wss" connections check the server's
// certificate against the system's trust store (OpenSSL's default paths, so
// SSL_CERT_FILE and SSL_CERT_DIR apply), send the host name (SNI) and verify
// that the certificate names that host.
//
// Thread rules: the factory, `send` and `close` may be called from any thread
// and never block. The events run on the connection's own thread: opened once
// after the handshake, text for each text message, closed once when the
// connection fails to open or ends, never after `close` was called.
#pragma once

#include <cstddef>

#include "core/sync/notify_transport.hpp"

namespace quorin::platform {

// Text messages longer than this are dropped unread; relay frames are far shorter.
inline constexpr std::size_t kMaxRelayMessageBytes = 64 * 1024;
// Redirects followed when opening a connection.
inline constexpr int kMaxRelayRedirects = 3;

// The factory shares one TLS configuration, read from the trust store when
// the factory is made.
[[nodiscard]] core::sync::NotifySocketFactory websocket_socket_factory();

// Connection threads that have not ended yet (tests wait for 0 before they
// let the process end).
[[nodiscard]] std::size_t live_notify_socket_threads();

}  // namespace quorin::platform
