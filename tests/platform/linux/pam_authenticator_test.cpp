// Runs only under pam_wrapper (see CMakeLists.txt): PAM then reads a private
// service file whose pam_matrix module checks the accounts of a password file
// written here, so no real account of the machine is ever consulted.
#include "platform/linux/pam_authenticator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quorin::platform {
namespace pam_authenticator_test {
namespace {

constexpr const char* kService = "quorin-owner-test";
constexpr const char* kOwner = "quorin-owner";
constexpr const char* kOwnerPassword = "correct horse battery";
// An account whose password is right but which may not use kService.
constexpr const char* kElsewhere = "quorin-elsewhere";
constexpr const char* kElsewherePassword = "staple";

using Kind = PlatformError::Kind;

class ScriptedPrompt final : public PasswordPrompt {
 public:
  explicit ScriptedPrompt(PlatformResult<std::string> answer) : answer_(std::move(answer)) {}

  PlatformResult<core::SecretString> ask_password(std::string_view reason, std::string_view account) override {
    asked.push_back({std::string(reason), std::string(account)});
    if (!answer_) return std::unexpected(answer_.error());
    return core::SecretString(*answer_);
  }

  struct Question {
    std::string reason;
    std::string account;
  };
  std::vector<Question> asked;

 private:
  PlatformResult<std::string> answer_;
};

class PamAuthenticatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* wrapped = std::getenv("PAM_WRAPPER");
    const char* service_dir = std::getenv("PAM_WRAPPER_SERVICE_DIR");
    const char* passdb = std::getenv("PAM_MATRIX_PASSWD");
    wrapped_ = wrapped != nullptr && std::string(wrapped) == "1" && service_dir != nullptr && passdb != nullptr;
    if (!wrapped_) return;
    std::ofstream out(passdb, std::ios::trunc);
    out << kOwner << ':' << kOwnerPassword << ':' << kService << '\n'
        << kElsewhere << ':' << kElsewherePassword << ":some-other-service\n";
  }

  void SetUp() override {
    // Without the wrapper PAM would ask the machine's own services.
    ASSERT_TRUE(wrapped_) << "run through ctest: needs LD_PRELOAD=libpam_wrapper.so, PAM_WRAPPER=1, "
                             "PAM_WRAPPER_SERVICE_DIR and PAM_MATRIX_PASSWD";
  }

  static bool wrapped_;
};

bool PamAuthenticatorTest::wrapped_ = false;

TEST_F(PamAuthenticatorTest, ChecksThePasswordTheOwnerTypes) {
  struct Case {
    const char* name;
    const char* account;
    PlatformResult<std::string> typed;
    std::optional<Kind> error;  // none: success
    std::optional<std::string> text;
  };
  const Case kCases[] = {
      {"right password", kOwner, std::string(kOwnerPassword), std::nullopt, std::nullopt},
      {"wrong password", kOwner, std::string("correct horse"), Kind::AuthenticationFailed,
       "Device authentication failed."},
      {"empty password", kOwner, std::string(), Kind::AuthenticationFailed, std::nullopt},
      {"password with a trailing space", kOwner, std::string(kOwnerPassword) + " ", Kind::AuthenticationFailed,
       "Device authentication failed."},
      {"unknown account", "quorin-nobody", std::string(kOwnerPassword), Kind::AuthenticationFailed, std::nullopt},
      {"prompt canceled", kOwner, std::unexpected(PlatformError(Kind::UserCanceled)), Kind::UserCanceled,
       "User canceled."},
      {"prompt failed", kOwner, std::unexpected(PlatformError::message("No display.")), Kind::Message, "No display."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto prompt = std::make_shared<ScriptedPrompt>(c.typed);
    PamAuthenticator authenticator(prompt, kService, c.account);
    auto result = authenticator.authenticate_device_owner("View your Notebook recovery phrase");
    ASSERT_EQ(prompt->asked.size(), 1U);
    EXPECT_EQ(prompt->asked[0].reason, "View your Notebook recovery phrase");
    EXPECT_EQ(prompt->asked[0].account, c.account);
    if (!c.error) {
      EXPECT_TRUE(result) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), *c.error) << result.error().message();
    EXPECT_FALSE(result.error().message().empty());
    if (c.text) {
      EXPECT_EQ(result.error().message(), *c.text);
    }
  }
}

// A right password does not help an account that may not use the service:
// the account check runs after the password check.
TEST_F(PamAuthenticatorTest, RefusesAnAccountBarredFromTheService) {
  auto prompt = std::make_shared<ScriptedPrompt>(std::string(kElsewherePassword));
  PamAuthenticator authenticator(prompt, kService, kElsewhere);
  auto result = authenticator.authenticate_device_owner("Show your QuorinNote sync pairing QR code");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Kind::AuthenticationFailed);
  // PAM's own description of the refusal, not the wrong-password text.
  EXPECT_NE(result.error().message(), "Device authentication failed.");
  EXPECT_FALSE(result.error().message().empty());
}

// Nothing is remembered between calls: each asks again and checks again.
TEST_F(PamAuthenticatorTest, AsksAgainOnEveryCall) {
  auto prompt = std::make_shared<ScriptedPrompt>(std::string(kOwnerPassword));
  PamAuthenticator authenticator(prompt, kService, kOwner);
  EXPECT_TRUE(authenticator.authenticate_device_owner("first"));
  EXPECT_TRUE(authenticator.authenticate_device_owner("second"));
  ASSERT_EQ(prompt->asked.size(), 2U);
  EXPECT_EQ(prompt->asked[1].reason, "second");
}

}  // namespace
}  // namespace pam_authenticator_test
}  // namespace quorin::platform
