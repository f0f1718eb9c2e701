// The unlock configuration: which PIN opens which vault, the decoy vault's
// entry with its admin-wrapped key, and the biometric unlock settings.
//
// Stored as canonical JSON with "/" escaped; read after the envelope check
// (nesting, repeated names), in the object or the positional array form. A PIN
// unlock tries the main slot, then the decoy slot, and costs the same number
// of derivations whether or not a decoy exists, so a wrong PIN reveals
// nothing. Plain value; const methods may be called from any thread (the PIN
// methods are slow: call them from blocking jobs).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/pin.hpp"
#include "core/secret.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"

namespace quorin::core {

inline constexpr std::int32_t kUnlockConfigVersion = 1;

// Which vault the biometric (local) unlock opens.
enum class BiometricTarget : std::uint8_t { None, Main, Decoy };
// The targets' JSON names, in the order of the enum's values.
inline constexpr std::array<std::string_view, 3> kBiometricTargetNames = {"none", "main", "decoy"};
// The JSON name of `target`.
[[nodiscard]] std::string_view biometric_target_name(BiometricTarget target);

class JsonSource;
// Reads a BiometricTarget: the variant name as a string, or an object whose
// single member is named after the variant and holds null. Failures are
// recorded in the source ("unknown variant `x`, expected one of ...").
[[nodiscard]] BiometricTarget read_biometric_target(JsonSource& source);

struct MainUnlockEntry {
  Uuid vault_id;
  std::optional<PinSlot> pin_slot;  // none until the main PIN is set

  friend bool operator==(const MainUnlockEntry&, const MainUnlockEntry&) = default;
};

struct DecoyUnlockEntry {
  Uuid vault_id;
  PinSlot pin_slot;
  Bytes admin_wrapped_key;  // the decoy key sealed under the admin key

  friend bool operator==(const DecoyUnlockEntry&, const DecoyUnlockEntry&) = default;
};

// What a PIN opened.
struct PinUnlock {
  VaultRole role;
  Uuid vault_id;
  VaultKey key;
};

// A default-constructed configuration with `main.vault_id` set is the fresh
// configuration of that vault: no PIN, no decoy, no biometric unlock.
struct UnlockConfig {
  std::int32_t version = kUnlockConfigVersion;
  MainUnlockEntry main;
  std::optional<DecoyUnlockEntry> decoy;
  BiometricTarget biometric_target = BiometricTarget::None;
  bool mac_allow_password_fallback = false;

  friend bool operator==(const UnlockConfig&, const UnlockConfig&) = default;

  // JsonTooDeep or DuplicateVaultMetadata from the envelope check, Json for
  // anything the record reader refuses, UnsupportedVaultVersion unless the
  // version is 1. Salt and key lengths and iteration counts are not checked
  // here: such a slot is kept and simply never opens.
  [[nodiscard]] static CoreResult<UnlockConfig> from_json_bytes(std::span<const std::uint8_t> bytes);
  // The file bytes: canonical JSON with "/" escaped.
  [[nodiscard]] CoreResult<SecretBytes> to_json_bytes() const;

  // The main slot first; then the decoy slot; with no decoy entry, one
  // throw-away derivation instead. The second step runs even when the main
  // slot opened, so every well-formed PIN costs the same number of
  // derivations in one configuration. WrongPin for a malformed PIN (before
  // any derivation) or when no slot opens.
  [[nodiscard]] CoreResult<PinUnlock> unlock_with_pin(std::string_view pin,
                                                      const PinKeyDeriver& derive = pbkdf2_pin_key_deriver()) const;
  // Whether `pin` opens the slot of `role`; false when there is none.
  [[nodiscard]] bool pin_matches_role(VaultRole role, std::string_view pin,
                                      const PinKeyDeriver& derive = pbkdf2_pin_key_deriver()) const;
};

}  // namespace quorin::core
