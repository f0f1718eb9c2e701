// A TCP proxy on 127.0.0.1 in front of a local server (moto) that passes each
// request on at once and trickles the server's answers back: a few bytes,
// then a pause, as a slow or congested link does. Each connection is served
// by two threads of its own; the destructor closes every socket and joins
// them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorin::testing {

class TricklingProxy {
 public:
  // Answers go back `step` bytes every `pause`.
  TricklingProxy(std::uint16_t target_port, std::size_t step, std::chrono::milliseconds pause)
      : target_port_(target_port), step_(step), pause_(pause) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~TricklingProxy() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    {
      std::lock_guard lock(mutex_);
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : threads_) thread.join();
    for (int fd : sockets_) ::close(fd);
  }
  TricklingProxy(const TricklingProxy&) = delete;
  TricklingProxy& operator=(const TricklingProxy&) = delete;

  [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far.
  [[nodiscard]] int connections() const { return connections_.load(); }
  // Answer bytes trickled back so far.
  [[nodiscard]] std::uint64_t trickled() const { return trickled_.load(); }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  void accept_loop() {
    for (;;) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 || stopping_) {
        if (client >= 0) ::close(client);
        return;
      }
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address = loopback(target_port_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      ++connections_;
      std::lock_guard lock(mutex_);
      sockets_.push_back(client);
      sockets_.push_back(server);
      threads_.emplace_back([this, client, server] { pass(client, server, false); });
      threads_.emplace_back([this, client, server] { pass(server, client, true); });
    }
  }

  // Copies `from` to `to` until either side closes; trickled when `slow`.
  void pass(int from, int to, bool slow) {
    std::vector<char> buffer(slow ? step_ : 65536);
    for (;;) {
      const ssize_t read = ::recv(from, buffer.data(), buffer.size(), 0);
      if (read <= 0) break;
      if (::send(to, buffer.data(), static_cast<std::size_t>(read), MSG_NOSIGNAL) != read) break;
      if (slow) {
        trickled_ += static_cast<std::uint64_t>(read);
        std::this_thread::sleep_for(pause_);
      }
    }
    ::shutdown(to, SHUT_WR);
    ::shutdown(from, SHUT_RD);
  }

  std::uint16_t target_port_;
  std::size_t step_;
  std::chrono::milliseconds pause_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<std::uint64_t> trickled_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> sockets_;  // guarded by mutex_ until the destructor
  std::vector<std::thread> threads_;
};

}  // namespace quorin::testing
