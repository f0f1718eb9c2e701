#include "core/base64.hpp"

#include <array>

namespace quorin::core {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_table(const char* symbols) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(symbols[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kStandardTable = make_table(kStandard);
constexpr auto kUrlSafeTable = make_table(kUrlSafe);

std::string invalid_symbol(unsigned char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, Base64Padding padding) {
  const char* symbols = alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += symbols[(n >> 18) & 63];
    out += symbols[(n >> 12) & 63];
    out += symbols[(n >> 6) & 63];
    out += symbols[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = bytes[i] << 16;
    out += symbols[(n >> 18) & 63];
    out += symbols[(n >> 12) & 63];
    if (padding == Base64Padding::Padded) out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += symbols[(n >> 18) & 63];
    out += symbols[(n >> 12) & 63];
    out += symbols[(n >> 6) & 63];
    if (padding == Base64Padding::Padded) out += '=';
  }
  return out;
}

std::expected<Bytes, std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
  const auto& table = alphabet == Base64Alphabet::Standard ? kStandardTable : kUrlSafeTable;
  std::size_t data_len = text.size();
  if (padding == Base64Padding::Padded) {
    if (text.size() % 4 != 0) return std::unexpected("Invalid padding.");
    if (data_len && text[data_len - 1] == '=') --data_len;
    if (data_len && text[data_len - 1] == '=') --data_len;
  } else if (text.size() % 4 == 1) {
    return std::unexpected("Invalid input length.");
  }
  std::size_t tail = data_len % 4;
  if (padding == Base64Padding::Padded && tail == 1) return std::unexpected("Invalid padding.");

  Bytes out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::int8_t v = table[c];
    if (v < 0) return std::unexpected(invalid_symbol(c, i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // The low bits of the last symbol that carry no data must be zero.
  if (acc != 0)
    return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data_len - 1])) +
                           ", offset " + std::to_string(data_len - 1) + ".");
  return out;
}

}  // namespace quorin::core
