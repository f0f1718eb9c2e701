// The readers of what a bucket or a relay hands the sync engine: change
// records, relay frames and the attachment scanners, on arbitrary bytes. A
// record that is read must write back to bytes that read to an equal
// record; rewriting with a replacer that copies each match must give the
// input back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/sync/attachment_blobs.hpp"
#include "core/sync/change_record.hpp"
#include "core/sync/notify_relay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorin::core;
  using namespace quorin::core::sync;
  std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto record = read_change_record(bytes)) {
    auto written = change_record_bytes(*record);
    if (!written) __builtin_trap();
    auto again = read_change_record(written->span());
    if (!again || !(*again == *record)) __builtin_trap();
  }

  static const NotifyKey kKey(std::span<const std::uint8_t, 32>(std::array<std::uint8_t, 32>{}.data(), 32));
  if (auto id = NotifyRelay::verify_frame(text, kKey, 1'700'000'000'000)) {
    if (id->size() != 64 || text.size() > 1024) __builtin_trap();
  }

  for (auto pattern : {HtmlPattern::InlineAttachment, HtmlPattern::BlobReference}) {
    auto copied = rewrite_html(text, pattern, [](const HtmlMatch& match, std::string& out) -> CoreResult<void> {
      out.append(match.opening);
      out.append(match.value);
      out.append(match.closing);
      return {};
    });
    if (!copied || *copied != text) __builtin_trap();
  }
  return 0;
}
