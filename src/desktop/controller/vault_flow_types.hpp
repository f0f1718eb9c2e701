// The values the vault flows hand each other: an unlocked vault with its key,
// payload and role, the outcome of a flow that may open one, a key recovered
// from the recovery phrase, the texts of a recovery dialog and the outcome of
// the main-PIN prompt. Plain values (keys and payloads wipe themselves); move
// them between threads freely.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/pin.hpp"
#include "core/secret.hpp"
#include "core/vault.hpp"

namespace quorin::desktop {

// A vault opened by a flow, not yet installed in the controller.
struct OpenedVault {
  core::VaultRole role;
  core::NotebookVault vault;  // as stored on disk
  core::VaultKey key;
  core::SecretBytes payload;  // the decrypted notebook JSON the editor starts from
};

// A vault, nothing (the user backed out, or a notice ended the attempt), or
// the text of a step that failed.
using VaultFlowResult = std::expected<std::optional<OpenedVault>, std::string>;

// A key unwrapped with the recovery phrase, and the phrase as typed (trimmed).
struct RecoveredKey {
  core::VaultKey key;
  core::SecretString phrase;
};

// The three texts of a recovery-phrase dialog.
struct RecoveryDialogTexts {
  std::string title;
  std::string subtitle;
  std::string action_title;
};

// How the main-PIN prompt ended without an error: a PIN was stored, or the
// user left the dialog without one.
enum class MainPinOutcome { Set, Dismissed };

}  // namespace quorin::desktop
