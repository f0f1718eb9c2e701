#include "desktop/self_test/core_parity_checks.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "core/pairing/pairing_payload.hpp"
#include "core/pairing/qr_code.hpp"
#include "core/posix_file.hpp"
#include "core/recovery.hpp"
#include "core/s3/s3_sync_backend.hpp"
#include "core/s3/self_test_s3_transport.hpp"
#include "core/s3/sigv4.hpp"
#include "core/sanitize.hpp"
#include "core/secret.hpp"
#include "core/state.hpp"
#include "core/sync/notify_relay.hpp"
#include "core/sync/sync_constants.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "core/uuid.hpp"
#include "core/vault_file.hpp"
#include "desktop/pages/app_context.hpp"
#include "desktop/pages/page_urls.hpp"
#include "desktop/self_test/saved_notebook.hpp"
#include "platform/atomic_file.hpp"
#include "platform/date_locale.hpp"
#include "platform/linux/linux_system_environment.hpp"
#include "platform/qr_image_reader.hpp"
#include "platform/system_environment.hpp"

namespace quorin::desktop::self_test {
namespace {

using Failure = std::optional<std::string>;
using core::CoreError;
using core::VaultKey;

// ---- fixed inputs ----------------------------------------------------------

// Test keys of no vault anyone uses; only their derived values are compared.
constexpr std::array<std::uint8_t, VaultKey::kSize> kFixtureKeyA = {
    0x51, 0x75, 0x6f, 0x72, 0x69, 0x6e, 0x2d, 0x41, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
    0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87};
constexpr std::array<std::uint8_t, VaultKey::kSize> kFixtureKeyB = {
    0x51, 0x75, 0x6f, 0x72, 0x69, 0x6e, 0x2d, 0x42, 0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
    0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

constexpr std::string_view kRelayVaultId = "00000000-0000-4000-8000-000000000001";
// The room id of kRelayVaultId under kFixtureKeyA, computed once (HKDF and
// HMAC with Python's hashlib, apart from this code) and fixed:
// a change in the relay key or room derivation splits devices into rooms
// that never meet.
constexpr std::string_view kRoomIdGolden = "b2cb5f7157af50105d9bdcc500c95ccea4b2fca5882796a440ef05ef97436d8b";

constexpr std::string_view kPairingVaultId = "550e8400-e29b-41d4-a716-446655440000";
constexpr std::string_view kPairingSecretAccessKey = "pairSecret";  // 10 characters

// The published Signature Version 4 example that gets an object with a byte range.
constexpr std::string_view kSigningExampleUrl = "https://examplebucket.s3.amazonaws.com/test.txt";
constexpr std::string_view kSigningExampleRegion = "us-east-1";
constexpr std::string_view kSigningExampleService = "s3";
constexpr std::string_view kSigningExampleAccessKeyId = "AKIAIOSFODNN7EXAMPLE";
constexpr std::string_view kSigningExampleSecretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr std::string_view kSigningExampleRange = "bytes=0-9";
constexpr std::chrono::sys_days kSigningExampleDay{std::chrono::year{2013} / std::chrono::May / 24};
constexpr std::string_view kSigningExampleAuthorization =
    "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
    "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
    "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41";

// The vault file of the open vault in the data folder.
constexpr std::string_view kVaultFileName = "notebook.quorinvault";

VaultKey fixture_key(const std::array<std::uint8_t, VaultKey::kSize>& bytes) {
  return *VaultKey::from_bytes(bytes);
}

// ---- security boundaries ---------------------------------------------------

std::string app_page_url(std::string_view path) {
  return std::string(app_context::kPageOrigin) + std::string(path);
}

// Refused when it does not parse at all.
bool allowed(std::string_view text, const std::function<bool(const core::ParsedUrl&)>& filter) {
  auto parsed = core::parse_url(text);
  return parsed && filter(*parsed);
}

}  // namespace

SecurityBoundaryRules SecurityBoundaryRules::real() {
  return {pages::is_allowed_app_url, pages::is_allowed_external_url, core::sanitize_note_html};
}

VaultFileOperations VaultFileOperations::real() {
  return {
      [](const std::filesystem::path& path) { return core::read_vault_file(path); },
      [](core::NotebookVault vault, const core::VaultKey* key) { return core::exported_vault(std::move(vault), key); }};
}

Failure check_security_boundaries() {
  return check_security_boundaries(SecurityBoundaryRules::real());
}

Failure check_security_boundaries(const SecurityBoundaryRules& rules) {
  // 1. Both pages the shell serves (the sensitive-material page comes from
  // the same origin as the main page).
  for (const std::string& url : {app_page_url("/index.html"), app_page_url("/sensitive.html")}) {
    auto parsed = core::parse_url(url);
    if (!parsed) return parsed.error();
    if (!rules.is_allowed_app_url(*parsed)) return "Expected app origin URL to be allowed: " + url;
  }
  // 2.
  constexpr std::string_view kForeign[] = {
      "https://example.com/",
      "http://example.org/",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "data:text/html,<script>alert(1)</script>",
      "quorin-media://localhost/0123456789abcdef0123456789abcdef",
      "http://quorin-media.localhost/0123456789abcdef0123456789abcdef",
  };
  for (std::string_view url : kForeign) {
    if (allowed(url, rules.is_allowed_app_url)) return "Expected non-app URL to be blocked: " + std::string(url);
  }
  // 3.
  constexpr std::string_view kUnsafeExternal[] = {"javascript:alert(1)", "file:///etc/passwd", "smb://host/share"};
  for (std::string_view url : kUnsafeExternal) {
    if (allowed(url, rules.is_allowed_external_url)) {
      return "Expected unsafe external URL to be blocked: " + std::string(url);
    }
  }
  // 4.
  constexpr std::string_view kUnsafeHtml =
      R"html(<p onclick="alert(1)">Ok</p><script>evil()</script><a href="javascript:bad()">x</a>)html";
  std::string clean = rules.sanitize_note_html(kUnsafeHtml);
  for (std::string_view unsafe : {"<script", "onclick", "javascript:"}) {
    if (clean.find(unsafe) != std::string::npos) return "Sanitizer left unsafe HTML: " + clean;
  }
  return std::nullopt;
}

namespace {

// ---- vault files -----------------------------------------------------------

// A file of exactly `bytes`, written plainly (no temporary file, no flush).
std::optional<std::string> write_plain_file(const std::filesystem::path& path, std::string_view bytes) {
  auto file = core::create_private_file(path);
  if (!file) return file.error().message();
  if (auto written = core::write_all(file->get(), core::as_bytes(bytes)); !written) return written.error().message();
  if (auto closed = file->close(); !closed) return closed.error().message();
  return std::nullopt;
}

// A sparse file of `length` bytes: its length is set, nothing is written.
std::optional<std::string> make_sparse_file(const std::filesystem::path& path, std::uint64_t length) {
  auto file = core::create_private_file(path);
  if (!file) return file.error().message();
  if (auto closed = file->close(); !closed) return closed.error().message();
  std::error_code error;
  std::filesystem::resize_file(path, length, error);
  if (error) return error.message();
  return std::nullopt;
}

}  // namespace

Failure check_vault_file_import_export(const std::filesystem::path& data_dir, const VaultKey& key) {
  return check_vault_file_import_export(data_dir, key, VaultFileOperations::real());
}

Failure check_vault_file_import_export(const std::filesystem::path& data_dir, const VaultKey& key,
                                       const VaultFileOperations& operations) {
  using namespace std::chrono;
  // 1.
  const std::string export_name = core::default_export_file_name_for_date(year{2026} / January / 2);
  if (export_name != "QuorinNote Vault 2026-01-02.quorinvault") {
    return "Unexpected default export file name: " + export_name;
  }
  // 2.
  const std::filesystem::path vault_path = data_dir / kVaultFileName;
  auto before = read_saved_notebook(vault_path, key);
  if (!before) return before.error();
  // 3.
  auto vault = operations.read_vault_file(vault_path);
  if (!vault) return vault.error().message();
  auto exported = operations.exported_vault(std::move(*vault), &key);
  if (!exported) return exported.error().message();
  auto bytes = exported->to_canonical_json_bytes();
  if (!bytes) return bytes.error().message();
  // 4.
  const std::filesystem::path export_path = data_dir / export_name;
  if (auto written = platform::write_atomic(export_path, bytes->span(), true); !written) {
    return written.error().message();
  }
  // 5.
  auto reread = operations.read_vault_file(export_path);
  if (!reread) return reread.error().message();
  auto after = notebook_of(*reread, key);
  if (!after) return after.error();
  if (after->sync.has_value() || after->notes != before->notes) {
    return "Exported vault did not strip sync cursor cleanly";
  }
  // 6.
  const std::string text = core::to_utf8_lossy(bytes->view());
  const auto config = core::s3::SelfTestS3Transport::s3_config();
  if (text.find(core::s3::SelfTestS3Transport::kSecretAccessKey) != std::string::npos ||
      text.find(config.access_key_id) != std::string::npos) {
    return "Exported vault leaked S3 credentials";
  }
  // 7.
  const std::filesystem::path not_a_vault = data_dir / "not-a-vault.quorinvault";
  if (auto failed = write_plain_file(not_a_vault, R"({"notes":[],"sort":"updated"})")) return failed;
  if (operations.read_vault_file(not_a_vault)) return "Accepted non-vault JSON";
  // 8.
  const std::filesystem::path oversized = data_dir / "oversized.quorinvault";
  if (auto failed = make_sparse_file(oversized, core::kVaultFileMaxBytes + 1)) return failed;
  if (operations.read_vault_file(oversized)) return "Accepted oversized vault file";
  return std::nullopt;
}

Failure check_transfer_codes_rejected(const core::NotebookVault& vault) {
  auto id = core::Uuid::new_v4();
  if (!id) return id.error();
  const VaultKey key_a = fixture_key(kFixtureKeyA);
  const core::SecretString code(std::string("quorinnote-transfer:v1:") + id->lower() + ":" +
                                core::base64_encode(key_a.bytes()));
  constexpr std::string_view kAccepted = "Accepted retired transfer v1 payload";
  // 1.
  if (core::pairing::SyncPairingQR::is_pairing_payload(code.view())) return std::string(kAccepted);
  // 2.
  if (core::pairing::SyncPairingQR::decode(code.view(), std::nullopt)) return std::string(kAccepted);
  // 3. (a secret read by mistake is wiped with its buffer here)
  if (core::RecoveryPhrase::decode_secret(code.view())) return std::string(kAccepted);
  // 4. (likewise the key)
  if (vault.recover_with_code(code.view())) return std::string(kAccepted);
  return std::nullopt;
}

Failure check_date_locale_config() {
  struct Case {
    std::string_view locale_id;
    bool force_24_hour;
    bool force_12_hour;
    std::optional<std::string> current_hour_cycle;
    std::optional<std::string> medium_pattern;
    platform::DateLocaleConfig expected;
    bool hour_cycle_only;
  };
  const Case kCases[] = {
      {"en_SG", true, false, "h12", std::nullopt, {"en-SG", "h23", std::nullopt, std::nullopt}, false},
      {"en_SG", false, true, "h23", "y-MM-dd", {"en-SG", "h12", std::nullopt, "y-MM-dd"}, false},
      {"ru_RU", false, false, "h12", std::nullopt, {"", "h23", std::nullopt, std::nullopt}, true},
  };
  for (const Case& c : kCases) {
    platform::DateLocaleConfig got = platform::linux_date_locale_config_for_test(
        c.locale_id, c.force_24_hour, c.force_12_hour, c.current_hour_cycle, "gregorian", c.medium_pattern, true);
    const bool same = c.hour_cycle_only ? got.hour_cycle == c.expected.hour_cycle : got == c.expected;
    if (!same) return "Unexpected macOS DateLocaleConfig output";
  }
  platform::DateLocaleInputs region_override;
  region_override.locale_id = "en_US@rg=sgzzzz";
  region_override.identifier_hour_cycle = "h23";
  region_override.current_hour_cycle = "h12";
  region_override.identifier_calendar = "gregorian";
  region_override.current_calendar = "gregorian";
  region_override.prefer_identifier_locale = true;
  platform::DateLocaleConfig resolved = platform::resolve_date_locale_config(region_override);
  if (resolved.locale != "en-SG") return "Unexpected region override locale: " + resolved.locale;
  return std::nullopt;
}

namespace {

// ---- signing and the bucket ------------------------------------------------

std::expected<core::s3::S3Url, std::string> s3_url(std::string_view text) {
  auto parsed = core::parse_url(text);
  if (!parsed) return std::unexpected(parsed.error());
  core::s3::S3Url url;
  url.scheme = parsed->scheme;
  url.host = parsed->host.value_or("");
  url.port = parsed->port;
  std::string_view rest = parsed->rest;
  rest = rest.substr(0, rest.find('#'));
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url.path = std::string(rest);
  return url;
}

Failure check_signing_example() {
  auto url = s3_url(kSigningExampleUrl);
  if (!url) return url.error();
  const core::s3::S3Credentials credentials{std::string(kSigningExampleAccessKeyId),
                                            core::SecretString(kSigningExampleSecretKey)};
  const core::s3::HeaderMap extra = {{"Range", std::string(kSigningExampleRange)}};
  const core::s3::HeaderMap signed_headers =
      core::s3::S3SigV4::sign("GET", *url, kSigningExampleRegion, kSigningExampleService, credentials, extra, {},
                              std::chrono::system_clock::time_point(kSigningExampleDay));
  auto authorization = signed_headers.find("Authorization");
  if (authorization == signed_headers.end() || authorization->second != kSigningExampleAuthorization) {
    return "SigV4 GET golden vector mismatch";
  }
  return std::nullopt;
}

// A vault of its own: one note, sealed under `key` with a fresh phrase.
core::CoreResult<core::NotebookVault> seed_vault(const VaultKey& key) {
  core::NotebookState state;
  core::Note note;
  note.id = "n1";
  note.title = "Seed";
  note.body = "<p>Hello</p>";
  note.created = 1000;
  note.updated = 1000;
  note.device = "Mac";
  state.notes.push_back(std::move(note));
  state.sort = "updated";
  const core::SecretBytes json = core::to_compact_json(state);
  auto phrase = core::NotebookVault::generate_code();
  if (!phrase) return std::unexpected(phrase.error());
  return core::NotebookVault::create(json.span(), key, phrase->view());
}

// Created on the first write, not on the second.
std::optional<std::string> write_once_twice(core::s3::S3SyncBackend& backend, std::string_view name,
                                            std::span<const std::uint8_t> bytes, std::string_view failure) {
  auto first = backend.write_once(name, bytes);
  if (!first) return first.error().message();
  auto second = backend.write_once(name, bytes);
  if (!second) return second.error().message();
  if (!first->created || second->created) return std::string(failure);
  return std::nullopt;
}

}  // namespace

Failure check_s3_sigv4_and_sync_parity(const VaultKey& key) {
  // 1.
  if (auto failed = check_signing_example()) return failed;
  // 2.
  auto endpoint = std::make_shared<core::s3::SelfTestS3Transport>();
  endpoint->list_page_size = 1;
  // 3.
  auto vault = seed_vault(key);
  if (!vault) return vault.error().message();
  // 4.
  const auto config = core::s3::SelfTestS3Transport::s3_config();
  const core::SecretString secret(core::s3::SelfTestS3Transport::kSecretAccessKey);
  core::s3::S3SyncBackend backend(config, secret.clone(), vault->id, endpoint);
  // 5.
  auto checkpoint = vault->to_canonical_json_bytes();
  if (!checkpoint) return checkpoint.error().message();
  if (auto failed = write_once_twice(backend, "Checkpoint.quorinvault", checkpoint->span(),
                                     "S3 conditional PUT parity check failed")) {
    return failed;
  }
  // 6.
  endpoint->conditional_put_unsupported = true;
  const std::string change_name = std::string(64, 'a') + ".quorinchange";
  if (auto failed =
          write_once_twice(backend, change_name, core::as_bytes("hello"), "S3 501 fallback parity check failed")) {
    return failed;
  }
  // 7.
  auto ids = core::s3::S3SyncBackend::discover_vault_ids(config, secret.clone(), endpoint);
  if (!ids) return ids.error().message();
  if (ids->size() != 1 || ids->front() != vault->id) return "S3 vault discovery parity check failed";
  // 8.
  auto listed = backend.list(core::sync::ListScope::WholeVault);
  if (!listed) return listed.error().message();
  if (listed->empty()) return "Expected paginated ListObjectsV2 results";
  return std::nullopt;
}

Failure check_notify_relay_parity() {
  using core::sync::NotifyRelay;
  using core::sync::RelaySetting;
  // 1.
  auto vault_id = core::Uuid::parse(kRelayVaultId);
  if (!vault_id) return vault_id.error();
  // 2. (the relay key wipes itself when it goes out of scope)
  const core::sync::NotifyKey relay_key = NotifyRelay::notify_key(fixture_key(kFixtureKeyA), *vault_id);
  if (NotifyRelay::room_id(relay_key, *vault_id) != kRoomIdGolden) return "NotifyRelay room_id golden vector mismatch";
  // 3.
  const RelaySetting with_slash = NotifyRelay::setting_for(std::string(core::sync::kDefaultRelayUrl) + "/");
  const RelaySetting plain_http = NotifyRelay::setting_for(std::string("http://example.com"));
  if (with_slash.kind != RelaySetting::Kind::Default || plain_http.kind != RelaySetting::Kind::Invalid) {
    return "NotifyRelay URL validation mismatch";
  }
  return std::nullopt;
}

Failure check_pairing_qr_parity() {
  using core::pairing::SyncPairingQR;
  // 1.
  auto vault_id = core::Uuid::parse(kPairingVaultId);
  if (!vault_id) return vault_id.error();
  const VaultKey key_b = fixture_key(kFixtureKeyB);
  const auto settings = core::s3::SelfTestS3Transport::s3_config();
  // 2.
  auto pin = SyncPairingQR::generate_pin();
  if (!pin) return pin.error().message();
  if (pin->view().size() != 6 || SyncPairingQR::format_pin(pin->view()).view().size() != 7) {
    return "Unexpected PIN format";
  }
  // 3.
  auto sealed = SyncPairingQR::encode_sealed(core::pairing::PairingMode::Full, *vault_id, &key_b, settings,
                                             kPairingSecretAccessKey, pin->view());
  if (!sealed) return sealed.error().message();
  // 4.
  auto png = core::pairing::encode_qr_png(*sealed, 4);
  if (!png) return png.error().message();
  auto decoded = platform::decode_qr_from_image_bytes(*png);
  if (!decoded) return decoded.error().message();
  if (!*decoded) return "PNG QR decode returned None";
  if (**decoded != *sealed) return "PNG QR roundtrip string mismatch";
  // 5.
  core::SecretString spaced_pin(pin->view().substr(0, 3));
  spaced_pin.append(" ");
  spaced_pin.append(pin->view().substr(3));
  auto payload = SyncPairingQR::decode(**decoded, spaced_pin.view());
  if (!payload) return payload.error().message();
  if (payload->vault_id != *vault_id || !payload->vault_key || !(*payload->vault_key == key_b)) {
    return "Sealed pairing payload mismatch";
  }
  return std::nullopt;
}

}  // namespace quorin::desktop::self_test
