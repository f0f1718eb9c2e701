// A DeviceAuthenticator that answers from a queue the test fills (success once
// it runs out) and keeps the reasons it was shown. Thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_authenticator.hpp"

namespace quorin::testing {

class ScriptedAuthenticator final : public platform::DeviceAuthenticator {
 public:
  platform::PlatformResult<void> authenticate_device_owner(std::string_view reason) override {
    std::lock_guard lock(mutex_);
    reasons.emplace_back(reason);
    if (answers.empty()) return {};
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
  std::deque<platform::PlatformResult<void>> answers;
  std::vector<std::string> reasons;

 private:
  std::mutex mutex_;
};

}  // namespace quorin::testing
