/*
 * Turns 16 random bytes into 12 list words and typed text back into bytes. Encoding appends a
 * 4-bit hash checksum to the 128 entropy bits and cuts the 132 bits into 11-bit word indices;
 * decoding cleans up the text, looks each word up, rebuilds the same bits and compares the
 * checksum. Secret decoding tries the 64-digit hexadecimal form first and hands everything else to
 * the phrase decoder.
 */
#include "core/recovery.hpp"

#include <array>

#include "core/bip39_wordlist.hpp"
#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/text.hpp"

namespace quorin::core {
namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_number_mark(char c) {
  return c == ')' || c == '.' || c == ':';
}

// True for empty text too, so callers make sure that something stands before the mark.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// First 4 bits of SHA-256 over the entropy.
std::uint8_t checksum_nibble(std::span<const std::uint8_t> entropy) {
  Sha256Digest digest = sha256(entropy);
  return static_cast<std::uint8_t>(digest[0] >> 4);
}

// Bit `i` of the 132-bit string entropy || checksum, most significant first.
int phrase_bit(std::span<const std::uint8_t> entropy, std::uint8_t checksum, std::size_t i) {
  // Bit 9, for example, is in byte 1 at shift 6.
  if (i < 128) return (entropy[i / 8] >> (7 - i % 8)) & 1;
  return (checksum >> (3 - (i - 128))) & 1;
}

}  // namespace

CoreResult<RecoveryWords> RecoveryPhrase::generate() {
  SecretBytes entropy(kRecoveryEntropySize);
  if (auto filled = random_fill(entropy.span()); !filled) return std::unexpected(filled.error());
  return encode(entropy.span());
}

CoreResult<RecoveryWords> RecoveryPhrase::encode(std::span<const std::uint8_t> entropy) {
  // Must come before the bit reads below, which index bytes 0 to 15 unchecked.
  if (entropy.size() != kRecoveryEntropySize) return std::unexpected(CoreError::Kind::InvalidEntropyLength);
  const std::uint8_t checksum = checksum_nibble(entropy);
  RecoveryWords words;
  words.reserve(kRecoveryWordCount);
  for (std::size_t w = 0; w < kRecoveryWordCount; ++w) {
    std::uint32_t index = 0;
    // Eleven bits give an index from 0 to 2047. The last word takes bits 121 to 131: seven of
    // entropy, then the four checksum bits.
    for (std::size_t b = 0; b < 11; ++b)
      index = index << 1 | static_cast<std::uint32_t>(phrase_bit(entropy, checksum, w * 11 + b));
    words.emplace_back(bip39_wordlist::kWords[index]);
  }
  return words;
}

SecretString RecoveryPhrase::format(const RecoveryWords& words) {
  SecretString text;
  std::size_t size = 0;
  for (const auto& word : words) size += word.size() + 1;
  text.reserve(size);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) text.push_back(' ');
    text.append(words[i].view());
  }
  return text;
}

RecoveryWords RecoveryPhrase::normalize_words(std::string_view text) {
  RecoveryWords words;
  for (std::string_view piece : split_unicode_whitespace(text)) {
    // "1." or "12)" on its own is list numbering.
    if (piece.size() >= 2 && is_number_mark(piece.back()) && all_digits(piece.substr(0, piece.size() - 1))) continue;
    // "7.word" loses its number.
    std::size_t mark = piece.find_first_of(").:");
    // In "7.word" the mark is at 1 and "word" remains. A piece that starts with a mark, such as
    // ".word", is kept whole and later fails the word lookup.
    if (mark != std::string_view::npos && mark > 0 && all_digits(piece.substr(0, mark))) {
      piece = piece.substr(mark + 1);
    }
    std::string lower = to_lower_unicode(piece);
    words.emplace_back(lower);
    wipe_string(lower);
  }
  return words;
}

CoreResult<SecretBytes> RecoveryPhrase::decode_entropy(std::string_view text) {
  RecoveryWords words = normalize_words(text);
  if (words.size() != kRecoveryWordCount) return std::unexpected(CoreError::Kind::InvalidRecoveryCode);

  std::array<std::uint16_t, kRecoveryWordCount> indices{};
  std::vector<std::string> unknown;
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto index = bip39_wordlist::index_of(words[i].view());
    // Unknown words are gathered in typed order, repeats included, so that one error names them
    // all.
    if (!index)
      unknown.emplace_back(words[i].view());
    else
      indices[i] = *index;
  }
  if (!unknown.empty()) return std::unexpected(CoreError::unknown_recovery_words(std::move(unknown)));

  SecretBytes entropy(kRecoveryEntropySize);
  std::uint8_t checksum = 0;
  for (std::size_t bit = 0; bit < 132; ++bit) {
    // Reverses the packing in encode: bit 14 is read from word 1 at shift 7 and lands in byte 1 at
    // shift 1.
    int value = (indices[bit / 11] >> (10 - bit % 11)) & 1;
    if (bit < 128)
      entropy[bit / 8] = static_cast<std::uint8_t>(entropy[bit / 8] | value << (7 - bit % 8));
    else
      checksum = static_cast<std::uint8_t>(checksum << 1 | value);
  }
  indices.fill(0);
  // Four bits catch about 15 of 16 wrong phrases made of listed words, such as two words swapped.
  if (checksum != checksum_nibble(entropy.span())) return std::unexpected(CoreError::Kind::InvalidChecksum);
  return entropy;
}

CoreResult<SecretBytes> RecoveryPhrase::decode_secret(std::string_view text) {
  std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.size() == kLegacyCodeDigits) {
    bool hex = true;
    for (char c : trimmed) hex = hex && hex_digit_value(c) >= 0;
    // A phrase can also be 64 bytes long; its spaces are not hexadecimal digits, so it falls
    // through to the phrase decoder.
    if (hex) {
      SecretBytes secret(kLegacyCodeSize);
      for (std::size_t i = 0; i < kLegacyCodeSize; ++i) {
        secret[i] =
            static_cast<std::uint8_t>(hex_digit_value(trimmed[2 * i]) << 4 | hex_digit_value(trimmed[2 * i + 1]));
      }
      return secret;
    }
  }
  return decode_entropy(trimmed);
}

}  // namespace quorin::core
