#include "core/base64.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorin::core {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Symbol values shifted to their place in a quad of symbols: table k holds
// the value of a symbol at position k of four. Any byte that is not a symbol
// (padding, whitespace, a backslash) has kNotSymbol, so one OR of four
// lookups both assembles a quad and tells whether it was plain.
constexpr std::uint32_t kNotSymbol = 0xFF000000;

struct DecodeTables {
  std::array<std::array<std::uint32_t, 256>, 4> at;
  [[nodiscard]] std::uint32_t value(unsigned char c) const { return at[3][c]; }  // unshifted
};

constexpr DecodeTables make_decode_tables(const char* symbols) {
  DecodeTables tables{};
  for (auto& table : tables.at) {
    for (auto& v : table) v = kNotSymbol;
  }
  for (std::uint32_t i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(symbols[i]);
    tables.at[0][c] = i << 18;
    tables.at[1][c] = i << 12;
    tables.at[2][c] = i << 6;
    tables.at[3][c] = i;
  }
  return tables;
}

// Two symbols for each 12 bits of input, so three bytes take two lookups.
using PairTable = std::array<std::array<char, 2>, 4096>;
constexpr PairTable make_pairs(const char* symbols) {
  PairTable table{};
  for (int i = 0; i < 4096; ++i) table[i] = {symbols[i >> 6], symbols[i & 63]};
  return table;
}

constexpr PairTable kStandardPairs = make_pairs(kStandard);
constexpr DecodeTables kStandardTables = make_decode_tables(kStandard);
constexpr DecodeTables kUrlSafeTables = make_decode_tables(kUrlSafe);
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

std::uint32_t quad_value(const DecodeTables& tables, const unsigned char* in) {
  return tables.at[0][in[0]] | tables.at[1][in[1]] | tables.at[2][in[2]] | tables.at[3][in[3]];
}

void put_three(std::uint32_t v, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(v >> 16);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v);
}

// How a piece of text may end.
enum class Ending {
  Padded,    // the end of the text, with the padding the encoder writes
  Unpadded,  // the end of the text, without padding
  Middle,    // more text follows: whole quads only, no padding
};

#if defined(__x86_64__)
// Standard-alphabet symbols decoded 32 at a time with AVX2, where the
// processor has it: each byte is checked and translated through tables
// indexed by its two halves, then four 6-bit values are packed into three
// bytes with two multiply-adds and two shuffles. Stops before the first block
// holding anything but a symbol, and while fewer than 44 characters are left,
// so its 32-byte stores stay inside the room the caller gives (see
// base64_decoded_capacity). Returns how many characters it decoded.
__attribute__((target("avx2"))) std::size_t decode_blocks_avx2(const unsigned char* in, std::size_t n,
                                                               std::uint8_t* out) {
  const __m256i lut_lo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
                       0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                            -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2F);
  const __m256i pack_lanes = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                              10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i join_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  std::size_t i = 0;
  for (; i + 44 <= n; i += 32, out += 24) {
    __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask_2f);
    const __m256i lo_nibbles = _mm256_and_si256(text, mask_2f);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;  // something other than a symbol
    const __m256i is_slash = _mm256_cmpeq_epi8(text, mask_2f);
    text = _mm256_add_epi8(text, _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(is_slash, hi_nibbles)));
    // Four 6-bit values to 24 bits, then the three bytes of each in order.
    const __m256i pairs = _mm256_maddubs_epi16(text, _mm256_set1_epi32(0x01400140));
    const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, pack_lanes), join_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  }
  return i;
}

bool has_avx2() {
  static const bool kHas = __builtin_cpu_supports("avx2");
  return kHas;
}

// For each set of "/" among eight characters (a bit each): the shuffle that
// spreads the eight out and puts a backslash (byte 8 of the source) before
// each "/".
struct SlashSpread {
  std::array<std::array<std::int8_t, 16>, 256> control;
};
SlashSpread make_slash_spread() {
  SlashSpread spread{};
  for (int mask = 0; mask < 256; ++mask) {
    auto& control = spread.control[static_cast<std::size_t>(mask)];
    control.fill(-1);
    std::size_t j = 0;
    for (int k = 0; k < 8; ++k) {
      if (mask & (1 << k)) control[j++] = 8;
      control[j++] = static_cast<std::int8_t>(k);
    }
  }
  return spread;
}

const SlashSpread& slash_spread() {
  static const SlashSpread kSpread = make_slash_spread();
  return kSpread;
}

// For each set of bytes to drop among eight (a bit each): the shuffle that
// moves the others to the front.
SlashSpread make_drops() {
  SlashSpread drops{};
  for (int mask = 0; mask < 256; ++mask) {
    auto& control = drops.control[static_cast<std::size_t>(mask)];
    control.fill(-1);
    std::size_t j = 0;
    for (int k = 0; k < 8; ++k) {
      if (!(mask & (1 << k))) control[j++] = static_cast<std::int8_t>(k);
    }
  }
  return drops;
}

const SlashSpread& drops() {
  static const SlashSpread kDrops = make_drops();
  return kDrops;
}

// Gathers the symbols of base64 JSON text 32 characters at a time with AVX2
// while each block holds no space and every backslash in it stands before a
// "/": the backslashes are dropped by a shuffle per group of eight. Moves `i`
// and `held` on; stops at the first other block, when `held` reaches `limit`
// or fewer than 33 characters are left. Writes up to 40 bytes past `held`.
__attribute__((target("avx2"))) void gather_blocks_avx2(std::string_view raw, std::size_t& i, char* chunk,
                                                        std::size_t& held, std::size_t limit) {
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i slash = _mm256_set1_epi8('/');
  const SlashSpread& shuffles = drops();
  const char* p = raw.data();
  while (held < limit && i + 33 <= raw.size()) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    const auto backslashes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, backslash)));
    const auto spaces = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, space)));
    const auto before_slash = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(next, slash)));
    if ((spaces | (backslashes & ~before_slash)) != 0) return;
    const __m128i halves[2] = {_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1)};
    for (int group = 0; group < 4; ++group) {
      const std::uint32_t mask = (backslashes >> (8 * group)) & 0xFF;
      const __m128i half = halves[group / 2];
      const __m128i eight = group % 2 == 0 ? half : _mm_srli_si128(half, 8);
      const __m128i control = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffles.control[mask].data()));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk + held), _mm_shuffle_epi8(eight, control));
      held += 8 - static_cast<std::size_t>(std::popcount(mask));
    }
    i += 32;
  }
}

// Standard base64 of 24 bytes at a time with AVX2: the bytes of each group of
// three are spread over four lanes of 6 bits with a shuffle, two masks and
// two multiplies, then offset into the alphabet through a small table. Each
// "/" among the 32 characters is written as "\/": each group of eight goes
// through the shuffle that makes room for its backslashes (none, mostly). Stops while fewer than 28 bytes are left
// (each block reads 28). Returns how many bytes it encoded; `out` is moved past what it wrote, and up to 8 bytes past
// that may have been written too.
__attribute__((target("avx2"))) std::size_t escaped_encode_blocks_avx2(const std::uint8_t* in, std::size_t n,
                                                                       char*& out) {
  const __m256i spread = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1, 10, 11, 9, 10, 7, 8, 6, 7,
                                         4, 5, 3, 4, 1, 2, 0, 1);
  const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                                           -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m128i backslashes = _mm_set1_epi8('\\');
  const SlashSpread& spreads = slash_spread();
  std::size_t i = 0;
  for (; i + 28 <= n; i += 24) {
    // Bytes i..i+11 in the low lane, i+12..i+23 in the high one.
    const __m256i bytes = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    const __m256i grouped = _mm256_shuffle_epi8(bytes, spread);
    const __m256i high =
        _mm256_mulhi_epu16(_mm256_and_si256(grouped, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
    const __m256i low =
        _mm256_mullo_epi16(_mm256_and_si256(grouped, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(high, low);  // 0..63 in each byte
    __m256i ranges = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    ranges = _mm256_sub_epi8(ranges, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, ranges));
    const auto slashes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(text, slash)));
    // Four groups of eight, each through its shuffle (the one for no slash
    // keeps the eight as they are): no branch on where the slashes fall.
    const __m128i halves[2] = {_mm256_castsi256_si128(text), _mm256_extracti128_si256(text, 1)};
    for (int group = 0; group < 4; ++group) {
      const std::uint32_t mask = (slashes >> (8 * group)) & 0xFF;
      const __m128i half = halves[group / 2];
      const __m128i eight = group % 2 == 0 ? half : _mm_srli_si128(half, 8);
      const __m128i source = _mm_unpacklo_epi64(eight, backslashes);
      const __m128i control = _mm_loadu_si128(reinterpret_cast<const __m128i*>(spreads.control[mask].data()));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(source, control));
      out += 8 + std::popcount(mask);
    }
  }
  return i;
}
#endif

// Decodes `text` (symbols only) into `out`; returns the bytes written.
// Offsets in messages count from `offset`. Plain quads are decoded two at a
// time; the last quad and any fault are looked at one symbol at a time.
std::expected<std::size_t, std::string> decode_symbols(std::string_view text, std::uint8_t* out,
                                                       const DecodeTables& tables, Ending ending,
                                                       std::size_t offset = 0) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::uint8_t* o = out;
  std::size_t i = 0;
#if defined(__x86_64__)
  if (&tables == &kStandardTables && has_avx2()) {
    i = decode_blocks_avx2(in, n, o);
    o += i / 4 * 3;
  }
#endif
  for (; i + 8 <= n; i += 8, o += 6) {
    const std::uint32_t a = quad_value(tables, in + i);
    const std::uint32_t b = quad_value(tables, in + i + 4);
    if ((a | b) & kNotSymbol) break;
    put_three(a, o);
    put_three(b, o + 3);
  }
  for (; i + 4 <= n; i += 4, o += 3) {
    const std::uint32_t a = quad_value(tables, in + i);
    if (a & kNotSymbol) break;
    put_three(a, o);
  }
  // What is left: at most a quad with padding, or a fault somewhere.
  std::uint32_t quad[4] = {0, 0, 0, 0};
  int held = 0;
  std::size_t padding = 0;
  std::size_t last_symbol = 0;
  for (; i < n; ++i) {
    const unsigned char c = in[i];
    if (c == '=' && ending == Ending::Padded && held >= 2) {
      ++padding;
      continue;
    }
    if (padding != 0 || tables.value(c) == kNotSymbol) return std::unexpected(invalid_symbol(c, offset + i));
    quad[held++] = tables.value(c);
    last_symbol = i;
    if (held == 4) {
      put_three(quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3], o);
      o += 3;
      held = 0;
    }
  }
  // One symbol cannot hold a byte; two hold one, three hold two, with
  // exactly the padding the encoder writes when the text is padded.
  if (held == 1 || (held != 0 && ending == Ending::Middle) ||
      (ending == Ending::Padded && held + padding != (held == 0 ? 0u : 4u))) {
    return std::unexpected("Invalid padding.");
  }
  if (held >= 2) {
    // The low bits of the last symbol that carry no data must be zero.
    if ((held == 2 ? quad[1] & 0x0F : quad[2] & 0x03) != 0) {
      return std::unexpected("Invalid last symbol " + std::to_string(in[last_symbol]) + ", offset " +
                             std::to_string(offset + last_symbol) + ".");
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

std::size_t base64_escaped_size(std::span<const std::uint8_t> bytes) {
  // A "/" is the symbol 63: six one bits in a row, starting at a multiple of
  // six in the big-endian bits of each 3-byte group. AND-ing a word with its
  // five next shifts leaves a one at a symbol's lowest bit only when all six
  // of its bits are set.
  auto slashes = [](std::uint64_t bits, std::uint64_t lowest_bits) {
    const std::uint64_t all = bits & (bits >> 1) & (bits >> 2) & (bits >> 3) & (bits >> 4) & (bits >> 5);
    return static_cast<std::size_t>(std::popcount(all & lowest_bits));
  };
  constexpr std::uint64_t kEightSymbols = 0x041041041041;  // the lowest bit of each of eight symbols
  constexpr std::uint64_t kFourSymbols = 0x041041;
  const std::uint8_t* in = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t count = 0;
  std::size_t i = 0;
  // Six bytes (eight symbols) at a time, loaded as eight.
  for (; i + 8 <= n; i += 6) {
    std::uint64_t word = 0;
    std::memcpy(&word, in + i, 8);
    if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
    count += slashes(word >> 16, kEightSymbols);
  }
  for (; i + 3 <= n; i += 3) count += slashes(three_bytes(in + i), kFourSymbols);
  // The last one or two bytes: only their first one or two symbols can be 63.
  if (n - i >= 1 && (in[i] >> 2) == 63) ++count;
  if (n - i == 2 && (((in[i] & 3) << 4) | (in[i + 1] >> 4)) == 63) ++count;
  return base64_encoded_size(n) + count;
}

char* base64_escaped_encode_to(std::span<const std::uint8_t> bytes, char* out) {
  const EscapedPairTable& pairs = escaped_pairs();
  const std::uint8_t* in = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
#if defined(__x86_64__)
  if (has_avx2()) i = escaped_encode_blocks_avx2(in, n, out);
#endif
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
  return decode_symbols(text, out, alphabet == Base64Alphabet::Standard ? kStandardTables : kUrlSafeTables,
                        padding == Base64Padding::Padded ? Ending::Padded : Ending::Unpadded);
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
  // The symbols are gathered, escapes resolved and whitespace dropped, into
  // a small buffer that stays in the cache, and decoded from there a whole
  // number of quads at a time.
  constexpr std::size_t kChunk = 4096;
  char chunk[kChunk + 64];  // the last stores may pass kChunk by up to 40
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i slash = _mm_set1_epi8('/');
#endif
  std::size_t held = 0;      // symbols in `chunk`
  std::size_t gathered = 0;  // symbols gathered before `chunk`, for messages
  std::uint8_t* o = out;
  std::size_t i = 0;
  const std::size_t n = raw.size();
  while (true) {
    // Fill the chunk: sixteen characters are copied at a time and count up
    // to the first backslash or space among them.
    while (held < kChunk && i < n) {
#if defined(__x86_64__)
      if (has_avx2()) {
        gather_blocks_avx2(raw, i, chunk, held, kChunk);
        if (held >= kChunk || i >= n) break;
      }
#endif
#if defined(__SSE2__)
      if (i + 33 <= n) {
        // The usual block: no space, at most one backslash, and that one
        // before a slash. It is dropped without a branch: the block is
        // stored, then the bytes after the backslash are stored over it from
        // the backslash on (a block without one stores them past the end).
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data() + i));
        const auto backslashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, backslash)));
        const auto spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, space)));
        const auto slashes =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, slash))) | (raw[i + 16] == '/' ? 0x10000u : 0u);
        if (spaces == 0 && (backslashes & (backslashes - 1)) == 0 && ((backslashes << 1) & ~slashes) == 0) {
          const std::size_t at = backslashes == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(backslashes));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk + held), x);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk + held + at),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data() + i + at + 1)));
          held += backslashes == 0 ? 16 : 15;
          i += 16;
          continue;
        }
      }
      if (i + 16 <= n) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data() + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk + held), x);
        const auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, backslash), _mm_cmpeq_epi8(x, space))));
        const std::size_t plain = mask == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(mask));
        i += plain;
        held += plain;
        if (mask == 0) continue;
      } else
#endif
          if (raw[i] != '\\' && raw[i] != ' ') {
        chunk[held++] = raw[i++];
        continue;
      }
      if (raw[i] == ' ') {
        ++i;
        continue;
      }
      const char escape = i + 1 < n ? raw[i + 1] : '\0';
      if (escape == '/') {
        chunk[held++] = '/';
      } else if (escape != 't' && escape != 'n' && escape != 'f' && escape != 'r') {
        return std::pair{Base64JsonText::OtherEscapes, std::size_t{0}};
      }
      i += 2;
    }
    const bool last = i == n;
    const std::size_t whole = last ? held : held / 4 * 4;
    auto decoded = decode_symbols(std::string_view(chunk, whole), o, kStandardTables,
                                  last ? Ending::Padded : Ending::Middle, gathered);
    if (!decoded) return std::unexpected(decoded.error());
    o += *decoded;
    if (last) break;
    std::memmove(chunk, chunk + whole, held - whole);
    gathered += whole;
    held -= whole;
  }
  return std::pair{Base64JsonText::Decoded, static_cast<std::size_t>(o - out)};
}

}  // namespace quorin::core
