/*
 * Builds errors from a kind plus the text or codes that belong to it, and picks the user-facing
 * text. Three kinds have fixed wording that ignores text_; the others show text_ as stored.
 */
#include "platform/platform_error.hpp"

#include <cerrno>

namespace quorin::platform {

PlatformError::PlatformError(Kind kind) : kind_(kind) {}

PlatformError PlatformError::keychain(std::int32_t status, std::string message) {
  PlatformError error(Kind::Keychain);
  error.status_ = status;
  error.text_ = std::move(message);
  return error;
}

PlatformError PlatformError::with_text(Kind kind, std::string text) {
  PlatformError error(kind);
  error.text_ = std::move(text);
  return error;
}

PlatformError PlatformError::io(std::error_code code) {
  PlatformError error(Kind::Io);
  error.io_code_ = code;
  // On Linux, ENOENT gives "No such file or directory (os error 2)".
  error.text_ = code.message() + " (os error " + std::to_string(code.value()) + ")";
  return error;
}

// Call it straight after the failing call, before another one can overwrite errno.
PlatformError PlatformError::last_os_error() {
  return io(std::error_code(errno, std::generic_category()));
}

std::string PlatformError::message() const {
  switch (kind_) {
    case Kind::MissingEntitlement: return "Local unlock requires a build signed with Keychain access entitlements.";
    case Kind::NotFound: return "Keychain item not found.";
    case Kind::UserCanceled: return "User canceled.";
    default: return text_;
  }
}

}  // namespace quorin::platform
