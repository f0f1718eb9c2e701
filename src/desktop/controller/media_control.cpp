/*
 * Turns each kind of failed video read into a fixed sentence, except Other, whose cause is
 * appended.
 */
#include "desktop/controller/media_control.hpp"

namespace quorin::desktop {

std::string media_error_text(const MediaReadError& error) {
  switch (error.kind) {
    case MediaReadError::Kind::Locked: return "Unlock the vault to play videos.";
    case MediaReadError::Kind::NotLocal:
      return "This video is not on this device yet. Set up S3 / R2 sync to stream it.";
    case MediaReadError::Kind::InvalidRange: return "Invalid video range.";
    // With no default, a newly added kind also reaches the return below until it gets its own
    // case.
    case MediaReadError::Kind::Other: break;
  }
  return "Could not read the video: " + error.cause;
}

}  // namespace quorin::desktop
