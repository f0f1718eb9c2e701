// The BIP-39 English word list, built into the program as a constant table in
// the standard's order (ascending byte order). Read-only; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorin::core::bip39_wordlist {

inline constexpr std::size_t kWordCount = 2048;

extern const std::array<std::string_view, kWordCount> kWords;

// The index of a word: whole word, byte for byte (callers lower-case first).
[[nodiscard]] std::optional<std::uint16_t> index_of(std::string_view word);

}  // namespace quorin::core::bip39_wordlist
