// PlatformError: the one error value of the platform services.
//
// Its message() is what users see, usually behind a caller's prefix; callers
// also tell some kinds apart (UserCanceled ends a flow quietly). A plain
// value: safe to move between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace quorin::platform {

class PlatformError {
 public:
  enum class Kind : std::uint8_t {
    Keychain,
    MissingEntitlement,
    NotFound,
    UserCanceled,
    AuthenticationFailed,
    PermissionDenied,
    Unavailable,
    Io,
    Message,
  };

  // MissingEntitlement, NotFound or UserCanceled.
  PlatformError(Kind kind);  // NOLINT(google-explicit-constructor): reads well at return sites

  static PlatformError keychain(std::int32_t status, std::string message);
  // AuthenticationFailed, PermissionDenied, Unavailable or Message.
  static PlatformError with_text(Kind kind, std::string text);
  static PlatformError message(std::string text) { return with_text(Kind::Message, std::move(text)); }
  static PlatformError io(std::error_code code);
  // The current errno as an Io error.
  static PlatformError last_os_error();

  [[nodiscard]] Kind kind() const { return kind_; }
  bool operator==(Kind kind) const { return kind_ == kind; }
  // The user-facing text.
  [[nodiscard]] std::string message() const;
  [[nodiscard]] std::int32_t status() const { return status_; }
  [[nodiscard]] std::error_code io_code() const { return io_code_; }

 private:
  Kind kind_;
  std::string text_;
  std::int32_t status_ = 0;
  std::error_code io_code_;
};

template <typename T>
using PlatformResult = std::expected<T, PlatformError>;

}  // namespace quorin::platform
