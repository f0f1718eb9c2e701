#include "core/sanitize.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "support/image_headers.hpp"

namespace quorin::core {
namespace sanitize_test {
namespace {

using namespace std::literals;

constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

struct HtmlCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Every attribute the sanitizer can ever write, and the elements.
bool is_writable_attribute(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "dir",           "title",        "style",          "href",      "data-attachment", "src",
      "alt",           "width",        "height",         "type",      "reversed",        "start",
      "value",         "data-checked", "data-checklist", "colspan",   "rowspan",         "color",
      "face",          "size",         "data-media",     "data-name", "data-type",       "data-size",
      "data-duration", "data-width",   "data-height",    "poster"};
  return std::ranges::find(kNames, name) != std::end(kNames);
}

bool is_writable_element(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "a",    "b",     "blockquote", "br",     "caption", "code", "col", "colgroup", "dd",    "del", "div",
      "dl",   "dt",    "em",         "font",   "h1",      "h2",   "h3",  "h4",       "h5",    "h6",  "hr",
      "i",    "img",   "ins",        "kbd",    "li",      "mark", "ol",  "p",        "pre",   "q",   "s",
      "samp", "small", "span",       "strike", "strong",  "sub",  "sup", "table",    "tbody", "td",  "tfoot",
      "th",   "thead", "tr",         "u",      "ul",      "var",  "wbr", "video"};
  return std::ranges::find(kNames, name) != std::end(kNames);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reads sanitised output the way a browser would see its tags and fails on
// anything that could load or run: every "<" must open a tag the sanitizer
// writes, every attribute must be a known one in double quotes, URLs may only
// use the link, phone, mail or data schemes, and styles hold nothing active.
void expect_inert(const std::string& html) {
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string::npos) {
    const std::size_t gt = html.find('>', pos);
    ASSERT_NE(gt, std::string::npos) << html;
    std::string_view tag(html.data() + pos + 1, gt - pos - 1);
    pos = gt + 1;
    const bool end = tag.starts_with('/');
    if (end) tag.remove_prefix(1);
    const std::size_t name_end = std::min(tag.find(' '), tag.size());
    const std::string_view name = tag.substr(0, name_end);
    EXPECT_TRUE(is_writable_element(name)) << name << " in " << html;
    std::string_view rest = tag.substr(name_end);
    if (end) {
      EXPECT_TRUE(rest.empty()) << html;
      continue;
    }
    while (!rest.empty()) {
      ASSERT_EQ(rest.front(), ' ') << html;
      const std::size_t eq = rest.find("=\"");
      ASSERT_NE(eq, std::string_view::npos) << html;
      const std::string_view attribute = rest.substr(1, eq - 1);
      const std::size_t close = rest.find('"', eq + 2);
      ASSERT_NE(close, std::string_view::npos) << html;
      const std::string value = lower(rest.substr(eq + 2, close - eq - 2));
      rest.remove_prefix(close + 1);
      EXPECT_TRUE(is_writable_attribute(attribute)) << attribute << " in " << html;
      EXPECT_EQ(value.find('<'), std::string::npos) << html;
      if (attribute == "href" || attribute == "src" || attribute == "poster") {
        EXPECT_TRUE(value.starts_with("http:") || value.starts_with("https:") || value.starts_with("mailto:") ||
                    value.starts_with("tel:") || value.starts_with("data:"))
            << value;
      }
      if (attribute == "src" || attribute == "poster") {
        EXPECT_TRUE(value.starts_with("data:image/")) << value;
      }
      if (attribute == "style") {
        for (std::string_view bad : {"url(", "expression(", "javascript:", "-moz-binding"}) {
          EXPECT_EQ(value.find(bad), std::string::npos) << value;
        }
      }
    }
  }
}

// The expected output, that a second pass leaves it alone, and that it is inert.
void run_cases(std::span<const HtmlCase> cases) {
  for (const HtmlCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = sanitize_note_html(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(sanitize_note_html(once), once) << "not idempotent";
    expect_inert(once);
  }
}

TEST(SanitizeNoteHtmlTest, ScanAndNesting) {
  const HtmlCase kCases[] = {
      {"plain text is copied", "Hello, world & friends > all", "Hello, world & friends > all"},
      {"entities in text stay as written", "a &amp; b &lt;c&gt; &bogus; &#60;", "a &amp; b &lt;c&gt; &bogus; &#60;"},
      {"upper-case tag and unquoted title; unclosed b closed", "<P TITLE=Hello>text<b>bold",
       "<p title=\"Hello\">text<b>bold</b></p>"},
      {"less-than before a blank", "a < b", "a &lt; b"},
      {"less-than as the last character", "end <", "end &lt;"},
      {"end tag without a name", "</>", "&lt;/>"},
      {"less-than before a digit", "<1>", "&lt;1>"},
      {"doubled less-than", "<<b>>x", "&lt;<b>>x</b>"},
      {"wrongly nested b and i", "<b>1<i>2</b>3</i>4", "<b>1<i>2</i></b>34"},
      {"end tag without open element", "x</p>y</b>", "xy"},
      {"end tag with junk and blanks", "<b>x</ B junk=\"y\">z", "<b>x</b>z"},
      {"end tag without its >", "<b>x</b", "<b>x&lt;/b</b>"},
      {"start tag cut off by the end of input", "x<b title=\"y", "x&lt;b title=\"y"},
      {"cut-off quoted value then a real tag", "<a title=\"<b>bold", "&lt;a title=\"<b>bold</b>"},
      {"no greater-than left: every less-than is text", "<b>x</b> y <i z='<a <p", "<b>x</b> y &lt;i z='&lt;a &lt;p"},
      {"no greater-than left: a declaration still ends the input", "<b>x<i a <!x <b", "<b>x&lt;i a </b>"},
      {"no greater-than left inside a dropper", "<object>hidden <b c", ""},
      {"unknown element keeps its text", "<custom-tag x=1>kept</custom-tag> <foo/>after", "kept after"},
      {"end tag of an unknown element closes what it holds", "<foo><b></foo>x</b>", "<b></b>x"},
      {"comment vanishes", "a<!-- c -->b", "ab"},
      {"unclosed comment discards the rest", "a<!-- c <b>b", "a"},
      {"comment that looks closed at once", "a<!-->b", "a"},
      {"comment closed by dashes", "a<!--->x-->b", "ab"},
      {"doctype and xml declaration", "<!DOCTYPE html><?xml version=\"1.0\"?>x", "x"},
      {"unclosed declaration discards the rest", "a<!DOCTYPE", "a"},
      {"self-closing br", "<br/>x<br />y<hr>", "<br>x<br>y<hr>"},
      {"self-closing p holds nothing", "<p/>text", "<p></p>text"},
      {"end tag of a void element ignored", "<br></br>x", "<br>x"},
      {"object content vanishes", "<object><p>inside</p></object>after", "after"},
      {"nested droppers", "<object><object></object>x</object>y", "y"},
      {"stray less-than inside a dropper", "<object>a < b</object>c", "c"},
      {"end tag of an outer element closes a dropper", "<b><object></b>x</object>y", "<b></b>xy"},
      {"textarea without end tag discards the rest", "before<textarea>rest <b>x</b>", "before"},
      {"self-closing script is dropped alone", "<script/>after", "after"},
      {"script content skipped even with <", "<script>if (a < b) {}</script>x", "x"},
      {"script end tag in any case with blanks", "<SCRIPT>a</ScRiPt \n>x", "x"},
      {"script end tag with junk does not close", "<script>a</script x>b</script>c", "c"},
      {"script end tag needs the whole name", "<script>a</scripts></scrip>b</script>c", "c"},
      {"script inside a written element", "<b><script>x</script>y</b>", "<b>y</b>"},
      {"raw text inside a dropper", "<object><script></object></script>x</object>y", "y"},
      {"tables keep their cell spans", "<table><tr><td colspan=\"2\" onclick=\"x\">c</td></tr></table>",
       "<table><tr><td colspan=\"2\">c</td></tr></table>"},
  };
  run_cases(kCases);
}

// A start tag with twenty distinct unknown attributes between a title and a
// dir, then `more`.
std::string many_attributes_then(const std::string& more) {
  std::string tag = "<p title=\"first\" dir=\"rtl\"";
  for (int i = 0; i < 20; ++i) tag += " data-a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return tag + " " + more + ">x</p>";
}

TEST(SanitizeNoteHtmlTest, Attributes) {
  const HtmlCase kCases[] = {
      {"single-quoted value with double quotes", "<p title='say \"hi\"'>x</p>",
       "<p title=\"say &quot;hi&quot;\">x</p>"},
      {"first of repeated names wins", "<p title=\"first\" TITLE=\"second\">x</p>", "<p title=\"first\">x</p>"},
      // Past sixteen distinct names, repeats are found through a hash of the
      // names: the first value must still win, whatever the case.
      {"first of repeated names wins among many", many_attributes_then("TiTlE=\"second\" dir=\"ltr\""),
       "<p title=\"first\" dir=\"rtl\">x</p>"},
      {"name without value", "<ol reversed>x</ol>", "<ol reversed=\"\">x</ol>"},
      {"blanks around =", "<a href = \"https://x\" >l</a>", "<a href=\"https://x\">l</a>"},
      {"unquoted value keeps a trailing slash", "<a href=https://x/>l</a>", "<a href=\"https://x/\">l</a>"},
      {"slash inside a tag is skipped", "<b/ title=x>t", "<b title=\"x\">t</b>"},
      {"attributes run together", "<p dir=\"rtl\"title=\"t\">x</p>", "<p dir=\"rtl\" title=\"t\">x</p>"},
      {"entities decoded and escaped again", "<p title=\"a &amp; b &#60; c > d\">x</p>",
       "<p title=\"a &amp; b &lt; c &gt; d\">x</p>"},
      {"apostrophe stays", "<p title=\"it&apos;s\">x</p>", "<p title=\"it's\">x</p>"},
      {"names with a colon are dropped", "<p xml:lang=\"en\" dir=\"rtl\">x</p>", "<p dir=\"rtl\">x</p>"},
      {"class, id and unknown attributes dropped", "<div id=\"a\" class=\"b\" data-x=\"c\">x</div>", "<div>x</div>"},
      {"ordered list attributes", "<ol type=\"a\" start=\"3\" reversed onclick=\"x\"><li value=\"2\">i</li></ol>",
       "<ol type=\"a\" start=\"3\" reversed=\"\"><li value=\"2\">i</li></ol>"},
      {"font attributes", "<font color=\"red\" face=\"Arial\" size=\"3\" class=\"x\">f</font>",
       "<font color=\"red\" face=\"Arial\" size=\"3\">f</font>"},
      {"header cell spans", "<th rowspan=\"2\" colspan=\"3\" scope=\"col\">h</th>",
       "<th rowspan=\"2\" colspan=\"3\">h</th>"},
      {"attributes of one element not allowed on another", "<p href=\"https://x\" src=\"y\" color=\"z\">x</p>",
       "<p>x</p>"},
      {"external links in any case", "<a href=\"HTTPS://x\">1</a><a href=\"mailto:a@b.c\">2</a><a href=\"Tel:1\">3</a>",
       "<a href=\"HTTPS://x\">1</a><a href=\"mailto:a@b.c\">2</a><a href=\"Tel:1\">3</a>"},
      {"other links dropped", "<a href=\"ftp://x\">1</a><a href=\"/rel\">2</a><a href=\"//host/x\">3</a>",
       "<a>1</a><a>2</a><a>3</a>"},
      {"scheme spelled with an entity is decoded first", "<a href=\"h&#116;tps://x\">l</a>",
       "<a href=\"https://x\">l</a>"},
      {"attachment link", "<a data-attachment=\"f.pdf\" href=\"data:application/pdf;base64,JVBERi0=\">f.pdf</a>",
       "<a data-attachment=\"f.pdf\" href=\"data:application/pdf;base64,JVBERi0=\">f.pdf</a>"},
      {"attachment link keeps input order", "<a href=\"data:image/png,abc\" data-attachment=\"\" title=\"t\">i</a>",
       "<a href=\"data:image/png,abc\" data-attachment=\"\" title=\"t\">i</a>"},
      {"attachment marker without a data URL", "<a data-attachment=\"x\" href=\"https://e.com\">l</a>",
       "<a href=\"https://e.com\">l</a>"},
      {"attachment marker with a non-base64 data URL", "<a data-attachment=\"x\" href=\"data:text/plain,hi\">l</a>",
       "<a>l</a>"},
      {"data URL without attachment marker", "<a href=\"data:application/pdf;base64,JVBERi0=\">l</a>", "<a>l</a>"},
  };
  run_cases(kCases);
}

TEST(SanitizeNoteHtmlTest, Checklists) {
  const HtmlCase kCases[] = {
      {"checklist items get a checked state",
       "<ul data-checklist=\"true\"><li>a</li><li DATA-CHECKED=\"TRUE\">b</li><li data-checked=\"yes\">c</li></ul>",
       "<ul data-checklist=\"\"><li data-checked=\"false\">a</li><li data-checked=\"true\">b</li>"
       "<li data-checked=\"false\">c</li></ul>"},
      {"checked state goes after the other attributes", "<ul data-checklist><li title=\"t\" value=\"1\">a</li></ul>",
       "<ul data-checklist=\"\"><li title=\"t\" value=\"1\" data-checked=\"false\">a</li></ul>"},
      {"false in any case is no checklist", "<ul data-checklist=\"FaLsE\"><li data-checked=\"true\">a</li></ul>",
       "<ul><li>a</li></ul>"},
      {"checked state outside a checklist dropped", "<ul><li data-checked=\"true\">a</li></ul><li data-checked>b</li>",
       "<ul><li>a</li></ul><li>b</li>"},
      {"checklist marker only on ul", "<ol data-checklist><li>a</li></ol>", "<ol><li>a</li></ol>"},
      {"nested plain list inside a checklist", "<ul data-checklist><li>a<ul><li>b</li></ul></li></ul>",
       "<ul data-checklist=\"\"><li data-checked=\"false\">a<ul><li>b</li></ul></li></ul>"},
      {"item inside an element whose tags vanish", "<ul data-checklist><foo><li>a</li></foo></ul>",
       "<ul data-checklist=\"\"><li data-checked=\"false\">a</li></ul>"},
      {"item inside a written element is not a checklist item", "<ul data-checklist><b><li>a</li></b></ul>",
       "<ul data-checklist=\"\"><b><li>a</li></b></ul>"},
      {"self-closing checklist holds nothing", "<ul data-checklist/><li>a</li>",
       "<ul data-checklist=\"\"></ul><li>a</li>"},
      {"list closed early", "<ul data-checklist><li>a</ul><li>b</li>",
       "<ul data-checklist=\"\"><li data-checked=\"false\">a</li></ul><li>b</li>"},
  };
  run_cases(kCases);
}

TEST(SanitizeNoteHtmlTest, Styles) {
  const HtmlCase kCases[] = {
      {"keeps the color only", "<span style=\"COLOR: Red; font-family: x url(y); position: absolute\">s</span>",
       "<span style=\"color: Red\">s</span>"},
      {"declarations rejoined in order",
       "<p style=\" text-align:center ;;font-weight : bold;color:\u00a0blue\u3000\">x</p>",
       "<p style=\"text-align: center; font-weight: bold; color: blue\">x</p>"},
      {"value case kept, property lower-cased", "<p style=\"Font-Family: Helvetica Neue\">x</p>",
       "<p style=\"font-family: Helvetica Neue\">x</p>"},
      {"only the first colon splits", "<p style=\"font-family: a:b\">x</p>", "<p style=\"font-family: a:b\">x</p>"},
      {"empty values and pieces without colon dropped", "<p style=\"color:; color; font-size: 12px\">x</p>",
       "<p style=\"font-size: 12px\">x</p>"},
      {"nothing kept drops the attribute", "<p style=\"position: fixed; opacity: 0\">x</p>", "<p>x</p>"},
      {"every kept property",
       "<p style=\"color:a;font-size:b;font-style:c;font-family:d;font-weight:e;text-align:f;white-space:g;"
       "vertical-align:h;text-decoration:i;text-decoration-line:j;background-color:k\">x</p>",
       "<p style=\"color: a; font-size: b; font-style: c; font-family: d; font-weight: e; text-align: f; "
       "white-space: g; vertical-align: h; text-decoration: i; text-decoration-line: j; background-color: k\">x</p>"},
      {"quotes in a value escaped", "<p style='font-family: \"Fira Sans\"'>x</p>",
       "<p style=\"font-family: &quot;Fira Sans&quot;\">x</p>"},
      {"first style attribute wins", "<p style=\"color: red\" style=\"color: blue\">x</p>",
       "<p style=\"color: red\">x</p>"},
  };
  run_cases(kCases);
}

TEST(SanitizeNoteHtmlTest, Images) {
  const HtmlCase kCases[] = {
      {"relative source becomes its alt text", "<img src=\"pic.png\" alt=\"A cat\">", "A cat"},
      {"remote source without alt", "<img src=\"https://x/y.png\">", "Image"},
      {"empty alt", "<img src=x alt=\"\">", "Image"},
      {"no source", "<img alt=\"nothing\">", "nothing"},
      {"alt text escaped", "<img src=x alt=\"a &lt;b&gt; &amp; c\">", "a &lt;b&gt; &amp; c"},
      {"raster data URL kept without handler", "<img src=\"data:image/png;base64,AAAA\" onerror=\"alert(1)\">",
       "<img src=\"data:image/png;base64,AAAA\">"},
      {"image attributes",
       "<img src=\"data:image/JPEG;base64,AA==\" alt=\"p\" width=\"10\" height=\"20\" class=\"c\"/>",
       "<img src=\"data:image/JPEG;base64,AA==\" alt=\"p\" width=\"10\" height=\"20\">"},
      {"raster without base64 and with parameters",
       "<img src=\"data:image/gif,xyz\"><img src=\"data:image/png;charset=utf-8;base64,AA\">",
       "<img src=\"data:image/gif,xyz\"><img src=\"data:image/png;charset=utf-8;base64,AA\">"},
      {"icons are raster",
       "<img src=\"data:image/x-icon;base64,AA\"><img src=\"data:image/vnd.microsoft.icon;base64,AA\">",
       "<img src=\"data:image/x-icon;base64,AA\"><img src=\"data:image/vnd.microsoft.icon;base64,AA\">"},
      {"svg becomes an attachment link", "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">",
       "<a data-attachment=\"Image.svg\" href=\"data:image/svg+xml;base64,PHN2Zz4=\">Image.svg</a>"},
      {"other subtype named after itself", "<img src=\"data:image/TIFF2;base64,AA\">",
       "<a data-attachment=\"Image.tiff2\" href=\"data:image/TIFF2;base64,AA\">Image.tiff2</a>"},
      {"attachment named by alt", "<img alt=\"logo & co\" src=\"data:image/SVG+XML;base64,AA\">",
       "<a data-attachment=\"logo &amp; co\" href=\"data:image/SVG+XML;base64,AA\">logo &amp; co</a>"},
      {"svg markup in the URL escaped", "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">",
       "<a data-attachment=\"Image.svg\" href=\"data:image/svg+xml,&lt;svg onload=alert(1)&gt;\">Image.svg</a>"},
      {"non-image data URL", "<img src=\"data:text/html;base64,AA\" alt=\"x\">", "x"},
      {"image inside a dropper vanishes", "<object><img src=x alt=t></object>", ""},
      {"image inside an unknown element", "<foo><img src=x alt=t></foo>", "t"},
  };
  run_cases(kCases);
}

// An image of more pixels than a note shows (the engine would decode it
// whole each time the note is shown) becomes an attachment link saying why,
// whatever brought it: a sync peer, an old vault, a page that missed it.
TEST(SanitizeNoteHtmlTest, ImagesOfMorePixelsThanANoteShowsAreAttached) {
  const auto url = [](const std::string& mime, const std::string& bytes) {
    return "data:" + mime + ";base64," +
           base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  };
  const std::string survey = url("image/png", quorin::testing::png_header(20000, 20000));
  const std::string late = url("image/jpeg", quorin::testing::jpeg_header(16000, 12000, 640 * 1024));
  const std::string wide = url("image/png", quorin::testing::png_header(10000, 5000));
  const std::string kTitle = " title=\"This image is too large to show in a note (";
  const HtmlCase kCases[] = {
      {"a PNG named by its alt", "<p><img alt=\"survey.png\" src=\"" + survey + "\" width=\"9\"></p>",
       "<p><a data-attachment=\"survey.png\" href=\"" + survey + "\"" + kTitle +
           "20000 \u00d7 20000 pixels): it is attached as a file.\">\u21b3 survey.png</a></p>"},
      {"a JPEG whose frame header lies past 640 KB, without alt", "<img src=\"" + late + "\">",
       "<a data-attachment=\"Image.jpeg\" href=\"" + late + "\"" + kTitle +
           "16000 \u00d7 12000 pixels): it is attached as a file.\">\u21b3 Image.jpeg</a>"},
      {"fifty million pixels are shown", "<img src=\"" + wide + "\">", "<img src=\"" + wide + "\">"},
  };
  run_cases(kCases);
}

TEST(SanitizeNoteHtmlTest, VideoPlaceholders) {
  const std::string id(kId);
  const HtmlCase kCases[] = {
      {"numeric fields with digits only, content dropped",
       "<video data-media=\"" + id +
           "\" data-size=\"1234\" data-width=\"1e3\" controls><source src=\"x.mp4\">text</video>after",
       "<video data-media=\"" + id + "\" data-size=\"1234\"></video>after"},
      {"upper-case id gives nothing", "<video data-media=\"0123456789ABCDEF0123456789abcdef\">x</video>after", "after"},
      {"short id gives nothing", "<video data-media=\"0123\">x</video>after", "after"},
      {"every field in fixed order",
       "<video poster=\"data:image/png;base64,AA==\" data-height=\"480\" data-width=\"640\" data-duration=\"5\" "
       "data-size=\"10\" data-type=\"VIDEO/MP4\" data-name=\"Trip &amp; &quot;fun&quot;\" data-media=\"" +
           id + "\" src=\"x\" onplay=\"y\"></video>",
       "<video data-media=\"" + id +
           "\" data-name=\"Trip &amp; &quot;fun&quot;\" data-type=\"video/mp4\" data-size=\"10\" "
           "data-duration=\"5\" data-width=\"640\" data-height=\"480\" poster=\"data:image/png;base64,AA==\"></video>"},
      {"numbers of 15 digits kept, 16 dropped",
       "<video data-media=\"" + id +
           "\" data-size=\"123456789012345\" data-duration=\"1234567890123456\" "
           "data-width=\"+1\" data-height=\"\"></video>",
       "<video data-media=\"" + id + "\" data-size=\"123456789012345\"></video>"},
      {"type with a trailing line feed refused",
       "<video data-media=\"" + id + "\" data-type=\"video/mp4&#10;\"></video>",
       "<video data-media=\"" + id + "\"></video>"},
      {"audio type refused", "<video data-media=\"" + id + "\" data-type=\"audio/mp4\"></video>",
       "<video data-media=\"" + id + "\"></video>"},
      {"poster must be a raster data URL",
       "<video data-media=\"" + id +
           "\" poster=\"data:image/svg+xml;base64,AA\"></video>"
           "<video data-media=\"" +
           id + "\" poster=\"https://x/p.png\"></video>",
       "<video data-media=\"" + id + "\"></video><video data-media=\"" + id + "\"></video>"},
      {"empty name kept", "<video data-media=\"" + id + "\" data-name=\"\"></video>",
       "<video data-media=\"" + id + "\" data-name=\"\"></video>"},
      {"self-closing placeholder", "<video data-media=\"" + id + "\"/>after",
       "<video data-media=\"" + id + "\"></video>after"},
      {"unclosed placeholder drops the rest", "<video data-media=\"" + id + "\">rest<b>x</b>",
       "<video data-media=\"" + id + "\"></video>"},
      {"video without attributes", "<video>x</video>y", "y"},
      {"video inside a dropper", "<object><video data-media=\"" + id + "\"></video></object>y", "y"},
      {"video inside an unknown element", "<foo><video data-media=\"" + id + "\"></video></foo>",
       "<video data-media=\"" + id + "\"></video>"},
  };
  run_cases(kCases);
}

// Script-carrying constructs: every one must come out inert.
TEST(SanitizeNoteHtmlTest, HostileMarkupComesOutInert) {
  const HtmlCase kCases[] = {
      {"handler, script and javascript link",
       "<p onclick=\"alert(1)\">Ok</p><script>evil()</script><a href=\"javascript:bad()\">x</a>", "<p>Ok</p><a>x</a>"},
      {"handlers in any case and form", "<b onmouseover=x ONCLICK=\"y\" on-click=z OnFocus>t</b>", "<b>t</b>"},
      {"javascript in mixed case", "<a href=\"JaVaScRiPt:alert(1)\">x</a>", "<a>x</a>"},
      {"javascript after a blank", "<a href=\" javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"javascript with an encoded line feed", "<a href=\"java&#x0A;script:alert(1)\">x</a>", "<a>x</a>"},
      {"javascript with a raw tab", "<a href=\"java\tscript:alert(1)\">x</a>", "<a>x</a>"},
      {"javascript spelled with entities", "<a href=\"&#x6A;&#97;vascript:alert(1)\">x</a>", "<a>x</a>"},
      {"javascript with an unknown entity", "<a href=\"javascript&colon;alert(1)\">x</a>", "<a>x</a>"},
      {"safe href first wins", "<a href=\"https://ok\" HREF=\"javascript:x\">x</a>", "<a href=\"https://ok\">x</a>"},
      {"unsafe href first wins", "<a HREF=\"javascript:x\" href=\"https://ok\">x</a>", "<a>x</a>"},
      {"namespaced href", "<a xlink:href=\"javascript:x\">x</a>", "<a>x</a>"},
      {"data URL link with markup", "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>", "<a>x</a>"},
      {"data URL image of HTML", "<img src=\"data:text/html;base64,PHNjcmlwdD4=\">", "Image"},
      {"remote image with handler", "<img src=x onerror=alert(1)>", "Image"},
      {"image with srcset", "<img src=\"data:image/png;base64,AA\" srcset=\"javascript:x\">",
       "<img src=\"data:image/png;base64,AA\">"},
      {"iframe", "<iframe src=\"javascript:alert(1)\"></iframe>t", "t"},
      {"unclosed iframe with srcdoc", "a<iframe srcdoc=\"<script>alert(1)</script>\">b", "a"},
      {"object and embed", "<object data=\"x.swf\"><embed src=\"x.swf\"></object>t<embed src=x>", "t"},
      {"form controls",
       "<form action=\"javascript:x\"><input onfocus=alert(1) autofocus><button formaction=x>b</button>"
       "<select><option>o</option></select><textarea>t</textarea></form>z",
       "z"},
      {"base, link and meta",
       "<base href=\"javascript:x\"><link rel=stylesheet href=x><meta http-equiv=refresh "
       "content=\"0;url=javascript:x\">t",
       "t"},
      {"frames", "<frameset onload=x><frame src=x></frameset>t", "t"},
      {"audio", "<audio src=x onerror=alert(1)>fallback</audio>t", "t"},
      {"template", "<template><img src=x onerror=alert(1)></template>t", "t"},
      {"noscript with a closing tag hidden in a value",
       "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>y", "y"},
      {"script with a source", "<script src=//evil.example/x.js></script>t", "t"},
      {"style element", "<style>body{background:url(javascript:x)}</style>t", "t"},
      {"unclosed style element", "t<style>body{}", "t"},
      {"style url in any case", "<p style=\"background-color: URL(javascript:x)\">x</p>", "<p>x</p>"},
      {"style expression", "<div style=\"width: expression(alert(1)); color: expression(alert(1))\">x</div>",
       "<div>x</div>"},
      {"style binding", "<p style=\"-moz-binding: url(x); color: -moz-binding\">x</p>", "<p>x</p>"},
      {"style javascript through an entity", "<p style=\"color: ja&#118;ascript:x\">x</p>", "<p>x</p>"},
      {"style behavior", "<p style=\"font-family: a; behavior: url(x.htc)\">x</p>",
       "<p style=\"font-family: a\">x</p>"},
      {"svg with script and handler",
       "<svg onload=alert(1)><script>alert(1)</script><a xlink:href=\"javascript:x\">t</a></svg>", "<a>t</a>"},
      {"svg with slash before handler", "<svg/onload=alert(1)>t", "t"},
      {"math with style holding an image", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
       "<table></table>"},
      {"textarea end tag hidden in an attribute",
       "<math><mi><mglyph><svg><mtext><textarea><path id=\"</textarea><img onerror=alert(1) src=1>\">", "Image\">"},
      {"xmp holding a script", "<xmp><script>alert(1)</script></xmp>", ""},
      {"CDATA section", "<![CDATA[<script>alert(1)</script>]]>", "alert(1)]]>"},
      {"unclosed CDATA", "a<![CDATA[ if (x < y)", "a"},
      {"CDATA ended by a later tag", "a<![CDATA[ <script>alert(1)", "aalert(1)"},
      {"script in a comment", "<!--<script>-->alert(1)", "alert(1)"},
      {"unclosed comment hiding a script", "a<!--<script>alert(1)</script>", "a"},
      {"split script tag", "<scr<script>ipt>alert(1)</script>", "ipt>alert(1)"},
      {"doubled less-than before script", "<<script>script>alert(1)</script>", "&lt;"},
      {"tag opened inside another tag", "<b <script>alert(1)</script>", "<b>alert(1)</b>"},
      {"unclosed link tag", "<a href=\"javascript:alert(1)\"", "&lt;a href=\"javascript:alert(1)\""},
      {"unclosed image tag", "<img src=x onerror=alert(1)//", "&lt;img src=x onerror=alert(1)//"},
      {"mis-nested raw text", "<b><style></b><script>alert(1)</style>x</b>y", "<b>x</b>y"},
      {"script end tag with slash does not close", "<script>a</script/>alert(1)", ""},
      {"quoted greater-than inside a tag", "<p title=\">\" onclick=\"alert(1)\">x</p>", "<p title=\"&gt;\">x</p>"},
      {"self-closing script keeps the text after it as text", "<script/>alert(1)</script>", "alert(1)"},
      {"video with handlers and source",
       "<video data-media=\"" + std::string(kId) +
           "\" onloadstart=\"alert(1)\" src=\"javascript:x\" "
           "poster=\"javascript:x\"><source onerror=alert(1)></video>",
       "<video data-media=\"" + std::string(kId) + "\"></video>"},
      // The vault's attachment references: the same text arriving in a note
      // keeps its colon as a character reference, wherever it stands.
      {"a history reference's text in values and text",
       "<p>src=\"quorinsame:ab\" quorinsame:</p><img alt=\"quorinsame:ab\" src=\"quorinsame:ab\">"
       "<a href=\"https://x.example/quorinsame:\" title=\"quorinsame:quorinsame:\">l</a>",
       "<p>src=\"quorinsame&#58;ab\" quorinsame&#58;</p>quorinsame&#58;ab"
       "<a href=\"https://x.example/quorinsame&#58;\" title=\"quorinsame&#58;quorinsame&#58;\">l</a>"},
  };
  run_cases(kCases);
}

TEST(SanitizeNoteHtmlTest, EditorNoteSurvivesUnchanged) {
  const std::string note =
      "<h1 style=\"text-align: center\">Plans</h1><p>Buy <b>milk</b> &amp; <i>bread</i>.<br>Call <a "
      "href=\"tel:+123\">me</a>.</p><ul data-checklist=\"\"><li data-checked=\"true\">done</li><li "
      "data-checked=\"false\">todo</li></ul><ol start=\"2\"><li>one</li></ol><table><tbody><tr><td "
      "colspan=\"2\">cell</td></tr></tbody></table><pre><code>x &lt; y</code></pre><img "
      "src=\"data:image/webp;base64,UklGRg==\" alt=\"pic\"><a data-attachment=\"doc.pdf\" "
      "href=\"data:application/pdf;base64,JVBERi0=\">doc.pdf</a><video data-media=\"" +
      std::string(kId) + "\" data-name=\"clip.mp4\" data-type=\"video/mp4\" data-size=\"42\"></video>";
  EXPECT_EQ(sanitize_note_html(note), note);
}

TEST(SanitizeNoteHtmlTest, EveryAllowedElementIsWritten) {
  for (std::string_view name :
       {"a",     "b",     "blockquote", "caption", "code", "colgroup", "dd",    "del",   "div", "dl",
        "dt",    "em",    "font",       "h1",      "h2",   "h3",       "h4",    "h5",    "h6",  "i",
        "ins",   "kbd",   "li",         "mark",    "ol",   "p",        "pre",   "q",     "s",   "samp",
        "small", "span",  "strike",     "strong",  "sub",  "sup",      "table", "tbody", "td",  "tfoot",
        "th",    "thead", "tr",         "u",       "ul",   "var"}) {
    const std::string html = "<" + std::string(name) + " dir=\"ltr\">x</" + std::string(name) + ">";
    EXPECT_EQ(sanitize_note_html(html), html);
  }
  EXPECT_EQ(sanitize_note_html("<br><col><hr><wbr>"), "<br><col><hr><wbr>");
  // Void elements outside the list and every other element leave only their text.
  for (std::string_view name : {"area", "param", "source", "track", "nav", "section", "article", "header", "center",
                                "marquee", "blink", "label", "option", "details", "summary", "dialog", "x-y", "h7"}) {
    EXPECT_EQ(sanitize_note_html("<" + std::string(name) + " dir=\"ltr\">x</" + std::string(name) + ">"), "x") << name;
  }
}

// A megabyte; a quarter of it in the unoptimised AddressSanitizer build,
// which is still far beyond where a quadratic step would show.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kHostileBytes = 1 << 18;
#else
constexpr std::size_t kHostileBytes = 1 << 20;
#endif

std::string repeat(std::string_view unit, std::size_t bytes = kHostileBytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

std::string numbered_attributes(std::size_t bytes = kHostileBytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) out += " a" + std::to_string(i);
  return out;
}

// A megabyte of each hostile shape is sanitised in linear time: a quadratic
// step would take minutes here, so a generous bound tells them apart.
TEST(SanitizeNoteHtmlTest, HostileMegabytesStayLinear) {
  struct Case {
    const char* name;
    std::function<std::string()> html;
  };
  const Case kCases[] = {
      {"ampersands in text", [] { return repeat("&"); }},
      {"ampersands in an attribute", [] { return "<p title=\"" + repeat("&") + "\">x</p>"; }},
      {"unfinished references in an attribute", [] { return "<p title=\"" + repeat("&#0") + "\">x</p>"; }},
      {"unclosed start tags", [] { return repeat("<a "); }},
      {"start tags without blanks", [] { return repeat("<b"); }},
      {"unclosed quoted values", [] { return repeat("<a x='"); }},
      {"alternating quotes", [] { return repeat("<a x=\"'"); }},
      {"quoted values hiding >", [] { return repeat("<a title=\"<b>\" "); }},
      {"unclosed end tags", [] { return repeat("</b"); }},
      {"stray less-than signs", [] { return repeat("<"); }},
      {"nested elements", [] { return repeat("<b>"); }},
      {"nested elements of two kinds", [] { return repeat("<div><span>"); }},
      {"unmatched end tags against a deep stack",
       [] { return repeat("<b>", kHostileBytes / 2) + repeat("</i>", kHostileBytes / 2); }},
      {"nested unknown elements", [] { return repeat("<x-y>"); }},
      {"nested droppers", [] { return repeat("<object>"); }},
      {"checklist items", [] { return "<ul data-checklist>" + repeat("<li>"); }},
      {"many attributes", [] { return "<p " + repeat("a=1 ") + ">"; }},
      {"many distinct attributes", [] { return "<p" + numbered_attributes() + ">"; }},
      {"raw-text elements", [] { return repeat("<script>x</script>"); }},
      {"false raw-text end tags", [] { return "<script>" + repeat("</scrip"); }},
      {"comment openers", [] { return repeat("<!--"); }},
      {"declarations", [] { return repeat("<!x>"); }},
      {"replaced images", [] { return repeat("<img src=x alt=y>"); }},
      {"style declarations", [] { return "<p style=\"" + repeat("color:red;") + "\">x</p>"; }},
      {"long data URL image", [] { return "<img src=\"data:image/png;base64," + repeat("A") + "\">"; }},
      {"long data URL parameters", [] { return "<img src=\"data:image/png" + repeat(";a=b") + ",\">"; }},
  };
  for (const Case& c : kCases) {
    const std::string html = c.html();
    const auto start = std::chrono::steady_clock::now();
    const std::string once = sanitize_note_html(html);
    const std::string twice = sanitize_note_html(once);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0) << c.name;
    EXPECT_EQ(twice, once) << c.name;
  }
}

TEST(HtmlEntitiesTest, Decode) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case kCases[] = {
      {"&lt;&gt;&amp;&quot;&apos;&nbsp;", "<>&\"'\u00A0"},
      {"&LT;&Amp;&NBSP;", "&LT;&Amp;&NBSP;"},
      {"&#65;&#x41;&#X41;&#+65;&#x+41;&#00000000065;", "AAAAAA"},
      {"&#x1F600;&#1114111;", "\U0001F600\U0010FFFF"},
      {"a&#0;b", "a\0b"sv},
      {"&#1114112;&#xD800;&#xDFFF;&#4294967295;&#4294967296;&#99999999999999999999;",
       "&#1114112;&#xD800;&#xDFFF;&#4294967295;&#4294967296;&#99999999999999999999;"},
      {"&#;&#x;&#+;&#-1;&# 65;&#x-41;&#+x41;&#6 5;&#65a;&#xG;",
       "&#;&#x;&#+;&#-1;&# 65;&#x-41;&#+x41;&#6 5;&#65a;&#xG;"},
      {"&amp &#65 &lt", "&amp &#65 &lt"},
      {"& amp;", "& amp;"},
      {"&&amp;", "&&"},
      {"&amp;lt;", "&lt;"},
      {"a&b;c&lt;", "a&b;c<"},
      {"&x&lt;", "&x<"},  // "x&lt" is no name; the second ampersand starts again
      {"&&&lt;", "&&<"},
      {"no entities", "no entities"},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(decode_html_entities(c.input), c.expected) << c.input;
}

TEST(HtmlEntitiesTest, EscapeAndRoundTrip) {
  EXPECT_EQ(escape_attr("a&\"<>'b"), "a&amp;&quot;&lt;&gt;'b");
  EXPECT_EQ(escape_text("a&\"<>'b"), "a&amp;\"&lt;&gt;'b");
  for (std::string_view value : {"&", "&amp;", "&lt;&#60;", "a&b;c", "&&&;;", "\"'<>", "&#x41;", "&nbsp"}) {
    EXPECT_EQ(decode_html_entities(escape_attr(value)), value) << value;
  }
}

TEST(SanitizePatternsTest, Matching) {
  struct Case {
    const re2::RE2& (*pattern)();
    std::string text;
    bool matches;
  };
  const Case kCases[] = {
      {media_type_regex, "video/mp4", true},
      {media_type_regex, "VIDEO/MP4", true},
      {media_type_regex, "video/x-matroska", true},
      {media_type_regex, "video/a_b.c+d", true},
      {media_type_regex, "video/mp4\n", false},
      {media_type_regex, "video/mp4 ", false},
      {media_type_regex, " video/mp4", false},
      {media_type_regex, "video/", false},
      {media_type_regex, "video/mp4;codecs=avc1", false},
      {media_type_regex, "video/a/b", false},
      {media_type_regex, "audio/mp4", false},
      {media_type_regex, "video/" + std::string(60, 'a'), true},
      {media_type_regex, "video/" + std::string(61, 'a'), false},
      {media_type_regex, "video/\u00e9b\u00e8ne", true},                // letters
      {media_type_regex, "video/\u89c6\u9891", true},                   // letters
      {media_type_regex, "video/a\u0301", true},                        // combining mark
      {media_type_regex, "video/\u0663", true},                         // Arabic-Indic digit
      {media_type_regex, "video/\u216b", true},                         // Roman numeral (Nl)
      {media_type_regex, "video/\u203f", true},                         // undertie (Pc)
      {media_type_regex, "video/a\u200db", true},                       // zero-width joiner
      {media_type_regex, "video/\u24b6", true},                         // circled A (alphabetic)
      {media_type_regex, "video/\U0001F130", true},                     // squared A (alphabetic)
      {media_type_regex, "video/\u00b2", false},                        // superscript two (No)
      {media_type_regex, "video/\U0001F600", false},                    // emoji
      {media_type_regex, "video/\u00e9" + std::string(59, 'a'), true},  // 60 characters, 61 bytes
      {external_link_regex, "https://x", true},
      {external_link_regex, "http:", true},
      {external_link_regex, "HTTPS://x", true},
      {external_link_regex, "MailTo:a@b", true},
      {external_link_regex, "tel:1", true},
      {external_link_regex, "http\u017f://x", true},  // long s folds to s
      {external_link_regex, "javascript:x", false},
      {external_link_regex, " https://x", false},
      {external_link_regex, "https//x", false},
      {external_link_regex, "ftp://x", false},
      {attachment_url_regex, "data:application/pdf;base64,AAAA", true},
      {attachment_url_regex, "DATA:APPLICATION/PDF;BASE64,", true},
      {attachment_url_regex, "data:;base64,", true},
      {attachment_url_regex, "data:application/pdf;name=a.pdf;base64,", true},
      {attachment_url_regex, "data:text/plain;charset=utf-8;base64,x", true},
      {attachment_url_regex, "data:application/vnd.ms-excel;base64,", true},
      {attachment_url_regex, "data:a!#$&^.+*-/b!#$&^.+*-;base64,", true},
      {attachment_url_regex, "data:a/b;na=m\u00e9;base64,", true},
      {attachment_url_regex, "data:application/pdf,AAAA", false},
      {attachment_url_regex, "data:a/b;name=a b;base64,", false},
      {attachment_url_regex, "data:a/b;base64", false},
      {attachment_url_regex, "data:a;base64,", false},
      {attachment_url_regex, " data:a/b;base64,", false},
      {image_data_url_regex, "data:image/png;base64,AA", true},
      {image_data_url_regex, "data:image/png,AA", true},
      {image_data_url_regex, "Data:Image/svg+xml;charset=utf-8,<svg>", true},
      {image_data_url_regex, "data:image/;base64,", false},
      {image_data_url_regex, "data:image/png;base64", false},
      {image_data_url_regex, "data:text/png;base64,", false},
      {image_data_url_regex, "data:image/png ;base64,", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(matches(c.pattern(), c.text), c.matches) << c.text;
    if (c.pattern == media_type_regex) {
      EXPECT_EQ(is_video_media_type(c.text), c.matches) << c.text;
    }
  }
}

TEST(SanitizePatternsTest, ImageSubtypes) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> subtype;
    bool raster;
  };
  const Case kCases[] = {
      {"data:image/png;base64,AA", "png", true},
      {"data:image/PNG;base64,AA", "PNG", true},
      {"data:image/svg+xml;charset=utf-8,x", "svg+xml", false},
      {"data:image/X-Icon,AA", "X-Icon", true},
      {"data:image/vnd.microsoft.icon,AA", "vnd.microsoft.icon", true},
      {"data:image/pngx,AA", "pngx", false},
      {"https://x/y.png", std::nullopt, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(image_data_url_subtype(c.url), c.subtype) << c.url;
    EXPECT_EQ(is_raster_image_data_url(c.url), c.raster) << c.url;
  }
  for (std::string_view subtype : {"bmp", "gif", "jpg", "png", "apng", "avif", "heic", "heif", "jpeg", "tiff", "webp",
                                   "x-icon", "vnd.microsoft.icon", "JPEG", "WebP"}) {
    EXPECT_TRUE(is_raster_image_subtype(subtype)) << subtype;
  }
  for (std::string_view subtype : {"svg+xml", "svg", "", "tif", "pjpeg", "jpeg ", "x-ico"}) {
    EXPECT_FALSE(is_raster_image_subtype(subtype)) << subtype;
  }
}

TEST(AttrValueTest, FirstOfName) {
  const HtmlAttributes attributes = {{"title", "a"}, {"src", ""}, {"title", "b"}};
  EXPECT_EQ(attr_value(attributes, "title"), "a");
  EXPECT_EQ(attr_value(attributes, "src"), "");
  EXPECT_EQ(attr_value(attributes, "alt"), std::nullopt);
}

TEST(SanitizeNoteVideoTest, KeepsWellFormedFields) {
  const std::string id(kId);
  const std::string long_name = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "\u00e9";
    return s;
  }();
  const std::string cut_name = long_name.substr(0, 255 * 2);
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> expected;  // JSON text, or nothing
  };
  const Case kCases[] = {
      {"every field",
       R"({"id":")" + id +
           R"(","name":"Trip","type":"VIDEO/MP4","size":10,"duration":5,)"
           R"("width":640,"height":480,"poster":"data:image/png;base64,AA==","extra":1})",
       R"({"duration":5,"height":480,"id":")" + id +
           R"(","name":"Trip","poster":"data:image/png;base64,AA==","size":10,"type":"video/mp4","width":640})"},
      {"bad numbers and unknown keys", R"({"id":")" + id + R"(","size":-1,"width":1.5,"unknown":true})",
       R"({"id":")" + id + R"("})"},
      {"number limits",
       R"({"id":")" + id +
           R"(","size":0,"duration":18446744073709551615,"width":18446744073709551616,)"
           R"("height":1e3})",
       R"({"duration":18446744073709551615,"id":")" + id + R"(","size":0})"},
      {"numbers as text or booleans", R"({"id":")" + id + R"(","size":"10","width":true,"height":null})",
       R"({"id":")" + id + R"("})"},
      {"name cut to 255 characters", R"({"id":")" + id + R"(","name":")" + long_name + R"("})",
       R"({"id":")" + id + R"(","name":")" + cut_name + R"("})"},
      {"name not text", R"({"id":")" + id + R"(","name":5})", R"({"id":")" + id + R"("})"},
      {"type with line feed or not video", R"({"id":")" + id + R"(","type":"video/mp4\n","name":"a"})",
       R"({"id":")" + id + R"(","name":"a"})"},
      {"poster must be base64 raster", R"({"id":")" + id + R"(","poster":"data:image/png,AA"})",
       R"({"id":")" + id + R"("})"},
      {"svg poster", R"({"id":")" + id + R"(","poster":"data:image/svg+xml;base64,AA"})", R"({"id":")" + id + R"("})"},
      {"upper-case id", R"({"id":"0123456789ABCDEF0123456789abcdef"})", std::nullopt},
      {"short id", R"({"id":"0123456789abcdef0123456789abcde"})", std::nullopt},
      {"numeric id", R"({"id":5})", std::nullopt},
      {"no id", R"({"name":"x"})", std::nullopt},
      {"not an object", R"(["id"])", std::nullopt},
      {"text", R"("0123456789abcdef0123456789abcdef")", std::nullopt},
      {"null", "null", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = sanitize_note_video(nlohmann::json::parse(c.input));
    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (result) {
      EXPECT_EQ(result->dump(), nlohmann::json::parse(*c.expected).dump());
      EXPECT_EQ(sanitize_note_video(*result), result) << "not idempotent";
    }
  }
}

TEST(SanitizeNoteVideoTest, AcceptsSignedNonNegativeIntegers) {
  // Values built in code rather than parsed hold small numbers as signed integers.
  nlohmann::json video = {{"id", kId}, {"size", 7}, {"width", -7}};
  const auto result = sanitize_note_video(video);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->dump(), R"({"id":"0123456789abcdef0123456789abcdef","size":7})");
}

}  // namespace
}  // namespace sanitize_test
}  // namespace quorin::core
