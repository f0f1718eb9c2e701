// PasswordPrompt: asks the person at the computer for an account's password,
// showing why it is needed. The password check itself lies elsewhere, so the
// check can be tested with a scripted prompt. Implementations say from which
// threads they may be called.
#pragma once

#include <string_view>

#include "core/secret.hpp"
#include "platform/platform_error.hpp"

namespace quorin::platform {

class PasswordPrompt {
 public:
  virtual ~PasswordPrompt() = default;
  // The password typed for `account`, with `reason` shown; UserCanceled when
  // the person declines. Blocks until answered.
  [[nodiscard]] virtual PlatformResult<core::SecretString> ask_password(std::string_view reason,
                                                                        std::string_view account) = 0;
};

}  // namespace quorin::platform
