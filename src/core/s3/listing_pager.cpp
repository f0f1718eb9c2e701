#include "core/s3/listing_pager.hpp"

namespace quorin::core::s3 {

CoreResult<std::optional<std::string>> ListingPager::next(std::size_t page_entries, bool truncated,
                                                          std::optional<std::string> token) {
  if (page_entries > room()) return std::unexpected(CoreError::Kind::SyncBudgetExceeded);
  entries_ += page_entries;
  if (!truncated || !token || token->empty()) return std::optional<std::string>();
  // A page that promises more but brings nothing makes no progress; a token
  // seen before leads back to pages already read.
  if (page_entries == 0 || token->size() > kMaxTokenBytes) return std::unexpected(CoreError::Kind::S3InvalidXml);
  if (!seen_tokens_.insert(sha256(std::span(reinterpret_cast<const std::uint8_t*>(token->data()), token->size())))
           .second)
    return std::unexpected(CoreError::Kind::S3InvalidXml);
  return token;
}

}  // namespace quorin::core::s3
