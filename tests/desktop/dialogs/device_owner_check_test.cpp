/*
 * Runs check_device_owner against a table of authenticators and compares both the verdict and the
 * notice shown to the user. Scripted authenticators are fed the row's answer, one always throws,
 * and one row has none at all. A single Runtime serves every row and is shut down after the loop.
 */
#include "desktop/dialogs/device_owner_check.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/run_task.hpp"
#include "support/scripted_authenticator.hpp"

namespace quorin::desktop {
namespace device_owner_check_test {
namespace {

// An authenticator whose prompt cannot run at all.
class BrokenAuthenticator final : public platform::DeviceAuthenticator {
 public:
  platform::PlatformResult<void> authenticate_device_owner(std::string_view) override {
    // The text reappears in the expected notice as "The task failed: no prompt", so the exception
    // must end up as a notice and not escape the check.
    throw std::runtime_error("no prompt");
  }
};

TEST(DeviceOwnerCheckTest, OnlyAnAuthenticatedOwnerPassesAndEveryOtherEndSaysWhyUnlessCancelled) {
  struct Case {
    const char* name;
    std::shared_ptr<platform::DeviceAuthenticator> authenticator;
    std::optional<platform::PlatformResult<void>> answer;
    bool passed;
    // Empty for a pass and also for a cancel; only passed tells the two apart.
    std::optional<OwnerCheckNotice> notice;
  };
  auto scripted = [] { return std::make_shared<quorin::testing::ScriptedAuthenticator>(); };
  const Case kCases[] = {
      {"authenticated", scripted(), std::nullopt, true, std::nullopt},
      {"cancelled", scripted(), std::unexpected(platform::PlatformError(platform::PlatformError::Kind::UserCanceled)),
       false, std::nullopt},
      {"refused", scripted(), std::unexpected(platform::PlatformError::message("Authentication failed.")), false,
       OwnerCheckNotice{"Could not authenticate", "Authentication failed."}},
      {"no authenticator", nullptr, std::nullopt, false,
       OwnerCheckNotice{"Could not authenticate",
                        "Device owner authentication is not implemented on this platform yet."}},
      {"prompt broke", std::make_shared<BrokenAuthenticator>(), std::nullopt, false,
       OwnerCheckNotice{"Authentication error", "The task failed: no prompt"}},
  };
  Runtime runtime{1, 1};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Null for the missing and the throwing authenticator, so both skip the scripting and the
    // check of the reason.
    auto* fake = dynamic_cast<quorin::testing::ScriptedAuthenticator*>(c.authenticator.get());
    if (fake && c.answer) fake->answers.push_back(*c.answer);
    const OwnerCheck check = quorin::testing::run_task(
        runtime, check_device_owner(runtime.blocking(), c.authenticator, "Show the secret", "Could not authenticate"));
    EXPECT_EQ(check.passed, c.passed);
    EXPECT_EQ(check.notice, c.notice);
    if (fake) {
      // Exactly one entry: the prompt ran once, with the caller's reason unchanged.
      EXPECT_EQ(fake->reasons, std::vector<std::string>{"Show the secret"});
    }
  }
  runtime.shutdown();
}

}  // namespace
}  // namespace device_owner_check_test
}  // namespace quorin::desktop
