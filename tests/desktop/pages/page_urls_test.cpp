#include "desktop/pages/page_urls.hpp"

#include <gtest/gtest.h>

namespace quorin::desktop::pages {
namespace page_urls_test {
namespace {

// Text that does not parse counts as refused, as the shell treats it.
bool app_url_allowed(std::string_view text) {
  auto url = core::parse_url(text);
  return url && is_allowed_app_url(*url);
}

bool external_url_allowed(std::string_view text) {
  auto url = core::parse_url(text);
  return url && is_allowed_external_url(*url);
}

TEST(AppUrlFilterTest, AdmitsOnlyThePagesOwnOrigins) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case kCases[] = {
      {"quorin://localhost/index.html", true},
      {"quorin://localhost/settings.html", true},
      {"quorin://localhost/sensitive.html?x=1#top", true},
      {"QUORIN://LocalHost/index.html", true},
      // The same host over http or https is some local process's page, and
      // another port is another origin.
      {"quorin://user@localhost:8080/", false},
      {"quorin://localhost:1/index.html", false},
      {"https://quorin.localhost/sensitive.html", false},
      {"http://quorin.localhost/index.html", false},
      {"http://quorin.localhost:8080/index.html", false},
      {"HTTPS://QUORIN.LOCALHOST:4443/any/path?q#f", false},
      {"http://user:pw@quorin.localhost/", false},
      // Foreign hosts and near misses.
      {"https://example.com/", false},
      {"http://example.org/", false},
      {"https://quorin.localhost.example.com/", false},
      {"https://evil.quorin.localhost/", false},
      {"https://localhost/index.html", false},
      {"quorin://quorin.localhost/index.html", false},
      {"quorin://localhost.evil/index.html", false},
      {"ws://quorin.localhost/", false},
      // The web view would go to example.com here, not to the page host.
      {"http://example.com\\@quorin.localhost/", false},
      {"http://example.com\\.quorin.localhost/", false},
      {"https://quorin.localhost@example.com/", false},
      // Other schemes.
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"quorin-media://localhost/0123456789abcdef0123456789abcdef", false},
      {"http://quorin-media.localhost/0123456789abcdef0123456789abcdef", false},
      {"ipc://localhost/bootstrap_editor", false},
      {"about:blank", false},
      // No host.
      {"quorin:/index.html", false},
      {"quorin:///index.html", false},
      {"quorin:localhost", false},
      // Not a URL.
      {"/index.html", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(app_url_allowed(c.url), c.allowed) << c.url;
  }
}

TEST(AppUrlFilterTest, ComparesHostAndSchemeCaseBlindEvenWhenGivenAsWritten) {
  // A caller that splits URLs itself may hand over case as written.
  EXPECT_TRUE(is_allowed_app_url({"QUORIN", std::string("LOCALHOST"), std::nullopt, "/"}));
  EXPECT_FALSE(is_allowed_app_url({"Https", std::string("Quorin.Localhost"), 443, "/"}));
  EXPECT_FALSE(is_allowed_app_url({"quorin", std::nullopt, std::nullopt, "localhost"}));
  EXPECT_FALSE(is_allowed_app_url({"https", std::string(""), std::nullopt, "/"}));
}

TEST(AppOriginTest, OnlyThePagesOwnOriginIsOurs) {
  struct Case {
    const char* origin;
    bool ours;
  };
  const Case kCases[] = {
      {"quorin://localhost", true},
      {"quorin://localhost/", false},
      {"quorin://localhost:80", false},
      {"http://quorin.localhost", false},
      {"https://quorin.localhost:8443", false},
      {"http://127.0.0.1:8080", false},
      {"QUORIN://LOCALHOST", false},  // browsers send origins in lower case
      {"null", false},
      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_app_origin(c.origin), c.ours) << c.origin;
}

TEST(ExternalUrlFilterTest, AdmitsWebAndMailLinksOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case kCases[] = {
      {"https://example.com/a?b#c", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"MailTo:x@y.z", true},
      {"http://localhost:8080/", true},
      {"javascript:alert(1)", false},
      {"JAVASCRIPT:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hi", false},
      {"smb://host/share", false},
      {"tel:+15551234", false},
      {"ftp://example.com/", false},
      {"quorin://localhost/index.html", false},
      {"https:", false},  // does not parse: no host
      {"example.com", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(external_url_allowed(c.url), c.allowed) << c.url;
  }
}

TEST(AttachmentDataUrlTest, DecodesAcceptedUrlsAndRefusesTheRest) {
  struct Case {
    const char* input;
    std::optional<std::string> bytes;  // none: refused
  };
  const Case kCases[] = {
      // Base64 payloads, marker and prefix in any case.
      {"data:application/pdf;base64,SGVsbG8=", "Hello"},
      {"DATA:APPLICATION/PDF;BASE64,SGVsbG8=", "Hello"},
      {"data:text/plain;charset=utf-8;base64,AAEC", std::string("\x00\x01\x02", 3)},
      {"data:;base64,SGk=", "Hi"},
      {"data:application/octet-stream;base64,", ""},
      {"data:x/y;base64,SGVs\r\nbG8g\td29y bGQ=\f", "Hello world"},
      {"data:x/y;base64,SGVsbG8", std::nullopt},    // padding missing
      {"data:x/y;base64,SGVsbG8==", std::nullopt},  // too much padding
      {"data:x/y;base64,SGVsbG9=", std::nullopt},   // unused bits set
      {"data:x/y;base64,SGVs*bG8=", std::nullopt},  // not in the alphabet
      {"data:x/y;base64,SGVs_bG8=", std::nullopt},  // URL-safe alphabet refused
      {"data:x/y;base64,SGVsbG8=,", std::nullopt},  // only the first comma splits
      // Prefix, comma and header length.
      {"text/plain;base64,SGk=", std::nullopt},
      {"data:text/plain;base64", std::nullopt},
      {"data:,abc", std::nullopt},
      {"data:a,abc", std::nullopt},
      {"data:ab,abc", std::nullopt},  // seven characters, but neither base64 nor an image
      {" data:image/png;base64,SGk=", std::nullopt},
      // Without the base64 marker only images are accepted, form-decoded.
      {"data:text/plain,hello", std::nullopt},
      {"data:image,abc", std::nullopt},
      {"data:image/,abc", "abc"},
      {"DATA:IMAGE/SVG+XML,%3Csvg%3E", "<svg>"},
      {"data:image/svg+xml,a+b%20c", "a b c"},
      {"data:image/svg+xml,name=value&x", "name"},
      {"data:image/svg+xml,&&first&second", "first"},
      {"data:image/svg+xml,=value", ""},
      {"data:image/svg+xml,", ""},
      {"data:image/svg+xml,&&&", "&&&"},
      {"data:image/svg+xml,100%", "100%"},
      {"data:image/svg+xml,%zz%4", "%zz%4"},
      {"data:image/svg+xml,%3D%26%2B", "=&+"},  // escaped separators are kept
      {"data:image/svg+xml,%C3%A9", "\xC3\xA9"},
      {"data:image/svg+xml,%FF", "\xEF\xBF\xBD"},
      {"data:image/svg+xml,a%E2%82", "a\xEF\xBF\xBD"},  // one cut-short sequence, one replacement
      {"data:image/svg+xml,%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"data:image/svg+xml,%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"data:image/svg+xml,%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto& c : kCases) {
    auto bytes = decode_attachment_data_url(c.input);
    if (c.bytes) {
      ASSERT_TRUE(bytes) << c.input;
      EXPECT_EQ(std::string(core::as_text(*bytes)), *c.bytes) << c.input;
    } else {
      EXPECT_FALSE(bytes) << c.input;
    }
  }
}

}  // namespace
}  // namespace page_urls_test
}  // namespace quorin::desktop::pages
