// SensitiveSession: what the sensitive-material window shows for one flow
// (a new recovery phrase to save and spot-check, the current recovery key, or
// a device-pairing QR code) and the view the page reads of it; with the two
// small helpers the sessions use (the spot-check positions and the QR data
// URLs).
//
// Plain values holding secrets in wiping buffers; one owner at a time. Making
// a view draws QR images, which takes a few milliseconds: callers hold no
// lock that a window event waits for while it runs.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/secret.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"
#include "desktop/dialogs/dialog_records.hpp"

namespace quorin::desktop {

// How long a revealed key or a full-mode pairing code stays before the window closes itself.
inline constexpr std::uint32_t kSensitiveAutoHideSeconds = 60;
// How long a copied secret stays on the clipboard.
inline constexpr std::chrono::seconds kSensitiveClipboardLifetime{60};
// QR module sizes: the recovery key, the pairing code shown, the exported sealed pairing code.
inline constexpr std::uint32_t kRecoveryQrModuleSize = 5;
inline constexpr std::uint32_t kPairingQrModuleSize = 6;
inline constexpr std::uint32_t kSealedPairingQrModuleSize = 8;

struct SensitiveSession {
  struct SaveRecovery {
    std::vector<core::SecretString> words;  // in phrase order
    core::SecretString phrase;              // the words joined by one space
    std::string fingerprint;
    std::array<std::size_t, 2> spot_positions{};  // ascending
  };
  struct RevealRecovery {
    core::SecretString secret;  // the words joined by one space, else the legacy code, else empty
    std::string fingerprint;
    std::optional<std::vector<core::SecretString>> words;
    std::optional<core::SecretString> legacy_code;
    std::uint32_t auto_hide_seconds = kSensitiveAutoHideSeconds;
  };
  struct PairingQr {
    core::sync::S3SyncConfig config;
    core::SecretString secret_access_key;
    std::optional<core::SecretString> pin;  // the PIN of the last exported image
    core::Uuid vault_id;
    std::uint32_t auto_hide_seconds = kSensitiveAutoHideSeconds;
    std::optional<core::VaultKey> vault_key;
    bool full_mode = false;

    // Full mode needs the key: without it the code carries the bucket settings only.
    [[nodiscard]] bool is_full() const { return full_mode && vault_key.has_value(); }
  };

  using Kind = std::variant<SaveRecovery, RevealRecovery, PairingQr>;
  Kind kind;

  // A new phrase, with two random words for the spot check.
  [[nodiscard]] static SensitiveSession save_recovery(std::vector<core::SecretString> words, std::string fingerprint);
  [[nodiscard]] static SensitiveSession reveal_recovery(std::optional<std::vector<core::SecretString>> words,
                                                        std::optional<core::SecretString> legacy_code,
                                                        std::string fingerprint);
  // Full mode only when it was wanted and a key is given.
  [[nodiscard]] static SensitiveSession pairing_qr(core::Uuid vault_id, std::optional<core::VaultKey> key,
                                                   core::sync::S3SyncConfig config, core::SecretString secret,
                                                   bool full_mode_wanted);

  // The window's title for this kind of session.
  [[nodiscard]] std::string_view window_title() const;

  // Rebuilt, QR image included, on every call.
  [[nodiscard]] SensitiveSessionView to_view() const;
};

// Two distinct positions among `count` words, smaller first, drawn from the
// random bytes of a fresh version-4 UUID; (0, 0) for fewer than two words.
[[nodiscard]] std::array<std::size_t, 2> pick_two_spot_positions(std::size_t count);

// The text drawn as a QR code in a PNG data URL, or nothing when it cannot be drawn.
[[nodiscard]] std::optional<core::SecretString> qr_png_data_url(std::string_view text, std::uint32_t module_size);

}  // namespace quorin::desktop
