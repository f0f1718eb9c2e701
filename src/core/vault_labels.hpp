// Purpose texts of the vault's sealing and key derivation.
//
// Every associated-data value and derivation input is built as
//   kPurposePrefix + label + "/" + vault id (hyphenated, lower case).
// These values are part of every existing vault: changing any of them makes
// those vaults unreadable. A committed golden vault guards them in the tests.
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

}  // namespace quorin::core::vault_labels
