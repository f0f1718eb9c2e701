// Pairing payloads: the text a second device reads (from a QR code, an image
// file or the clipboard) to join a vault. It carries the vault id, the bucket
// settings with their secret access key and, in full mode, the vault key.
//
// Two written forms: plain (the canonical inner document in URL-safe base64)
// and sealed (that document encrypted with AES-256-GCM under a key derived by
// PBKDF2 from a one-time numeric PIN). Everything that holds a secret (the
// plain text, the inner document, the key, the PIN) lives in wiping buffers.
//
// Stateless; every function may run on any thread at once. Sealing and opening
// a sealed text derive a key (200,000 rounds when sealing): run them on the
// blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"

namespace quorin::core::pairing {

enum class PairingMode : std::uint8_t { Full, Sync };

// "full" or "sync".
[[nodiscard]] std::string_view wire_word(PairingMode mode);
// Exactly "full" or "sync" (case-sensitive); anything else is none.
[[nodiscard]] std::optional<PairingMode> pairing_mode_from_wire(std::string_view word);

// What a pairing text holds once read.
struct PairingPayload {
  PairingMode mode = PairingMode::Sync;
  Uuid vault_id;
  std::optional<VaultKey> vault_key;  // present exactly in full mode
  sync::S3SyncConfig settings;        // as carried in the document, not normalised again
  SecretString secret_access_key;

  friend bool operator==(const PairingPayload& a, const PairingPayload& b);
};

// What a text is before any PIN is asked for.
struct InspectOutcome {
  struct Plain {
    PairingPayload payload;
  };
  struct Sealed {
    std::string text;  // the trimmed pairing text, to open later with a PIN
    PairingMode mode;  // as the sealed document names it
  };
  std::variant<Plain, Sealed> value;
};

// The codec. Errors are the pairing kinds of CoreError (and Crypto).
class SyncPairingQR {
 public:
  // "quorinnote-sync:v2:" + "full:" or "sync:" + the inner document in
  // URL-safe base64 without padding. InvalidPairingFormat for full mode
  // without a key, or blank endpoint, bucket, access key id or secret.
  [[nodiscard]] static CoreResult<SecretString> encode_plain(PairingMode mode, const Uuid& vault_id,
                                                             const VaultKey* vault_key,
                                                             const sync::S3SyncConfig& settings,
                                                             std::string_view secret_access_key);

  // The sealed text under a fresh random salt and nonce.
  [[nodiscard]] static CoreResult<std::string> encode_sealed(PairingMode mode, const Uuid& vault_id,
                                                             const VaultKey* vault_key,
                                                             const sync::S3SyncConfig& settings,
                                                             std::string_view secret_access_key, std::string_view pin);

  // Deterministic for a given salt (16 bytes) and nonce (12 bytes):
  // InvalidPairingPin for fewer than 4 PIN digits, InvalidPairingFormat for
  // other salt or nonce sizes, then the errors of encode_plain, Crypto when
  // the cipher fails.
  [[nodiscard]] static CoreResult<std::string> encode_sealed_with_random(
      PairingMode mode, const Uuid& vault_id, const VaultKey* vault_key, const sync::S3SyncConfig& settings,
      std::string_view secret_access_key, std::string_view pin, std::span<const std::uint8_t> salt,
      std::span<const std::uint8_t> nonce);

  // Reads a plain text (the PIN is not looked at) or opens a sealed one:
  // PairingPinRequired without PIN digits, InvalidPairingPin for 1 to 3,
  // WrongPairingPinOrCorrupted when decryption fails.
  [[nodiscard]] static CoreResult<PairingPayload> decode(std::string_view text, std::optional<std::string_view> pin);

  // Tells a plain text (read completely) from a sealed one (checked completely
  // except for the PIN, the round count bounded before anything is derived).
  [[nodiscard]] static CoreResult<InspectOutcome> inspect(std::string_view text);

  // Whether the text, trimmed of white space, starts with the prefix and a
  // form word; the prefix alone counts, nothing after it is examined.
  [[nodiscard]] static bool is_pairing_payload(std::string_view text);

  // A uniformly drawn number 0..999,999 written as 6 digits.
  [[nodiscard]] static CoreResult<SecretString> generate_pin();
  // The ASCII digits of the text, in order.
  [[nodiscard]] static SecretString normalize_pin(std::string_view text);
  // Six digits as "123 456"; any other count of digits unchanged.
  [[nodiscard]] static SecretString format_pin(std::string_view text);

  // PBKDF2-HMAC-SHA-256 of the digit characters to 32 bytes.
  [[nodiscard]] static CoreResult<SecretBytes> derive_key(std::string_view digits, std::span<const std::uint8_t> salt,
                                                          std::uint32_t rounds);

  // The canonical inner document.
  [[nodiscard]] static CoreResult<SecretBytes> inner_json_bytes(PairingMode mode, const Uuid& vault_id,
                                                                const VaultKey* vault_key,
                                                                const sync::S3SyncConfig& settings,
                                                                std::string_view secret_access_key);

  [[nodiscard]] static CoreResult<PairingPayload> decode_inner_b64(std::string_view text, PairingMode mode);
  [[nodiscard]] static CoreResult<PairingPayload> decode_inner_data(std::span<const std::uint8_t> document,
                                                                    PairingMode mode);
};

// The sampler behind generate_pin: draws 32-bit words until one lies below the
// largest multiple of 1,000,000 (so no PIN is likelier than another), then
// writes its remainder as 6 digits.
[[nodiscard]] CoreResult<SecretString> draw_uniform_pin(const std::function<CoreResult<std::uint32_t>()>& draw);

// Base64 for reading pairing texts: either alphabet, padded or not, but
// canonical (right padding, zero trailing bits). None for an empty text or
// anything else that does not decode.
[[nodiscard]] std::optional<SecretBytes> base64_url_decode(std::string_view text);

}  // namespace quorin::core::pairing
