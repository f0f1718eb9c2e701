// RelayMessageAssembler: puts the text messages of one relay WebSocket
// connection together from the pieces its reads return, keeping at most a
// limit of bytes. A longer text message is dropped whole, its bytes
// discarded as they arrive rather than kept; binary messages are ignored.
// The relay and the network are untrusted: any sequence of pieces is
// accepted.
//
// Plain value; one connection's reader uses it from one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::platform {

class RelayMessageAssembler {
 public:
  explicit RelayMessageAssembler(std::size_t limit) : limit_(limit) {}

  // One piece read: whether its message is a text message, its bytes, and
  // whether it ends that message. A text message that this piece ends and
  // that fits the limit is returned (possibly empty).
  [[nodiscard]] std::optional<std::string> add(bool text, std::string_view bytes, bool message_done);

 private:
  std::size_t limit_;
  std::string message_;    // the text message read so far
  bool skipping_ = false;  // the current text message passed the limit
};

}  // namespace quorin::platform
