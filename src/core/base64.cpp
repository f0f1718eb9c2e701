#include "core/base64.hpp"

#include <array>
#include <cstring>

namespace quorin::core {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Symbol values; every other byte (padding, whitespace, backslash included)
// is kNotSymbol, so one OR over four lookups tells a plain quad.
constexpr std::uint8_t kNotSymbol = 0x80;

constexpr std::array<std::uint8_t, 256> make_values(const char* symbols) {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kNotSymbol;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(symbols[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr auto kStandardValues = make_values(kStandard);
constexpr auto kUrlSafeValues = make_values(kUrlSafe);

// Two symbols for each 12 bits of input, so three bytes take two lookups.
using PairTable = std::array<std::array<char, 2>, 4096>;
constexpr PairTable make_pairs(const char* symbols) {
  PairTable table{};
  for (int i = 0; i < 4096; ++i) table[i] = {symbols[i >> 6], symbols[i & 63]};
  return table;
}

constexpr PairTable kStandardPairs = make_pairs(kStandard);
constexpr PairTable kUrlSafePairs = make_pairs(kUrlSafe);

// The same for text inside a JSON string with "/" escaped: up to four
// characters for each 12 bits, stored together and followed by their count.
struct EscapedPair {
  std::array<char, 4> text;
  std::uint8_t length;
};
using EscapedPairTable = std::array<EscapedPair, 4096>;
EscapedPairTable make_escaped_pairs() {
  EscapedPairTable table{};
  for (int i = 0; i < 4096; ++i) {
    EscapedPair& pair = table[i];
    for (char symbol : {kStandard[i >> 6], kStandard[i & 63]}) {
      if (symbol == '/') pair.text[pair.length++] = '\\';
      pair.text[pair.length++] = symbol;
    }
  }
  return table;
}

const EscapedPairTable& escaped_pairs() {
  static const EscapedPairTable kTable = make_escaped_pairs();
  return kTable;
}

std::uint32_t three_bytes(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) << 16 | static_cast<std::uint32_t>(in[1]) << 8 | in[2];
}

std::string invalid_symbol(unsigned char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

// What may stand between the symbols besides themselves.
enum class Text {
  Strict,    // nothing: the text is exactly what the encoder writes
  JsonText,  // a JSON string's raw characters: "\/", spaces and whitespace escapes
};

// One pass over `text`: plain quads go through the table four symbols at a
// time; anything else (padding, the end, and in JSON text the escapes and
// spaces) one symbol at a time. Returns the count of bytes written to `out`,
// or nothing (with `other_escape` set) for a JSON escape it does not handle.
template <Text kText>
std::expected<std::size_t, std::string> decode(std::string_view text, std::uint8_t* out,
                                               const std::array<std::uint8_t, 256>& values, bool padded,
                                               bool& other_escape) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::uint8_t* o = out;
  std::size_t i = 0;
  std::uint32_t quad[4] = {0, 0, 0, 0};
  int held = 0;  // symbols of the current quad gathered one at a time
  std::size_t last_symbol = 0;
  bool padding = false;
  std::size_t padding_seen = 0;
  while (true) {
    if (held == 0 && !padding) {
      while (i + 4 <= n) {
        const std::uint8_t a = values[in[i]], b = values[in[i + 1]], c = values[in[i + 2]], d = values[in[i + 3]];
        if ((a | b | c | d) & kNotSymbol) break;
        const std::uint32_t v = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
        o += 3;
        i += 4;
      }
    }
    if (i >= n) break;
    const unsigned char c = in[i];
    if constexpr (kText == Text::JsonText) {
      if (c == ' ') {
        ++i;
        continue;
      }
      if (c == '\\') {
        const unsigned char e = i + 1 < n ? in[i + 1] : 0;
        if (e == 't' || e == 'n' || e == 'f' || e == 'r') {
          i += 2;
          continue;
        }
        if (e != '/') {
          other_escape = true;
          return std::unexpected(std::string());
        }
        ++i;  // the "/" that follows is the symbol
        if (padding) return std::unexpected(invalid_symbol('/', i));
      }
    }
    const unsigned char symbol = in[i];
    if (symbol == '=' && padded) {
      padding = true;
      ++padding_seen;
      ++i;
      continue;
    }
    if (padding || values[symbol] & kNotSymbol) return std::unexpected(invalid_symbol(symbol, i));
    last_symbol = i;
    quad[held++] = values[symbol];
    ++i;
    if (held == 4) {
      const std::uint32_t v = quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3];
      o[0] = static_cast<std::uint8_t>(v >> 16);
      o[1] = static_cast<std::uint8_t>(v >> 8);
      o[2] = static_cast<std::uint8_t>(v);
      o += 3;
      held = 0;
    }
  }
  // The tail: one symbol cannot hold a byte; two hold one, three hold two,
  // with exactly the padding the encoder writes when the text is padded.
  if (held == 1 || (padded && held + padding_seen != (held == 0 ? 0u : 4u))) {
    return std::unexpected("Invalid padding.");
  }
  if (held == 2 || held == 3) {
    // The low bits of the last symbol that carry no data must be zero.
    const std::uint32_t unused = held == 2 ? quad[1] & 0x0F : quad[2] & 0x03;
    if (unused != 0) {
      return std::unexpected("Invalid last symbol " + std::to_string(in[last_symbol]) + ", offset " +
                             std::to_string(last_symbol) + ".");
    }
    *o++ = static_cast<std::uint8_t>(quad[0] << 2 | quad[1] >> 4);
    if (held == 3) *o++ = static_cast<std::uint8_t>(quad[1] << 4 | quad[2] >> 2);
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

char* base64_encode_to(std::span<const std::uint8_t> bytes, char* out, Base64Alphabet alphabet, Base64Padding padding) {
  const PairTable& pairs = alphabet == Base64Alphabet::Standard ? kStandardPairs : kUrlSafePairs;
  const std::uint8_t* in = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = three_bytes(in + i);
    std::memcpy(out, pairs[v >> 12].data(), 2);
    std::memcpy(out + 2, pairs[v & 0xFFF].data(), 2);
    out += 4;
  }
  const std::size_t rest = n - i;
  if (rest == 0) return out;
  const std::uint8_t tail[3] = {in[i], rest == 2 ? in[i + 1] : std::uint8_t{0}, 0};
  const std::uint32_t v = three_bytes(tail);
  std::memcpy(out, pairs[v >> 12].data(), 2);
  out += 2;
  if (rest == 2) *out++ = pairs[v & 0xFFF][0];
  if (padding == Base64Padding::Padded) {
    *out++ = '=';
    if (rest == 1) *out++ = '=';
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, Base64Padding padding) {
  std::string out(base64_encoded_size(bytes.size(), padding), '\0');
  base64_encode_to(bytes, out.data(), alphabet, padding);
  return out;
}

char* base64_escaped_encode_to(std::span<const std::uint8_t> bytes, char* out) {
  const EscapedPairTable& pairs = escaped_pairs();
  const std::uint8_t* in = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = three_bytes(in + i);
    const EscapedPair& high = pairs[v >> 12];
    const EscapedPair& low = pairs[v & 0xFFF];
    // Four characters are always copied; only `length` of them count.
    std::memcpy(out, high.text.data(), 4);
    out += high.length;
    std::memcpy(out, low.text.data(), 4);
    out += low.length;
  }
  // The tail, through the plain encoder, with its one possible "/" escaped.
  char tail[4];
  const char* tail_end = base64_encode_to(bytes.subspan(i), tail);
  for (const char* c = tail; c != tail_end; ++c) {
    if (*c == '/') *out++ = '\\';
    *out++ = *c;
  }
  return out;
}

std::expected<std::size_t, std::string> base64_decode_to(std::string_view text, std::uint8_t* out,
                                                         Base64Alphabet alphabet, Base64Padding padding) {
  const auto& values = alphabet == Base64Alphabet::Standard ? kStandardValues : kUrlSafeValues;
  bool other_escape = false;
  return decode<Text::Strict>(text, out, values, padding == Base64Padding::Padded, other_escape);
}

std::expected<Bytes, std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
  Bytes out(base64_decoded_capacity(text.size()));
  auto decoded = base64_decode_to(text, out.data(), alphabet, padding);
  if (!decoded) return std::unexpected(decoded.error());
  out.resize(*decoded);
  return out;
}

std::expected<std::pair<Base64JsonText, std::size_t>, std::string> base64_decode_json_text_to(std::string_view raw,
                                                                                              std::uint8_t* out) {
  bool other_escape = false;
  auto decoded = decode<Text::JsonText>(raw, out, kStandardValues, true, other_escape);
  if (other_escape) return std::pair{Base64JsonText::OtherEscapes, std::size_t{0}};
  if (!decoded) return std::unexpected(decoded.error());
  return std::pair{Base64JsonText::Decoded, *decoded};
}

}  // namespace quorin::core
