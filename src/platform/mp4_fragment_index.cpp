/*
 * Reads box headers from a fragmented MPEG-4 stream as it passes by and builds the index that goes
 * after it. observe() adds up buffer sizes to know where each buffer starts, and collects times
 * from those that are one whole "moof". mfra() serializes what was collected, filling in box sizes
 * once the contents are written. A buffer withheld from observe() would shift every later offset.
 */
#include "platform/mp4_fragment_index.hpp"

#include <cstring>
#include <optional>
#include <string_view>

namespace quorin::platform {
namespace {

// Big-endian, with no bounds check: the caller must know that four bytes exist at `at`.
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

std::uint64_t read_u64(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint64_t{read_u32(b, at)} << 32) | read_u32(b, at + 4);
}

void put_u32(core::Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_u64(core::Bytes& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
  put_u32(out, static_cast<std::uint32_t>(v));
}

void put_type(core::Bytes& out, std::string_view type) {
  out.insert(out.end(), type.begin(), type.end());
}

bool is_box(std::span<const std::uint8_t> b, std::size_t at, std::string_view type) {
  return at + 8 <= b.size() && std::memcmp(b.data() + at + 4, type.data(), 4) == 0;
}

// Calls `visit(type start, box start, box end)` for each box in [from, to);
// stops at a box that does not fit.
template <typename Visit>
void for_each_box(std::span<const std::uint8_t> b, std::size_t from, std::size_t to, Visit visit) {
  while (from + 8 <= to) {
    const std::size_t size = read_u32(b, from);
    // A size under 8 cannot cover its own header, and 0 would loop forever. Subtracting cannot
    // wrap, as the loop condition keeps `from` below `to`.
    if (size < 8 || size > to - from) return;
    visit(from, from + size);
    from += size;
  }
}

}  // namespace

void Mp4FragmentIndex::observe(std::span<const std::uint8_t> bytes) {
  const std::uint64_t at = offset_;
  offset_ += bytes.size();
  // is_box() comes first because it proves the size field is there to read. Buffers rejected here
  // are already counted in offset_.
  if (!is_box(bytes, 0, "moof") || read_u32(bytes, 0) != bytes.size()) return;
  for_each_box(bytes, 8, bytes.size(), [&](std::size_t traf, std::size_t traf_end) {
    if (!is_box(bytes, traf, "traf")) return;
    std::optional<std::uint32_t> track;
    std::optional<std::uint64_t> time;
    for_each_box(bytes, traf + 8, traf_end, [&](std::size_t box, std::size_t box_end) {
      if (is_box(bytes, box, "tfhd") && box_end - box >= 16) track = read_u32(bytes, box + 12);
      if (is_box(bytes, box, "tfdt") && box_end - box >= 16) {
        // Version 1 holds a 64-bit time in bytes 12 to 19, hence the 20-byte minimum below;
        // otherwise 32 bits end at byte 16.
        const bool wide = bytes[box + 8] == 1;
        if (!wide) time = read_u32(bytes, box + 12);
        if (wide && box_end - box >= 20) time = read_u64(bytes, box + 12);
      }
    });
    if (track && time) tracks_[*track].push_back({*time, at});
  });
}

core::Bytes Mp4FragmentIndex::mfra() const {
  if (tracks_.empty()) return {};
  core::Bytes out;
  put_u32(out, 0);  // the size, set below
  put_type(out, "mfra");
  for (const auto& [track, entries] : tracks_) {
    const std::size_t start = out.size();
    put_u32(out, 0);
    put_type(out, "tfra");
    put_u32(out, 0x01000000);  // version 1: 64-bit times and offsets
    put_u32(out, track);
    put_u32(out, 0);  // traf, trun and sample numbers of one byte each
    put_u32(out, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
      put_u64(out, e.time);
      put_u64(out, e.moof_offset);
      out.insert(out.end(), {1, 1, 1});
    }
    // 24 bytes precede the entries and each takes 19, so one entry gives 43.
    const auto size = static_cast<std::uint32_t>(out.size() - start);
    for (int i = 0; i < 4; ++i) out[start + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  }
  put_u32(out, 16);
  put_type(out, "mfro");
  put_u32(out, 0);
  // The last field repeats the size of the whole "mfra", itself included, so a reader can find the
  // start from the stream's end. With one entry, 63 bytes are written so far and the value is 67.
  put_u32(out, static_cast<std::uint32_t>(out.size() + 4));
  const auto size = static_cast<std::uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  return out;
}

}  // namespace quorin::platform
