// The relay socket's message assembly, fed the pieces of a scripted series
// of WebSocket messages. The first byte sets the size limit (times 16); then
// each message is a header byte (bit 0: text, bits 1-7: pieces) and each
// piece a length byte and that many bytes (fewer at the end of the input),
// repeated when bit 7 of the length byte is set, so that pieces grow past
// the limit. A text message comes out exactly when it fits the limit, and
// then whole; a binary message never does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/relay_message_assembler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t limit = std::size_t{data[0]} * 16;
  quorin::platform::RelayMessageAssembler assembler(limit);

  auto take = [&](std::size_t n) {
    const std::string_view part = input.substr(0, n);
    input.remove_prefix(part.size());
    return part;
  };
  while (!input.empty()) {
    const auto header = static_cast<std::uint8_t>(take(1)[0]);
    const bool text = header & 1;
    const std::size_t pieces = static_cast<std::size_t>(header >> 1) + 1;
    std::string whole;
    for (std::size_t i = 0; i < pieces; ++i) {
      const bool last = i + 1 == pieces || input.empty();
      std::string piece;
      if (!input.empty()) {
        const auto length = static_cast<std::uint8_t>(take(1)[0]);
        piece = std::string(take(length & 0x7F));
        if (length & 0x80) {
          const std::string once = piece;
          for (int r = 0; r < 31; ++r) piece += once;
        }
      }
      whole += piece;
      auto message = assembler.add(text, piece, last);
      const bool expected = last && text && whole.size() <= limit;
      if (message.has_value() != expected) __builtin_trap();
      if (message && *message != whole) __builtin_trap();
      if (last) break;
    }
  }
  return 0;
}
