/*
 * Turns a vault's id, key and bucket settings into the text of a pairing code and back. Writing
 * builds one canonical JSON document, which goes out either as URL-safe Base64 or encrypted under
 * a PIN-derived key inside a second JSON document that carries salt, nonce and round count.
 * Reading goes through inspect, which decodes plain codes at once and checks sealed ones as far as
 * it can without a PIN; decode then opens the sealed ones. Both routes end in decode_inner_data
 * and so share its checks.
 */
#include "core/pairing/pairing_payload.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/base64.hpp"
#include "core/canonical_json.hpp"
#include "core/crypto.hpp"
#include "core/json_reader.hpp"
#include "core/json_struct.hpp"
#include "core/json_writer.hpp"
#include "core/pairing/pairing_constants.hpp"
#include "core/secret.hpp"
#include "core/text.hpp"
#include "core/vault_labels.hpp"

namespace quorin::core::pairing {
namespace {

CoreError invalid_format() {
  return CoreError(CoreError::Kind::InvalidPairingFormat);
}

// Hides the core function of the same name inside this namespace, so the qualified call is what
// keeps it from calling itself. The overwrite comes first because clearing sets the size to 0 and
// would leave nothing to overwrite.
void wipe_bytes(Bytes& bytes) {
  core::wipe_bytes(bytes);
  bytes.clear();
}

// ---- Writing ------------------------------------------------------------

// The bucket settings' members as a code carries them: the stored members,
// then the secret access key, which only a code carries.
constexpr std::size_t kSecretField = sync::kS3SyncConfigFields.size();
// An index means the same here as in kS3SyncConfigFields, except for the added last slot. Reader
// and writer pass such indexes straight to the sync functions, so the stored members must stay in
// front and in order.
constexpr auto kWireFields = [] {
  std::array<StructField, sync::kS3SyncConfigFields.size() + 1> fields{};
  std::copy(sync::kS3SyncConfigFields.begin(), sync::kS3SyncConfigFields.end(), fields.begin());
  fields[kSecretField] = {"secretAccessKey", true};
  return fields;
}();
// The same members in ascending byte order of their names: written in this
// order, the writer's output is already the canonical form (with "/" left
// unescaped).
constexpr auto kCanonicalWireOrder = [] {
  // Indexes are sorted, not the fields themselves, so an entry still says which member to write.
  // For keys b, c, a the result is 2, 0, 1.
  std::array<std::size_t, kWireFields.size()> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [](std::size_t a, std::size_t b) { return kWireFields[a].key < kWireFields[b].key; });
  return order;
}();

// The settings as a code carries them: each as requests use it, a soft limit
// only above 0 and a relay setting only when not blank. A field without a
// rule of its own travels as it is stored.
sync::S3SyncConfig wire_settings(const sync::S3SyncConfig& settings) {
  sync::S3SyncConfig wire = settings;
  wire.endpoint = settings.normalized_endpoint();
  wire.region = settings.normalized_region();
  wire.bucket = settings.normalized_bucket();
  wire.prefix = settings.normalized_prefix();
  wire.access_key_id = std::string(trim_unicode_whitespace(settings.access_key_id));
  if (wire.soft_quota_bytes && *wire.soft_quota_bytes <= 0) wire.soft_quota_bytes.reset();
  if (wire.notify_url) {
    wire.notify_url = std::string(trim_unicode_whitespace(*wire.notify_url));
    if (wire.notify_url->empty()) wire.notify_url.reset();
  }
  return wire;
}

void write_wire_config(const sync::S3SyncConfig& settings, std::string_view secret_access_key, JsonWriter& writer) {
  const sync::S3SyncConfig wire = wire_settings(settings);
  writer.begin_object();
  for (std::size_t field : kCanonicalWireOrder) {
    if (field == kSecretField) {
      writer.key(kWireFields[field].key);
      writer.string(secret_access_key);
    } else {
      sync::write_s3_sync_config_field(wire, field, writer);
    }
  }
  writer.end_object();
}

// The final length is reserved up front, so the appends don't move the string and leave partial
// copies behind. The encoded part is wiped because a plain code's document holds the access
// secret; wiping the returned text is up to the caller, as encode_plain does.
std::string prefixed_text(std::string_view form, std::span<const std::uint8_t> document) {
  std::string encoded = base64_encode(document, Base64Alphabet::UrlSafe, Base64Padding::Unpadded);
  std::string text;
  text.reserve(kPayloadPrefix.size() + form.size() + encoded.size());
  text += kPayloadPrefix;
  text += form;
  text += encoded;
  wipe_string(encoded);
  return text;
}

// The mode travels unencrypted in a sealed document. Putting its word into the associated data
// ties it to the ciphertext: if "sync" is changed to "full", the reader builds different bytes
// here and open_sealed fails. Sealing and opening must therefore build this text identically.
std::string sealed_associated_data(PairingMode mode) {
  std::string text(vault_labels::kPairingSealed);
  text += wire_word(mode);
  return text;
}

// ---- Reading ------------------------------------------------------------

struct SealedDocument {
  std::int64_t v = 0;
  std::string mode;
  // Signed and 64 bits wide until read_sealed_document has checked its range, so an oversized or
  // negative count is seen as such instead of wrapping.
  std::int64_t iter = 0;
  std::string salt;
  std::string nonce;
  std::string ciphertext;
};

// Plain JSON text of a pairing document: any member order and white space,
// but no repeated member name anywhere and nothing after the value.
bool is_single_json_object(std::span<const std::uint8_t> document) {
  return validate_json_envelope(document, kEnvelopeMaxDepth, true).has_value();
}

void read_wire_config(JsonSource& source, sync::S3SyncConfig& settings, std::string& secret) {
  read_struct(
      source, "S3WireConfig", kWireFields,
      [&](std::size_t field) {
        if (field == kSecretField) {
          secret = expect_string(source);
        } else {
          sync::read_s3_sync_config_field(source, settings, field);
        }
      },
      StructForms::ObjectOnly);
}

// Holds the parsed values before their meaning is checked. The destructor wipes the key text and
// the secret, so the early returns in decode_inner_data clear them without code of their own.
struct InnerFields {
  std::int64_t v = 0;
  std::string vault_id;
  std::optional<std::string> vault_key;
  sync::S3SyncConfig settings;
  std::string secret;

  ~InnerFields() {
    if (vault_key) wipe_string(*vault_key);
    wipe_string(secret);
  }
};

// The case numbers are positions in kFields, so table and switch must change together. When the
// result is false, fields may be partly filled.
bool read_inner_fields(std::span<const std::uint8_t> document, InnerFields& fields) {
  static constexpr std::array<StructField, 4> kFields{{
      {"v", true},
      {"vaultID", true},
      {"vaultKey", false},
      {"s3", true},
  }};
  TextSource source(document);
  read_struct(
      source, "InnerDocument", kFields,
      [&](std::size_t field) {
        switch (field) {
          case 0: fields.v = expect_i64(source); break;
          case 1: fields.vault_id = expect_string(source); break;
          case 2:
            // An explicit null counts like a missing member: it passes in sync mode and is refused
            // in full mode.
            if (take_null(source)) {
              fields.vault_key.reset();
            } else {
              fields.vault_key = expect_string(source);
            }
            break;
          case 3: read_wire_config(source, fields.settings, fields.secret); break;
        }
      },
      StructForms::ObjectOnly);
  source.finish();
  return source.ok();
}

bool read_sealed_fields(std::span<const std::uint8_t> document, SealedDocument& sealed) {
  static constexpr std::array<StructField, 6> kFields{{
      {"v", true},
      {"mode", true},
      {"iter", true},
      {"salt", true},
      {"nonce", true},
      {"ciphertext", true},
  }};
  TextSource source(document);
  read_struct(
      source, "SealedDocument", kFields,
      [&](std::size_t field) {
        switch (field) {
          case 0: sealed.v = expect_i64(source); break;
          case 1: sealed.mode = expect_string(source); break;
          case 2: sealed.iter = expect_i64(source); break;
          case 3: sealed.salt = expect_string(source); break;
          case 4: sealed.nonce = expect_string(source); break;
          case 5: sealed.ciphertext = expect_string(source); break;
        }
      },
      StructForms::ObjectOnly);
  source.finish();
  return source.ok();
}

// A sealed document checked completely except for the PIN.
struct OpenedSealed {
  PairingMode mode;
  std::uint32_t iterations;
  Bytes salt;
  Bytes nonce;
  Bytes ciphertext;  // encrypted inner document followed by the tag
};

// Needs no PIN, so inspect can refuse a malformed code before a PIN is asked for. The version is
// tested ahead of the values it governs: a document with v 3 and an unknown mode word reports an
// unsupported version, not a bad format.
CoreResult<OpenedSealed> read_sealed_document(std::string_view encoded) {
  auto document = base64_url_decode(encoded);
  if (!document || !is_single_json_object(document->span())) return std::unexpected(invalid_format());
  SealedDocument sealed;
  if (!read_sealed_fields(document->span(), sealed)) return std::unexpected(invalid_format());
  if (sealed.v != kDocumentVersion) return std::unexpected(CoreError::Kind::UnsupportedPairingVersion);
  auto mode = pairing_mode_from_wire(sealed.mode);
  if (!mode) return std::unexpected(invalid_format());
  // The round count is bounded before anything is derived from it.
  if (sealed.iter < kMinIterations || sealed.iter > kMaxIterations) return std::unexpected(invalid_format());
  auto salt = base64_decode(sealed.salt);
  auto nonce = base64_decode(sealed.nonce);
  auto ciphertext = base64_decode(sealed.ciphertext);
  // Salt and nonce must have their exact sizes because the key derivation and the cipher are given
  // them as they are. A ciphertext of 16 bytes would be a tag with no document, so 17 is the least
  // that passes.
  if (!salt || salt->size() != kSaltSize || !nonce || nonce->size() != kNonceSize || !ciphertext ||
      ciphertext->size() <= kTagSize) {
    return std::unexpected(invalid_format());
  }
  return OpenedSealed{*mode, static_cast<std::uint32_t>(sealed.iter), std::move(*salt), std::move(*nonce),
                      std::move(*ciphertext)};
}

// Both callers build a fixed 32-byte span on the result, so its length is checked here, before
// they can read past a shorter key. Whatever went wrong in the derivation is reported as Crypto.
CoreResult<SecretBytes> derive_checked(std::string_view digits, std::span<const std::uint8_t> salt,
                                       std::uint32_t rounds) {
  auto key = SyncPairingQR::derive_key(digits, salt, rounds);
  if (!key || key->size() != kKeySize) return std::unexpected(CoreError::Kind::Crypto);
  return key;
}

}  // namespace

std::string_view wire_word(PairingMode mode) {
  return mode == PairingMode::Full ? kFullWord : kSyncWord;
}

std::optional<PairingMode> pairing_mode_from_wire(std::string_view word) {
  if (word == kFullWord) return PairingMode::Full;
  if (word == kSyncWord) return PairingMode::Sync;
  return std::nullopt;
}

bool operator==(const PairingPayload& a, const PairingPayload& b) {
  return a.mode == b.mode && a.vault_id == b.vault_id && a.vault_key == b.vault_key && a.settings == b.settings &&
         a.secret_access_key.bytes().equals(b.secret_access_key.bytes().span());
}

// Restores the standard alphabet and the padding so the standard decoder can take the text: 22
// characters get two "=" to reach 24. Refusing empty text also covers a plain or sealed code that
// ends right after its form word.
std::optional<SecretBytes> base64_url_decode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string standard;
  // Room for up to three "=": if the string had to grow while padding, an unwiped copy of the text
  // would stay in freed memory.
  standard.reserve(text.size() + 3);
  for (char c : text) standard += c == '-' ? '+' : c == '_' ? '/' : c;
  while (standard.size() % 4 != 0) standard += '=';
  auto decoded = base64_decode(standard, Base64Alphabet::Standard, Base64Padding::Padded);
  wipe_string(standard);
  if (!decoded) return std::nullopt;
  SecretBytes bytes(std::span<const std::uint8_t>(decoded->data(), decoded->size()));
  wipe_bytes(*decoded);
  return bytes;
}

// ---- Encoding -----------------------------------------------------------

CoreResult<SecretBytes> SyncPairingQR::inner_json_bytes(PairingMode mode, const Uuid& vault_id,
                                                        const VaultKey* vault_key, const sync::S3SyncConfig& settings,
                                                        std::string_view secret_access_key) {
  // 1. Full mode carries the key; sync mode never does.
  if (mode == PairingMode::Full && vault_key == nullptr) return std::unexpected(invalid_format());
  // 2. The settings must name a reachable bucket with credentials, each
  //    field within its character set (as a reader requires).
  if (settings.normalized_endpoint().empty() || settings.normalized_bucket().empty() ||
      trim_unicode_whitespace(settings.access_key_id).empty() || secret_access_key.empty() ||
      !settings.check_fields()) {
    return std::unexpected(invalid_format());
  }
  // 3-4. The canonical document.
  SecretBytes out;
  out.reserve(kCanonicalInitialCapacity);
  JsonWriter writer(out);
  writer.begin_object();
  // The members have to be written in byte order by hand: s3, v, vaultID, vaultKey, where "I"
  // sorts before "K". The key comes last, so leaving it out in sync mode doesn't disturb the
  // order.
  writer.key("s3");
  write_wire_config(settings, secret_access_key, writer);
  writer.key("v");
  writer.int64(kDocumentVersion);
  writer.key("vaultID");
  writer.string(vault_id.lower());
  if (mode == PairingMode::Full) {
    std::string key_text = base64_encode(vault_key->bytes());
    writer.key("vaultKey");
    writer.string(key_text);
    wipe_string(key_text);
  }
  writer.end_object();
  return out;
}

CoreResult<SecretString> SyncPairingQR::encode_plain(PairingMode mode, const Uuid& vault_id, const VaultKey* vault_key,
                                                     const sync::S3SyncConfig& settings,
                                                     std::string_view secret_access_key) {
  // A plain code is encoded but not encrypted: whoever reads it has the access secret and, in full
  // mode, the vault key. Hence the SecretString result and the wiped working copy.
  auto document = inner_json_bytes(mode, vault_id, vault_key, settings, secret_access_key);
  if (!document) return std::unexpected(document.error());
  std::string text = prefixed_text(mode == PairingMode::Full ? kFullForm : kSyncForm, document->span());
  SecretString result(text);
  wipe_string(text);
  return result;
}

CoreResult<std::string> SyncPairingQR::encode_sealed(PairingMode mode, const Uuid& vault_id, const VaultKey* vault_key,
                                                     const sync::S3SyncConfig& settings,
                                                     std::string_view secret_access_key, std::string_view pin) {
  // A fresh salt gives a code its own key even under a PIN used before, and AES-GCM loses its
  // protection when a key and nonce pair is used twice. If the random source fails, no code is
  // made.
  std::array<std::uint8_t, kSaltSize> salt{};
  std::array<std::uint8_t, kNonceSize> nonce{};
  if (auto filled = random_fill(salt); !filled) return std::unexpected(filled.error());
  if (auto filled = random_fill(nonce); !filled) return std::unexpected(filled.error());
  return encode_sealed_with_random(mode, vault_id, vault_key, settings, secret_access_key, pin, salt, nonce);
}

// Draws nothing at random itself, so the caller has to supply a salt and nonce not used before
// with this PIN. The slow key derivation waits until PIN, sizes and settings have been accepted.
CoreResult<std::string> SyncPairingQR::encode_sealed_with_random(
    PairingMode mode, const Uuid& vault_id, const VaultKey* vault_key, const sync::S3SyncConfig& settings,
    std::string_view secret_access_key, std::string_view pin, std::span<const std::uint8_t> salt,
    std::span<const std::uint8_t> nonce) {
  // 1. Enough PIN digits.
  SecretString digits = normalize_pin(pin);
  // Counts what normalize_pin kept: "12-34" has four digits and passes, "12a3" has three and
  // fails.
  if (digits.size() < kMinPinDigits) return std::unexpected(CoreError::Kind::InvalidPairingPin);
  // 2. Salt and nonce sizes.
  if (salt.size() != kSaltSize || nonce.size() != kNonceSize) return std::unexpected(invalid_format());
  // 3. The inner document.
  auto document = inner_json_bytes(mode, vault_id, vault_key, settings, secret_access_key);
  if (!document) return std::unexpected(document.error());
  // 4. The key (wiped when it goes out of scope).
  auto key = derive_checked(digits.view(), salt, kSealIterations);
  if (!key) return std::unexpected(key.error());
  // 5. Encrypt with the label and the mode word as associated data.
  Aes256Gcm cipher(std::span<const std::uint8_t, kKeySize>(key->data(), kKeySize));
  const std::string associated = sealed_associated_data(mode);
  auto blob = seal_with_nonce(cipher, std::span<const std::uint8_t, kNonceSize>(nonce.data(), kNonceSize),
                              document->span(), as_bytes(associated));
  if (!blob) return std::unexpected(CoreError::Kind::Crypto);
  // 6. The sealed document, members in byte order.
  SecretBytes sealed;
  JsonWriter writer(sealed);
  writer.begin_object();
  writer.key("ciphertext");
  // The blob starts with the nonce, which has a member of its own, so the first 12 bytes are
  // skipped. For a 300-byte inner document the blob has 12 + 300 + 16 = 328 bytes and 316 are
  // encoded here.
  writer.string(base64_encode(std::span<const std::uint8_t>(*blob).subspan(kNonceSize)));
  writer.key("iter");
  writer.uint64(kSealIterations);
  writer.key("mode");
  writer.string(wire_word(mode));
  writer.key("nonce");
  writer.string(base64_encode(nonce));
  writer.key("salt");
  writer.string(base64_encode(salt));
  writer.key("v");
  writer.int64(kDocumentVersion);
  writer.end_object();
  return prefixed_text(kSealedForm, sealed.span());
}

// ---- Decoding -----------------------------------------------------------

bool SyncPairingQR::is_pairing_payload(std::string_view text) {
  // Looks at the beginning and nothing more: a text that ends right after "full:" gives true, yet
  // inspect refuses it.
  std::string_view trimmed = trim_unicode_whitespace(text);
  if (!trimmed.starts_with(kPayloadPrefix)) return false;
  std::string_view rest = trimmed.substr(kPayloadPrefix.size());
  return rest.starts_with(kFullForm) || rest.starts_with(kSyncForm) || rest.starts_with(kSealedForm);
}

CoreResult<PairingPayload> SyncPairingQR::decode_inner_b64(std::string_view text, PairingMode mode) {
  auto document = base64_url_decode(text);
  if (!document) return std::unexpected(invalid_format());
  return decode_inner_data(document->span(), mode);
}

// Last stage for plain and sealed codes alike. The inner document doesn't state its mode, so the
// caller passes it, from the form word or the sealed document, and the presence of the key has to
// agree with it.
CoreResult<PairingPayload> SyncPairingQR::decode_inner_data(std::span<const std::uint8_t> document, PairingMode mode) {
  // 1. The JSON.
  InnerFields fields;
  if (!is_single_json_object(document) || !read_inner_fields(document, fields)) {
    return std::unexpected(invalid_format());
  }
  // 2. The version.
  if (fields.v != kDocumentVersion) return std::unexpected(CoreError::Kind::UnsupportedPairingVersion);
  // 3. The vault id.
  auto vault_id = Uuid::parse(fields.vault_id);
  if (!vault_id) return std::unexpected(invalid_format());
  // 4. The key, exactly in full mode.
  std::optional<VaultKey> vault_key;
  if (mode == PairingMode::Full) {
    if (!fields.vault_key) return std::unexpected(invalid_format());
    auto key_bytes = base64_decode(*fields.vault_key);
    if (!key_bytes) return std::unexpected(invalid_format());
    vault_key = VaultKey::from_bytes(*key_bytes);
    wipe_bytes(*key_bytes);
    if (!vault_key) return std::unexpected(invalid_format());
  } else if (fields.vault_key) {
    // A sync code with a key in it contradicts itself and is refused, not stripped of the key.
    return std::unexpected(invalid_format());
  }
  // 5. Usable settings, each field within its character set: a code is
  //    written from settings that passed that check, and a region or key id
  //    carrying a line break would reach the headers of signed requests.
  if (fields.settings.normalized_endpoint().empty() || fields.settings.normalized_bucket().empty() ||
      trim_unicode_whitespace(fields.settings.access_key_id).empty() || fields.secret.empty() ||
      !fields.settings.check_fields()) {
    return std::unexpected(invalid_format());
  }
  // 6. The payload, settings as carried.
  PairingPayload payload;
  payload.mode = mode;
  payload.vault_id = *vault_id;
  payload.vault_key = std::move(vault_key);
  payload.settings = std::move(fields.settings);
  payload.secret_access_key = SecretString(fields.secret);
  return payload;
}

// A plain code is decoded completely, a sealed one is checked and handed back unopened. The prefix
// has 19 characters and the shortest form word 5, so a text needs at least 24 to get past the
// first test.
CoreResult<InspectOutcome> SyncPairingQR::inspect(std::string_view text) {
  std::string_view trimmed = trim_unicode_whitespace(text);
  // 1. Too short to hold a form word.
  if (trimmed.size() <= kPayloadPrefix.size() + kFullForm.size() - 1) return std::unexpected(invalid_format());
  if (!trimmed.starts_with(kPayloadPrefix)) return std::unexpected(invalid_format());
  std::string_view rest = trimmed.substr(kPayloadPrefix.size());
  // 2. Plain.
  for (auto [form, mode] : {std::pair{kFullForm, PairingMode::Full}, std::pair{kSyncForm, PairingMode::Sync}}) {
    if (rest.starts_with(form)) {
      auto payload = decode_inner_b64(rest.substr(form.size()), mode);
      if (!payload) return std::unexpected(payload.error());
      return InspectOutcome{InspectOutcome::Plain{std::move(*payload)}};
    }
  }
  // 3. Sealed.
  if (rest.starts_with(kSealedForm)) {
    auto sealed = read_sealed_document(rest.substr(kSealedForm.size()));
    if (!sealed) return std::unexpected(sealed.error());
    return InspectOutcome{InspectOutcome::Sealed{std::string(trimmed), sealed->mode}};
  }
  // 4. Anything else.
  return std::unexpected(invalid_format());
}

CoreResult<PairingPayload> SyncPairingQR::decode(std::string_view text, std::optional<std::string_view> pin) {
  // 1. A plain text needs no PIN.
  auto outcome = inspect(text);
  if (!outcome) return std::unexpected(outcome.error());
  if (auto* plain = std::get_if<InspectOutcome::Plain>(&outcome->value)) return std::move(plain->payload);
  const auto& sealed_text = std::get<InspectOutcome::Sealed>(outcome->value).text;
  // 2. The PIN.
  SecretString digits = normalize_pin(pin.value_or(std::string_view{}));
  // No digits at all, as with "abc" or a missing PIN, reports that a PIN is required; "123" is
  // reported as an invalid one.
  if (digits.empty()) return std::unexpected(CoreError::Kind::PairingPinRequired);
  if (digits.size() < kMinPinDigits) return std::unexpected(CoreError::Kind::InvalidPairingPin);
  // 3. The sealed document again.
  auto sealed = read_sealed_document(std::string_view(sealed_text).substr(kPayloadPrefix.size() + kSealedForm.size()));
  if (!sealed) return std::unexpected(invalid_format());
  // 4. Derive and open.
  auto key = derive_checked(digits.view(), sealed->salt, sealed->iterations);
  if (!key) return std::unexpected(key.error());
  Aes256Gcm cipher(std::span<const std::uint8_t, kKeySize>(key->data(), kKeySize));
  // Rebuilds the layout that seal_with_nonce produced: nonce, encrypted document, tag.
  Bytes blob;
  blob.reserve(sealed->nonce.size() + sealed->ciphertext.size());
  blob.insert(blob.end(), sealed->nonce.begin(), sealed->nonce.end());
  blob.insert(blob.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
  const std::string associated = sealed_associated_data(sealed->mode);
  auto plaintext = open_sealed(cipher, blob, as_bytes(associated));
  // A wrong PIN yields a wrong key, and the tag check then fails just as it does for altered data;
  // the two can't be told apart, hence one error for both.
  if (!plaintext) return std::unexpected(CoreError::Kind::WrongPairingPinOrCorrupted);
  // 5. The inner document; the plaintext is wiped with its buffer.
  return decode_inner_data(plaintext->span(), sealed->mode);
}

// ---- PINs ---------------------------------------------------------------

CoreResult<SecretString> draw_uniform_pin(const std::function<CoreResult<std::uint32_t>()>& draw) {
  // The largest multiple of the range that fits in 32 bits: draws at or above
  // it are thrown away, so every PIN is equally likely.
  constexpr std::uint64_t kSpace = std::uint64_t{1} << 32;
  // 2^32 is 4,294,967,296 and leaves 967,296 over, so draws below 4,294,000,000 count and each PIN
  // is met by exactly 4,294 of them. Without the cut, PINs up to 967295 would have one draw more
  // than the rest.
  constexpr std::uint64_t kAccepted = kSpace - kSpace % kGeneratedPinRange;
  std::uint32_t value = 0;
  while (true) {
    auto word = draw();
    if (!word) return std::unexpected(word.error());
    if (*word < kAccepted) {
      value = *word % kGeneratedPinRange;
      break;
    }
  }
  SecretString pin;
  pin.reserve(kGeneratedPinDigits);
  // Takes the digits from the highest place down, so leading zeros are kept: 42 becomes "000042".
  for (std::uint32_t divisor = kGeneratedPinRange / 10; divisor > 0; divisor /= 10) {
    pin.push_back(static_cast<char>('0' + value / divisor % 10));
  }
  return pin;
}

CoreResult<SecretString> SyncPairingQR::generate_pin() {
  return draw_uniform_pin([]() -> CoreResult<std::uint32_t> {
    std::array<std::uint8_t, 4> bytes{};
    if (auto filled = random_fill(bytes); !filled) return std::unexpected(filled.error());
    // All 32 bits are filled because the limit in draw_uniform_pin assumes draws over the full
    // range. The bytes are widened first; as a plain int, the top one shifted by 24 would land in
    // the sign bit.
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
  });
}

// Keeps ASCII digits and drops the rest, so "12 34-56" becomes "123456". Digits of other scripts
// are dropped too, as their UTF-8 bytes lie outside the ASCII range.
SecretString SyncPairingQR::normalize_pin(std::string_view text) {
  SecretString digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

// "123456" becomes "123 456"; any other number of digits comes back ungrouped. normalize_pin
// removes the space again, so a grouped PIN can be entered as shown.
SecretString SyncPairingQR::format_pin(std::string_view text) {
  SecretString digits = normalize_pin(text);
  if (digits.size() != kGeneratedPinDigits) return digits;
  SecretString formatted;
  formatted.reserve(kGeneratedPinDigits + 1);
  formatted.append(digits.view().substr(0, 3));
  formatted.push_back(' ');
  formatted.append(digits.view().substr(3));
  return formatted;
}

// Works on the digits as text, so "0123" and "123" give different keys. The round count isn't
// checked here: sealing passes a constant, and read_sealed_document has bounded the count used for
// opening.
CoreResult<SecretBytes> SyncPairingQR::derive_key(std::string_view digits, std::span<const std::uint8_t> salt,
                                                  std::uint32_t rounds) {
  return pbkdf2_sha256(as_bytes(digits), salt, rounds, kKeySize);
}

}  // namespace quorin::core::pairing
