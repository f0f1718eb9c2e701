// PIN validation and PIN wrapping of a vault key (PinSlot).
//
// A PIN is 4 to 16 ASCII digits after trimming; PBKDF2-HMAC-SHA-256 turns it
// into a wrapping key under which the 32-byte vault key is sealed with
// associated data naming the role and the vault, so a slot opens only for the
// vault and role it was made for. The key derivation is passed in as a
// PinKeyDeriver so callers can count or replace it. Stateless; safe from any
// thread (the derivation is slow: call it from blocking jobs).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"

namespace quorin::core {

// Iteration count of every slot this system writes.
inline constexpr std::uint32_t kPinIterations = 200'000;
// Iteration counts outside this range are never derived from.
inline constexpr std::uint32_t kPinMinIterations = 10'000;
inline constexpr std::uint32_t kPinMaxIterations = 1'000'000;
inline constexpr std::size_t kPinSaltSize = 16;
inline constexpr std::size_t kPinMinLength = 4;
inline constexpr std::size_t kPinMaxLength = 16;

// Which of the two vaults a slot, an unlock result or the open vault is.
enum class VaultRole : std::uint8_t { Main, Decoy };

// "main" or "decoy".
[[nodiscard]] std::string_view role_word(VaultRole role);

// One vault key wrapped under one PIN.
struct PinSlot {
  std::uint32_t iter = kPinIterations;
  Bytes salt;         // 16 bytes when written
  Bytes wrapped_key;  // nonce || sealed 32-byte key || tag: 60 bytes when written

  friend bool operator==(const PinSlot&, const PinSlot&) = default;
};

// Derives the 32-byte PIN wrapping key from the trimmed PIN, a salt and an
// iteration count.
using PinKeyDeriver = std::function<CoreResult<SecretBytes>(std::string_view pin, std::span<const std::uint8_t> salt,
                                                            std::uint32_t iterations)>;

// PBKDF2-HMAC-SHA-256, one 32-byte block. Derives from exactly what it is
// given: callers validate the PIN and the slot first.
[[nodiscard]] CoreResult<SecretBytes> derive_pin_wrapping_key(std::string_view pin, std::span<const std::uint8_t> salt,
                                                              std::uint32_t iterations);
// derive_pin_wrapping_key as a PinKeyDeriver.
[[nodiscard]] const PinKeyDeriver& pbkdf2_pin_key_deriver();

// The trimmed PIN (Unicode White_Space removed at both ends), or InvalidPin
// unless it is 4 to 16 bytes of "0" to "9".
[[nodiscard]] CoreResult<SecretString> validate_pin(std::string_view text);

// The associated data of a slot's wrapped key.
[[nodiscard]] std::string pin_wrap_text(VaultRole role, const Uuid& vault_id);

// Wraps under a fresh random salt and nonce. InvalidPin or Crypto.
[[nodiscard]] CoreResult<PinSlot> wrap_key_with_pin(VaultRole role, const Uuid& vault_id, const VaultKey& key,
                                                    std::string_view pin,
                                                    const PinKeyDeriver& derive = pbkdf2_pin_key_deriver());

// Wraps with the given salt (16 bytes) and nonce (12 bytes): InvalidPin for a
// malformed PIN, Crypto for other salt or nonce sizes or a sealing failure.
[[nodiscard]] CoreResult<PinSlot> wrap_key_with_pin_random(VaultRole role, const Uuid& vault_id, const VaultKey& key,
                                                           std::string_view pin, std::span<const std::uint8_t> salt,
                                                           std::span<const std::uint8_t> nonce,
                                                           const PinKeyDeriver& derive = pbkdf2_pin_key_deriver());

// Whether unwrap_key_with_pin derives from `slot` at all: a 16-byte salt and
// an iteration count within 10,000..1,000,000.
[[nodiscard]] bool pin_slot_is_derivable(const PinSlot& slot);

// The key in `slot`, or WrongPin whatever went wrong. A malformed PIN, a salt
// that is not 16 bytes or an iteration count outside 10,000..1,000,000 fail
// before anything is derived.
[[nodiscard]] CoreResult<VaultKey> unwrap_key_with_pin(VaultRole role, const Uuid& vault_id, const PinSlot& slot,
                                                       std::string_view pin,
                                                       const PinKeyDeriver& derive = pbkdf2_pin_key_deriver());

}  // namespace quorin::core
