/*
 * Pins down how S3 XML replies are read: list pages, the text of one named element, error
 * documents and decimal numbers. Most tests loop over a table whose rows pair an input with its
 * expected result, so a new rule is usually one more row. The list reader reports bad documents as
 * errors, while the other three readers answer with no value or zero for input they can't use.
 * Each test builds its own documents, so no state passes between them.
 */
#include "core/s3/s3_xml.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/bytes.hpp"

namespace quorin::core::s3 {
namespace s3_xml_test {
namespace {

// The default ceiling is the largest size_t, so a test that passes no limit can't run into it by
// accident.
CoreResult<ListPage> parse(std::string_view xml, std::size_t max_objects = std::numeric_limits<std::size_t>::max()) {
  return parse_list_xml(as_bytes(xml), max_objects);
}

TEST(S3ListXmlTest, ReadsObjectsPrefixesAndPaging) {
  const auto page = parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>bucket</Name><Prefix>p/</Prefix><KeyCount>2</KeyCount>
  <IsTruncated>true</IsTruncated>
  <NextContinuationToken> 1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM= </NextContinuationToken>
  <Contents><Key>p/a</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified>
    <ETag>"fba9dede5f27731c9771645a39863328"</ETag><Size> 434234 </Size><StorageClass>STANDARD</StorageClass></Contents>
  <Contents><Key> p/ spaced &amp; &lt;odd&gt; &#x41;</Key><Size>+7</Size></Contents>
  <CommonPrefixes><Prefix>p/sub/</Prefix></CommonPrefixes>
  <CommonPrefixes><Prefix> p/ x/</Prefix></CommonPrefixes>
</ListBucketResult>)");
  ASSERT_TRUE(page) << page.error().debug();
  ASSERT_EQ(page->objects.size(), 2u);
  // Size is trimmed before it is read, so " 434234 " gives 434234, while the quotes around the
  // entity tag are part of its value and stay.
  EXPECT_EQ(page->objects[0], (ListedObject{"p/a", 434234, "\"fba9dede5f27731c9771645a39863328\""}));
  // Keys and prefixes are taken untrimmed, entities unescaped.
  EXPECT_EQ(page->objects[1], (ListedObject{" p/ spaced & <odd> A", 7, std::nullopt}));
  // The first Prefix, a direct child of the root, echoes the request and must not appear here;
  // only a Prefix inside CommonPrefixes counts.
  EXPECT_EQ(page->common_prefixes, (std::vector<std::string>{"p/sub/", " p/ x/"}));
  // Unlike keys, the token loses its surrounding spaces.
  EXPECT_EQ(page->next_continuation_token, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");
  EXPECT_TRUE(page->is_truncated);
}

// A field that is absent, blank or unreadable falls back to its default and never fails the page.
// Only a missing or empty Key costs an entry its place in the list.
TEST(S3ListXmlTest, FieldRules) {
  struct Case {
    const char* name;
    const char* xml;
    std::vector<ListedObject> objects;
    bool truncated;
    std::optional<std::string> token;
  };
  // An example is the overflowing size: 99999999999999999999 does not fit in 64 bits, so the size
  // becomes 0 but key k is still listed. A blank entity tag or token becomes no value, not an
  // empty string.
  const Case kCases[] = {
      {"no key, no object",
       "<R><Contents><Size>3</Size></Contents><Contents><Key>k</Key></Contents></R>",
       {{"k", 0, std::nullopt}},
       false,
       std::nullopt},
      {"an empty Key element", "<R><Contents><Key/><Size>3</Size></Contents></R>", {}, false, std::nullopt},
      {"unreadable size",
       "<R><Contents><Key>k</Key><Size>abc</Size></Contents></R>",
       {{"k", 0, std::nullopt}},
       false,
       std::nullopt},
      {"overflowing size",
       "<R><Contents><Key>k</Key><Size>99999999999999999999</Size></Contents></R>",
       {{"k", 0, std::nullopt}},
       false,
       std::nullopt},
      {"empty and blank entity tags",
       "<R><Contents><Key>a</Key><ETag/></Contents><Contents><Key>b</Key><ETag> </ETag></Contents></R>",
       {{"a", 0, std::nullopt}, {"b", 0, std::nullopt}},
       false,
       std::nullopt},
      {"namespace prefixes",
       R"(<s3:R xmlns:s3="urn:x"><s3:Contents><s3:Key>k</s3:Key><s3:Size>5</s3:Size></s3:Contents><s3:IsTruncated>TRUE</s3:IsTruncated><s3:NextContinuationToken>t</s3:NextContinuationToken></s3:R>)",
       {{"k", 5, std::nullopt}},
       true,
       "t"},
      {"True in any case", "<R><IsTruncated>True</IsTruncated></R>", {}, true, std::nullopt},
      {"1 is not true", "<R><IsTruncated>1</IsTruncated></R>", {}, false, std::nullopt},
      {"empty token",
       "<R><IsTruncated>true</IsTruncated><NextContinuationToken>  </NextContinuationToken></R>",
       {},
       true,
       std::nullopt},
      {"an empty IsTruncated element", "<R><IsTruncated/></R>", {}, false, std::nullopt},
      {"CDATA",
       "<R><Contents><Key><![CDATA[a<&>b]]></Key></Contents></R>",
       {{"a<&>b", 0, std::nullopt}},
       false,
       std::nullopt},
      {"Key outside Contents", "<R><Key>stray</Key></R>", {}, false, std::nullopt},
      {"the root plays no part", "<html><body><h1>Gateway</h1></body></html>", {}, false, std::nullopt},
  };
  for (const auto& c : kCases) {
    auto page = parse(c.xml);
    // The assertion must come before page is dereferenced. It also leaves the whole test, so rows
    // after a failing one don't run.
    ASSERT_TRUE(page) << c.name << ": " << page.error().debug();
    EXPECT_EQ(page->objects, c.objects) << c.name;
    EXPECT_EQ(page->is_truncated, c.truncated) << c.name;
    EXPECT_EQ(page->next_continuation_token, c.token) << c.name;
  }
}

// Every row must fail with the same error kind, whether the text is broken XML or well-formed XML
// that the reader declines, and must do so quickly.
TEST(S3ListXmlTest, RefusesUnreadableAndHostileDocuments) {
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += "<a>";
  // libxml2 by default refuses a single text node above 10,000,000 bytes; this key is twice that.
  std::string huge_text = "<R><Contents><Key>" + std::string(20'000'000, 'k') + "</Key></Contents></R>";
  struct Case {
    const char* name;
    // An owning string, because two of the rows are built at run time.
    std::string xml;
  };
  // In the nested entity row each level repeats the one below ten times. Four levels make 10,000
  // copies of "lol", or 30,000 characters from a few short lines.
  const Case kCases[] = {
      {"empty body", ""},
      {"garbage", "\x01\x02garbage"},
      {"plain text", "Internal Server Error"},
      {"HTML page", "<!DOCTYPE html><html><head><meta charset=utf-8><title>x</title></head><body></body></html>"},
      {"unclosed", "<ListBucketResult><Contents><Key>a</Key>"},
      {"mismatched", "<a><b></a></b>"},
      {"undeclared entity", "<R><Contents><Key>&nbsp;</Key></Contents></R>"},
      {"billion laughs", R"(<?xml version="1.0"?>
<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
<!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
<!ENTITY lol9 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">]>
<R><Contents><Key>&lol9;</Key></Contents></R>)"},
      {"external entity",
       R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]><R><Contents><Key>&x;</Key></Contents></R>)"},
      {"external DTD", R"(<?xml version="1.0"?><!DOCTYPE r SYSTEM "http://127.0.0.1:1/evil.dtd"><R/>)"},
      {"deep nesting", deep},
      {"a text node past libxml2's limit", huge_text},
      {"unknown encoding", R"(<?xml version="1.0" encoding="x-unknown"?><R/>)"},
  };
  for (const auto& c : kCases) {
    // The steady clock can't be moved by changes to the system time, so the difference is true
    // elapsed time.
    const auto started = std::chrono::steady_clock::now();
    auto page = parse(c.xml);
    ASSERT_FALSE(page) << c.name;
    EXPECT_EQ(page.error().kind(), CoreError::Kind::S3InvalidXml) << c.name;
    // The bound applies to each row separately and catches a reader that expands entities without
    // limit or waits on an external resource.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
  }
}

// Going over the ceiling has its own error kind, so callers can tell a listing that is too large
// from one that is malformed.
TEST(S3ListXmlTest, StopsAtTheObjectCeilingWhileReading) {
  std::string xml = "<R>";
  for (int i = 0; i < 60'000; ++i) xml += "<Contents><Key>k" + std::to_string(i) + "</Key><Size>1</Size></Contents>";
  xml += "</R>";
  auto all = parse(xml);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->objects.size(), 60'000u);
  // The same document that just gave 60,000 objects now fails as a whole; the caller gets an
  // error, not a list cut at 50,000.
  auto capped = parse(xml, 50'000);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind(), CoreError::Kind::SyncBudgetExceeded);
  // Objects without a key do not count towards the ceiling.
  auto exact = parse("<R><Contents><Key>a</Key></Contents><Contents/><Contents><Key/></Contents></R>", 1);
  // One keyed object under a ceiling of 1 passes, so the ceiling itself is still allowed. Had the
  // two entries without a key counted, the total would be 3 and the call would fail.
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->objects.size(), 1u);
}

TEST(S3XmlTextTest, FindsTheFirstElementOfAName) {
  struct Case {
    const char* xml;
    const char* element;
    std::optional<std::string> text;
  };
  // Names match without their namespace prefix, and the text is unescaped and trimmed. An empty
  // element gives the same answer as an absent one, and so does an element that is never closed.
  const Case kCases[] = {
      {"<InitiateMultipartUploadResult><Bucket>b</Bucket><UploadId> VXBsb2Fk &amp;x "
       "</UploadId></InitiateMultipartUploadResult>",
       "UploadId", "VXBsb2Fk &x"},
      {"<a:R xmlns:a='urn:x'><a:ETag>\"e\"</a:ETag><a:ETag>second</a:ETag></a:R>", "ETag", "\"e\""},
      {"<R><UploadId/></R>", "UploadId", std::nullopt},
      {"<R><Other>x</Other></R>", "UploadId", std::nullopt},
      {"<R><UploadId>unclosed", "UploadId", std::nullopt},
      {"", "UploadId", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(xml_text(as_bytes(c.xml), c.element), c.text) << c.xml;
}

// Here a later Code replaces an earlier one, the opposite of xml_text, where the first match wins.
// An empty later Code changes nothing, which is why SlowDown survives in the second row.
TEST(S3ErrorDocumentTest, ReadsCodeAndMessage) {
  struct Case {
    const char* xml;
    std::optional<std::string> code;
    std::optional<std::string> message;
  };
  const Case kCases[] = {
      {"<Error><Code>AccessDenied</Code><Message>Access Denied</Message><RequestId>1</RequestId></Error>",
       "AccessDenied", "Access Denied"},
      {"<Error><Code> SlowDown </Code><Code></Code></Error>", "SlowDown", std::nullopt},
      {"<Error><Code>First</Code><Code>Second</Code></Error>", "Second", std::nullopt},
      {"<x:Error xmlns:x='urn:x'><x:Code>C</x:Code></x:Error>", "C", std::nullopt},
      {"<html><body>502 Bad Gateway</body></html>", std::nullopt, std::nullopt},
      {"not xml", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  // Bodies that are not XML leave both fields unset and raise no error, so this reader can be run
  // on any failed response.
  for (const auto& c : kCases) {
    const S3ErrorDocument document = read_s3_error(as_bytes(c.xml));
    EXPECT_EQ(document.code, c.code) << c.xml;
    EXPECT_EQ(document.message, c.message) << c.xml;
  }
}

// Surrounding whitespace and a single sign are accepted; anything else that is not a digit makes
// the whole text 0. A result of 0 therefore doesn't tell a real zero from unreadable text.
TEST(S3NumberTest, ReadsSignedDecimalsElseZero) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  // The last two rows sit on either side of the int64 maximum: the value one above it gives 0 and
  // is not clamped.
  const Case kCases[] = {
      {"42", 42},
      {" 42\n", 42},
      {"+7", 7},
      {"-3", -3},
      {"", 0},
      {"abc", 0},
      {"4 2", 0},
      {"0x10", 0},
      {"+-1", 0},
      {"1.5", 0},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(parse_s3_number(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace s3_xml_test
}  // namespace quorin::core::s3
