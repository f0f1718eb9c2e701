// SettingsStateDto: the whole state of the settings window, which
// settings_get_state and every settings command that changes something answer
// with, so the page redraws at once. Two forms: the decoy form, which reveals
// nothing about the vault, its keys or a main vault; and the main form.
//
// Plain values; the writer is pure and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/secret.hpp"
#include "core/unlock_config.hpp"
#include "desktop/dialogs/dialog_records.hpp"

namespace quorin::desktop {

// The settings window's two sections.
inline constexpr std::string_view kSecuritySection = "security";
inline constexpr std::string_view kSyncSection = "sync";

// The decoy form: nothing about the vault, its keys or a main vault.
struct SettingsDecoyState {
  bool is_macos = false;
};

// The main form, its fields in the order the page receives them.
struct SettingsMainState {
  std::string initial_tab;
  bool is_macos = false;
  std::string vault_id_short;
  std::string fingerprint;
  bool has_sealed_recovery = false;
  bool decoy_enabled = false;
  bool biometric_available = false;
  core::BiometricTarget biometric_target = core::BiometricTarget::None;
  bool mac_allow_password_fallback = false;
  bool is_s3 = false;
  std::string bucket;
  std::string prefix;
  std::string endpoint;
  std::optional<std::string> sync_status_message;
  bool sync_status_is_error = false;
  std::optional<UsageViewDto> usage;
  std::optional<InstantSyncViewDto> instant_sync;
};

struct SettingsStateDto {
  using Main = SettingsMainState;
  using Decoy = SettingsDecoyState;

  std::variant<Main, Decoy> mode;
};

// Compact JSON: "mode" first ("main" or "decoy"), then the form's keys in
// declared order, every key written, null for an absent value.
[[nodiscard]] core::SecretBytes to_compact_json(const SettingsStateDto& state);

// The short form of a vault id the window shows: its first eight characters
// in lower case and an ellipsis (U+2026).
[[nodiscard]] std::string vault_id_short(const core::Uuid& vault_id);

}  // namespace quorin::desktop
