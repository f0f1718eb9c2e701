// Note sanitising throughput: ordinary editor HTML, a note carrying a large
// embedded image, and a megabyte of each hostile shape that a naive scanner
// would handle in quadratic time.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/sanitize.hpp"

namespace quorin::core {
namespace {

constexpr std::size_t kMegabyte = 1 << 20;

std::string repeat(std::string_view unit, std::size_t bytes = kMegabyte) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

// About 64 KB of what the editor writes: headings, styled text, links, lists,
// checklists, a table and a video placeholder.
const std::string& ordinary_note() {
  static const std::string note = repeat(
      "<h2 style=\"text-align: center\">Weekly plan</h2><p>Buy <b>milk</b> &amp; <i>bread</i>, then call "
      "<a href=\"https://example.com/contact\">the office</a>.<br>Notes from <span style=\"color: #c00; "
      "font-weight: bold\">Monday</span>.</p><ul data-checklist=\"\"><li data-checked=\"true\">Pay rent</li>"
      "<li data-checked=\"false\">Book flights</li></ul><ol start=\"2\"><li>First</li><li>Second</li></ol>"
      "<table><tbody><tr><td colspan=\"2\">Total</td><td>42</td></tr></tbody></table><pre><code>x &lt; y"
      "</code></pre><video data-media=\"0123456789abcdef0123456789abcdef\" data-name=\"clip.mp4\" "
      "data-type=\"video/mp4\" data-size=\"1048576\"></video>\n",
      64 * 1024);
  return note;
}

// Text around a 4 MB base64 PNG.
const std::string& image_note() {
  static const std::string note =
      "<p>Photo:</p><img src=\"data:image/png;base64," + repeat("iVBORw0KGgo", 4 * kMegabyte) + "\" alt=\"photo\">";
  return note;
}

// Text around an 8 MB base64 JPEG whose frame header follows 640 KB of
// comments: the sanitizer reads the image's stated size on every save.
const std::string& late_frame_jpeg_note() {
  static const std::string note = [] {
    std::string jpeg("\xff\xd8", 2);
    for (int i = 0; i < 10; ++i) jpeg += std::string("\xff\xfe\xff\xff", 4) + std::string(65533, 'c');
    jpeg += std::string("\xff\xc0\0\x11\x08\x0b\xb8\x0f\xa0\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 19);
    jpeg.resize(6 * kMegabyte, 'p');
    return "<p>Photo:</p><img src=\"data:image/jpeg;base64," +
           base64_encode({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()}) + "\" alt=\"photo\">";
  }();
  return note;
}

// The floor of the image notes: copying their bytes once.
void BM_CopyFloor(benchmark::State& state, const std::string& html) {
  for (auto _ : state) {
    std::string out(html);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(html.size() * state.iterations()));
}

void run(benchmark::State& state, const std::string& html) {
  for (auto _ : state) {
    std::string out = sanitize_note_html(html);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(html.size() * state.iterations()));
}

void BM_OrdinaryNote(benchmark::State& state) {
  run(state, ordinary_note());
}
void BM_NoteWithLargeImage(benchmark::State& state) {
  run(state, image_note());
}

void BM_Hostile(benchmark::State& state, const std::string& html) {
  run(state, html);
}

BENCHMARK(BM_OrdinaryNote);
BENCHMARK(BM_NoteWithLargeImage);
BENCHMARK_CAPTURE(BM_CopyFloor, large_image, image_note());
void BM_NoteWithLateFrameJpeg(benchmark::State& state) {
  run(state, late_frame_jpeg_note());
}
BENCHMARK(BM_NoteWithLateFrameJpeg);
BENCHMARK_CAPTURE(BM_CopyFloor, late_frame_jpeg, late_frame_jpeg_note());
BENCHMARK_CAPTURE(BM_Hostile, ampersands, repeat("&"));
BENCHMARK_CAPTURE(BM_Hostile, ampersands_in_attribute, "<p title=\"" + repeat("&") + "\">x</p>");
BENCHMARK_CAPTURE(BM_Hostile, unclosed_start_tags, repeat("<a "));
BENCHMARK_CAPTURE(BM_Hostile, unclosed_quoted_values, repeat("<a x='"));
BENCHMARK_CAPTURE(BM_Hostile, quoted_values_hiding_gt, repeat("<a title=\"<b>\" "));
BENCHMARK_CAPTURE(BM_Hostile, unclosed_end_tags, repeat("</b"));
BENCHMARK_CAPTURE(BM_Hostile, stray_less_than, repeat("<"));
BENCHMARK_CAPTURE(BM_Hostile, nested_elements, repeat("<b>"));
BENCHMARK_CAPTURE(BM_Hostile, nested_unknown_elements, repeat("<x-y>"));
BENCHMARK_CAPTURE(BM_Hostile, unmatched_end_tags_on_deep_stack,
                  repeat("<b>", kMegabyte / 2) + repeat("</i>", kMegabyte / 2));
BENCHMARK_CAPTURE(BM_Hostile, nested_droppers, repeat("<object>"));
BENCHMARK_CAPTURE(BM_Hostile, many_attributes, "<p " + repeat("a=1 ") + ">");
BENCHMARK_CAPTURE(BM_Hostile, raw_text_elements, repeat("<script>x</script>"));
BENCHMARK_CAPTURE(BM_Hostile, false_raw_text_end_tags, "<script>" + repeat("</scrip"));
BENCHMARK_CAPTURE(BM_Hostile, replaced_images, repeat("<img src=x alt=y>"));
BENCHMARK_CAPTURE(BM_Hostile, style_declarations, "<p style=\"" + repeat("color:red;") + "\">x</p>");

}  // namespace
}  // namespace quorin::core

BENCHMARK_MAIN();
