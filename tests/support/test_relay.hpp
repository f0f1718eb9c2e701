// The test relay (tests/relay/relay.mjs on node) as a child process on
// 127.0.0.1, with its own test certificate authority for TLS, and a helper
// that waits for a condition. One owner per object; not synchronised.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorin::test {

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
    std::uint16_t port = 0;  // 0: any free port
    const TestCertificates* tls = nullptr;
  };

  // Starts the relay and waits until it listens; nothing when it does not.
  static std::optional<TestRelay> start(Options options) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    std::vector<std::string> args = {"node", std::string(QUORIN_TEST_RELAY_DIR) + "/relay.mjs", "--port",
                                     std::to_string(options.port)};
    if (options.tls) {
      args.insert(args.end(), {"--cert", options.tls->cert.string(), "--key", options.tls->key.string()});
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      return std::nullopt;
    }
    TestRelay relay(pid, out[0]);
    auto line = relay.read_line(std::chrono::seconds(15));
    if (!line || !line->starts_with("listening ")) return std::nullopt;
    relay.port_ = static_cast<std::uint16_t>(std::stoi(line->substr(10)));
    return relay;
  }

  TestRelay(TestRelay&& other) noexcept
      : pid_(std::exchange(other.pid_, 0)), out_(std::exchange(other.out_, -1)), port_(other.port_) {}
  TestRelay& operator=(TestRelay&&) = delete;
  ~TestRelay() { kill(); }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view scheme = "ws", std::string_view host = "127.0.0.1") const {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port_);
  }

  // Ends the relay at once, as a crash would: the kernel drops its connections.
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
  }

 private:
  TestRelay(pid_t pid, int out) : pid_(pid), out_(out) {}

  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd watched{out_, POLLIN, 0};
      if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char c = 0;
      if (::read(out_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }

  pid_t pid_ = 0;
  int out_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace quorin::test
