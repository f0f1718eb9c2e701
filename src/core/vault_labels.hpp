// Purpose texts of the vault's sealing and key derivation, and of the PIN and
// decoy key wrapping of the unlock configuration.
//
// Every associated-data value and derivation input is built as
//   kPurposePrefix + label + "/" + vault id (hyphenated, lower case).
// These values are part of every existing vault: changing any of them makes
// those vaults unreadable. A committed golden vault guards them in the tests.
// Constants only; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/uuid.hpp"

namespace quorin::core::vault_labels {

// Names the product and the format version.
inline constexpr std::string_view kPurposePrefix = "quorinnote/v1/";

// Associated data of the sealed notebook payload.
inline constexpr std::string_view kPayload = "payload";
// Associated data of the vault key sealed under the recovery key.
inline constexpr std::string_view kKeyWrap = "key-wrap";
// Associated data of the recovery secret sealed under the vault key.
inline constexpr std::string_view kRecoveryBackup = "recovery-backup";
// HKDF salt of the recovery key.
inline constexpr std::string_view kRecoverySalt = "salt";
// HKDF info of the recovery key.
inline constexpr std::string_view kRecoveryInfo = "recovery-key";
// Hashed with the vault key for the fingerprint.
inline constexpr std::string_view kFingerprint = "fingerprint";

static_assert(kPayload.size() == 7 && kKeyWrap.size() == 8 && kRecoveryBackup.size() == 15 &&
              kRecoverySalt.size() == 4 && kRecoveryInfo.size() == 12 && kFingerprint.size() == 11);

[[nodiscard]] inline std::string purpose_text(std::string_view label, const Uuid& vault_id) {
  std::string text;
  text.reserve(kPurposePrefix.size() + label.size() + 37);
  text += kPurposePrefix;
  text += label;
  text += '/';
  text += vault_id.lower();
  return text;
}

// ---- PIN and decoy wrapping ------------------------------------------------
// These follow the same template; they are part of every unlock configuration
// that exists. A committed golden unlock configuration guards them in the tests.

// Associated data of a PIN slot: purpose_text(kPinWrap + "/" + role word, vault id),
// so its fixed prefix is "quorinnote/v1/pin/" and the role and the id are
// separated by kSeparator.
inline constexpr std::string_view kPinWrap = "pin";
// HKDF info of the admin key that wraps the decoy vault key: purpose_text of
// this label and the main vault id.
inline constexpr std::string_view kDecoyAdminKey = "decoy-admin-key";
// Associated data of the admin-wrapped decoy key: purpose_text of this label
// and the main vault id, kSeparator, then the decoy vault id.
inline constexpr std::string_view kDecoyAdminWrap = "decoy-admin-wrap";
// Joins the parts of every purpose text.
inline constexpr char kSeparator = '/';
// HKDF salt of the admin key (fixed, 30 ASCII characters).
inline constexpr std::string_view kDecoyAdminSalt = "QuorinPad/shadow-keep/w2/grain";
// PBKDF2 salt of the throw-away derivation that evens out the cost of a wrong PIN.
inline constexpr std::string_view kBlankPinSalt = "QuorinKeyBlank77";

// The fixed parts in front of the variable texts: 18, 30 and 31 characters.
static_assert(kPurposePrefix.size() + kPinWrap.size() + 1 == 18);
static_assert(kPurposePrefix.size() + kDecoyAdminKey.size() + 1 == 30);
static_assert(kPurposePrefix.size() + kDecoyAdminWrap.size() + 1 == 31);
static_assert(kDecoyAdminSalt.size() == 30 && kBlankPinSalt.size() == 16);

// `role_word` is "main" or "decoy".
[[nodiscard]] inline std::string pin_wrap_text(std::string_view role_word, const Uuid& vault_id) {
  std::string label;
  label.reserve(kPinWrap.size() + 1 + role_word.size());
  label += kPinWrap;
  label += kSeparator;
  label += role_word;
  return purpose_text(label, vault_id);
}

[[nodiscard]] inline std::string decoy_admin_key_info(const Uuid& main_id) {
  return purpose_text(kDecoyAdminKey, main_id);
}

[[nodiscard]] inline std::string decoy_admin_wrap_text(const Uuid& main_id, const Uuid& decoy_id) {
  std::string text = purpose_text(kDecoyAdminWrap, main_id);
  text += kSeparator;
  text += decoy_id.lower();
  return text;
}

// ---- Pairing ----------------------------------------------------------------
// Associated data of a PIN-sealed pairing document: this label followed directly
// by the mode word ("full" or "sync"). Every device that reads a sealed pairing
// code must use the same text; a committed known-answer test guards it.
inline constexpr std::string_view kPairingSealed = "quorinnote/pairing/v2/";
static_assert(kPairingSealed.size() == 22);

}  // namespace quorin::core::vault_labels
