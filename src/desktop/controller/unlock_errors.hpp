// The texts the user reads when a PIN or the local (biometric) unlock store
// fails, and the few unlock texts that several flows share. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/platform_error.hpp"

namespace quorin::desktop::vault_flows {

// A PIN that is not 4 to 16 digits.
inline constexpr std::string_view kInvalidPinText = "PIN must be 4 to 16 digits (0-9).";
// A PIN that opens no slot, or whose vault does not open.
inline constexpr std::string_view kIncorrectPinText = "Incorrect PIN.";
// A flow that needs an open, unlocked vault found none.
inline constexpr std::string_view kVaultLockedText = "Vault is locked.";
// The reason the system's prompt shows whenever a vault key is read from the local unlock store.
inline constexpr std::string_view kUnlockReason = "Unlock your QuorinNote vault";

// InvalidPin and WrongPin in the words above; any other error's own text.
[[nodiscard]] std::string map_pin_error(const core::CoreError& error);

// A store without the keychain entitlement in words the user can act on; any
// other error's own text.
[[nodiscard]] std::string format_local_unlock_error(const platform::PlatformError& error);

// "Too many incorrect attempts. Try again in {seconds}s."
[[nodiscard]] std::string lockout_text(std::int64_t seconds);

}  // namespace quorin::desktop::vault_flows
