#include "core/bip39_wordlist.hpp"

#include <algorithm>

namespace quorin::core::bip39_wordlist {

std::optional<std::uint16_t> index_of(std::string_view word) {
  // string_view compares bytes as unsigned and puts a prefix first: the list's order.
  auto it = std::lower_bound(kWords.begin(), kWords.end(), word);
  if (it == kWords.end() || *it != word) return std::nullopt;
  return static_cast<std::uint16_t>(it - kWords.begin());
}

}  // namespace quorin::core::bip39_wordlist
