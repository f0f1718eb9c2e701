// ListingPager: the end condition of a paged S3 listing, kept apart from the
// requests so that no server can keep a listing going for ever.
//
// A server decides whether another page follows (a truncation flag and a
// continuation token). Trusting that alone lets a broken or hostile server
// answer without end: empty truncated pages with a fresh token each time, or
// tokens that come round again (A, B, A, B). The pager refuses both, and
// bounds the entries of all pages together, so every listing ends after at
// most that many pages. A token longer than any store sends is refused too,
// and the tokens seen are remembered by digest only: what one listing keeps
// stays small however large the server makes its tokens.
//
// One pager serves one listing on one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "core/crypto.hpp"
#include "core/error.hpp"

namespace quorin::core::s3 {

class ListingPager {
 public:
  // The longest continuation token accepted. Stores send tokens of a few
  // hundred bytes (an opaque position, at most an encoded key of 1 KiB).
  static constexpr std::size_t kMaxTokenBytes = 8 * 1024;

  // `max_entries`: the most entries (objects and common prefixes) all pages
  // together may hold.
  explicit ListingPager(std::size_t max_entries) : max_entries_(max_entries) {}

  // How many more entries the next page may hold.
  [[nodiscard]] std::size_t room() const { return max_entries_ - entries_; }

  // Takes one page's entry count and its end marks. Returns the token to ask
  // for next, or none when the listing is complete.
  // SyncBudgetExceeded once all pages hold more than the ceiling;
  // S3InvalidXml for a truncated page that adds nothing, a token this
  // listing has been given before (the listing would never end), or a token
  // longer than kMaxTokenBytes.
  [[nodiscard]] CoreResult<std::optional<std::string>> next(std::size_t page_entries, bool truncated,
                                                            std::optional<std::string> token);

 private:
  std::size_t max_entries_;
  std::size_t entries_ = 0;
  std::set<Sha256Digest> seen_tokens_;  // SHA-256 of every token given
};

}  // namespace quorin::core::s3
