/*
 * Resolving, rejecting and dropping a Reply all go through answer(), whose atomic flag lets a
 * single call reach the sink.
 */
#include "desktop/shell/ipc_reply.hpp"

#include <utility>

namespace quorin::desktop::shell {

Reply::Reply(Sink sink) : state_(std::make_unique<State>()) {
  state_->sink = std::move(sink);
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The invocation held so far would lose its state unanswered, so it is rejected before being
    // replaced.
    reject_if_pending();
    state_ = std::move(other.state_);
  }
  return *this;
}

Reply::~Reply() {
  reject_if_pending();
}

void Reply::answer(IpcAnswer answer) {
  if (!state_ || state_->answered.exchange(true)) return;
  state_->sink(std::move(answer));
}

bool Reply::pending() const {
  return state_ && !state_->answered.load();
}

void Reply::reject_if_pending() {
  if (pending()) reject(std::string(kUnansweredCommandError));
}

}  // namespace quorin::desktop::shell
