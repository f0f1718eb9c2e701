// The test relay (tests/relay/relay.mjs on node) as a child process on
// 127.0.0.1, with its own test certificate authority for TLS, and a helper
// that waits for a condition. One owner per object; not synchronised.
#pragma once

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

namespace quorin::testing {

// Polls `condition` every few milliseconds until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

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
    std::uint16_t port = 0;  // 0: a free port
    const TestCertificates* tls = nullptr;
  };

  // Starts the relay and waits until it accepts connections; nothing when it
  // does not within 15 s.
  static std::optional<TestRelay> start(Options options) {
    const std::uint16_t port = options.port != 0 ? options.port : testing::free_tcp_port();
    std::vector<std::string> args = {"node", std::string(QUORIN_TEST_RELAY_DIR) + "/relay.mjs", "--port",
                                     std::to_string(port)};
    if (options.tls) {
      args.insert(args.end(), {"--cert", options.tls->cert.string(), "--key", options.tls->key.string()});
    }
    TestRelay relay(port,
                    std::make_unique<testing::ChildProcess>(std::move(args), std::vector<std::string>{}, "/dev/null"));
    const bool up = wait_until([&] { return !relay.process_->running() || testing::tcp_port_open(port); },
                               std::chrono::seconds(15));
    if (!up || !relay.process_->running()) return std::nullopt;
    return relay;
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view scheme = "ws", std::string_view host = "127.0.0.1") const {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port_);
  }

  // Ends the relay at once; the kernel drops its connections.
  void kill() { process_.reset(); }

 private:
  TestRelay(std::uint16_t port, std::unique_ptr<testing::ChildProcess> process)
      : port_(port), process_(std::move(process)) {}

  std::uint16_t port_;
  std::unique_ptr<testing::ChildProcess> process_;
};

}  // namespace quorin::testing
