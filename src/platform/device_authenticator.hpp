// DeviceAuthenticator: asks the device owner to prove who they are before a
// secret is shown. Blocks until answered: call it from a blocking job only.
#pragma once

#include <string_view>

#include "platform/platform_error.hpp"

namespace quorin::platform {

class DeviceAuthenticator {
 public:
  virtual ~DeviceAuthenticator() = default;
  // Shows `reason`; UserCanceled when the owner cancels.
  [[nodiscard]] virtual PlatformResult<void> authenticate_device_owner(std::string_view reason) = 0;
};

}  // namespace quorin::platform
