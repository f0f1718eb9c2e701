/*
 * Runs parse_url over tables of inputs, checking how an absolute URL splits into scheme, host,
 * port and rest, and which message a refused input gives. For http and https the expected host is
 * the one a web view would contact, so odd spellings are resolved rather than kept. Other schemes
 * follow stricter rules, and both tables hold rows for them.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

namespace quorin::core {
namespace url_test {
namespace {

// Marks an absent port in the table; -1 lies outside 0 to 65535, so it cannot clash with a real
// port.
constexpr int kNoPort = -1;

TEST(ParseUrlTest, SplitsSchemeHostPortAndRest) {
  struct Case {
    const char* input;
    const char* scheme;
    const char* host;  // nullptr: no authority
    int port;
    const char* rest;
  };
  const Case kCases[] = {
      {"quorin://localhost/index.html", "quorin", "localhost", kNoPort, "/index.html"},
      {"HTTPS://Quorin.LocalHost:8080/x?y#z", "https", "quorin.localhost", 8080, "/x?y#z"},
      // The host a web view contacts: "\" ends the authority of http URLs.
      {"http://evil.example\\@quorin.localhost/", "http", "evil.example", kNoPort, "\\@quorin.localhost/"},
      {"http://user:pw@quorin.localhost/", "http", "quorin.localhost", kNoPort, "/"},
      {"http://a@b@quorin.localhost/", "http", "quorin.localhost", kNoPort, "/"},
      {"http://quorin%2elocalhost/", "http", "quorin.localhost", kNoPort, "/"},
      {"http:evil.example", "http", "evil.example", kNoPort, ""},
      {"http:\\\\evil.example/a", "http", "evil.example", kNoPort, "/a"},
      {"http://quorin.localhost?q", "http", "quorin.localhost", kNoPort, "?q"},
      {"http://quorin.localhost#f", "http", "quorin.localhost", kNoPort, "#f"},
      {"http://quorin.localhost:/", "http", "quorin.localhost", kNoPort, "/"},
      {"http://[::1]:80/", "http", "[::1]", 80, "/"},
      {"http://[FE80::1]/", "http", "[fe80::1]", kNoPort, "/"},
      {" \thttp://a.b/\n ", "http", "a.b", kNoPort, "/"},
      {"http://a\tb.c/", "http", "ab.c", kNoPort, "/"},
      {"javascript:alert(1)", "javascript", nullptr, kNoPort, "alert(1)"},
      {"MAILTO:a@b.example", "mailto", nullptr, kNoPort, "a@b.example"},
      {"data:text/html,<script>alert(1)</script>", "data", nullptr, kNoPort, "text/html,<script>alert(1)</script>"},
      {"file:///etc/passwd", "file", "", kNoPort, "/etc/passwd"},
      {"file://localhost/etc", "file", "", kNoPort, "/etc"},
      {"smb://host/share", "smb", "host", kNoPort, "/share"},
      // Other schemes keep their host as written and have one only after "//".
      {"quorin://LOCALHOST/", "quorin", "LOCALHOST", kNoPort, "/"},
      {"quorin://user@localhost:9/x", "quorin", "localhost", 9, "/x"},
      {"quorin:///index.html", "quorin", "", kNoPort, "/index.html"},
      {"quorin:/index.html", "quorin", nullptr, kNoPort, "/index.html"},
      {"quorin:localhost", "quorin", nullptr, kNoPort, "localhost"},
      {"localhost:8080", "localhost", nullptr, kNoPort, "8080"},
  };
  for (const auto& c : kCases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->scheme, c.scheme) << c.input;
    if (c.host) {
      EXPECT_EQ(url->host, std::optional<std::string>(c.host)) << c.input;
    } else {
      EXPECT_EQ(url->host, std::nullopt) << c.input;
    }
    if (c.port == kNoPort) {
      EXPECT_EQ(url->port, std::nullopt) << c.input;
    } else {
      EXPECT_EQ(url->port, std::optional<std::uint16_t>(static_cast<std::uint16_t>(c.port))) << c.input;
    }
    EXPECT_EQ(url->rest, c.rest) << c.input;
  }
}

TEST(ParseUrlTest, RefusesWhatIsNotAnAbsoluteUrl) {
  struct Case {
    const char* input;
    const char* error;
  };
  // Escapes are decoded before the host is checked, so "%2f" is refused as a slash and "%25" as a
  // percent sign. A quorin URL may have an empty host, but not together with a port, and a
  // backslash does not end its authority as it does for http.
  const Case kCases[] = {
      {"", "relative URL without a base"},
      {"/index.html", "relative URL without a base"},
      {"1http://x/", "relative URL without a base"},
      {"://x", "relative URL without a base"},
      {"no scheme here", "relative URL without a base"},
      {"http://", "empty host"},
      {"http:///", "empty host"},
      {"http://user@/", "empty host"},
      {"http://:80/", "empty host"},
      {"quorin://:80/", "empty host"},
      {"http://a:99999/", "invalid port number"},
      {"http://a:65536/", "invalid port number"},
      {"http://a:8x/", "invalid port number"},
      {"http://a b/", "invalid domain character"},
      {"http://quorin%2flocalhost/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"http://a<b/", "invalid domain character"},
      {"quorin://a b/", "invalid domain character"},
      {"quorin://a^b/", "invalid domain character"},
      {"quorin://a\\b/", "invalid domain character"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[::1]x/", "invalid IPv6 address"},
      {"http://[zz]/", "invalid IPv6 address"},
  };
  for (const auto& c : kCases) {
    auto url = parse_url(c.input);
    // The streamed text is evaluated only when the assertion fails, which is when url holds a
    // value to dereference.
    ASSERT_FALSE(url) << c.input << " parsed with host " << url->host.value_or("(none)");
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

// The largest 16-bit value must pass; the table above refuses 65536, so the two fix the limit
// exactly.
TEST(ParseUrlTest, AcceptsTheHighestPort) {
  auto url = parse_url("http://a:65535/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->port, std::optional<std::uint16_t>(65535));
}

}  // namespace
}  // namespace url_test
}  // namespace quorin::core
