// A small HTTP server on 127.0.0.1 whose every answer a test scripts: the raw
// bytes to send (so malformed answers are possible), an optional delay before
// them, a pause between chunks, or closing without a word. It records each
// request it read.
//
// Each connection is served on a thread of its own, one request per
// connection (a normal scripted head says "Connection: close"), so a stalled
// answer holds up no other request. The handler may run on several threads
// at once; requests() may be called from any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorin::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct ScriptedReply {
  std::string head;                          // status line and header lines, ending in an empty line
  std::shared_ptr<const std::string> body;   // may be shared between replies (large bodies)
  std::chrono::milliseconds delay{0};        // before anything is sent
  std::chrono::milliseconds chunk_pause{0};  // between chunks of the body
  std::size_t chunk_size = 64 * 1024;        // bytes of the body sent at once
  bool close_without_reply = false;

  // A normal answer with Content-Length set from `body`.
  static ScriptedReply http(int status, std::string body, std::string extra_headers = {}) {
    ScriptedReply reply;
    reply.head = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n" + extra_headers + "\r\n";
    reply.body = std::make_shared<const std::string>(std::move(body));
    return reply;
  }
  // Bytes sent exactly as given.
  static ScriptedReply raw(std::string bytes) {
    ScriptedReply reply;
    reply.head = std::move(bytes);
    return reply;
  }
};

class ScriptedHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const ReceivedRequest&)>;

  explicit ScriptedHttpServer(Handler handler) : handler_(std::move(handler)) {
    // Close-on-exec, so the tests of what child processes inherit see only the program's descriptors.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }

  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  [[nodiscard]] std::vector<ReceivedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (true) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        break;
      }
      client_fds_.push_back(fd);
      connections_.emplace_back([this, fd] { serve_connection(fd); });
    }
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
      connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
  }

  void serve_connection(int fd) {
    ReceivedRequest request;
    if (read_request(fd, request)) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      answer(fd, handler_(request));
    }
    std::lock_guard lock(mutex_);
    std::erase(client_fds_, fd);
    ::close(fd);
  }

  static bool read_request(int fd, ReceivedRequest& request) {
    std::string data;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
      head_end = data.find("\r\n\r\n");
    }
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const std::size_t first_space = request_line.find(' ');
    const std::size_t second_space = request_line.rfind(' ');
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    while (line_end != std::string::npos && line_end < head.size()) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::size_t value_start = colon + 1;
      while (value_start < line.size() && line[value_start] == ' ') ++value_start;
      request.headers[name] = line.substr(value_start);
    }
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) length = std::stoul(it->second);
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits `duration` unless the server is stopping; false when it is.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_; });
  }

  static bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void answer(int fd, const ScriptedReply& reply) {
    if (reply.delay.count() > 0 && !pause(reply.delay)) return;
    if (reply.close_without_reply) return;
    if (!send_all(fd, reply.head.data(), reply.head.size())) return;
    if (!reply.body) return;
    const std::size_t chunk = std::max<std::size_t>(reply.chunk_size, 1);
    for (std::size_t at = 0; at < reply.body->size(); at += chunk) {
      if (at > 0 && reply.chunk_pause.count() > 0 && !pause(reply.chunk_pause)) return;
      if (!send_all(fd, reply.body->data() + at, std::min(chunk, reply.body->size() - at))) return;
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;                  // guarded by mutex_
  std::vector<ReceivedRequest> requests_;  // guarded by mutex_
  std::vector<int> client_fds_;            // guarded by mutex_
  std::vector<std::thread> connections_;   // guarded by mutex_
};

}  // namespace quorin::testing
