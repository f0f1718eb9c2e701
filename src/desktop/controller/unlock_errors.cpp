/*
 * Turns error kinds into text for the user: a few kinds get fixed wording, and the rest pass
 * through with the error's own message.
 */
#include "desktop/controller/unlock_errors.hpp"

namespace quorin::desktop::vault_flows {

std::string map_pin_error(const core::CoreError& error) {
  switch (error.kind()) {
    case core::CoreError::Kind::InvalidPin: return std::string(kInvalidPinText);
    case core::CoreError::Kind::WrongPin: return std::string(kIncorrectPinText);
    default: return error.message();
  }
}

std::string format_local_unlock_error(const platform::PlatformError& error) {
  if (error == platform::PlatformError::Kind::MissingEntitlement) {
    return "Biometric unlock requires a build signed with a provisioning profile that grants Keychain access.";
  }
  return error.message();
}

std::string lockout_text(std::int64_t seconds) {
  // The number is inserted as given, with no conversion to minutes: 90 reads "90s".
  return "Too many incorrect attempts. Try again in " + std::to_string(seconds) + "s.";
}

}  // namespace quorin::desktop::vault_flows
