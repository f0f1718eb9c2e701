// The answer side of one IPC invocation: what a command answers (a JSON
// value, raw bytes, or an error text that rejects the page's call) and the
// handle through which it is answered exactly once.
//
// A Reply may be moved to any thread and answered from there; the first
// answer wins and later ones are ignored. A Reply dropped unanswered rejects
// the call, so a page never waits for a command that forgot to answer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.hpp"

namespace quorin::desktop::shell {

// An error text; the page's promise rejects with it unchanged.
struct IpcError {
  std::string text;
  friend bool operator==(const IpcError&, const IpcError&) = default;
};

// A record already written as one JSON value: its keys reach the page in the
// order written (a nlohmann::json object would sort them).
struct IpcJsonText {
  std::string text;
  friend bool operator==(const IpcJsonText&, const IpcJsonText&) = default;
};

// What a command answers: JSON (null for "nothing"), JSON text, raw bytes, or an error.
using IpcAnswer = std::variant<nlohmann::json, IpcJsonText, core::Bytes, IpcError>;

// The rejection of an invocation whose Reply was dropped unanswered.
inline constexpr std::string_view kUnansweredCommandError = "The command ended without an answer.";

class Reply {
 public:
  // Receives the one answer, on whichever thread answered.
  using Sink = std::move_only_function<void(IpcAnswer)>;

  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(nlohmann::json value) { answer(std::move(value)); }
  void resolve_bytes(core::Bytes bytes) { answer(std::move(bytes)); }
  void reject(std::string text) { answer(IpcError{std::move(text)}); }
  void answer(IpcAnswer answer);

  // False once answered, or for a moved-from Reply.
  [[nodiscard]] bool pending() const;

 private:
  struct State {
    std::atomic<bool> answered{false};
    Sink sink;
  };
  void reject_if_pending();

  std::unique_ptr<State> state_;
};

}  // namespace quorin::desktop::shell
