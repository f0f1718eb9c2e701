// The test relay (tests/relay/relay.mjs on node) as a child process on
// 127.0.0.1, with its own test certificate authority for TLS. One owner per
// object; not synchronised.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/wait_until.hpp"

namespace quorin::testing {

// A certificate authority made for one test run and a server certificate
// for "localhost" that it signed (tests/relay/make-test-ca).
struct TestCertificates {
  std::filesystem::path ca;
  std::filesystem::path cert;
  std::filesystem::path key;

  static std::optional<TestCertificates> make(const std::filesystem::path& folder) {
    const std::string command = std::string("'") + QUORIN_TEST_RELAY_DIR + "/make-test-ca' '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return TestCertificates{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  }
};

class TestRelay {
 public:
  struct Options {
    const TestCertificates* tls = nullptr;  // kept for restart(): must outlive the relay
  };

  // Starts the relay on a port of the kernel's choice, which it binds itself
  // and names in its log, and waits until it accepts connections; nothing
  // when it does not within 15 s.
  static std::optional<TestRelay> start(Options options) {
    TestRelay relay(options);
    if (!relay.launch(nullptr)) return std::nullopt;
    return relay;
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view scheme = "ws", std::string_view host = "127.0.0.1") const {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port_);
  }

  // Ends the relay at once; the kernel drops its connections. Its port stays
  // bound, refusing connections, until restart() or the value goes away.
  void kill() {
    process_.reset();
    held_ = std::make_unique<ClosedTcpPort>(port_);
  }

  // Starts the relay again on its port, handing it the socket held since
  // kill(): the port is never free for another program to take meanwhile.
  // False when the port could not be held or the relay does not accept
  // connections within 15 s.
  [[nodiscard]] bool restart() {
    if (!held_ || held_->port() != port_) return false;
    const bool started = launch(held_.get());
    held_.reset();  // the relay listens on its own copy of the socket
    return started;
  }

 private:
  explicit TestRelay(Options options) : options_(options) {}

  // Runs relay.mjs on `socket`, or on a port of its own choice without one,
  // and waits for the port it announces.
  bool launch(const ClosedTcpPort* socket) {
    static std::atomic<int> launched{0};
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() /
        ("quorin-relay-" + std::to_string(::getpid()) + "-" + std::to_string(launched.fetch_add(1)) + ".log");
    std::vector<std::string> args = {"node", std::string(QUORIN_TEST_RELAY_DIR) + "/relay.mjs"};
    if (socket) {
      args.insert(args.end(), {"--fd", std::to_string(ChildProcess::kPassedSocket)});
    } else {
      args.insert(args.end(), {"--port", "0"});
    }
    if (options_.tls) {
      args.insert(args.end(), {"--cert", options_.tls->cert.string(), "--key", options_.tls->key.string()});
    }
    process_ = std::make_unique<ChildProcess>(std::move(args), std::vector<std::string>{}, log.string(),
                                              socket ? socket->fd() : -1);
    std::optional<std::uint16_t> port;
    wait_until(
        [&] {
          port = announced_port(log, "listening ");
          return port || !process_->running();
        },
        std::chrono::seconds(15));
    std::error_code ignored;
    std::filesystem::remove(log, ignored);  // the relay writes on to the file it opened
    if (!port || !process_->running()) {
      process_.reset();
      return false;
    }
    port_ = *port;
    return true;
  }

  Options options_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<ClosedTcpPort> held_;  // the port while the relay is down
};

}  // namespace quorin::testing
