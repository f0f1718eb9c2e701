// PamAuthenticator: device-owner authentication on Linux. Asks for the
// password of the account the process runs as, through a PasswordPrompt, and
// checks it with PAM, as screen lockers do. Each call starts afresh, so an
// earlier success is never reused. Blocks its thread until answered: call it
// from a blocking job, never from the GTK main thread. Any thread may call it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/device_authenticator.hpp"
#include "platform/linux/password_prompt.hpp"

namespace quorin::platform {

// The PAM service the check runs under. Without a file of this name in
// /etc/pam.d, PAM uses the system's "other" service.
inline constexpr std::string_view kPamServiceName = "quorinnote";

class PamAuthenticator final : public DeviceAuthenticator {
 public:
  // Checks the password of the account the process runs as.
  explicit PamAuthenticator(std::shared_ptr<PasswordPrompt> prompt);
  // Checks the password of `account` under the PAM service `service`.
  PamAuthenticator(std::shared_ptr<PasswordPrompt> prompt, std::string service, std::string account);

  // UserCanceled when the prompt is declined; AuthenticationFailed with
  // "Device authentication failed." for a wrong password, or with PAM's own
  // description of any other failure.
  PlatformResult<void> authenticate_device_owner(std::string_view reason) override;

 private:
  std::shared_ptr<PasswordPrompt> prompt_;
  std::string service_;
  std::string account_;  // empty: the account the process runs as, looked up per call
};

}  // namespace quorin::platform
