/*
 * Puts a request URL back together from its parts without encoding anything again, and words the
 * two errors for a request that was cancelled or ran past its deadline.
 */
#include "core/s3/s3_http.hpp"

namespace quorin::core::s3 {

std::string S3Url::text() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  return out;
}

CoreError cancelled_request_error() {
  return CoreError::with_text(CoreError::Kind::Network, "The request was cancelled.");
}

CoreError deadline_request_error() {
  return CoreError::with_text(CoreError::Kind::Network,
                              "The S3 / R2 server is too slow: the request was stopped and is tried again later.");
}

}  // namespace quorin::core::s3
