/*
 * Turns a PIN into a wrapping key and uses it to seal a vault key into a PinSlot or open it again.
 * Both directions validate the PIN first, derive through the caller's PinKeyDeriver, and build the
 * associated data from role and vault id with the same function, so a slot opens only if both
 * sides produce identical text. Wrapping writes the fixed iteration count into the slot;
 * unwrapping takes the count from the slot, after a range check. No state is kept between calls.
 */
#include "core/pin.hpp"

#include <array>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "core/vault_labels.hpp"

namespace quorin::core {
namespace {

// True for an empty text as well; validate_pin rules that out by its length check. Comparing bytes
// keeps the result independent of the locale and turns down digits outside ASCII.
bool is_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The wrapping key as a cipher, or nothing when the deriver failed or gave
// something other than 32 bytes.
std::optional<Aes256Gcm> wrapping_cipher(const PinKeyDeriver& derive, std::string_view pin,
                                         std::span<const std::uint8_t> salt, std::uint32_t iterations) {
  auto key = derive(pin, salt, iterations);
  // The size must be checked before the fixed 32-byte span is formed, since that span takes the
  // length on trust and would reach past a shorter key.
  if (!key || key->size() != 32) return std::nullopt;
  return Aes256Gcm(std::span<const std::uint8_t, 32>(key->data(), 32));
}

}  // namespace

// The count comes from the stored slot, so the upper bound also limits how long one unlock attempt
// can take.
bool pin_slot_is_derivable(const PinSlot& slot) {
  return slot.salt.size() == kPinSaltSize && slot.iter >= kPinMinIterations && slot.iter <= kPinMaxIterations;
}

// These words enter the associated data through pin_wrap_text; changing either would make existing
// slots of that role impossible to open.
std::string_view role_word(VaultRole role) {
  return role == VaultRole::Main ? "main" : "decoy";
}

CoreResult<SecretBytes> derive_pin_wrapping_key(std::string_view pin, std::span<const std::uint8_t> salt,
                                                std::uint32_t iterations) {
  return pbkdf2_sha256(as_bytes(pin), salt, iterations, 32);
}

// A function-local static is initialised once, even with concurrent first calls, and outlives the
// callers that use the reference as a default argument.
const PinKeyDeriver& pbkdf2_pin_key_deriver() {
  static const PinKeyDeriver kDeriver = &derive_pin_wrapping_key;
  return kDeriver;
}

// Length is counted in bytes after trimming: " 1234 " yields "1234", while "123" and "12 34" give
// InvalidPin.
CoreResult<SecretString> validate_pin(std::string_view text) {
  std::string_view pin = trim_unicode_whitespace(text);
  if (pin.size() < kPinMinLength || pin.size() > kPinMaxLength || !is_ascii_digits(pin)) {
    return std::unexpected(CoreError::Kind::InvalidPin);
  }
  return SecretString(pin);
}

std::string pin_wrap_text(VaultRole role, const Uuid& vault_id) {
  return vault_labels::pin_wrap_text(role_word(role), vault_id);
}

CoreResult<PinSlot> wrap_key_with_pin(VaultRole role, const Uuid& vault_id, const VaultKey& key, std::string_view pin,
                                      const PinKeyDeriver& derive) {
  std::array<std::uint8_t, kPinSaltSize> salt{};
  std::array<std::uint8_t, kGcmNonceSize> nonce{};
  // GCM must not use a nonce twice under one key. A new salt also gives a new wrapping key each
  // time, even for an unchanged PIN.
  if (auto filled = random_fill(salt); !filled) return std::unexpected(filled.error());
  if (auto filled = random_fill(nonce); !filled) return std::unexpected(filled.error());
  return wrap_key_with_pin_random(role, vault_id, key, pin, salt, nonce, derive);
}

CoreResult<PinSlot> wrap_key_with_pin_random(VaultRole role, const Uuid& vault_id, const VaultKey& key,
                                             std::string_view pin, std::span<const std::uint8_t> salt,
                                             std::span<const std::uint8_t> nonce, const PinKeyDeriver& derive) {
  // Checked ahead of the sizes and the slow derivation, so a malformed PIN is reported as
  // InvalidPin whatever else is wrong.
  auto trimmed = validate_pin(pin);
  if (!trimmed) return std::unexpected(trimmed.error());
  if (salt.size() != kPinSaltSize || nonce.size() != kGcmNonceSize) {
    return std::unexpected(CoreError::Kind::Crypto);
  }
  auto cipher = wrapping_cipher(derive, trimmed->view(), salt, kPinIterations);
  if (!cipher) return std::unexpected(CoreError::Kind::Crypto);
  auto sealed =
      seal_with_nonce(*cipher, nonce.first<kGcmNonceSize>(), key.bytes(), as_bytes(pin_wrap_text(role, vault_id)));
  if (!sealed) return std::unexpected(sealed.error());
  PinSlot slot;
  slot.iter = kPinIterations;
  slot.salt.assign(salt.begin(), salt.end());
  slot.wrapped_key = std::move(*sealed);
  return slot;
}

CoreResult<VaultKey> unwrap_key_with_pin(VaultRole role, const Uuid& vault_id, const PinSlot& slot,
                                         std::string_view pin, const PinKeyDeriver& derive) {
  // Every failure below returns this one error, so a caller cannot tell a wrong PIN from a damaged
  // slot.
  const auto wrong = std::unexpected(CoreError(CoreError::Kind::WrongPin));
  auto trimmed = validate_pin(pin);
  if (!trimmed || !pin_slot_is_derivable(slot)) return wrong;
  auto cipher = wrapping_cipher(derive, trimmed->view(), slot.salt, slot.iter);
  if (!cipher || slot.wrapped_key.size() < kSealedOverhead) return wrong;
  // Authentication fails here for a different PIN, altered bytes, or a slot made for the other
  // role or another vault.
  auto plain = open_sealed(*cipher, slot.wrapped_key, as_bytes(pin_wrap_text(role, vault_id)));
  if (!plain) return wrong;
  auto key = VaultKey::from_bytes(plain->span());
  if (!key) return wrong;
  return *key;
}

}  // namespace quorin::core
