/*
 * Drives the Evernote import from export text built in memory to the finished batch, and compares
 * note bodies, ids, dates, counters and error texts. The builders nest: enml wraps markup, note
 * places it in CDATA beside resources and tags, enex wraps the notes, and import_ok or only_note
 * runs the import. Expected data addresses and digests are computed from the same bytes that went
 * in. Converted bodies are also put through the sanitizer, which must leave them unchanged.
 * Further tests cover splitting work over threads, progress, cancellation, and the limits on
 * output size, nesting and entities.
 */
#include "core/evernote/evernote_import.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/evernote/output_budget.hpp"
#include "core/hex.hpp"
#include "core/sanitize.hpp"
#include "core/text.hpp"
#include "support/image_headers.hpp"
#include "support/temp_dir.hpp"

namespace quorin::core::evernote {
namespace evernote_import_test {
namespace {

using namespace std::literals;

// The span only points at the text, so the text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Media elements name their resource by this digest of its decoded bytes, so tests can link the
// two without fixed hashes.
std::string md5_hex(std::string_view bytes) {
  return hex_lower(md5(bytes_of(bytes)));
}

std::string b64(std::string_view bytes) {
  return base64_encode(bytes_of(bytes));
}

// An export around the given notes, with the declarations real exports carry.
std::string enex(std::string_view notes) {
  // The result ends in a line break right after the closing tag. Tests that append text to an
  // export take its size() as the byte at which the fault must be reported.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export4.dtd\">\n"
         "<en-export export-date=\"20240101T000000Z\" application=\"Evernote\">\n" +
         std::string(notes) + "</en-export>\n";
}

// Note ids are hashed over this whole text, declarations included, and a note that cannot be
// converted is attached as exactly this text. Both expectations are built with this function.
std::string enml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\"><en-note>" +
         std::string(body) + "</en-note>";
}

// A note whose content holds `body` inside en-note; `rest` follows the content.
std::string note(std::string_view body, std::string_view rest = "", std::string_view title = "<title>T</title>") {
  // CDATA lets the markup keep its own declaration and doctype inside the export, but the body
  // must not hold ]]>, which would end the section early. An empty `title` leaves the title
  // element out altogether, which is not the same as <title></title>.
  return "<note>" + std::string(title) + "<content><![CDATA[" + enml(body) + "]]></content>" + std::string(rest) +
         "</note>\n";
}

// `bytes` are raw and get encoded here, on a line of their own, so the reader has to skip the line
// breaks around the data. `mime` and `name` go in as they stand, so a caller must escape them for
// XML itself.
std::string resource(std::string_view bytes, std::string_view mime, std::string_view name) {
  return "<resource><data encoding=\"base64\">\n" + b64(bytes) + "\n</data><mime>" + std::string(mime) +
         "</mime><resource-attributes><file-name>" + std::string(name) +
         "</file-name></resource-attributes></resource>";
}

// On failure the message is recorded and an empty batch returned. Callers therefore check the
// number of notes before they index into it.
EvernoteBatch import_ok(std::string_view file) {
  auto batch = EvernoteImport::read_bytes(file);
  EXPECT_TRUE(batch) << (batch ? "" : batch.error().message());
  return batch ? std::move(*batch) : EvernoteBatch{};
}

// The one note of an export holding `body`.
Note only_note(std::string_view body, std::string_view rest = "") {
  auto batch = import_ok(enex(note(body, rest)));
  EXPECT_EQ(batch.notes.size(), 1u);
  // front() on an empty vector is undefined, so an empty note stands in once the count has been
  // reported as wrong.
  return batch.notes.empty() ? Note{} : batch.notes.front();
}

// A converted body must already be in the form the sanitizer gives, or cleaning it later would
// change or lose content.
void expect_sanitizer_keeps(const std::string& body) {
  EXPECT_EQ(sanitize_note_html(body), body);
}

// The PNG signature followed by plain text, with no readable width or height. The import shows
// such a resource inline all the same.
const std::string kPng = "\x89PNG\r\n\x1a\nfake image bytes"s;
const std::string kPdf = "%PDF-1.4 fake"s;

TEST(EvernoteImport, ConvertsMarkupToTheSanitizersVocabulary) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
    // What the import must count as not carried over. It is zero unless a row says otherwise.
    std::uint64_t unconverted = 0;
  };
  // The ballot box of a checklist item goes inside the first block that holds its text, but when a
  // nested list comes first, the outer box is written before that list. A checked value other than
  // exactly "true" gives the open box. Each remote image counts as unconverted even though a link
  // to its source is kept. An embedded SVG becomes a named link, while an embedded TIFF stays an
  // image.
  const Case kCases[] = {
      {"formatting; attributes and unknown elements go", "<div style=\"x\"><b>bold</b> <i>it</i> <span>s</span></div>",
       "<div><b>bold</b> <i>it</i> s</div>"},
      {"lists and line breaks", "<ul><li>a</li><li>b<br/>c</li></ul><ol><li>1</li></ol><hr/>",
       "<ul><li>a</li><li>b<br>c</li></ul><ol><li>1</li></ol><hr>"},
      {"table", "<table border=\"1\"><tbody><tr><td>x</td><th>y</th></tr></tbody></table>",
       "<table><tbody><tr><td>x</td><th>y</th></tr></tbody></table>"},
      {"todo checked exactly true", "<div><en-todo checked=\"true\"/>done</div>", "<div>\u2611 done</div>"},
      {"todo with any other value", "<div><en-todo checked=\"TRUE\"/>open<en-todo/>x</div>",
       "<div>\u2610 open\u2610 x</div>"},
      {"checklist items keep their state",
       "<ul><li style=\"--en-checked:true;\"><div>Buy milk</div></li>\n<li style=\"--en-checked: false\">Eggs</li>"
       "<li style=\"--en-checked:false;\"></li></ul>",
       "<ul><li><div>\u2611 Buy milk</div></li>\n<li>\u2610 Eggs</li><li>\u2610 </li></ul>"},
      {"a checklist item whose first content is a checklist keeps its own box",
       "<ul><li style=\"--en-checked:true;\"><ul><li style=\"--en-checked:false;\"><div>inner</div></li></ul>"
       "<div>outer</div></li><li style=\"--en-checked:false;\"><ol><li style=\"--en-checked:true;\">x</li></ol>"
       "</li></ul>",
       "<ul><li>\u2611 <ul><li><div>\u2610 inner</div></li></ul><div>outer</div></li><li>\u2610 <ol><li>\u2611 x</li>"
       "</ol></li></ul>"},
      {"safe links kept, others lose only the link",
       "<a href=\"https://e.org/?a=1&amp;b=2\">w</a><a href=\"javascript:alert(1)\">j</a>"
       "<a href=\"tel:+123\">t</a><a href=\"MAILTO:x@e.org\">m</a><a>none</a>",
       "<a href=\"https://e.org/?a=1&amp;b=2\">w</a>j<a href=\"tel:+123\">t</a><a href=\"MAILTO:x@e.org\">m</a>none"},
      {"text escaped", "a &lt; b &amp; \"c\" 'd'", "a &lt; b &amp; &quot;c&quot; 'd'"},
      {"XHTML entities decoded, unknown ones vanish", "Prep&nbsp;Time &mdash; caf&eacute; &#160;&#x263A; &bogus;x",
       "Prep\u00a0Time \u2014 caf\u00e9 \u00a0\u263a x"},
      {"code block", "<div style=\"box-sizing: border-box; -en-codeblock:true\"><div>x = 1</div></div>",
       "<pre><div>x = 1</div></pre>"},
      {"embedded image", "<img src=\"data:image/png;base64,AAAA\"/>", "<img src=\"data:image/png;base64,AAAA\">"},
      {"remote image is a placeholder with its source",
       "<img src=\"https://e.org/p.png\" alt=\"Cat\"/><img src=\"file:///etc/passwd\"/>",
       "<span>[Cat]</span><a href=\"https://e.org/p.png\">Image source</a><span>[External image]</span>", 2},
      {"media without a resource", "<en-media hash=\"00112233445566778899aabbccddeeff\" type=\"image/png\"/>",
       "[Missing attachment]", 1},
      // Addresses the URL parser accepts but the sanitizer's own pattern does not.
      {"links whose address the sanitizer refuses keep only their text",
       "<a href=\" https://e.org/x\">lead</a><a href=\"ht&#9;tps://e.org/\">tab</a><a href=\"HTTPS://E.org\">up</a>",
       "<a>lead</a><a>tab</a><a href=\"HTTPS://E.org\">up</a>"},
      {"an image source the sanitizer refuses", "<img src=\" https://e.org/p.png\" alt=\"C\"/>",
       "<span>[C]</span><a>Image source</a>", 1},
      {"embedded images the sanitizer does not show inline become links",
       "<img src=\"data:image/svg+xml;base64,PHN2Zy8+\" alt=\"pic\"/><img src=\"data:image/tiff;base64,AAAA\"/>",
       "<a data-attachment=\"Image.svg\" href=\"data:image/svg+xml;base64,PHN2Zy8+\">Image.svg</a>"
       "<img src=\"data:image/tiff;base64,AAAA\">"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto batch = import_ok(enex(note(c.body)));
    ASSERT_EQ(batch.notes.size(), 1u);
    EXPECT_EQ(batch.notes[0].body, c.expected);
    // The counter belongs to the whole batch; with one note per export it gives that note's share.
    EXPECT_EQ(batch.unconverted_items, c.unconverted);
    expect_sanitizer_keeps(batch.notes[0].body);
  }
}

TEST(EvernoteImport, ShowsResourcesByTheirDigest) {
  const std::string png_hash = md5_hex(kPng);
  const std::string pdf_hash = md5_hex(kPdf);
  const std::string svg = "<svg/>";
  // The first digest is written in upper case, so the lookup must ignore case. The other two
  // elements carry no type, so the type has to come from the resource.
  const std::string body = "<en-media hash=\"" + ascii_upper(png_hash) + "\" type=\"image/png\"/><en-media hash=\"" +
                           pdf_hash + "\"/><en-media hash=\"" + md5_hex(svg) + "\"/>";
  // The name of the first resource is escaped for the export, decoded on reading, and escaped once
  // more in the alt attribute. Names that look like paths are kept as plain labels. The SVG is
  // attached as a file although its type is an image.
  const std::string resources = resource(kPng, "image/png", "&lt;cat&gt;.png") +
                                resource(kPdf, "application/pdf", "../../etc/passwd") +
                                resource(svg, "image/svg+xml", "a\\b.svg");
  const Note converted = only_note(body, resources);
  EXPECT_EQ(converted.body, "<img alt=\"&lt;cat&gt;.png\" src=\"data:image/png;base64," + b64(kPng) +
                                "\">"
                                "<a data-attachment=\"../../etc/passwd\" href=\"data:application/pdf;base64," +
                                b64(kPdf) + "\">\u21b3 ../../etc/passwd</a>" +
                                "<a data-attachment=\"a\\b.svg\" href=\"data:image/svg+xml;base64," + b64(svg) +
                                "\">\u21b3 a\\b.svg</a>");
  expect_sanitizer_keeps(converted.body);
}

// The importer keeps character data that needs no resolving as views into
// the export; however a note's markup, a title or a resource's data is split
// into CDATA sections, escaped text, blanks and comments, the note (its id
// included) is the one a single CDATA section gives.
TEST(EvernoteImport, GivesTheSameNoteHoweverItsTextIsSplit) {
  // The markup holds an entity, an element and a media reference, so a badly joined piece would
  // show in the text, the structure or the image.
  const std::string markup = enml("<div>Prep&nbsp;time <b>x</b></div><en-media hash=\"" + md5_hex(kPng) + "\"/>");
  const std::string half = markup.substr(0, markup.size() / 2);
  const std::string rest = markup.substr(markup.size() / 2);
  const std::string data = b64(kPng);
  // The three texts go in unescaped, so each row decides for itself between CDATA, escaped text,
  // references and comments.
  const auto file = [&](std::string_view title, std::string_view content, std::string_view data_text) {
    return enex("<note><title>" + std::string(title) + "</title><content>" + std::string(content) +
                "</content><resource><data encoding=\"base64\">" + std::string(data_text) +
                "</data><mime>image/png</mime></resource></note>\n");
  };
  // The reference note, with the markup in one CDATA section and the data in one piece.
  const Note expected = [&] {
    auto batch = import_ok(file("Pie &amp; tea", "<![CDATA[" + markup + "]]>", data));
    return batch.notes.empty() ? Note{} : batch.notes.front();
  }();
  // Makes sure the reference really holds the decoded entity and the image data. Without this, two
  // notes that both came out empty would compare as equal.
  ASSERT_NE(expected.body.find("Prep\u00a0time"), std::string::npos);
  ASSERT_NE(expected.body.find(data), std::string::npos);
  struct Case {
    std::string name, title, content, data;
  };
  // &#32; stands for a blank and &#10; for a line break inside the base64 data. The last row cuts
  // the data after two characters, in the middle of a group of four, so the pieces must be joined
  // before decoding.
  const Case cases[] = {
      {"blanks around the CDATA", "Pie &amp; tea", "\n    <![CDATA[" + markup + "]]>\n  ", "\n" + data + "\n"},
      {"escaped markup", "Pie &amp; tea", EvernoteImport::escape(markup), data},
      {"two CDATA sections", "Pie <![CDATA[&]]> tea", "<![CDATA[" + half + "]]><![CDATA[" + rest + "]]>",
       data.substr(0, 4) + "<!-- a comment -->" + data.substr(4)},
      {"blanks, CDATA and escaped text", "Pie<!---->&#32;&amp; tea",
       " <![CDATA[" + half + "]]>" + EvernoteImport::escape(rest) + " ", data.substr(0, 4) + "&#10;" + data.substr(4)},
      {"more pieces than are kept as views", "P<!---->i<!---->e<!----> <![CDATA[&]]> tea",
       "\n<![CDATA[ ]]> <![CDATA[" + half + "]]><![CDATA[" + rest + "]]>\n",
       data.substr(0, 2) + "<!---->" + data.substr(2, 2) + "<!---->" + data.substr(4, 2) + "<!---->" + data.substr(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto batch = import_ok(file(c.title, c.content, c.data));
    ASSERT_EQ(batch.notes.size(), 1u);
    // The id is a hash over title and markup, so equal ids show that the pieces were joined to the
    // same text and that blanks around the CDATA were left out.
    EXPECT_EQ(batch.notes.front().id, expected.id);
    EXPECT_EQ(batch.notes.front().title, "Pie & tea");
    EXPECT_EQ(batch.notes.front().body, expected.body);
  }
}

// A resource used by a media element appears once, where that element stands. The others follow
// the text, each in its own div and in file order, and after them come the source link and the
// tags.
TEST(EvernoteImport, KeepsResourcesThatNoMediaElementShows) {
  const std::string other = "other bytes";
  const std::string body = "<div>text</div><en-media hash=\"" + md5_hex(kPng) + "\"/>";
  // The image stands between the two files, so the expected order also shows that a used resource
  // is skipped without disturbing its neighbours.
  const std::string rest = resource(kPdf, "application/pdf", "first.pdf") + resource(kPng, "image/png", "p.png") +
                           resource(other, "text/plain", "second.txt") +
                           "<note-attributes><source-url>https://e.org/</source-url></note-attributes><tag>t</tag>";
  const Note converted = only_note(body, rest);
  EXPECT_EQ(converted.body, "<div>text</div><img alt=\"p.png\" src=\"data:image/png;base64," + b64(kPng) +
                                "\"><div><a data-attachment=\"first.pdf\" href=\"data:application/pdf;base64," +
                                b64(kPdf) + "\">\u21b3 first.pdf</a></div>" +
                                "<div><a data-attachment=\"second.txt\" href=\"data:text/plain;base64," + b64(other) +
                                "\">\u21b3 second.txt</a></div>" +
                                "<p>Source: <a href=\"https://e.org/\">https://e.org/</a></p><p>#t</p>");
  expect_sanitizer_keeps(converted.body);
}

// The sanitizer keeps a source link only by its own pattern: such a link
// keeps its text and loses the address.
TEST(EvernoteImport, LinksTheSanitizerRefusesKeepOnlyTheirText) {
  // The blank before the address is what the sanitizer's pattern refuses. The visible text keeps
  // that blank, and the anchor stays without its href.
  const std::string rest = "<note-attributes><source-url> https://e.org/</source-url></note-attributes>";
  const Note converted = only_note("x", rest);
  EXPECT_EQ(converted.body, "x<p>Source: <a> https://e.org/</a></p>");
  expect_sanitizer_keeps(converted.body);
}

// A resource's media type is read without its parameters and blanks, in any
// case; one that names no type an attachment can carry keeps its bytes as
// "application/octet-stream". Shown by a media element or not, no file's
// bytes are lost to the way its type is written.
TEST(EvernoteImport, KeepsTheBytesOfResourcesWhateverTheirTypeSays) {
  struct Case {
    const char* mime;      // as the export writes it
    std::string expected;  // the type the note carries
    // Set for the types that are shown as an image rather than as a link to a file.
    bool inline_image = false;
  };
  // A type needs a name on both sides of the slash, in plain characters. Blanks go even around the
  // slash, so "image / png" becomes image/png, and letters turn to lower case. The literal with ä
  // is split in two because the f after \xa4 would otherwise be read as another hex digit.
  const Case kCases[] = {
      {"text/plain; charset=utf-8", "text/plain"},
      {"application/pdf ", "application/pdf"},
      {"\n  application/pdf\n", "application/pdf"},
      {"application/pdf; name=\"a b.pdf\"", "application/pdf"},
      {"Application/PDF", "application/pdf"},
      {"text/plain;charset=utf-8;format=flowed", "text/plain"},
      {"image/svg+xml; x=1", "image/svg+xml"},
      {"image / png", "image/png", true},
      {"image/png; name=p.png", "image/png", true},
      {"IMAGE/JPEG", "image/jpeg", true},
      {"", "application/octet-stream"},
      {"pdf", "application/octet-stream"},
      {"/pdf", "application/octet-stream"},
      {"application/", "application/octet-stream"},
      {"application/p\xc3\xa4"
       "f",
       "application/octet-stream"},
      {"application/pdf,evil", "application/octet-stream"},
  };
  const std::string bytes = "some file bytes";
  for (const Case& c : kCases) {
    for (const bool shown : {true, false}) {
      SCOPED_TRACE(std::string(c.mime) + (shown ? ", shown" : ", not shown"));
      // Without a media element the same attachment has to appear at the end of the note, which
      // adds the surrounding div expected below.
      const std::string body = shown ? "<en-media hash=\"" + md5_hex(bytes) + "\"/>" : "";
      auto batch = import_ok(enex(note(body, resource(bytes, c.mime, "f0"))));
      ASSERT_EQ(batch.notes.size(), 1u);
      const std::string data = "data:" + c.expected + ";base64," + b64(bytes);
      const std::string shown_as = c.inline_image ? "<img alt=\"f0\" src=\"" + data + "\">"
                                                  : "<a data-attachment=\"f0\" href=\"" + data + "\">\u21b3 f0</a>";
      EXPECT_EQ(batch.notes[0].body, shown ? shown_as : "<div>" + shown_as + "</div>");
      // Falling back to the general type loses no content, so it does not count as unconverted.
      EXPECT_EQ(batch.unconverted_items, 0u);
      expect_sanitizer_keeps(batch.notes[0].body);
    }
  }
}

// An image of more pixels than a note shows is attached as a file with the
// reason as its title, whether a media element shows it, it is a resource
// no element shows, or its markup embeds it; the batch counts them. A
// JPEG's size is read past its 640 KB of metadata.
TEST(EvernoteImport, AttachesImagesOfMorePixelsThanANoteShows) {
  // These sizes stand on both sides of the limit: 20000 x 20000 is 400 million pixels, 16000 x
  // 12000 is 192 million and 9000 x 9000 is 81 million, all attached as files. The `wide` image
  // has 50 million and is still shown.
  const std::string survey = quorin::testing::png_header(20000, 20000);
  const std::string late = quorin::testing::jpeg_header(16000, 12000, 640 * 1024);
  const std::string wide = quorin::testing::png_header(10000, 5000);
  const std::string embedded = "data:image/png;base64," + b64(quorin::testing::png_header(9000, 9000));
  // The JPEG is left out of the markup on purpose, so it takes the path for resources that no
  // element shows and ends up in a div after the rest.
  const std::string body = "<en-media hash=\"" + md5_hex(survey) + "\"/><en-media hash=\"" + md5_hex(wide) +
                           "\"/><img src=\"" + embedded + "\"/>";
  const std::string rest = resource(survey, "image/png", "survey.png") + resource(wide, "image/png", "wide.png") +
                           resource(late, "image/jpeg", "late.jpg");
  auto batch = import_ok(enex(note(body, rest)));
  ASSERT_EQ(batch.notes.size(), 1u);
  const auto attached = [](const std::string& name, const std::string& url, const std::string& size) {
    return "<a data-attachment=\"" + name + "\" href=\"" + url +
           "\" title=\"This image is too large to show in a note (" + size +
           " pixels): it is attached as a file.\">\u21b3 " + name + "</a>";
  };
  EXPECT_EQ(batch.notes[0].body, attached("survey.png", "data:image/png;base64," + b64(survey), "20000 \u00d7 20000") +
                                     "<img alt=\"wide.png\" src=\"data:image/png;base64," + b64(wide) + "\">" +
                                     attached("Image.png", embedded, "9000 \u00d7 9000") + "<div>" +
                                     attached("late.jpg", "data:image/jpeg;base64," + b64(late), "16000 \u00d7 12000") +
                                     "</div>");
  // The survey, the embedded image and the late JPEG. They have a counter of their own because
  // their bytes are kept, so they do not add to the unconverted items.
  EXPECT_EQ(batch.oversized_images, 3u);
  EXPECT_EQ(batch.unconverted_items, 0u);
  expect_sanitizer_keeps(batch.notes[0].body);
}

// What the sanitizer cannot keep of a note is counted: an embedded image
// whose address it refuses.
TEST(EvernoteImport, CountsWhatTheSanitizerCannotKeep) {
  auto batch = import_ok(enex(note("<img src=\"data:image/x y;base64,AAAA\"/>")));
  ASSERT_EQ(batch.notes.size(), 1u);
  // The base64 data must be gone from the body, so the loss that the counter reports is a real
  // one.
  EXPECT_EQ(batch.notes[0].body.find("AAAA"), std::string::npos) << batch.notes[0].body;
  EXPECT_EQ(batch.unconverted_items, 1u);
}

// Resources are found by digest, so two with the same bytes are one entry, and the later one gives
// its name and type: new.pdf with application/x-later.
TEST(EvernoteImport, ResourcesWithTheSameBytesShareOneEntryAndBadDataIsCounted) {
  // The second element asks for the digest of no bytes at all. Data that cannot be decoded must
  // not be stored as an empty resource, or this element would find it.
  const std::string body = "<en-media hash=\"" + md5_hex(kPdf) + "\"/><en-media hash=\"" + md5_hex("") + "\"/>";
  const std::string rest = resource(kPdf, "application/pdf", "old.pdf") +
                           resource(kPdf, "application/x-later", "new.pdf") +
                           "<resource><data>@@not base64@@</data><mime>image/png</mime></resource>";
  auto batch = import_ok(enex(note(body, rest)));
  ASSERT_EQ(batch.notes.size(), 1u);
  EXPECT_EQ(batch.notes[0].body, "<a data-attachment=\"new.pdf\" href=\"data:application/x-later;base64," + b64(kPdf) +
                                     "\">\u21b3 new.pdf</a>[Missing attachment]");
  EXPECT_EQ(batch.unconverted_items, 2u);  // the undecodable resource and the media element left without one
}

TEST(EvernoteImport, KeepsEncryptedSectionsAsAttachments) {
  // The hint is given twice and the last one counts. The kept section lists its attributes sorted
  // by name and holds just the text inside, so c2VjcmV0<b>x</b> becomes c2VjcmV0x.
  const std::string body =
      "<en-crypt hint=\"first\" length=\"128\" hint=\"my &amp; hint\" cipher=\"AES\">c2VjcmV0<b>x</b></en-crypt>"
      "<en-crypt>two</en-crypt>";
  auto batch = import_ok(enex(note(body)));
  ASSERT_EQ(batch.notes.size(), 1u);
  const std::string section = "<en-crypt cipher=\"AES\" hint=\"my &amp; hint\" length=\"128\">c2VjcmV0x</en-crypt>";
  const std::string paragraph = "<p>[Evernote encrypted section \u2014 password required in Evernote]</p>";
  EXPECT_EQ(batch.notes[0].body, paragraph +
                                     "<a data-attachment=\"Evernote-encrypted-section.enml\" "
                                     "href=\"data:application/xml;base64," +
                                     b64(section) + "\">\u21b3 Evernote-encrypted-section.enml</a>" + paragraph +
                                     "<a data-attachment=\"Evernote-encrypted-section.enml\" "
                                     "href=\"data:application/xml;base64," +
                                     b64("<en-crypt>two</en-crypt>") + "\">\u21b3 Evernote-encrypted-section.enml</a>");
  // Notes are counted, not sections: two sections in one note give 1.
  EXPECT_EQ(batch.encrypted_notes, 1u);
  expect_sanitizer_keeps(batch.notes[0].body);
}

// When the markup cannot be read, the whole content text becomes one attachment. The title and the
// tags come from the export around it, so they survive, and the import as a whole still succeeds.
TEST(EvernoteImport, UnreadableMarkupIsKeptAsTheOriginal) {
  struct Case {
    const char* name;
    std::string body;
  };
  // An unknown entity vanishes from running text but makes an attribute unreadable.
  const Case kCases[] = {
      {"mismatched end tag", "<div><b>x</div></b>"},
      {"bad attribute", "<div style=nope>x</div>"},
      {"unknown entity in an attribute", "<a href=\"https://e.org/&bogus;\">x</a>"},
      {"nested beyond the reader's limit",
       [] {
         std::string deep;
         // The elements are left open on purpose. Open markup alone would simply be closed at the
         // end of the content, so the failure here comes from the depth.
         for (int i = 0; i < 2000; ++i) deep += "<div>";
         return deep;
       }()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto batch = import_ok(enex(note(c.body, "<tag>kept</tag>")));
    ASSERT_EQ(batch.notes.size(), 1u);
    const std::string original = enml(c.body);
    EXPECT_EQ(batch.notes[0].body,
              "<p>Original note preserved as an attachment because conversion failed.</p>"
              "<a data-attachment=\"Original.enml\" href=\"data:application/xml;base64," +
                  b64(original) + "\">\u21b3 Original.enml</a><p>#kept</p>");
    EXPECT_EQ(batch.notes[0].title, "T");
    EXPECT_EQ(batch.unconverted_items, 1u);
    expect_sanitizer_keeps(batch.notes[0].body);
  }
}

// The converter keeps its buffers from note to note: whatever a note leaves
// behind (a failure half-way, open elements, an encrypted section or a
// checklist ballot still pending) must not reach the next note's body.
TEST(EvernoteImport, NothingOfANoteReachesTheNext) {
  struct Case {
    const char* name;
    std::string first;
  };
  // Each first note stops the converter in another state: output half written, a section being
  // collected, tables and sections never closed, a box waiting for text that never comes, or a
  // resource still in the lookup table.
  const Case kCases[] = {
      {"failure after written markup", "<div><b>bold</b><ul><li>x</li></ul><en-todo/>t</div></b>"},
      {"failure inside an encrypted section", "<en-crypt hint=\"h\">abc<b></i></en-crypt>"},
      {"elements and an encrypted section left open", "<div><table><tr><td>x<en-crypt>secret"},
      {"checklist item still waiting for its text", "<ul><li style=\"--en-checked:true\">"},
      {"media with a resource", "<en-media hash=\"" + md5_hex(kPng) + "\"/>"},
  };
  const std::string second = "<div>second <i>note</i></div><a href=\"https://e.org/\">link</a>";
  // The second note imported on its own shows what its body looks like when nothing came before
  // it.
  const Note alone = only_note(second);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto batch = import_ok(enex(note(c.first, resource(kPng, "image/png", "p.png")) + note(second)));
    ASSERT_EQ(batch.notes.size(), 2u);
    EXPECT_EQ(batch.notes[1].body, alone.body);
    // The first note is compared as well, so it must not change because another note follows it.
    EXPECT_EQ(batch.notes[0].body, only_note(c.first, resource(kPng, "image/png", "p.png")).body);
  }
}

// Adding an import to a notebook: only ids it lacks are added, each body
// sanitised; the notes already there, their order and the sort stay.
TEST(EvernoteImport, AddsOnlyNotesTheNotebookLacksSanitised) {
  const auto make = [](std::optional<std::string> id, std::string title, std::string body) {
    Note n;
    n.id = std::move(id);
    n.title = std::move(title);
    n.body = std::move(body);
    return n;
  };
  NotebookState notebook;
  notebook.sort = "title";
  // One note has an id and one has none. The import must cope with both when it looks for ids
  // already present.
  notebook.notes = {make("kept", "Mine", "<p>edited since</p>"), make(std::nullopt, "No id", "<p>x</p>")};
  const NotebookState before = notebook;
  struct Case {
    const char* name;
    std::vector<Note> notes;
    std::vector<std::string> added_titles;
  };
  // A note already present wins over an imported one, which protects later edits. The check also
  // covers notes added a moment earlier, so of two with the id "d" the first stays and the second
  // is dropped.
  const Case kCases[] = {
      {"an id the notebook has", {make("kept", "Imported again", "<p>old</p>")}, {}},
      {"new ids, in file order", {make("n1", "One", "<p>1</p>"), make("n2", "Two", "<p>2</p>")}, {"One", "Two"}},
      {"the same id twice in one export", {make("d", "First", "<p>a</p>"), make("d", "Second", "<p>b</p>")}, {"First"}},
      {"a body the sanitizer changes", {make("s", "Script", "<p>x</p><script>alert(1)</script>")}, {"Script"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a fresh copy, so notes added by one row cannot be taken for duplicates
    // in the next.
    NotebookState into = before;
    const std::uint64_t added = add_imported_notes(into, c.notes);
    ASSERT_EQ(added, c.added_titles.size());
    ASSERT_EQ(into.notes.size(), before.notes.size() + c.added_titles.size());
    EXPECT_TRUE(std::equal(before.notes.begin(), before.notes.end(), into.notes.begin()));
    EXPECT_EQ(into.sort, "title");
    for (std::size_t i = 0; i < c.added_titles.size(); ++i) {
      // Added notes follow the two that were there, so the first one has index 2.
      const Note& note = into.notes[before.notes.size() + i];
      EXPECT_EQ(note.title, c.added_titles[i]);
      // Cleaning the stored body again must change nothing, which shows that it was cleaned when
      // it was added.
      EXPECT_EQ(note.body, sanitize_note_html(note.body));
      EXPECT_EQ(note.body.find("script"), std::string::npos);
    }
  }
}

TEST(EvernoteImport, ReadsTitlesDatesTagsAndSources) {
  // The four notes cover a missing update time, a date in another format, an impossible date, and
  // a task with fields of its own. In tags, runs of other characters become one underscore, so
  // "hello / world!" gives #hello_world, and a tag left with nothing, like "!!!", is dropped.
  auto batch = import_ok(enex(
      note("a", "<created>20200102T030405Z</created><tag>hello / world!</tag><tag>!!!</tag><tag>a</tag><tag>b c</tag>",
           "<title>Caf&#233; &amp; more</title>") +
      note("b", "<created>2020-01-02</created><updated>20240229T235959Z</updated>", "") +
      note("c", "<created> 20200102T030405Z </created><updated>20230229T000000Z</updated>", "<title></title>") +
      note("d",
           "<task><title>A task</title><created>20990101T000000Z</created><updated>20990101T000000Z</updated>"
           "<tag>task-tag</tag></task><note-attributes><source-url>javascript:x</source-url></note-attributes>",
           "<title>Own</title>")));
  ASSERT_EQ(batch.notes.size(), 4u);
  EXPECT_EQ(batch.notes[0].title, "Caf\u00e9 & more");
  // Milliseconds since 1970: 1577934245 seconds is 2 January 2020, 03:04:05 UTC.
  EXPECT_EQ(batch.notes[0].created, 1577934245000);
  // Without an update time the creation time is used.
  EXPECT_EQ(batch.notes[0].updated, 1577934245000);
  EXPECT_EQ(batch.notes[0].body, "a<p>#hello_world #a #b_c</p>");
  // A missing title gets this default, while the empty title element of the next note stays empty.
  EXPECT_EQ(batch.notes[1].title, "Imported note");
  // Dashes are not the export's date format, so the creation time is 0. The valid update time does
  // not fill it in.
  EXPECT_EQ(batch.notes[1].created, 0);
  EXPECT_EQ(batch.notes[1].updated, 1709251199000);
  EXPECT_EQ(batch.notes[2].title, "");
  EXPECT_EQ(batch.notes[2].created, 1577934245000);
  EXPECT_EQ(batch.notes[2].updated, 0);  // 2023 has no 29 February
  // A task's own title, dates and tags never become the note's.
  EXPECT_EQ(batch.notes[3].title, "Own");
  EXPECT_EQ(batch.notes[3].created, 0);
  EXPECT_EQ(batch.notes[3].body, "d");
  // The javascript address in the last note is no source link, so it is neither written nor
  // counted.
  EXPECT_EQ(batch.source_links, 0u);
  for (const Note& converted : batch.notes) {
    EXPECT_FALSE(converted.device);
    EXPECT_FALSE(converted.history);
    EXPECT_FALSE(converted.video);
  }
}

// The id is a hash over title, creation time and markup, joined by line breaks, so importing the
// same file again gives the same ids and adding it to a notebook creates no second copies.
TEST(EvernoteImport, NoteIdsComeFromTitleCreationAndMarkupAsWritten) {
  const std::string body = "x&nbsp;y";
  const std::string file = enex(note(body, "<created>20200102T030405Z</created>") + note(body, "", "") +
                                note("other", "<created>20200102T030405Z</created>"));
  auto first = import_ok(file);
  auto again = import_ok(file);
  ASSERT_EQ(first.notes.size(), 3u);
  // The markup goes in with &nbsp; still as an entity, and the time as the text in the export
  // rather than as a number. Changing either would give new ids to notes that people have already
  // imported.
  const std::string expected = "T\n20200102T030405Z\n" + enml(body);
  EXPECT_EQ(first.notes[0].id, "evernote-" + hex_lower(sha256(bytes_of(expected))));
  // Missing parts count as empty, which leaves two line breaks in front. The default title
  // "Imported note" does not enter the hash.
  EXPECT_EQ(first.notes[1].id, "evernote-" + hex_lower(sha256(bytes_of("\n\n" + enml(body)))));
  EXPECT_NE(first.notes[2].id, first.notes[0].id);
  for (std::size_t i = 0; i < first.notes.size(); ++i) EXPECT_EQ(again.notes[i].id, first.notes[i].id);
}

TEST(EvernoteImport, LargeExportsConvertEveryNote) {
  std::string notes;
  for (int i = 0; i < 1000; ++i) {
    notes += note("<div>note " + std::to_string(i) + "</div><ul><li>item</li></ul>",
                  "<created>20200102T030405Z</created><tag>shared</tag>", "<title>N" + std::to_string(i) + "</title>");
  }
  const std::string big_text(1 << 20, 'w');
  // One note of a megabyte after a thousand tiny ones, so the sizes of neighbouring notes differ
  // widely.
  notes += note("<p>" + big_text + "</p>");
  auto batch = import_ok(enex(notes));
  ASSERT_EQ(batch.notes.size(), 1001u);
  std::set<std::string> ids;
  for (const Note& converted : batch.notes) ids.insert(*converted.id);
  // Creation time and tag are the same in a thousand notes, so their ids differ through title and
  // markup.
  EXPECT_EQ(ids.size(), 1001u);
  EXPECT_EQ(batch.notes[999].body, "<div>note 999</div><ul><li>item</li></ul><p>#shared</p>");
  EXPECT_EQ(batch.notes[1000].body, "<p>" + big_text + "</p>");
}

// Notes are converted in groups by several threads: the batch is the same
// for any number of them, each note where the file has it, its counters
// summed over every group, and a fault late in the file fails the whole read.
TEST(EvernoteImport, GivesTheSameBatchWhateverThreadsConvertIt) {
  // Each kind moves a different counter or takes a different path: plain text, a shown resource,
  // an encrypted section, unreadable markup, and content that is missing or remote.
  const std::string kinds[] = {
      "<div>plain</div>",
      "<en-media hash=\"" + md5_hex(kPng) + "\"/>",
      "<en-crypt hint=\"h\">abc</en-crypt>",
      "<div><b>unreadable</i></div>",
      "<img src=\"https://e.org/p.png\"/><en-media hash=\"00112233445566778899aabbccddeeff\"/>",
  };
  std::string notes;
  std::vector<std::string> alone;
  for (std::size_t i = 0; i < 150; ++i) {
    const std::string body = kinds[i % std::size(kinds)] + "<p>" + std::to_string(i) + "</p>";
    const std::string rest =
        resource(kPng, "image/png", "p.png") +
        (i % 3 == 0 ? "<note-attributes><source-url>https://e.org/</source-url></note-attributes>" : "");
    notes += note(body, rest, "<title>N" + std::to_string(i) + "</title>");
    // The same text is kept singly, so each note can be imported alone and compared with its place
    // in the large batch.
    alone.push_back(note(body, rest, "<title>N" + std::to_string(i) + "</title>"));
  }
  const std::string file = enex(notes);
  // The run with a thread count of 0 is the reference for the runs with 1, 3 and 8 below.
  const auto one_thread = EvernoteImport::read_bytes(file, {}, 0);
  ASSERT_TRUE(one_thread);
  ASSERT_EQ(one_thread->notes.size(), alone.size());
  // Adds up the counters of the single imports, which the large batch must match.
  EvernoteBatch sum;
  for (std::size_t i = 0; i < alone.size(); ++i) {
    const EvernoteBatch single = import_ok(enex(alone[i]));
    ASSERT_EQ(single.notes.size(), 1u);
    EXPECT_EQ(one_thread->notes[i], single.notes[0]) << "note " << i;
    sum.source_links += single.source_links;
    sum.encrypted_notes += single.encrypted_notes;
    sum.unconverted_items += single.unconverted_items;
  }
  EXPECT_EQ(one_thread->source_links, sum.source_links);
  EXPECT_EQ(one_thread->encrypted_notes, sum.encrypted_notes);
  EXPECT_EQ(one_thread->unconverted_items, sum.unconverted_items);
  // Every third of 150 notes has a source, which gives 50, and one kind in five is encrypted,
  // which gives 30. The fixed numbers catch a counter that stays at zero in both the batch and the
  // sum.
  EXPECT_EQ(one_thread->source_links, 50u);
  EXPECT_EQ(one_thread->encrypted_notes, 30u);

  // The mismatched end tag stands in the very last note, when many earlier notes may already be
  // converted.
  const std::string broken = enex(notes + "<note><title>x</b></note>");
  const auto broken_alone = EvernoteImport::read_bytes(broken, {}, 0);
  ASSERT_FALSE(broken_alone);
  for (const std::size_t threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    const auto batch = EvernoteImport::read_bytes(file, {}, threads);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->notes, one_thread->notes);
    EXPECT_EQ(batch->source_links, one_thread->source_links);
    EXPECT_EQ(batch->encrypted_notes, one_thread->encrypted_notes);
    EXPECT_EQ(batch->unconverted_items, one_thread->unconverted_items);
    const auto failed = EvernoteImport::read_bytes(broken, {}, threads);
    ASSERT_FALSE(failed);
    // The message must not depend on how the threads happened to be scheduled.
    EXPECT_EQ(failed.error().message(), broken_alone.error().message());
  }
}

TEST(EvernoteImport, ReportsProgressUpToTheWholeFile) {
  std::string notes;
  for (int i = 0; i < 300; ++i) notes += note("n");
  const std::string file = enex(notes);
  std::size_t last = 0;
  std::size_t calls = 0;
  auto batch = EvernoteImport::read_bytes(file, [&](std::size_t done, std::size_t total) {
    EXPECT_EQ(total, file.size());
    // Progress may stand still but must not go backwards.
    EXPECT_GE(done, last);
    last = done;
    ++calls;
  });
  ASSERT_TRUE(batch);
  EXPECT_EQ(last, file.size());
  // Reports come regularly, but less often than once per note, which keeps their cost low for
  // exports with many small notes.
  EXPECT_GT(calls, 10u);
  EXPECT_LT(calls, 300u);
}

TEST(EvernoteImport, EdgeCasesOfTheExport) {
  // An export without notes is a valid one, so the result is an empty batch and not an error.
  auto empty = import_ok(enex(""));
  EXPECT_TRUE(empty.notes.empty());
  EXPECT_EQ(empty.source_links + empty.encrypted_notes + empty.unconverted_items, 0u);

  // Invalid UTF-8 is replaced and unknown names vanish from export text.
  auto batch = import_ok("<en-export><note><title>a\xff&bogus;b</title></note></en-export>");
  // A note needs no content element; its body is then empty.
  ASSERT_EQ(batch.notes.size(), 1u);
  EXPECT_EQ(batch.notes[0].title, "a\ufffdb");
  EXPECT_EQ(batch.notes[0].body, "");

  // Markup still open where the content ends is closed.
  auto open = import_ok(enex("<note><content>&lt;en-note&gt;&lt;div&gt;&lt;b&gt;x</content></note>"));
  ASSERT_EQ(open.notes.size(), 1u);
  EXPECT_EQ(open.notes[0].body, "<div><b>x</b></div>");
}

// A file is read as notes only when it is one export: an <en-export>
// element with nothing around it but blanks, declarations and comments.
// Anything else fails whole with what it is, never "0 notes" or notes the
// person did not choose.
TEST(EvernoteImport, RefusesFilesThatAreNotOneExport) {
  const std::string one = enex(note("one"));
  struct Case {
    const char* name;
    std::string file;
    std::string fault;  // empty: read, one note
  };
  // Byte positions count from zero. Appended text starts at one.size(); character data is reported
  // nine bytes later, after <![CDATA[, and a second export at its root element, past its own
  // declarations. The MP4 bytes need an explicit length of 51 because they contain zero bytes,
  // which would end a plain literal early.
  const Case kCases[] = {
      {"an empty file", "", "the file is empty"},
      {"blank lines", "\n  \r\n\t\n", "the file is empty"},
      {"plain text", "Shopping list\n- milk\n- bread\n",
       "the file is not an Evernote export: it holds text before any <en-export> element at byte 0"},
      {"an XML declaration alone", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
       "the file holds no Evernote export (no <en-export> element)"},
      {"declarations and a comment", "<?xml version=\"1.0\"?><!DOCTYPE en-export><!-- no notes -->",
       "the file holds no Evernote export (no <en-export> element)"},
      {"the first bytes of an MP4",
       std::string("\0\0\0\x20"
                   "ftypisom\0\0\x02\0isomiso2avc1mp41\0\0\0\x08"
                   "free\0\x01\x02\x03mdat<\x8e\xff",
                   51),
       "the file is not an Evernote export: it holds text before any <en-export> element at byte 0"},
      {"another kind of document", "<?xml version=\"1.0\"?><html><body><p>x</p></body></html>",
       "the file holds a <html> document, not an Evernote export (<en-export>)"},
      {"text after the export", one + "and more words\n",
       "text after the end of the export at byte " + std::to_string(one.size())},
      {"a second export after the first", one + enex(note("two")),
       "a second document <en-export> after the end of the export at byte " +
           std::to_string(one.size() + one.find("<en-export"))},
      {"a note after the export", one + note("late"),
       "a second document <note> after the end of the export at byte " + std::to_string(one.size())},
      {"character data after the export", one + "<![CDATA[x]]>",
       "text after the end of the export at byte " + std::to_string(one.size() + 9)},
      {"a byte order mark before the declaration", "\xEF\xBB\xBF" + one, ""},
      {"comments and blanks after the export", one + "<!-- exported -->\n\n", ""},
      {"a namespaced export", "<x:en-export xmlns:x=\"urn:x\">" + note("one") + "</x:en-export>", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto batch = EvernoteImport::read_bytes(c.file);
    if (c.fault.empty()) {
      ASSERT_TRUE(batch) << batch.error().message();
      EXPECT_EQ(batch->notes.size(), 1u);
      continue;
    }
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().kind(), CoreError::Kind::Other);
    // The complete message is compared, so each row also checks that the file was refused for the
    // right reason and at the right place.
    EXPECT_EQ(batch.error().message(), "Could not parse Evernote export: " + c.fault);
  }
  // An export written as one empty tag holds no notes, and says so by none.
  EXPECT_TRUE(import_ok("<en-export/>\n").notes.empty());
}

TEST(EvernoteImport, RefusesMalformedExportsWithTheirFault) {
  std::string two_notes = enex(
      note("one") + note("<en-media hash=\"" + md5_hex(kPng) + "\"/>", resource(std::string(3000, 'z'), "a/b", "z")));
  // Three z bytes encode to enp6, so the first match is the start of the second note's resource
  // data. Cutting 100 bytes later still falls inside its 4000 characters.
  const std::size_t in_data = two_notes.find("enp6");
  struct Case {
    const char* name;
    std::string file;
    std::string fault;
  };
  // The cuts are measured from known tags: four bytes into <title> leaves <tit, seven bytes is the
  // length of </note>, and an eighth takes in the line break. The last three rows leave whole
  // notes but no closing </en-export>, and must fail rather than give the notes read so far.
  const Case kCases[] = {
      {"mismatched end tag", enex("<note><title>x</content></note>"), "does not match"},
      {"end tag without start", "</note>", "without a start tag"},
      {"ampersand without semicolon", enex("<note><title>AT&T</title></note>"), "without a closing ';'"},
      {"numeric reference zero", enex("<note><title>&#0;</title></note>"), "invalid character reference"},
      {"numeric reference beyond Unicode", enex("<note><title>&#x110000;</title></note>"),
       "invalid character reference"},
      {"upper-case hex marker", enex("<note><title>&#X41;</title></note>"), "invalid character reference"},
      {"truncated inside resource data", two_notes.substr(0, in_data + 100), "ends inside a note"},
      {"truncated inside a tag", two_notes.substr(0, two_notes.find("<title>") + 4), "unclosed start tag"},
      {"truncated inside CDATA", two_notes.substr(0, two_notes.find("one")), "unclosed CDATA"},
      {"cut right after the last note", two_notes.substr(0, two_notes.rfind("</note>") + 7),
       "ends before the export is closed"},
      {"cut right after the first note", two_notes.substr(0, two_notes.find("</note>") + 7),
       "ends before the export is closed"},
      {"cut between the notes", two_notes.substr(0, two_notes.find("</note>") + 8), "ends before the export is closed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    auto batch = EvernoteImport::read_bytes(c.file);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().kind(), CoreError::Kind::Other);
    EXPECT_TRUE(batch.error().message().starts_with("Could not parse Evernote export: ")) << batch.error().message();
    EXPECT_NE(batch.error().message().find(c.fault), std::string::npos) << batch.error().message();
    // A generous limit that catches a reader which hangs or scans the input again and again.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  // Whole, it gives both notes.
  EXPECT_EQ(import_ok(two_notes).notes.size(), 2u);
}

// Each import may write about twice its export, and never more than a vault
// holds: an export that would make more fails whole with a message that says
// so, whatever the threads converting it, and no note comes back.
TEST(EvernoteImport, RefusesExportsWhoseNotesPassTheOutputBudget) {
  // 100 KB of bytes become about 137 KB of base64, and each showing writes them into the body once
  // more while the export holds them once per note.
  const std::string picture(100 * 1024, 'p');
  const std::string shown_once = "<en-media hash=\"" + md5_hex(picture) + "\"/>";
  std::string shown_often;
  for (int i = 0; i < 200; ++i) shown_often += shown_once;
  std::string many_notes;
  for (int i = 0; i < 50; ++i) {
    std::string shown;
    for (int k = 0; k < 10; ++k) shown += shown_once;
    many_notes += note(shown, resource(picture, "image/png", "p.png"), "<title>N" + std::to_string(i) + "</title>");
  }
  std::string many_shown_twice;
  for (int i = 0; i < 50; ++i) {
    many_shown_twice += note(shown_once + shown_once, resource(picture, "image/png", "p.png"),
                             "<title>N" + std::to_string(i) + "</title>");
  }
  // A vault holds 128 MiB: a resource alone larger than that.
  const std::string huge_file = [] {
    // 135 MiB of base64 text. The address in the note would repeat it in full, which passes the
    // ceiling of 128 MiB by itself.
    std::string file = "<en-export><note><title>big</title><content>x</content><resource><data>";
    file.append(std::size_t{135} << 20, 'A');
    file += "</data><mime>application/pdf</mime></resource></note></en-export>";
    return file;
  }();
  struct Case {
    const char* name;
    std::string file;
    std::string error;  // empty: imported
  };
  // Two hundred showings write about 26 MiB against a budget of little more than 16. Fifty notes
  // with ten showings write about 65 MiB against 29, but with two showings about 13, which fits.
  // Eight MiB of quotes grow to 48 as &quot; against a budget of 32.
  const Case kCases[] = {
      {"one attachment shown two hundred times", enex(note(shown_often, resource(picture, "image/png", "p.png"))),
       "far more than the export itself"},
      {"fifty notes each showing theirs ten times", enex(many_notes), "far more than the export itself"},
      {"megabytes of text that escaping makes six times larger", enex(note(std::string(8u << 20, '"'))),
       "far more than the export itself"},
      {"a resource larger than a vault", huge_file, "more than 128 MB, more than a vault can hold"},
      {"fifty notes each showing theirs twice", enex(many_shown_twice), ""},
  };
  for (const Case& c : kCases) {
    // The budget is shared by the whole import, so it must hold in the same way when several
    // threads write at once.
    for (const std::size_t threads : {0u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      auto batch = EvernoteImport::read_bytes(c.file, {}, threads);
      if (c.error.empty()) {
        ASSERT_TRUE(batch) << batch.error().message();
        EXPECT_EQ(batch->notes.size(), 50u);
        continue;
      }
      ASSERT_FALSE(batch);
      EXPECT_EQ(batch.error().kind(), CoreError::Kind::Other);
      EXPECT_TRUE(batch.error().message().starts_with("The notes of this export would take more than "))
          << batch.error().message();
      EXPECT_NE(batch.error().message().find(c.error), std::string::npos) << batch.error().message();
    }
  }
}

TEST(EvernoteImport, OutputBudgetIsTwiceTheExportAndNeverMoreThanAVault) {
  struct Case {
    std::size_t export_size;
    std::size_t budget;
  };
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // The budget starts at 16 MiB, which leaves small exports room, and adds two bytes for each byte
  // of the export: 50 MiB gives 16 + 100 = 116. At 56 MiB the sum reaches 128 exactly, and from
  // there on it stays at that ceiling, even for 5 GiB.
  const Case kCases[] = {
      {0, 16 * kMiB},          {kMiB, 18 * kMiB},        {50 * kMiB, 116 * kMiB},
      {56 * kMiB, 128 * kMiB}, {100 * kMiB, 128 * kMiB}, {std::size_t{5} << 30, 128 * kMiB},
  };
  for (const Case& c : kCases) EXPECT_EQ(output_budget_for(c.export_size), c.budget) << c.export_size;
}

// A reading asked to stop ends with the cancellation and no notes, whether
// asked before it starts or while it converts.
TEST(EvernoteImport, StopsWhenAskedTo) {
  std::string notes;
  // Enough notes that the first progress report comes well before the end of the file, which the
  // second half of the test needs.
  for (int i = 0; i < 2000; ++i) notes += note("<div>note " + std::to_string(i) + "</div>");
  const std::string file = enex(notes);
  for (const std::size_t threads : {0u, 3u}) {
    SCOPED_TRACE(threads);
    std::stop_source before;
    // The request is made before the call, so the reader has to look at the token early and not
    // just between groups of notes.
    before.request_stop();
    auto stopped = EvernoteImport::read_bytes(file, {}, threads, before.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "The import was cancelled.");

    std::stop_source midway;
    std::size_t reports = 0;
    auto progress = [&](std::size_t done, std::size_t total) {
      ++reports;
      // The stop is asked for from inside the progress callback, which puts it at a fixed point of
      // the reading without any timing.
      if (done < total) midway.request_stop();
    };
    auto cancelled = EvernoteImport::read_bytes(file, progress, threads, midway.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "The import was cancelled.");
    EXPECT_EQ(reports, 1u);  // nothing more was read after the request
  }
}

// 100 MB of nested elements: the first megabyte is written, the rest of the
// mapping may not even be read, so the reader must refuse the nesting without
// looking further (and the test stays cheap).
TEST(EvernoteImport, RefusesDeepNestingWithoutReadingOn) {
  constexpr std::size_t kSize = 100u << 20;
  // Everything past this mark is closed to reading below. It is a whole number of memory pages, as
  // mprotect needs for the address where its range starts.
  constexpr std::size_t kWritten = 3u << 20;
  void* mapping = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* text = static_cast<char*>(mapping);
  std::memcpy(text, "<en-export>", 11);
  // Writes whole <a> tags right after the 11 bytes of <en-export>, and stops before a tag would
  // cross into the closed part.
  for (std::size_t i = 11; i + 3 <= kWritten; i += 3) std::memcpy(text + i, "<a>", 3);
  // From here on a read past the written part ends the test process at once, so reading too far
  // cannot go unnoticed.
  ASSERT_EQ(::mprotect(text + kWritten, kSize - kWritten, PROT_NONE), 0);
  auto batch = EvernoteImport::read_bytes(std::string_view(text, kSize));
  ::munmap(mapping, kSize);
  ASSERT_FALSE(batch);
  // The root is level 1 and 1023 <a> tags fill level 1024. The next tag starts at 11 + 1023 * 3 =
  // 3080 and is the one refused.
  EXPECT_EQ(batch.error().message(),
            "Could not parse Evernote export: elements nested more than 1024 levels deep at byte 3080");
}

TEST(EvernoteImport, NeverExpandsOrFetchesEntities) {
  testing::TempDir dir;
  // The file really exists, so an import that followed the reference would put its contents into
  // the title or the body.
  const auto secret = dir / "secret.txt";
  testing::put_file(secret, "TOP-SECRET-CONTENTS");
  std::string laughs = "<!DOCTYPE en-export [\n<!ENTITY lol \"lol\">\n";
  laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  // Each entity names the one before it ten times. Expanded, lol9 would be a thousand million
  // times "lol", about 3 GB, so an import that expands it would run out of time or memory.
  for (int i = 2; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&lol" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "<!ENTITY xxe SYSTEM \"file://" + secret.string() + "\">\n";
  laughs += "<!ENTITY remote SYSTEM \"http://127.0.0.1:9/x\">\n]>\n";
  // The note's content is a document of its own and brings its own declarations, so it needs the
  // same protection as the export around it.
  const std::string inner_dtd =
      "<!DOCTYPE en-note [<!ENTITY xxe SYSTEM \"file://" + secret.string() + "\"><!ENTITY lol \"lol\">]>";
  const std::string file = laughs + "<en-export><note><title>a&lol9;b&xxe;c&remote;</title><content><![CDATA[" +
                           inner_dtd +
                           "<en-note>x&lol;y&xxe;z<a href=\"https://e.org/\">l</a></en-note>]]></content>"
                           "<tag>&xxe;</tag></note></en-export>";
  auto batch = import_ok(file);
  ASSERT_EQ(batch.notes.size(), 1u);
  // References to declared entities vanish like unknown names and leave the letters around them.
  // The tag that holds nothing but such a reference leaves no tag line in the body.
  EXPECT_EQ(batch.notes[0].title, "abc");
  EXPECT_EQ(batch.notes[0].body, "xyz<a href=\"https://e.org/\">l</a>");
}

TEST(EvernoteImport, ReadFileReportsTheSystemError) {
  testing::TempDir dir;
  auto missing = EvernoteImport::read_file(dir / "missing.enex");
  ASSERT_FALSE(missing);
  // A file that cannot be opened has the I/O kind, which sets it apart from a file that was read
  // but is no export.
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
  const auto path = dir / "one.enex";
  testing::put_file(path, enex(note("hi")));
  auto read = EvernoteImport::read_file(path);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->notes.size(), 1u);
  EXPECT_EQ(read->notes[0].body, "hi");
}

// Files from a few bytes to megabytes (read into memory of another kind) give
// what their bytes give.
TEST(EvernoteImport, ReadFileGivesWhatItsBytesGive) {
  testing::TempDir dir;
  std::string many;
  while (many.size() < (std::size_t{3} << 20)) many += note("<div>" + std::string(4000, 'x') + "</div>");
  // One file of a few hundred bytes and one just above 3 MiB, so both ways of holding the contents
  // are used.
  const std::string kFiles[] = {enex(note("hi")), enex(many)};
  for (const std::string& contents : kFiles) {
    SCOPED_TRACE(contents.size());
    const auto path = dir / "export.enex";
    // Both rounds write to the same path, so the second file replaces the first.
    testing::put_file(path, contents);
    auto read = EvernoteImport::read_file(path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->notes, import_ok(contents).notes);
  }
}

TEST(EvernoteImport, EscapeLeavesTheApostrophe) {
  // The ampersand, both angle brackets and the double quote are replaced. The apostrophe stays, as
  // it does in converted text, so the two ways of escaping agree.
  EXPECT_EQ(EvernoteImport::escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;'&amp;'&lt;/a&gt;");
}

}  // namespace
}  // namespace evernote_import_test
}  // namespace quorin::core::evernote
