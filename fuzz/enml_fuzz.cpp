// The ENML conversion on markup large enough to reach its costly shapes: an
// encrypted section with tens of thousands of attributes, an attachment shown
// by thousands of media elements. A small input describes a large note:
//
//   two bytes, a repetition count (little-endian), then
//   prefix \x01 repeated part \x01 suffix
//
// and the note's markup is the prefix, the repeated part that many times
// (each "#" in it replaced by the repetition's number, so attribute names
// differ) and the suffix, cut at kMaxMarkup. The note has two resources: a
// small one and one of 48 KiB, which the dictionary names by their digests.
// The conversion must answer without crashing, within the import's output
// budget, and fail only with the budget's or the parser's own text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/evernote/evernote_import.hpp"
#include "core/evernote/output_budget.hpp"
#include "core/hex.hpp"

namespace {

using quorin::core::evernote::EvernoteImport;

constexpr std::size_t kMaxMarkup = std::size_t{2} << 20;

// A resource element holding `bytes`, and the digest media elements name it by.
std::string resource(const std::string& bytes, std::string_view mime) {
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return "<resource><data encoding=\"base64\">" + quorin::core::base64_encode(data) + "</data><mime>" +
         std::string(mime) +
         "</mime><resource-attributes><file-name>f.bin</file-name></resource-attributes></resource>";
}

// "fuzz" (MD5 887175e515cd3b479f6ae6fb1a76138e) and 48 KiB of a repeating pattern (MD5
// 47a930516d63649c73da3751f766cac0), both named in fuzz/enml.dict.
const std::string& resources() {
  static const std::string text = [] {
    std::string big(48 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    return resource("fuzz", "text/plain; charset=utf-8") + resource(big, "image/png");
  }();
  return text;
}

std::string expanded_markup(std::string_view input) {
  if (input.size() < 2) return std::string(input);
  const std::size_t count = static_cast<unsigned char>(input[0]) | static_cast<std::size_t>(input[1]) << 8;
  std::string_view rest = input.substr(2);
  const auto first = rest.find('\x01');
  const std::string_view prefix = rest.substr(0, first);
  std::string_view repeated;
  std::string_view suffix;
  if (first != std::string_view::npos) {
    rest = rest.substr(first + 1);
    const auto second = rest.find('\x01');
    repeated = rest.substr(0, second);
    if (second != std::string_view::npos) suffix = rest.substr(second + 1);
  }
  std::string markup(prefix);
  for (std::size_t i = 0; i < count && !repeated.empty() && markup.size() < kMaxMarkup; ++i) {
    for (const char c : repeated) {
      if (c == '#') {
        markup += std::to_string(i);
      } else {
        markup.push_back(c);
      }
    }
  }
  markup.append(suffix);
  if (markup.size() > kMaxMarkup) markup.resize(kMaxMarkup);
  return markup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string markup = expanded_markup(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string file = "<en-export><note><title>t</title><content><![CDATA[" + markup + "]]></content>" +
                           resources() + "</note></en-export>";
  const auto batch = EvernoteImport::read_bytes(file, {}, 0);
  if (!batch) {
    const std::string message = batch.error().message();
    if (!message.starts_with(quorin::core::evernote::kParseFailurePrefix) &&
        !message.starts_with("The notes of this export would take more than ")) {
      __builtin_trap();
    }
    return 0;
  }
  std::size_t written = 0;
  for (const auto& note : batch->notes) written += note.body.size() + note.title.size();
  // The budget holds to within the blocks a converting thread takes at a time.
  if (written > quorin::core::evernote::output_budget_for(file.size()) + (std::size_t{1} << 20)) __builtin_trap();
  return 0;
}
