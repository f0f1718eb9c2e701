#include "core/s3/s3_http.hpp"

namespace quorin::core::s3 {

std::string S3Url::text() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  return out;
}

}  // namespace quorin::core::s3
