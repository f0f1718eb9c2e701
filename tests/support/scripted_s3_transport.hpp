// An S3 transport for tests that records every request and answers each from
// a script (a function of the request), so the request layer's exact
// requests and its reading of every kind of answer can be checked without a
// server. perform may be called from several threads.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/s3/s3_http.hpp"

namespace quorin::core::s3::testing {

class ScriptedTransport final : public S3HttpTransport {
 public:
  using Answer = std::function<S3HttpResponse(const S3HttpRequest&)>;
  explicit ScriptedTransport(Answer answer) : answer_(std::move(answer)) {}

  CoreResult<S3HttpResponse> perform(const S3HttpRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return answer_(request);
  }
  std::vector<S3HttpRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Answer answer_;
  std::mutex mutex_;  // guards requests_ and the script's own state
  std::vector<S3HttpRequest> requests_;
};

inline S3HttpResponse answer(std::uint16_t status, std::string body = {}, HeaderMap headers = {}) {
  return S3HttpResponse{status, std::move(headers), to_bytes(body)};
}

}  // namespace quorin::core::s3::testing
