// A program a test starts and stops: spawned with extra environment
// variables, its output sent to a log file, ended with SIGTERM (then SIGKILL)
// when the value goes away. Also the port such a program announces in its
// log, and a TCP port on 127.0.0.1 held closed.
// One owner; not for use from several threads.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace quorin::testing {

// A port on 127.0.0.1 bound but never listened on, for as long as the value
// lives: a connection to it is refused, and no other program can bind it
// meanwhile, as it could a port found free and released again. Port 0 takes
// one of the kernel's choice; a given port is one just released, whose old
// connections may still linger (SO_REUSEADDR lets it be bound again).
class ClosedTcpPort {
 public:
  explicit ClosedTcpPort(std::uint16_t port = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int reuse = 1;
    if (fd_ >= 0 && port != 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~ClosedTcpPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedTcpPort(const ClosedTcpPort&) = delete;
  ClosedTcpPort& operator=(const ClosedTcpPort&) = delete;

  // 0 when the port could not be bound.
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // The bound socket, for a child to listen on (ChildProcess's `socket`).
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// The port a program wrote to its log after `marker` ("listening " for
// "listening 41234"), once the line is complete; nothing before that. A
// server told to bind port 0 holds its port from the start, where a port
// chosen here and released could be taken by another program first.
inline std::optional<std::uint16_t> announced_port(const std::filesystem::path& log_path, std::string_view marker) {
  std::ifstream log(log_path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t begin = at + marker.size();
  const std::size_t end = text.find('\n', begin);
  if (end == std::string::npos) return std::nullopt;
  std::uint16_t port = 0;
  const std::string_view digits = std::string_view(text).substr(begin, end - begin);
  const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || rest != digits.data() + digits.size() || port == 0) return std::nullopt;
  return port;
}

// Whether something accepts connections on 127.0.0.1:`port`.
inline bool tcp_port_open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

class ChildProcess {
 public:
  // The file descriptor a socket handed over has in the program.
  static constexpr int kPassedSocket = 3;

  // `environment`: "NAME=value" entries on top of this process's own; they
  // replace an inherited variable of the same name. `socket`, when not -1,
  // is handed to the program as kPassedSocket.
  ChildProcess(std::vector<std::string> arguments, std::vector<std::string> environment, const std::string& log_path,
               int socket = -1) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view inherited(*entry);
      const auto name = inherited.substr(0, inherited.find('=') + 1);
      bool replaced = false;
      for (const auto& entry_given : environment) replaced = replaced || entry_given.starts_with(name);
      if (!replaced) env_text.emplace_back(inherited);
    }
    for (auto& entry : environment) env_text.push_back(entry);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (socket >= 0) posix_spawn_file_actions_adddup2(&actions, socket, kPassedSocket);
    // Nothing else of this process reaches the program: a server left running
    // after a test was killed would otherwise hold what the test held open
    // (the lock of the build slot that ran it, among others) for ever.
    posix_spawn_file_actions_addclosefrom_np(&actions, socket >= 0 ? kPassedSocket + 1 : STDERR_FILENO + 1);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  // The program's process id; -1 once it has ended and been waited for.
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Whether the program is still running.
  [[nodiscard]] bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Waits up to `timeout` for the program to end by itself: its exit status,
  // or -1 when it was ended by a signal; nothing when it still runs.
  [[nodiscard]] std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace quorin::testing
