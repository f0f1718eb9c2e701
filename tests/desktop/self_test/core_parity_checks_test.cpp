// The self-test's core parity checks pass on this build, and a drifted
// operation under check makes its check fail with the sentence that names it.
#include "desktop/self_test/core_parity_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/sanitize.hpp"
#include "core/state.hpp"
#include "core/vault_file.hpp"
#include "desktop/pages/page_urls.hpp"
#include "platform/atomic_file.hpp"
#include "support/note_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop::self_test {
namespace core_parity_checks_test {
namespace {

using core::NotebookVault;
using core::VaultKey;
using Failure = std::optional<std::string>;
using quorin::testing::make_note;
using quorin::testing::TempDir;

// A data folder holding an open vault's file, "notebook.quorinvault", whose
// notebook has two notes and a sync cursor (which an export must drop).
class CoreParityChecksTest : public ::testing::Test {
 protected:
  // Builds the vault the way data flows through it: notebook state to compact JSON, encrypted
  // under key_, then serialised to the file. A failed ASSERT here makes gtest skip the test body,
  // so the tests can rely on both vault_ and the file.
  void SetUp() override {
    core::NotebookState state;
    state.notes = {make_note("n1", "First", 10), make_note("n2", "Second", 20)};
    // The cursor has to exist before its checkpoint can be set. It also gives the export check
    // something to strip: without it, an export that returns the vault unchanged would look
    // correct.
    state.sync = core::sync::SyncCursor{};
    state.sync->checkpoint = "checkpoint-etag";
    const core::SecretBytes json = core::to_compact_json(state);
    auto phrase = NotebookVault::generate_code();
    ASSERT_TRUE(phrase);
    auto vault = NotebookVault::create(json.span(), key_, phrase->view());
    ASSERT_TRUE(vault) << vault.error().message();
    vault_ = *vault;
    auto bytes = vault_.to_canonical_json_bytes();
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(platform::write_atomic(dir_ / "notebook.quorinvault", bytes->span(), false));
  }

  TempDir dir_{"quorin-parity"};
  // gtest builds a new fixture for each test, so every test gets its own key and folder.
  VaultKey key_ = *VaultKey::generate();
  NotebookVault vault_;
};

// A check answers with an empty optional when it passes and with a sentence when it fails, so the
// sentence is printed beside the case's name.
TEST_F(CoreParityChecksTest, EveryCheckPassesOnThisBuild) {
  struct Case {
    const char* name;
    std::function<Failure()> check;
  };
  const Case kCases[] = {
      {"security boundaries", [] { return check_security_boundaries(); }},
      {"vault file import and export", [&] { return check_vault_file_import_export(dir_.path(), key_); }},
      {"retired transfer codes", [&] { return check_transfer_codes_rejected(vault_); }},
      {"date locale settings", [] { return check_date_locale_config(); }},
      {"S3 signing and bucket protocol", [&] { return check_s3_sigv4_and_sync_parity(key_); }},
      {"relay room and URL", [] { return check_notify_relay_parity(); }},
      {"pairing QR round trip", [] { return check_pairing_qr_parity(); }},
  };
  for (const Case& c : kCases) {
    Failure failure = c.check();
    EXPECT_FALSE(failure.has_value()) << c.name << ": " << failure.value_or("");
  }
}

// Each case replaces one rule and expects the full sentence of the first expectation that breaks,
// so the order in which the check tries its URLs matters here.
TEST(SecurityBoundariesCheckTest, NamesTheFilterOrSanitiserThatDrifted) {
  const std::string unsafe_html =
      R"html(<p onclick="alert(1)">Ok</p><script>evil()</script><a href="javascript:bad()">x</a>)html";
  // 28 characters of paragraph, 23 of script and 32 of link make 83.
  ASSERT_EQ(unsafe_html.size(), 83u);
  using Rules = SecurityBoundaryRules;
  struct Case {
    const char* name;
    std::function<void(Rules&)> drift;
    // A std::string rather than a literal, because one expected sentence is put together from
    // unsafe_html.
    std::string expected;
  };
  const Case kCases[] = {
      {"app filter that also serves the media scheme",
       [](Rules& r) {
         // Widens the real filter instead of replacing it, so the allowed app URLs still pass and
         // only the media URL can trip the check.
         r.is_allowed_app_url = [](const core::ParsedUrl& url) {
           return pages::is_allowed_app_url(url) || url.scheme == "quorin-media";
         };
       },
       "Expected non-app URL to be blocked: quorin-media://localhost/0123456789abcdef0123456789abcdef"},
      {"app filter that also serves the media host over http",
       [](Rules& r) {
         r.is_allowed_app_url = [](const core::ParsedUrl& url) {
           return pages::is_allowed_app_url(url) || url.host == "quorin-media.localhost";
         };
       },
       "Expected non-app URL to be blocked: http://quorin-media.localhost/0123456789abcdef0123456789abcdef"},
      {"app filter that judges by host alone",
       [](Rules& r) { r.is_allowed_app_url = [](const core::ParsedUrl& url) { return url.host == "localhost"; }; },
       "Expected non-app URL to be blocked: quorin-media://localhost/0123456789abcdef0123456789abcdef"},
      {"app filter that refuses the sensitive page",
       [](Rules& r) {
         // Drifts the other way, by narrowing: /index.html still passes, but /sensitive.html has a
         // different rest and is refused.
         r.is_allowed_app_url = [](const core::ParsedUrl& url) {
           return pages::is_allowed_app_url(url) && url.rest == "/index.html";
         };
       },
       "Expected app origin URL to be allowed: quorin://localhost/sensitive.html"},
      {"external filter that passes any scheme",
       [](Rules& r) { r.is_allowed_external_url = [](const core::ParsedUrl&) { return true; }; },
       "Expected unsafe external URL to be blocked: javascript:alert(1)"},
      {"external filter that passes smb",
       [](Rules& r) {
         // javascript: is still refused by the real filter, so the sentence names smb, while the
         // filter that passes any scheme already fails at javascript:.
         r.is_allowed_external_url = [](const core::ParsedUrl& url) {
           return pages::is_allowed_external_url(url) || url.scheme == "smb";
         };
       },
       "Expected unsafe external URL to be blocked: smb://host/share"},
      {"sanitiser that keeps everything",
       [](Rules& r) { r.sanitize_note_html = [](std::string_view h) { return std::string(h); }; },
       "Sanitizer left unsafe HTML: " + unsafe_html},
      {"sanitiser that keeps only event handlers",
       [](Rules& r) { r.sanitize_note_html = [](std::string_view) { return std::string("<p onclick=\"x\">Ok</p>"); }; },
       "Sanitizer left unsafe HTML: <p onclick=\"x\">Ok</p>"},
  };
  for (const Case& c : kCases) {
    // Starts again from the real rules, so one case's drift does not carry over into the next.
    Rules rules = Rules::real();
    c.drift(rules);
    // An empty optional never equals a string, so a check that misses the drift fails here too.
    EXPECT_EQ(check_security_boundaries(rules), c.expected) << c.name;
  }
}

TEST_F(CoreParityChecksTest, VaultFileCheckNamesTheOperationThatDrifted) {
  using Ops = VaultFileOperations;
  // A reader that takes whatever it is given for the open vault.
  auto accepting = [this](core::CoreError::Kind kind) {
    // The returned reader outlives this call, so it holds kind by value; it reaches vault_ through
    // the fixture.
    return [this, kind](const std::filesystem::path& path) -> core::CoreResult<NotebookVault> {
      auto read = core::read_vault_file(path);
      // Only the chosen kind of error becomes a success. Good files and other errors pass through
      // unchanged, so the check fails at the one refusal under test.
      if (!read && read.error().kind() == kind) return vault_;
      return read;
    };
  };
  struct Case {
    const char* name;
    std::function<void(Ops&)> drift;
    const char* expected;
  };
  const Case kCases[] = {
      {"export that keeps the sync cursor",
       [](Ops& o) { o.exported_vault = [](NotebookVault vault, const VaultKey*) { return vault; }; },
       "Exported vault did not strip sync cursor cleanly"},
      {"reader that takes any JSON document",
       [&](Ops& o) { o.read_vault_file = accepting(core::CoreError::Kind::NotAVaultFile); }, "Accepted non-vault JSON"},
      {"reader without a size limit",
       [&](Ops& o) { o.read_vault_file = accepting(core::CoreError::Kind::VaultFileTooLarge); },
       "Accepted oversized vault file"},
  };
  for (const Case& c : kCases) {
    // The set of real operations is taken afresh for each case, while all cases share the
    // fixture's folder and key.
    Ops operations = Ops::real();
    c.drift(operations);
    EXPECT_EQ(check_vault_file_import_export(dir_.path(), key_, operations), c.expected) << c.name;
  }
}

TEST_F(CoreParityChecksTest, VaultFileCheckReportsTheReadersOwnError) {
  const std::filesystem::path missing = dir_ / "notebook.quorinvault";
  std::filesystem::remove(missing);
  // The expected text comes from the reader itself, so this test holds whatever the wording, as
  // long as the check passes the message on unchanged.
  auto read = core::read_vault_file(missing);
  ASSERT_FALSE(read);
  EXPECT_EQ(check_vault_file_import_export(dir_.path(), key_), read.error().message());

  // A key that does not open the vault: the vault's own decryption error.
  ASSERT_TRUE(platform::write_atomic(missing, vault_.to_canonical_json_bytes()->span(), false));
  // The file is back in place by now, so reading succeeds and decryption with the wrong key is the
  // step that fails.
  const VaultKey other = *VaultKey::generate();
  auto opened = vault_.open(other);
  ASSERT_FALSE(opened);
  EXPECT_EQ(check_vault_file_import_export(dir_.path(), other), opened.error().message());
}

}  // namespace
}  // namespace core_parity_checks_test
}  // namespace quorin::desktop::self_test
