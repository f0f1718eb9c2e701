/*
 * Gathers text pieces in one buffer until a piece ends the message, then hands the buffer over and
 * resets for the next.
 */
#include "platform/relay_message_assembler.hpp"

#include <utility>

namespace quorin::platform {

std::optional<std::string> RelayMessageAssembler::add(bool text, std::string_view bytes, bool message_done) {
  if (text && !skipping_) {
    message_.append(bytes);
    if (message_.size() > limit_) {
      skipping_ = true;
      // Swapping with a temporary gives the memory back, whereas clear() may keep the capacity.
      std::string().swap(message_);
    }
  }
  if (!message_done) return std::nullopt;
  std::optional<std::string> done;
  if (text && !skipping_) done = std::move(message_);
  message_.clear();
  skipping_ = false;
  return done;
}

}  // namespace quorin::platform
