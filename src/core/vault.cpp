/*
 * Seals a notebook under a vault key and keeps two more sealed items beside it: the vault key
 * under a key derived from the recovery secret, and optionally that secret under the vault key.
 * Either secret can therefore lead back to the other. Each sealed item is tied to a purpose label
 * that includes the vault id, so sealing and opening must use the same label and id. Changes
 * return a new vault and leave the old one as it was. The second half reads and writes the JSON
 * form, whose writers share one head and one tail so that sizes and bytes agree.
 */
#include "core/vault.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base64.hpp"
#include "core/canonical_json.hpp"
#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/json_field_helpers.hpp"
#include "core/json_reader.hpp"
#include "core/json_struct.hpp"
#include "core/large_buffer.hpp"
#include "core/vault_labels.hpp"

namespace quorin::core {
namespace {

namespace labels = vault_labels;

// The span points into `text`. A label passed as a temporary lives until the end of the full
// expression, long enough for the call it is written in but not for a span kept in a variable.
std::span<const std::uint8_t> text_bytes(const std::string& text) {
  return as_bytes(text);
}

Aes256Gcm cipher_for(const VaultKey& key) {
  return Aes256Gcm(key.bytes());
}

// Reads exactly 32 bytes without checking the length, so the caller must pass a key at least that
// long, such as the one recovery_key derives.
Aes256Gcm cipher_for(const SecretBytes& key) {
  return Aes256Gcm(std::span<const std::uint8_t, 32>(key.data(), 32));
}

// The notebook JSON sealed under a fresh nonce, straight into a buffer lent
// by `payloads`.
CoreResult<SharedBytes> seal_payload(const Aes256Gcm& cipher, std::span<const std::uint8_t> notebook_json,
                                     const Uuid& id, SharedBytesPool& payloads) {
  // The buffer is sized for the finished blob, the JSON plus the sealing overhead, so the
  // ciphertext is written once and then shared without another copy.
  std::span<std::uint8_t> blob = payloads.lend(notebook_json.size() + kSealedOverhead);
  auto sealed = seal_into(cipher, notebook_json, text_bytes(labels::purpose_text(labels::kPayload, id)), blob);
  if (!sealed) return std::unexpected(sealed.error());
  return payloads.share(blob.size());
}

// `vault` with `payload` in place of its own; every other field as it is.
NotebookVault with_payload(const NotebookVault& vault, SharedBytes payload) {
  // Filled field by field so that the old payload is not carried along. A field added to
  // NotebookVault must be added here too, or each update would reset it to its default.
  NotebookVault next;
  next.version = vault.version;
  next.id = vault.id;
  next.recovery = vault.recovery;
  next.sealed_recovery = vault.sealed_recovery;
  next.payload = std::move(payload);
  return next;
}

}  // namespace

// ---- VaultKey ------------------------------------------------------------

CoreResult<VaultKey> VaultKey::generate() {
  VaultKey key;
  if (auto filled = random_fill(key.bytes_); !filled) return std::unexpected(filled.error());
  return key;
}

std::optional<VaultKey> VaultKey::from_bytes(std::span<const std::uint8_t> bytes) {
  // Only the exact key size is accepted; a shorter or longer input gives nothing rather than a
  // padded or cut key.
  if (bytes.size() != kSize) return std::nullopt;
  VaultKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

VaultKey& VaultKey::operator=(const VaultKey& other) {
  bytes_ = other.bytes_;
  return *this;
}

VaultKey::~VaultKey() {
  // OPENSSL_cleanse is used because a plain memset on an object about to die may be optimised
  // away.
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

bool operator==(const VaultKey& a, const VaultKey& b) {
  // The time CRYPTO_memcmp takes does not depend on where the keys differ.
  return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), VaultKey::kSize) == 0;
}

// ---- NotebookVault -------------------------------------------------------

SecretBytes NotebookVault::recovery_key(std::span<const std::uint8_t> secret, const Uuid& vault_id) {
  // Both the salt and the info text contain the vault id, so one recovery phrase gives unrelated
  // keys in two vaults. Changing either label would make existing `recovery` fields impossible to
  // open.
  std::string salt = labels::purpose_text(labels::kRecoverySalt, vault_id);
  std::string info = labels::purpose_text(labels::kRecoveryInfo, vault_id);
  return hkdf_sha256_32(secret, text_bytes(salt), text_bytes(info));
}

CoreResult<SecretString> NotebookVault::generate_code() {
  auto words = RecoveryPhrase::generate();
  if (!words) return std::unexpected(words.error());
  return RecoveryPhrase::format(*words);
}

CoreResult<NotebookVault> NotebookVault::create(std::span<const std::uint8_t> notebook_json, const VaultKey& key,
                                                std::string_view recovery_input) {
  // The id comes first because the recovery key and the three labels below depend on it.
  auto id = Uuid::new_v4();
  if (!id) return std::unexpected(CoreError::Kind::Crypto);
  auto secret = RecoveryPhrase::decode_secret(recovery_input);
  if (!secret) return std::unexpected(secret.error());
  SecretBytes recovery_key_bytes = recovery_key(secret->span(), *id);

  NotebookVault vault;
  vault.version = kVaultVersion;
  vault.id = *id;
  // The vault key itself is the plaintext here; recover_with_code undoes this step.
  auto recovery =
      seal(cipher_for(recovery_key_bytes), key.bytes(), text_bytes(labels::purpose_text(labels::kKeyWrap, *id)));
  if (!recovery) return std::unexpected(recovery.error());
  vault.recovery = std::move(*recovery);

  const Aes256Gcm vault_cipher = cipher_for(key);
  // The reverse direction: whoever holds the vault key can show the recovery phrase again through
  // recovery_code.
  auto backup = seal(vault_cipher, secret->span(), text_bytes(labels::purpose_text(labels::kRecoveryBackup, *id)));
  if (!backup) return std::unexpected(backup.error());
  vault.sealed_recovery = std::move(*backup);

  // The pool ends with this function while the payload leaves it inside the vault, so shared bytes
  // must not depend on the pool's lifetime.
  SharedBytesPool payloads;
  auto payload = seal_payload(vault_cipher, notebook_json, *id, payloads);
  if (!payload) return std::unexpected(payload.error());
  vault.payload = std::move(*payload);
  return vault;
}

CoreResult<NotebookVault> NotebookVault::new_without_recovery_backup(std::span<const std::uint8_t> notebook_json,
                                                                     const VaultKey& key) {
  auto phrase = generate_code();
  if (!phrase) return std::unexpected(phrase.error());
  auto vault = create(notebook_json, key, phrase->view());
  // The phrase made above is dropped as well, so `recovery` still holds a wrapped key but its
  // phrase is kept nowhere, and recovery_code will return nothing for this vault.
  if (vault) vault->sealed_recovery.reset();
  return vault;
}

CoreResult<SecretBytes> NotebookVault::open(const VaultKey& key) const {
  SecretBytes plain;
  if (auto opened = open(key, plain); !opened) return std::unexpected(opened.error());
  return plain;
}

CoreResult<void> NotebookVault::open(const VaultKey& key, SecretBytes& notebook_json) const {
  // Cleared before the version check, so that a refused vault does not leave an earlier notebook
  // in a reused buffer.
  notebook_json.clear();
  if (version != kVaultVersion) return std::unexpected(CoreError::Kind::UnsupportedVaultVersion);
  return open_sealed_into(cipher_for(key), payload, text_bytes(labels::purpose_text(labels::kPayload, id)),
                          notebook_json);
}

CoreResult<SecretBytes> NotebookVault::open_once(const VaultKey& key) const {
  // The sealed payload is longer than its plaintext, so its size is enough room for the notebook.
  SecretBytes plain = SecretBytes::reusing(allocate_one_off_large_buffer(payload.size()), payload.size());
  if (auto opened = open(key, plain); !opened) return std::unexpected(opened.error());
  return plain;
}

CoreResult<NotebookVault> NotebookVault::updated(std::span<const std::uint8_t> notebook_json,
                                                 const VaultKey& key) const {
  SharedBytesPool payloads;
  return updated(notebook_json, key, payloads);
}

CoreResult<NotebookVault> NotebookVault::updated(std::span<const std::uint8_t> notebook_json, const VaultKey& key,
                                                 SharedBytesPool& payloads) const {
  // `key` must be the key this vault was created with. It is not compared here, and `recovery` is
  // carried over unchanged, so it would go on yielding the old key.
  auto sealed = seal_payload(cipher_for(key), notebook_json, id, payloads);
  if (!sealed) return std::unexpected(sealed.error());
  return with_payload(*this, std::move(*sealed));
}

// `blob` holds room for the nonce followed by the notebook JSON. The tag's room is added at the
// end and the whole is sealed where it lies, so no second buffer of notebook size is needed. The
// blob is moved into the new vault on success and cleared on failure, so the caller must not count
// on its contents afterwards.
CoreResult<NotebookVault> NotebookVault::updated_in_place(SecretBytes& blob, const VaultKey& key,
                                                          SharedBytesPool& payloads) const {
  // Without room for the nonce there is no valid layout. A blob of exactly the nonce size passes
  // and seals an empty notebook.
  if (blob.size() < kGcmNonceSize) {
    blob.clear();
    return std::unexpected(CoreError::Kind::Crypto);
  }
  // The tag's bytes are set before they are committed, so the blob never counts uninitialised
  // memory as content.
  std::memset(blob.append_space(kGcmTagSize), 0, kGcmTagSize);
  blob.commit_append(kGcmTagSize);
  if (auto sealed = seal_in_place(cipher_for(key), text_bytes(labels::purpose_text(labels::kPayload, id)), blob.span());
      !sealed) {
    // A failed seal may leave plaintext in the blob, so it is emptied before the error is
    // returned.
    blob.clear();
    return std::unexpected(sealed.error());
  }
  return with_payload(*this, payloads.adopt(std::move(blob)));
}

CoreResult<VaultKey> NotebookVault::recover_with_code(std::string_view recovery_input) const {
  if (version != kVaultVersion) return std::unexpected(CoreError::Kind::UnsupportedVaultVersion);
  auto secret = RecoveryPhrase::decode_secret(recovery_input);
  if (!secret) return std::unexpected(secret.error());
  // Uses this vault's id, so a phrase from another vault derives a different key and fails at the
  // opening below.
  SecretBytes key_bytes = recovery_key(secret->span(), id);
  auto plain = open_sealed(cipher_for(key_bytes), recovery, text_bytes(labels::purpose_text(labels::kKeyWrap, id)));
  if (!plain) return std::unexpected(plain.error());
  auto key = VaultKey::from_bytes(plain->span());
  // What was unwrapped must also have the length of a vault key; otherwise the code is reported as
  // invalid.
  if (!key) return std::unexpected(CoreError::Kind::InvalidRecoveryCode);
  return *key;
}

CoreResult<NotebookVault> NotebookVault::attaching_recovery_backup(std::string_view recovery_input,
                                                                   const VaultKey& key) const {
  // Recovering first proves that the phrase belongs to this vault, and the comparison then proves
  // that it leads to `key`. Without both, a backup could be stored that shows a phrase unable to
  // recover the vault.
  auto recovered = recover_with_code(recovery_input);
  if (!recovered) return std::unexpected(recovered.error());
  if (!(*recovered == key)) return std::unexpected(CoreError::Kind::InvalidRecoveryCode);
  // Decoded a second time because recover_with_code returns only the vault key, while the backup
  // stores the secret behind the phrase.
  auto secret = RecoveryPhrase::decode_secret(recovery_input);
  if (!secret) return std::unexpected(secret.error());
  auto backup = seal(cipher_for(key), secret->span(), text_bytes(labels::purpose_text(labels::kRecoveryBackup, id)));
  if (!backup) return std::unexpected(backup.error());
  NotebookVault next = *this;
  next.sealed_recovery = std::move(*backup);
  return next;
}

namespace {

// The plaintext of the recovery backup, or nothing when the vault has none.
CoreResult<std::optional<SecretBytes>> open_backup(const NotebookVault& vault, const VaultKey& key) {
  // Three outcomes are kept apart: an error when the backup does not open, an empty optional when
  // there is none, and otherwise the plaintext.
  if (!vault.sealed_recovery) return std::optional<SecretBytes>();
  auto plain = open_sealed(cipher_for(key), *vault.sealed_recovery,
                           text_bytes(labels::purpose_text(labels::kRecoveryBackup, vault.id)));
  if (!plain) return std::unexpected(plain.error());
  return std::optional<SecretBytes>(std::move(*plain));
}

}  // namespace

CoreResult<std::optional<SecretString>> NotebookVault::recovery_code(const VaultKey& key) const {
  auto backup = open_backup(*this, key);
  if (!backup) return std::unexpected(backup.error());
  if (!*backup) return std::optional<SecretString>();
  const SecretBytes& secret = **backup;
  // The length of the secret decides its written form: entropy becomes words, a legacy code
  // becomes hex digits. Any other length gives an empty result, not an error.
  if (secret.size() == kRecoveryEntropySize) {
    auto words = RecoveryPhrase::encode(secret.span());
    if (!words) return std::optional<SecretString>();
    return std::optional<SecretString>(RecoveryPhrase::format(*words));
  }
  if (secret.size() == kLegacyCodeSize) {
    std::string digits = hex_lower(secret.span());
    SecretString code(digits);
    // A std::string does not wipe itself, so the temporary digits are erased once `code` holds its
    // own copy.
    wipe_string(digits);
    return std::optional<SecretString>(std::move(code));
  }
  return std::optional<SecretString>();
}

CoreResult<std::optional<RecoveryWords>> NotebookVault::recovery_words(const VaultKey& key) const {
  auto backup = open_backup(*this, key);
  if (!backup) return std::unexpected(backup.error());
  // The empty check must stay first, since the size is read through the optional. A legacy code
  // has no words, so it gives an empty result here although recovery_code can show it.
  if (!*backup || (*backup)->size() != kRecoveryEntropySize) return std::optional<RecoveryWords>();
  auto words = RecoveryPhrase::encode((*backup)->span());
  if (!words) return std::optional<RecoveryWords>();
  return std::optional<RecoveryWords>(std::move(*words));
}

std::string NotebookVault::fingerprint(const VaultKey& key) const {
  // The hash covers the label with the vault id and then the key, so the same key shows another
  // fingerprint in another vault. The first 8 digest bytes give 16 hex digits, shown in four
  // groups of four; a digest starting 12 34 AB CD begins with "1234", then "ABCD".
  SecretBytes input(std::string_view(labels::purpose_text(labels::kFingerprint, id)));
  input.append(key.bytes());
  Sha256Digest digest = sha256(input.span());
  std::string digits = hex_upper(std::span<const std::uint8_t>(digest.data(), 8));
  return digits.substr(0, 4) + " \u00B7 " + digits.substr(4, 4) + " \u00B7 " + digits.substr(8, 4) + " \u00B7 " +
         digits.substr(12, 4);
}

CoreResult<NotebookVault> NotebookVault::from_json_bytes(std::span<const std::uint8_t> bytes) {
  // Must run before trust_checked_strings below, which lets the reader rely on the checks made
  // here.
  if (auto checked = validate_json_envelope(bytes, kEnvelopeMaxDepth, true); !checked) {
    return std::unexpected(checked.error());
  }
  static constexpr std::array<StructField, 5> kFields{
      {{"version", true}, {"id", true}, {"recovery", true}, {"payload", true}, {"sealedRecovery", false}}};
  TextSource source(bytes);
  source.trust_checked_strings();
  NotebookVault vault;
  SharedBytesPool payloads;
  // `field` is the index into kFields, so the cases must keep the order of that table. Failures
  // are recorded in the source, and the values count only once ok() has been asked after finish().
  read_struct(source, "NotebookVault", kFields, [&](std::size_t field) {
    switch (field) {
      case 0: vault.version = expect_i32(source); break;
      case 1: vault.id = read_uuid_field(source); break;
      case 2: vault.recovery = read_base64_field(source); break;
      case 3: vault.payload = read_base64_shared_field(source, payloads); break;
      case 4: vault.sealed_recovery = read_base64_field_opt(source); break;
    }
  });
  source.finish();
  if (!source.ok()) return std::unexpected(CoreError::json(*source.error()));
  // Checked last, so malformed JSON is reported as a JSON error even when the version is also
  // unsupported.
  if (vault.version != kVaultVersion) return std::unexpected(CoreError::Kind::UnsupportedVaultVersion);
  return vault;
}

CoreResult<SecretBytes> NotebookVault::to_canonical_json_bytes() const {
  SecretBytes out;
  write_canonical_json(out);
  return out;
}

// An upper bound for reserving. Each base64 text may double, since "/" is written as two
// characters. The rest takes at most 114 bytes with both recovery members, a 36-character id and
// an 11-character version, which fits in the 160.
std::size_t NotebookVault::canonical_json_capacity() const {
  return base64_escaped_capacity(payload.size()) + 2 * base64_encoded_size(recovery.size()) +
         (sealed_recovery ? 2 * base64_encoded_size(sealed_recovery->size()) : 0) + 160;
}

// The exact size: the head and tail are really written and measured, and the payload's text is
// only counted, not built.
std::uint64_t NotebookVault::canonical_json_size() const {
  SecretBytes around;  // nothing here is secret: the vault is sealed
  write_canonical_json_head(around);
  write_canonical_json_tail(around);
  return around.size() + 2 + base64_escaped_size(payload.span());  // the payload's text between its quotes
}

// Cheaper than the exact size because the payload's bytes are not looked at; each character is
// taken as an escaped "/". Three bytes of 0xFF reach the bound: "////" takes 8 characters once
// escaped, which is 2 * 4.
std::uint64_t NotebookVault::canonical_json_size_at_most() const {
  SecretBytes around;
  write_canonical_json_head(around);
  write_canonical_json_tail(around);
  return around.size() + 2 + 2 * base64_encoded_size(payload.size());
}

// Stops after the payload's colon, so whoever writes the payload also writes its quotes.
void NotebookVault::write_canonical_json_head(SecretBytes& out) const {
  out.push_back('{');
  write_escaped_string("id", true, out);
  out.push_back(':');
  write_escaped_string(id.upper(), true, out);
  out.push_back(',');
  write_escaped_string("payload", true, out);
  out.push_back(':');
}

void NotebookVault::write_canonical_json_tail(SecretBytes& out) const {
  // Each member brings its own leading comma, so leaving out sealedRecovery needs no repair of the
  // text around it. A missing backup is left out, not written as null.
  auto member = [&](std::string_view name) {
    out.push_back(',');
    write_escaped_string(name, true, out);
    out.push_back(':');
  };
  member("recovery");
  write_base64_field(recovery, true, out);
  if (sealed_recovery) {
    member("sealedRecovery");
    write_base64_field(*sealed_recovery, true, out);
  }
  out.append(std::string_view(",\"version\":"));
  out.append(std::to_string(version));
  out.push_back('}');
}

void NotebookVault::write_canonical_json(SecretBytes& out) const {
  // Written member by member in the canonical order (id, payload, recovery,
  // sealedRecovery, version), each base64 text encoded and escaped straight
  // into `out`; the payload is never copied into a value tree or a string.
  out.reserve(out.size() + canonical_json_capacity());
  write_canonical_json_head(out);
  write_base64_field(payload, true, out);
  write_canonical_json_tail(out);
}

// Produces the same bytes as write_canonical_json without holding the whole text. A slice size of
// 1000 is rounded down to 999, giving 1332 characters before escaping; anything below 3 becomes 3.
// When the sink returns false the writing stops at once, and the pieces it has already taken stay
// with it.
bool NotebookVault::write_canonical_json_in_pieces(const std::function<bool(std::span<const std::uint8_t>)>& sink,
                                                   std::size_t payload_slice) const {
  // A slice of whole 3-byte groups encodes to exactly its part of the whole
  // text, so the slices' texts follow each other without padding between.
  payload_slice = std::max<std::size_t>(3, payload_slice / 3 * 3);
  SecretBytes head;  // nothing here is secret: the vault is sealed
  write_canonical_json_head(head);
  head.push_back('"');
  if (!sink(head.span())) return false;
  // One buffer, large enough for the longest slice with each character escaped, serves all slices.
  // The sink must therefore use or copy a piece before it returns.
  std::vector<char> text(base64_escaped_capacity(std::min(payload_slice, payload.size())));
  // With 10 bytes and slices of 3, the offsets are 0, 3, 6 and 9; only the last slice, a single
  // byte, ends in padding. An empty payload skips the loop and leaves two quotes with nothing
  // between.
  for (std::size_t offset = 0; offset < payload.size(); offset += payload_slice) {
    const auto slice = payload.span().subspan(offset, std::min(payload_slice, payload.size() - offset));
    const char* end = base64_escaped_encode_to(slice, text.data());
    if (!sink({reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::size_t>(end - text.data())})) {
      return false;
    }
  }
  SecretBytes tail;
  tail.push_back('"');
  write_canonical_json_tail(tail);
  return sink(tail.span());
}

}  // namespace quorin::core
