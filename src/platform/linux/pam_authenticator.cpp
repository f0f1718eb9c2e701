#include "platform/linux/pam_authenticator.hpp"

#include <openssl/crypto.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace quorin::platform {
namespace {

constexpr std::string_view kAuthenticationFailed = "Device authentication failed.";

PlatformError authentication_failed(std::string_view text) {
  return PlatformError::with_text(PlatformError::Kind::AuthenticationFailed, std::string(text));
}

// The login name of the account the process runs as, or empty.
std::string current_account() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_name != nullptr ? std::string(found->pw_name) : std::string();
}

void free_responses(pam_response* responses, int count) {
  for (int i = 0; i < count; ++i) {
    if (responses[i].resp == nullptr) continue;
    OPENSSL_cleanse(responses[i].resp, std::strlen(responses[i].resp));
    std::free(responses[i].resp);
  }
  std::free(responses);
}

// Answers every hidden prompt with the password typed beforehand. Messages for
// the user are dropped: the prompt has closed by now, and the outcome speaks
// for itself. A prompt for visible input (a user name, a one-time code) cannot
// be answered, which fails the check.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  const auto* password = static_cast<const core::SecretString*>(data);
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF: {
        std::string_view text = password->view();
        auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
        if (copy == nullptr) {
          free_responses(replies, count);
          return PAM_BUF_ERR;
        }
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        replies[i].resp = copy;
        break;
      }
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO: break;
      default: free_responses(replies, count); return PAM_CONV_ERR;
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

// Authenticates `account` with `password` and asks whether the account may be
// used now (not expired or locked). A password that must be changed still
// proves the owner.
PlatformResult<void> check_password(const std::string& service, const std::string& account,
                                    const core::SecretString& password) {
  pam_conv conversation{converse, const_cast<core::SecretString*>(&password)};
  pam_handle_t* handle = nullptr;
  int status = pam_start(service.c_str(), account.c_str(), &conversation, &handle);
  if (status != PAM_SUCCESS) {
    std::string description = pam_strerror(handle, status);
    if (handle != nullptr) pam_end(handle, status);
    return std::unexpected(authentication_failed(description));
  }
  status = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
  if (status == PAM_SUCCESS) {
    status = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_NEW_AUTHTOK_REQD) status = PAM_SUCCESS;
  }
  std::string description;
  if (status != PAM_SUCCESS && status != PAM_AUTH_ERR) {
    const char* text = pam_strerror(handle, status);
    if (text != nullptr) description = text;
  }
  pam_end(handle, status);
  if (status == PAM_SUCCESS) return {};
  return std::unexpected(authentication_failed(description.empty() ? kAuthenticationFailed : description));
}

}  // namespace

PamAuthenticator::PamAuthenticator(std::shared_ptr<PasswordPrompt> prompt)
    : PamAuthenticator(std::move(prompt), std::string(kPamServiceName), std::string()) {}

PamAuthenticator::PamAuthenticator(std::shared_ptr<PasswordPrompt> prompt, std::string service, std::string account)
    : prompt_(std::move(prompt)), service_(std::move(service)), account_(std::move(account)) {}

PlatformResult<void> PamAuthenticator::authenticate_device_owner(std::string_view reason) {
  std::string account = account_.empty() ? current_account() : account_;
  if (account.empty()) return std::unexpected(authentication_failed(kAuthenticationFailed));
  PlatformResult<core::SecretString> password = prompt_->ask_password(reason, account);
  if (!password) return std::unexpected(password.error());
  return check_password(service_, account, *password);
}

}  // namespace quorin::platform
