// An S3 transport that passes every exchange on to another and records it as
// "METHOD query -> status" (or the transport's error), so a test can say
// which requests an operation sent. Safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/s3/s3_http.hpp"

namespace quorin::testing {

class RecordingS3Transport final : public core::s3::S3HttpTransport {
 public:
  explicit RecordingS3Transport(std::shared_ptr<core::s3::S3HttpTransport> inner) : inner_(std::move(inner)) {}
  core::CoreResult<core::s3::S3HttpResponse> perform(const core::s3::S3HttpRequest& request) override {
    auto response = inner_->perform(request);
    std::lock_guard lock(mutex_);
    exchanges_.push_back(request.method + " " + request.url.query.value_or("") + " -> " +
                         (response ? std::to_string(response->status) : response.error().debug()));
    return response;
  }
  // The exchanges recorded since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(exchanges_, {});
  }

 private:
  std::shared_ptr<core::s3::S3HttpTransport> inner_;
  std::mutex mutex_;  // guards exchanges_
  std::vector<std::string> exchanges_;
};

}  // namespace quorin::testing
