/*
 * Checks the pairing texts that carry a vault's sync settings, and in full mode its key, from one
 * device to another. Settings are tidied, written as a JSON document and either base64-encoded as
 * they are or first encrypted under a PIN; decode and inspect take the same path back. Fixed ids,
 * keys, salts and nonces make the output repeatable, so it can be compared with texts computed
 * elsewhere. Hand-made documents then try the limits of the reader, and the last tests cover
 * base64, the prefix and the PIN itself.
 */
#include "core/pairing/pairing_payload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/canonical_json.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace quorin::core::pairing {
namespace pairing_payload_test {
namespace {

using Kind = CoreError::Kind;

// The known-answer case; tests/data/pairing_known_answer.py computes its texts
// with Python's json, hashlib and the cryptography package's AES-GCM.
constexpr std::string_view kVaultId = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
// The slashes matter: the canonical form test looks for a piece of this text to see that "/" is
// written without an escape.
constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
// Both known texts depend on every fixed input below: the id, the key, the typed settings and the
// secret. The sealed one also depends on the PIN 246810, the salt and the nonce. A change to one
// of them means computing the texts again with the script.
constexpr std::string_view kKnownPlain =
    "quorinnote-sync:v2:full:"
    "eyJzMyI6eyJhY2Nlc3NLZXlJZCI6IkFLSURFWEFNUExFIiwiYnVja2V0Ijoibm90ZXMiLCJlbmRwb2ludCI6Imh0dHBzOi8vczMuZXhhbXBsZS5jb2"
    "0i"
    "LCJub3RpZnlVcmwiOiJ3c3M6Ly9yZWxheS5leGFtcGxlLmNvbS92MSIsInBhdGhTdHlsZSI6dHJ1ZSwicHJlZml4IjoidGVhbS9hIiwicmVnaW9uIj"
    "oi"
    "dXMtZWFzdC0xIiwic2VjcmV0QWNjZXNzS2V5Ijoid0phbHJYVXRuRkVNSS9LN01ERU5HL2JQeFJmaUNZRVhBTVBMRUtFWSIsInNvZnRRdW90YUJ5dG"
    "Vz"
    "IjoxMDczNzQxODI0fSwidiI6MiwidmF1bHRJRCI6IjBmMWUyZDNjLTRiNWEtNDk3OC04Njk1LWE0YjNjMmQxZTBmOSIsInZhdWx0S2V5IjoiQUFFQ0"
    "F3"
    "UUZCZ2NJQ1FvTERBME9EeEFSRWhNVUZSWVhHQmthR3h3ZEhoOD0ifQ";
constexpr std::string_view kKnownSealed =
    "quorinnote-sync:v2:sealed:"
    "eyJjaXBoZXJ0ZXh0IjoiZ29tZ2hFaFFpZ0VLeXhMVUh2a1hUMFkxWlQ2T1hnZWgwQVl1WjFQZm1tS2pIeWJ3RnR2OGQwREZIWUFudk9lakFDb3IxdG"
    "g0"
    "Wks4bEptdzJ4VDU2M2htVUNkdXRVR3Q1VjkzYmJwSnA3VzNyWWRCRUYrVWJMQytjMDNmRVl4ZXZtWmpxK3UzcHpjSFRHaTYvM0JUN0ZrOHhvWWdqcE"
    "RB"
    "L21tcW04ZzloN2FsM3ZiMVNOY1VrU2g4NGZZbmd6d2VvL1RLOFQzRzQvUG9JdGUxekdzckJJYjBzSFp2a2RrdDJaNnA5QVN1cHBVRW9xTnFrOFhVYW"
    "Vs"
    "a1cvOU56NGFvbGJ5bnNYVG5wRU10MjhENmN0NEV4ejJWZjZGSGMrR05WZE03L0EvaDV5TklpLy9yajk5RytnZEpWQ0U1VkxQTUhMVHhjaElsQzVDWk"
    "ky"
    "eEx0amV0QTREV1M3c1ZWQjBraTh4cnREdDc2eVBYdmpRbjdITTd2aVAxNEwybktRSlZJOHZUTzExYTZtbjA3SGRMNlpYbHZDakdHZW53NWlpbzBtVU"
    "dG"
    "MFBheWFXdXpSd3ZXRCs1ZmRIVVhLQ1ZlbjBPK2llWU5KaVlKQ3lJdWVzb3AzT2djdmhMN2d2QWxtbFRoS2VvTU9oL2Zxdm15Q3doekNYcll5eUZYY2"
    "VU"
    "L2Zvamc4MDZjUDFmeXFRUXRrd25veG9aeUlDSlRTMVU9IiwiaXRlciI6MjAwMDAwLCJtb2RlIjoiZnVsbCIsIm5vbmNlIjoic0xHeXM3UzF0cmU0dW"
    "Jx"
    "NyIsInNhbHQiOiJvS0dpbzZTbHBxZW9xYXFycksydXJ3PT0iLCJ2IjoyfQ";

Uuid known_id() {
  return *Uuid::parse(kVaultId);
}

// Bytes 0 to 31 in rising order, so a reversed or shifted copy would not compare equal.
VaultKey known_key() {
  std::array<std::uint8_t, 32> bytes{};
  std::iota(bytes.begin(), bytes.end(), 0);
  return *VaultKey::from_bytes(bytes);
}

// Settings as a user may have typed them: surrounding spaces and slashes.
sync::S3SyncConfig typed_settings() {
  sync::S3SyncConfig settings;
  settings.endpoint = "  s3.example.com/ ";
  settings.region = "";
  settings.bucket = " notes ";
  settings.prefix = "/team/a/";
  settings.path_style = true;
  settings.access_key_id = " AKIDEXAMPLE ";
  settings.soft_quota_bytes = 1073741824;
  settings.notify_url = "wss://relay.example.com/v1 ";
  return settings;
}

// The same settings as the document carries them.
sync::S3SyncConfig written_settings() {
  sync::S3SyncConfig settings;
  settings.endpoint = "https://s3.example.com";
  settings.region = "us-east-1";
  settings.bucket = "notes";
  settings.prefix = "team/a";
  settings.path_style = true;
  settings.access_key_id = "AKIDEXAMPLE";
  settings.soft_quota_bytes = 1073741824;
  settings.notify_url = "wss://relay.example.com/v1";
  return settings;
}

// Sixteen bytes, A0 to AF; the nonce below has twelve, B0 to BB. The two ranges do not overlap, so
// swapped arguments could not give the known text.
std::array<std::uint8_t, 16> known_salt() {
  std::array<std::uint8_t, 16> salt{};
  std::iota(salt.begin(), salt.end(), 0xA0);
  return salt;
}

std::array<std::uint8_t, 12> known_nonce() {
  std::array<std::uint8_t, 12> nonce{};
  std::iota(nonce.begin(), nonce.end(), 0xB0);
  return nonce;
}

// The key is set in full mode alone. Tests that hand a key to the encoder in sync mode therefore
// also check that it does not travel.
PairingPayload expected_payload(PairingMode mode) {
  PairingPayload payload;
  payload.mode = mode;
  payload.vault_id = known_id();
  if (mode == PairingMode::Full) payload.vault_key = known_key();
  payload.settings = written_settings();
  payload.secret_access_key = SecretString(kSecret);
  return payload;
}

// A pairing text around a hand-made document.
std::string text_of(std::string_view form, std::string_view document) {
  // `form` brings its own colon, as in "sync:". The document is not checked here, so that broken
  // JSON reaches the reader just as the test wrote it.
  return "quorinnote-sync:v2:" + std::string(form) +
         base64_encode(as_bytes(document), Base64Alphabet::UrlSafe, Base64Padding::Unpadded);
}

// `v` and `iter` go in as raw JSON, so a case can pass "\"2\"" for a text or "200000.5" for a
// fraction, while `mode` gets its quotes here. The ciphertext is filler that no PIN opens: such a
// document is good for checks made before decryption.
std::string sealed_document(std::string_view v, std::string_view mode, std::string_view iter, std::size_t salt_size,
                            std::size_t ciphertext_size) {
  const Bytes salt(salt_size, 1), nonce(12, 2), ciphertext(ciphertext_size, 3);
  return std::string(R"({"v":)") + std::string(v) + R"(,"mode":")" + std::string(mode) + R"(","iter":)" +
         std::string(iter) + R"(,"salt":")" + base64_encode(salt) + R"(","nonce":")" + base64_encode(nonce) +
         R"(","ciphertext":")" + base64_encode(ciphertext) + R"("})";
}

// The optional quota and relay members are absent, so the accepted cases also show that a document
// without them is read.
constexpr std::string_view kWireS3 =
    R"({"endpoint":"https://s3.example.com","region":"auto","bucket":"b","prefix":"","pathStyle":false,)"
    R"("accessKeyId":"AK","secretAccessKey":"SK"})";

// `extra_members` has to begin with a comma, since it follows the closing brace of "s3"; an empty
// text gives a complete sync document. The vault id is in upper case here, which the reader has to
// accept.
std::string inner_document(std::string_view extra_members) {
  return std::string(R"({"v":2,"vaultID":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","s3":)") + std::string(kWireS3) +
         std::string(extra_members) + "}";
}

// The key with its base64 padding. The strict-reading cases also try a key one byte short and one
// without the final "=", and both are refused.
const std::string kKeyMember = R"(,"vaultKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")";

TEST(PairingKnownAnswer, PlainAndSealedTextsMatchAnIndependentComputation) {
  const VaultKey key = known_key();
  auto plain = SyncPairingQR::encode_plain(PairingMode::Full, known_id(), &key, typed_settings(), kSecret);
  ASSERT_TRUE(plain.has_value()) << plain.error().debug();
  EXPECT_EQ(plain->view(), kKnownPlain);

  // With salt and nonce given, the ciphertext is the same on every run and can be compared whole.
  // The PIN is written "246-810" here and "246810" on opening, so both sides must reduce it to its
  // digits before deriving the key.
  auto sealed = SyncPairingQR::encode_sealed_with_random(PairingMode::Full, known_id(), &key, typed_settings(), kSecret,
                                                         "246-810", known_salt(), known_nonce());
  ASSERT_TRUE(sealed.has_value()) << sealed.error().debug();
  EXPECT_EQ(*sealed, kKnownSealed);

  // Opens the independently computed text, not the one just written, so a mistake shared by writer
  // and reader would still show.
  auto opened = SyncPairingQR::decode(kKnownSealed, "246810");
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  EXPECT_EQ(*opened, expected_payload(PairingMode::Full));
}

TEST(PairingKnownAnswer, InnerDocumentIsTheCanonicalForm) {
  const VaultKey key = known_key();
  auto document = SyncPairingQR::inner_json_bytes(PairingMode::Full, known_id(), &key, typed_settings(), kSecret);
  ASSERT_TRUE(document.has_value());
  auto parsed = parse_json_text(document->view());
  ASSERT_TRUE(parsed.has_value());
  // Parsing the document and writing it again must give the same bytes, which pins member order
  // and spacing. The known texts can match only as long as this holds.
  EXPECT_EQ(canonical_json(*parsed, false).view(), document->view());
  EXPECT_NE(document->view().find("/K7MDENG/"), std::string_view::npos) << "\"/\" stays unescaped";
}

TEST(PairingRoundTrip, EveryFormReadsBackTheWrittenPayload) {
  struct Case {
    PairingMode mode;
    bool sealed;
    std::string_view surround;
  };
  // The surrounding white space stands for what copying a code may add; the last case uses a
  // no-break space, which takes two bytes in UTF-8 and is not covered by an ASCII trim.
  const Case kCases[] = {
      {PairingMode::Full, false, ""}, {PairingMode::Sync, false, ""},      {PairingMode::Full, true, ""},
      {PairingMode::Sync, true, ""},  {PairingMode::Sync, false, " \n\t"}, {PairingMode::Full, true, "\u00a0 "},
  };
  const VaultKey key = known_key();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(wire_word(c.mode)) + (c.sealed ? " sealed" : " plain"));
    std::string text;
    if (c.sealed) {
      // This form draws its own salt and nonce, so the text differs between runs and only the
      // payload read back can be compared. The key is passed in sync mode too and has to be left
      // out there.
      auto sealed = SyncPairingQR::encode_sealed(c.mode, known_id(), &key, typed_settings(), kSecret, "90 21 77");
      ASSERT_TRUE(sealed.has_value()) << sealed.error().debug();
      text = *sealed;
    } else {
      auto plain = SyncPairingQR::encode_plain(c.mode, known_id(), &key, typed_settings(), kSecret);
      ASSERT_TRUE(plain.has_value()) << plain.error().debug();
      text = std::string(plain->view());
    }
    // The search starts after the 19 characters of the common prefix. What follows must be
    // URL-safe base64 without padding, so none of the three characters may appear.
    EXPECT_EQ(text.find_first_of("=+/", std::string_view("quorinnote-sync:v2:").size()), std::string::npos);
    text = std::string(c.surround) + text + std::string(c.surround);
    EXPECT_TRUE(SyncPairingQR::is_pairing_payload(text));

    auto read = SyncPairingQR::decode(text, "902177");
    ASSERT_TRUE(read.has_value()) << read.error().debug();
    EXPECT_EQ(*read, expected_payload(c.mode));
  }
}

// A code carries every member the settings file stores, so the device that
// joins through it ends with the settings of the device that showed it.
TEST(PairingRoundTrip, EveryStoredSettingsFieldTravels) {
  // The quota and the relay have to be set here, because the encoder leaves out a quota of zero
  // and a blank relay and their names would then be missing from the comparison.
  const sync::S3SyncConfig settings = written_settings();  // already as a code writes them
  SecretBytes stored;
  JsonWriter writer(stored);
  sync::write_s3_sync_config(settings, writer);
  auto stored_json = parse_json_text(stored.view());
  ASSERT_TRUE(stored_json.has_value());

  auto document = SyncPairingQR::inner_json_bytes(PairingMode::Sync, known_id(), nullptr, settings, kSecret);
  ASSERT_TRUE(document.has_value()) << document.error().debug();
  auto carried_json = parse_json_text(document->view());
  ASSERT_TRUE(carried_json.has_value());
  std::vector<std::string> stored_names, carried_names;
  for (const auto& [name, value] : stored_json->items()) stored_names.push_back(name);
  // The secret travels inside "s3" but is no field of S3SyncConfig, so it is skipped before the
  // names are compared.
  for (const auto& [name, value] : (*carried_json)["s3"].items()) {
    if (name != "secretAccessKey") carried_names.push_back(name);
  }
  // Only the stored names are sorted. The carried ones are compared in the order the document
  // gives them, which must therefore already be sorted.
  std::sort(stored_names.begin(), stored_names.end());
  EXPECT_EQ(carried_names, stored_names) << document->view();

  auto text = SyncPairingQR::encode_plain(PairingMode::Sync, known_id(), nullptr, settings, kSecret);
  ASSERT_TRUE(text.has_value()) << text.error().debug();
  auto read = SyncPairingQR::decode(text->view(), std::nullopt);
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  EXPECT_EQ(read->settings, settings);
}

TEST(PairingEncode, RefusesMissingKeyOrBlankSettings) {
  struct Case {
    std::string_view name;
    PairingMode mode;
    bool with_key;
    void (*change)(sync::S3SyncConfig&);
    std::string_view secret;
  };
  // Each case breaks one thing and keeps the rest usable: the empty secret comes with a key, and
  // blank settings use sync mode, which needs none. An endpoint of "//" counts as blank because
  // nothing is left once its slashes are trimmed.
  const Case kCases[] = {
      {"full mode without key", PairingMode::Full, false, [](sync::S3SyncConfig&) {}, kSecret},
      {"blank endpoint", PairingMode::Sync, false, [](sync::S3SyncConfig& s) { s.endpoint = " \t"; }, kSecret},
      {"endpoint of slashes", PairingMode::Sync, false, [](sync::S3SyncConfig& s) { s.endpoint = "//"; }, kSecret},
      {"blank bucket", PairingMode::Sync, false, [](sync::S3SyncConfig& s) { s.bucket = "  "; }, kSecret},
      {"blank access key id", PairingMode::Sync, false, [](sync::S3SyncConfig& s) { s.access_key_id = "\n"; }, kSecret},
      {"empty secret", PairingMode::Full, true, [](sync::S3SyncConfig&) {}, ""},
  };
  const VaultKey key = known_key();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    sync::S3SyncConfig settings = typed_settings();
    c.change(settings);
    const VaultKey* key_arg = c.with_key ? &key : nullptr;
    auto plain = SyncPairingQR::encode_plain(c.mode, known_id(), key_arg, settings, c.secret);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), Kind::InvalidPairingFormat);
    // Four or more digits make a valid PIN, so the refusal can come only from the key or the
    // settings. Both encoders must refuse alike.
    auto sealed = SyncPairingQR::encode_sealed(c.mode, known_id(), key_arg, settings, c.secret, "123456");
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), Kind::InvalidPairingFormat);
  }
}

TEST(PairingEncode, LeavesOutUnsetLimitsAndRelayAndNeverWritesASyncKey) {
  const VaultKey key = known_key();
  // A quota of zero or less means no limit and is left out rather than written as a number. The
  // relay of two spaces is trimmed to nothing and left out in the same way.
  for (std::int64_t quota : {0, -5}) {
    sync::S3SyncConfig settings = typed_settings();
    settings.soft_quota_bytes = quota;
    settings.notify_url = "  ";
    auto document = SyncPairingQR::inner_json_bytes(PairingMode::Sync, known_id(), &key, settings, kSecret);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->view().find("softQuotaBytes"), std::string_view::npos) << document->view();
    EXPECT_EQ(document->view().find("notifyUrl"), std::string_view::npos);
    EXPECT_EQ(document->view().find("vaultKey"), std::string_view::npos);
  }
}

TEST(PairingEncode, SealingChecksPinThenSaltAndNonce) {
  struct Case {
    std::string_view pin;
    std::size_t salt_size;
    std::size_t nonce_size;
    Kind expected;
  };
  // The second case has both a bad PIN and a 15-byte salt, and the PIN error must win: it is the
  // one a user can correct. With a good PIN, a salt other than 16 bytes or a nonce other than 12
  // is a format error.
  const Case kCases[] = {
      {"123", 16, 12, Kind::InvalidPairingPin},
      {"", 15, 12, Kind::InvalidPairingPin},
      {"1234", 15, 12, Kind::InvalidPairingFormat},
      {"1234", 16, 13, Kind::InvalidPairingFormat},
  };
  const VaultKey key = known_key();
  for (const Case& c : kCases) {
    const Bytes salt(c.salt_size, 7), nonce(c.nonce_size, 9);
    auto sealed = SyncPairingQR::encode_sealed_with_random(PairingMode::Full, known_id(), &key, typed_settings(),
                                                           kSecret, c.pin, salt, nonce);
    ASSERT_FALSE(sealed.has_value()) << c.pin;
    EXPECT_EQ(sealed.error(), c.expected) << c.pin;
  }
}

TEST(PairingDecode, PinRules) {
  const VaultKey key = known_key();
  auto sealed =
      SyncPairingQR::encode_sealed(PairingMode::Sync, known_id(), nullptr, typed_settings(), kSecret, "12-34");
  ASSERT_TRUE(sealed.has_value());
  struct Case {
    std::optional<std::string_view> pin;
    std::optional<Kind> expected;  // none: opens
  };
  // The digits are counted after everything else is removed. None at all, as in "no digits", asks
  // for a PIN; one to three are too few; four or more are tried. The code was sealed with "12-34",
  // so "1234" and " 1 2 3 4 " both open it, and "654321" fails only at decryption.
  const Case kCases[] = {
      {std::nullopt, Kind::PairingPinRequired},
      {"", Kind::PairingPinRequired},
      {"no digits", Kind::PairingPinRequired},
      {"12", Kind::InvalidPairingPin},
      {"123", Kind::InvalidPairingPin},
      {"654321", Kind::WrongPairingPinOrCorrupted},
      {"1234", std::nullopt},
      {" 1 2 3 4 ", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pin ? std::string(*c.pin) : "no PIN");
    auto opened = SyncPairingQR::decode(*sealed, c.pin);
    if (c.expected) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), *c.expected);
    } else {
      ASSERT_TRUE(opened.has_value()) << opened.error().debug();
      EXPECT_EQ(*opened, expected_payload(PairingMode::Sync));
    }
  }
}

TEST(PairingDecode, AnyChangedByteOfTheSealedDocumentIsRefused) {
  auto encoded = std::string(kKnownSealed.substr(std::string_view("quorinnote-sync:v2:sealed:").size()));
  auto document = base64_url_decode(encoded);
  ASSERT_TRUE(document.has_value());
  std::string json(document->view());
  // Flip one bit of the ciphertext, then of the nonce, then change the mode.
  struct Case {
    std::string_view find;
    std::string_view replace;
  };
  // The mode stands in the clear beside the ciphertext, yet changing it alone gives the same error
  // as a damaged ciphertext, so a full code cannot be passed off as a sync one.
  const Case kCases[] = {{"gomghEh", "gomghEi"}, {"sLGys7S1", "sLGys7S2"}, {"\"full\"", "\"sync\""}};
  for (const Case& c : kCases) {
    std::string changed = json;
    // Each `find` text has to occur in the decoded document: if the known text is computed again
    // and one is missing, find returns npos and replace throws.
    changed.replace(changed.find(c.find), c.find.size(), c.replace);
    auto opened = SyncPairingQR::decode(text_of("sealed:", changed), "246810");
    ASSERT_FALSE(opened.has_value()) << c.find;
    EXPECT_EQ(opened.error(), Kind::WrongPairingPinOrCorrupted) << c.find;
  }
}

TEST(PairingInspect, SealedDocumentsAreCheckedBeforeAnyPin) {
  struct Case {
    std::string_view name;
    std::string document;
    std::optional<Kind> expected;
  };
  // The edges of the accepted ranges: 10000 rounds pass and 9999 do not, 1000001 is too many, and
  // a ciphertext of 17 bytes passes while 16 would be the AES-GCM tag with no content. 4294967296
  // is 2^32, which would turn into 0 if cut to 32 bits before the check.
  const Case kCases[] = {
      {"valid", sealed_document("2", "sync", "200000", 16, 40), std::nullopt},
      {"lowest rounds", sealed_document("2", "full", "10000", 16, 17), std::nullopt},
      {"too few rounds", sealed_document("2", "full", "9999", 16, 40), Kind::InvalidPairingFormat},
      {"too many rounds", sealed_document("2", "full", "1000001", 16, 40), Kind::InvalidPairingFormat},
      {"rounds beyond 32 bits", sealed_document("2", "full", "4294967296", 16, 40), Kind::InvalidPairingFormat},
      {"negative rounds", sealed_document("2", "full", "-200000", 16, 40), Kind::InvalidPairingFormat},
      {"fractional rounds", sealed_document("2", "full", "200000.5", 16, 40), Kind::InvalidPairingFormat},
      {"short salt", sealed_document("2", "full", "200000", 15, 40), Kind::InvalidPairingFormat},
      {"tag only", sealed_document("2", "full", "200000", 16, 16), Kind::InvalidPairingFormat},
      {"capitalised mode", sealed_document("2", "Full", "200000", 16, 40), Kind::InvalidPairingFormat},
      {"newer version", sealed_document("3", "full", "200000", 16, 40), Kind::UnsupportedPairingVersion},
      {"version as text", sealed_document("\"2\"", "full", "200000", 16, 40), Kind::InvalidPairingFormat},
      {"repeated member", sealed_document("2", "full", "200000", 16, 40).insert(1, R"("v":2,)"),
       Kind::InvalidPairingFormat},
      {"trailing text", sealed_document("2", "full", "200000", 16, 40) + "x", Kind::InvalidPairingFormat},
      {"not JSON", "sealed", Kind::InvalidPairingFormat},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text = text_of("sealed:", c.document);
    auto outcome = SyncPairingQR::inspect(text);
    if (c.expected) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), *c.expected);
      // Opening with a PIN fails the same way, before any key is derived
      // (a derivation of 2^32 rounds would run for hours).
      auto opened = SyncPairingQR::decode(text, "123456");
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), *c.expected);
    } else {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
      // Inspecting a sealed code does not open it. The outcome hands back the whole text, prefix
      // included, so that the caller can ask for a PIN and pass the same text to decode.
      const auto* sealed = std::get_if<InspectOutcome::Sealed>(&outcome->value);
      ASSERT_NE(sealed, nullptr);
      EXPECT_EQ(sealed->text, text);
    }
  }
}

TEST(PairingInspect, PlainDocumentsAreReadStrictly) {
  struct Case {
    std::string_view name;
    std::string_view form;
    std::string document;
    std::optional<Kind> expected;
  };
  // Unknown members are allowed, but a repeated name is refused even when it is unknown. A null
  // key counts as no key. The two cases with version 3 fix the order of checks: an incomplete
  // document is a format error, and only a complete one is reported as an unsupported version.
  const Case kCases[] = {
      {"sync", "sync:", inner_document(""), std::nullopt},
      {"full", "full:", inner_document(kKeyMember), std::nullopt},
      {"sync with null key", "sync:", inner_document(R"(,"vaultKey":null)"), std::nullopt},
      {"unknown members", "sync:", inner_document(R"(,"later":{"x":[1,2]})"), std::nullopt},
      {"sync with a key", "sync:", inner_document(kKeyMember), Kind::InvalidPairingFormat},
      {"full without key", "full:", inner_document(""), Kind::InvalidPairingFormat},
      {"full with 31-byte key", "full:",
       inner_document(R"(,"vaultKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==")"), Kind::InvalidPairingFormat},
      {"key without padding", "full:", inner_document(R"(,"vaultKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8")"),
       Kind::InvalidPairingFormat},
      {"newer version", "sync:", std::string(R"({"v":3,"vaultID":"x"})"), Kind::InvalidPairingFormat},
      {"newer version, complete", "sync:",
       std::string(R"({"v":3,"vaultID":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9","s3":)") + std::string(kWireS3) + "}",
       Kind::UnsupportedPairingVersion},
      {"bad vault id", "sync:", std::string(R"({"v":2,"vaultID":"not-a-uuid","s3":)") + std::string(kWireS3) + "}",
       Kind::InvalidPairingFormat},
      {"repeated member", "sync:", inner_document(R"(,"v":2)"), Kind::InvalidPairingFormat},
      {"repeated unknown member", "sync:", inner_document(R"(,"x":1,"x":2)"), Kind::InvalidPairingFormat},
      {"blank secret", "sync:", inner_document("").replace(inner_document("").find("\"SK\""), 4, "\"\""),
       Kind::InvalidPairingFormat},
      {"trailing text", "sync:", inner_document("") + "]", Kind::InvalidPairingFormat},
      {"array", "sync:", "[2]", Kind::InvalidPairingFormat},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto outcome = SyncPairingQR::inspect(text_of(c.form, c.document));
    if (c.expected) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), *c.expected);
    } else {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
      ASSERT_NE(std::get_if<InspectOutcome::Plain>(&outcome->value), nullptr);
    }
  }
}

// A code carrying a region or access key id with a line break would put a
// header of its own into every request the joined device signs: such codes,
// plain or sealed, are not read, and none is written from such settings.
TEST(PairingDecode, SettingsOutsideTheirCharacterSetsAreRefused) {
  // Replaces one value in the wire settings. The 4 stands for the three quotes and the colon
  // around the name: for "region" the value starts 6 + 4 = 10 characters after the match. `value`
  // goes in as raw JSON, so "\\r\\n" in a case is an escape that becomes a line break only when
  // the document is parsed.
  auto wire = [](std::string_view member, std::string_view value) {
    std::string document(kWireS3);
    const std::size_t at = document.find("\"" + std::string(member) + "\":\"") + member.size() + 4;
    document.replace(at, document.find('"', at) - at, value);
    return document;
  };
  struct Case {
    const char* name;
    std::string s3;
    bool accepted;
  };
  // Trimming comes before the character check: a line feed at the end of the access key id is
  // removed and the code accepted, while one in the middle stays and the code is refused.
  const Case kCases[] = {
      {"usable settings", std::string(kWireS3), true},
      {"a region holding a header", wire("region", "us-east-1\\r\\nX-Injected: 1"), false},
      {"an access key id holding a header", wire("accessKeyId", "AK\\r\\nX-Injected: 1"), false},
      {"an access key id ending in a line feed, trimmed", wire("accessKeyId", "AK\\n"), true},
      {"a bucket with a tab inside", wire("bucket", "b\\tc"), false},
      {"an endpoint holding a header", wire("endpoint", "https://s3.example.com\\r\\nHost: evil"), false},
      {"a prefix with a NUL", wire("prefix", "a\\u0000"), false},
  };
  const Bytes salt(16, 1), nonce(12, 2);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string document =
        std::string(R"({"v":2,"vaultID":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","s3":)") + c.s3 + "}";
    auto plain = SyncPairingQR::decode(text_of("sync:", document), std::nullopt);
    ASSERT_EQ(plain.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(plain.error(), Kind::InvalidPairingFormat);
    }
    // Reader and writer must agree on what is allowed, or a device could join through a code and
    // then be unable to show one itself.
    if (plain) {
      // Written from the settings read, and a sealed code of them read back.
      auto sealed =
          SyncPairingQR::encode_sealed_with_random(PairingMode::Sync, plain->vault_id, nullptr, plain->settings,
                                                   plain->secret_access_key.view(), "2468", salt, nonce);
      ASSERT_TRUE(sealed) << sealed.error().debug();
      EXPECT_TRUE(SyncPairingQR::decode(*sealed, "2468"));
    }
  }
  sync::S3SyncConfig injected = written_settings();
  // Real line break bytes this time, since these settings go to the encoder directly and no JSON
  // parser turns escapes into characters.
  injected.region = "us-east-1\r\nX-Injected: 1";
  EXPECT_EQ(SyncPairingQR::encode_plain(PairingMode::Sync, known_id(), nullptr, injected, kSecret).error(),
            Kind::InvalidPairingFormat);
}

TEST(PairingInspect, ShortAndForeignTextsAreNotPayloads) {
  // A text with "v3" in its prefix is a foreign text, not a newer version: the unsupported version
  // error is kept for the "v" member inside a document. The bare "sealed:" prefix passes
  // is_pairing_payload but has no content to inspect.
  for (std::string_view text : {"", "quorinnote-sync:v2:", "quorinnote-sync:v2:full",
                                "quorinnote-sync:v2:sealed:", "quorinnote-sync:v3:full:e30",
                                "https://example.com/a-long-enough-link", "quorinnote-sync:v2:FULL:e30"}) {
    auto outcome = SyncPairingQR::inspect(text);
    ASSERT_FALSE(outcome.has_value()) << text;
    EXPECT_EQ(outcome.error(), Kind::InvalidPairingFormat) << text;
  }
}

TEST(PairingBase64, EitherAlphabetButOnlyCanonicalText) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> decoded;
  };
  // Leftover bits must be zero, so that one value has one spelling. "QQ" is 010000 010000: eight
  // bits make "A" and the last four are zero. "QR" ends in 0001 and is refused, as is "QUJ=",
  // whose last two bits are 01. A lone character holds 6 bits, too few for a byte, so "Q" and
  // "QUJDR" fail. Missing or short padding is accepted, but white space is not.
  const Case kCases[] = {
      {"-_8", "\xfb\xff"},    {"+/8=", "\xfb\xff"},
      {"+/8", "\xfb\xff"},    {"QQ", "A"},
      {"QQ==", "A"},          {"QUI", "AB"},
      {"QUJD", "ABC"},        {"", std::nullopt},
      {"Q", std::nullopt},    {"QUJDR", std::nullopt},
      {"QR", std::nullopt},  // trailing bits set
      {"QUJ=", std::nullopt}, {"QQ=", "A"},
      {"Q===", std::nullopt}, {"QQ==QQ", std::nullopt},
      {"QU I", std::nullopt}, {"QUI\n", std::nullopt},
  };
  for (const Case& c : kCases) {
    auto decoded = base64_url_decode(c.text);
    ASSERT_EQ(decoded.has_value(), c.decoded.has_value()) << c.text;
    if (decoded) {
      EXPECT_EQ(decoded->view(), *c.decoded) << c.text;
    }
  }
}

TEST(PairingBase64, StandardPaddedPayloadReadsLikeTheUrlSafeOne) {
  std::string_view encoded = kKnownPlain.substr(std::string_view("quorinnote-sync:v2:full:").size());
  auto document = base64_url_decode(encoded);
  ASSERT_TRUE(document.has_value());
  const std::string standard = "quorinnote-sync:v2:full:" + base64_encode(document->span());
  // Guards the test itself: without a "=" in the text, padding would not be tried at all.
  ASSERT_NE(standard.find('='), std::string::npos);
  auto read = SyncPairingQR::decode(standard, std::nullopt);
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  EXPECT_EQ(*read, expected_payload(PairingMode::Full));
}

TEST(PairingPrefix, RecognisesOnlyTheThreeForms) {
  struct Case {
    std::string_view text;
    bool expected;
  };
  // Only the prefix is looked at, after trimming: a sealed prefix with nothing behind it counts,
  // and so does a sync one followed by "x". Letter case and the format number must match exactly.
  const Case kCases[] = {
      {"quorinnote-sync:v2:sealed:", true},    {"quorinnote-sync:v2:full:", true},
      {"  quorinnote-sync:v2:sync:x\n", true}, {"quorinnote-sync:v2:Full:x", false},
      {"quorinnote-sync:v2:", false},          {"quorinnote-sync:v1:full:x", false},
      {"xquorinnote-sync:v2:full:", false},    {"", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(SyncPairingQR::is_pairing_payload(c.text), c.expected) << c.text;
}

TEST(PairingPin, NormaliseAndFormat) {
  struct Case {
    std::string_view text;
    std::string_view normalized;
    std::string_view formatted;
  };
  // Only the ASCII digits stay, so the full-width digits of the fourth case leave nothing. The
  // space goes in after the third digit when there are exactly six; four or seven digits stay in
  // one piece.
  const Case kCases[] = {
      {"012345", "012345", "012 345"},      {"12-34", "1234", "1234"},
      {" 98 7a6-54 ", "987654", "987 654"}, {"１２３４", "", ""},
      {"1234567", "1234567", "1234567"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SyncPairingQR::normalize_pin(c.text).view(), c.normalized) << c.text;
    EXPECT_EQ(SyncPairingQR::format_pin(c.text).view(), c.formatted) << c.text;
  }
}

TEST(PairingPin, DrawsAboveTheLastWholeRangeAreRedrawn) {
  struct Case {
    std::vector<std::uint32_t> draws;
    std::string_view pin;
    std::size_t used;
  };
  // 2^32 is 4294967296, and the largest multiple of a million below it is 4294000000. Draws from
  // there on are thrown away, since keeping them would make the PINs up to 967295 a little more
  // likely than the rest. 4293999999 is the last draw kept and gives 999999; a draw of 5 is padded
  // to "000005".
  const Case kCases[] = {
      {{0}, "000000", 1},
      {{4'293'999'999}, "999999", 1},
      {{4'294'000'000, 5}, "000005", 2},
      {{4'294'967'295, 4'294'500'123, 123'456}, "123456", 3},
  };
  for (const Case& c : kCases) {
    std::size_t used = 0;
    // `used` counts the draws taken, and at() throws if the code asks for more than the case
    // provides.
    auto pin = draw_uniform_pin([&]() -> CoreResult<std::uint32_t> { return c.draws.at(used++); });
    ASSERT_TRUE(pin.has_value());
    EXPECT_EQ(pin->view(), c.pin);
    EXPECT_EQ(used, c.used);
  }
}

TEST(PairingPin, GeneratedPinsAreSixDigitsAndVary) {
  std::vector<std::string> pins;
  for (int i = 0; i < 20; ++i) {
    auto pin = SyncPairingQR::generate_pin();
    ASSERT_TRUE(pin.has_value());
    ASSERT_EQ(pin->size(), 6u);
    EXPECT_EQ(SyncPairingQR::normalize_pin(pin->view()).view(), pin->view());
    pins.emplace_back(pin->view());
  }
  // std::unique removes only neighbouring duplicates, so the list is sorted first. More than 15
  // different PINs out of 20 is enough, because random PINs may repeat now and then.
  std::sort(pins.begin(), pins.end());
  EXPECT_GT(std::unique(pins.begin(), pins.end()) - pins.begin(), 15);
}

// No trimming and no change of letter case here, unlike the white space allowed around a whole
// pairing text.
TEST(PairingMode, WireWordsAreExact) {
  EXPECT_EQ(pairing_mode_from_wire("full"), PairingMode::Full);
  EXPECT_EQ(pairing_mode_from_wire("sync"), PairingMode::Sync);
  EXPECT_EQ(pairing_mode_from_wire("Full"), std::nullopt);
  EXPECT_EQ(pairing_mode_from_wire("full "), std::nullopt);
}

}  // namespace
}  // namespace pairing_payload_test
}  // namespace quorin::core::pairing
