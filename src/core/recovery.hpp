// Recovery phrases (BIP-39, 12 English words over 128 bits of entropy with a
// 4-bit checksum) and legacy recovery codes (64 hexadecimal digits).
//
// Every routine is stateless and safe from any thread. Entropy, secrets and
// words are kept in wiping buffers, and wiped on success and failure alike.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/secret.hpp"

namespace quorin::core {

inline constexpr std::size_t kRecoveryWordCount = 12;
inline constexpr std::size_t kRecoveryEntropySize = 16;
inline constexpr std::size_t kLegacyCodeSize = 32;
inline constexpr std::size_t kLegacyCodeDigits = 64;

using RecoveryWords = std::vector<SecretString>;

struct RecoveryPhrase {
  // 12 words from 16 bytes of the OS random source (Crypto if that fails).
  [[nodiscard]] static CoreResult<RecoveryWords> generate();
  // The 12 words of 16 bytes of entropy; InvalidEntropyLength otherwise.
  [[nodiscard]] static CoreResult<RecoveryWords> encode(std::span<const std::uint8_t> entropy);
  // The words joined by single spaces.
  [[nodiscard]] static SecretString format(const RecoveryWords& words);
  // The candidate words of typed text: split at White_Space, list numbering
  // dropped ("1.", "12)") or cut from a glued word ("7.word"), lower-cased.
  [[nodiscard]] static RecoveryWords normalize_words(std::string_view text);
  // The 16 bytes of a typed phrase, or InvalidRecoveryCode,
  // UnknownRecoveryWords or InvalidChecksum.
  [[nodiscard]] static CoreResult<SecretBytes> decode_entropy(std::string_view text);
  // 32 bytes for 64 hexadecimal digits (after trimming), else the phrase's 16.
  [[nodiscard]] static CoreResult<SecretBytes> decode_secret(std::string_view text);
};

}  // namespace quorin::core
