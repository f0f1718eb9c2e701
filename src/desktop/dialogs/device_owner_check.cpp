/*
 * Runs the owner prompt as a blocking job and folds its nested result into a pass, a silent
 * refusal after a cancel, or a refusal with a notice.
 */
#include "desktop/dialogs/device_owner_check.hpp"

#include <utility>

#include "platform/portable_platform.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kPromptFailedTitle = "Authentication error";

}  // namespace

Task<OwnerCheck> check_device_owner(Executor blocking, std::shared_ptr<platform::DeviceAuthenticator> authenticator,
                                    std::string reason, std::string refused_title) {
  // The job owns the authenticator and a copy of the reason, so neither depends on this
  // coroutine's frame.
  auto asking = run_blocking(std::move(blocking), [authenticator = std::move(authenticator), reason]() {
    if (!authenticator) return platform::UnsupportedDeviceAuthenticator().authenticate_device_owner(reason);
    return authenticator->authenticate_device_owner(reason);
  });
  auto answered = co_await std::move(asking);
  // The outer result must be tested before `*answered` is read.
  if (!answered) co_return OwnerCheck{false, OwnerCheckNotice{std::string(kPromptFailedTitle), answered.error()}};
  if (*answered) co_return OwnerCheck{true, std::nullopt};
  if (answered->error() == platform::PlatformError::Kind::UserCanceled) co_return OwnerCheck{false, std::nullopt};
  co_return OwnerCheck{false, OwnerCheckNotice{std::move(refused_title), answered->error().message()}};
}

}  // namespace quorin::desktop
