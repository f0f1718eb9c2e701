// Opening a vault with its recovery phrase (12 words, or a legacy 64-digit
// code): the recovery dialog, the live check of every typed attempt
// (command dialog_validate_recovery) and the final check of the answer.
#include "core/text.hpp"
#include "desktop/controller/payload_shapes.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/vault_flows/vault_flows.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kNoRecoverySession = "Recovery session is no longer active.";
constexpr std::string_view kRecoveryDidNotOpen = "Could not unlock the vault. Check the recovery phrase and try again.";
constexpr std::string_view kRecoveryKeyMismatch =
    "That recovery key does not match this vault. Check the words and try again.";

// Checks, in this order, the phrase's form, that it unwraps the vault key,
// that the key is the expected one, that it opens the payload and that the
// payload is one the editor can start from. Every decrypted copy is wiped.
std::expected<core::VaultKey, std::string> check_recovery_phrase(const core::NotebookVault& vault,
                                                                 const std::optional<core::VaultKey>& expected_key,
                                                                 std::string_view trimmed) {
  if (auto secret = core::RecoveryPhrase::decode_secret(trimmed); !secret) {
    return std::unexpected(secret.error().message());
  }
  auto key = vault.recover_with_code(trimmed);
  if (!key) {
    if (key.error() == core::CoreError::Kind::Crypto) return std::unexpected(std::string(kRecoveryDidNotOpen));
    return std::unexpected(key.error().message());
  }
  if (expected_key && !(*expected_key == *key)) return std::unexpected(std::string(kRecoveryKeyMismatch));
  auto payload = vault.open(*key);
  if (!payload) return std::unexpected(std::string(kRecoveryDidNotOpen));
  if (auto valid = validate_initial_vault_data(payload->span()); !valid) {
    return std::unexpected(valid.error());
  }
  return std::move(*key);
}

}  // namespace

Task<std::optional<RecoveredKey>> VaultFlows::recover_with_phrase_interactive(
    core::NotebookVault vault, RecoveryDialogTexts texts, std::optional<core::VaultKey> expected_key) {
  const bool verify_only = expected_key.has_value();
  {
    std::lock_guard lock(recovery_mutex_);
    pending_recovery_.emplace(PendingRecoveryCheck{vault, expected_key});  // replaces any other check
  }
  ClearRecoveryGuard guard(*this);

  DialogRequest request{DialogRequest::RecoveryEntry{std::move(texts.title), std::move(texts.subtitle),
                                                     std::move(texts.action_title), verify_only}};
  auto shown = deps_.dialogs->show_dialog(std::move(request));
  DialogResponse response = co_await std::move(shown);
  auto* text = std::get_if<DialogResponse::Text>(&response.kind);
  if (text == nullptr) co_return std::nullopt;

  // The page closes the dialog only after a successful live check; an answer
  // that arrives without one is checked here all the same.
  core::SecretString phrase(core::trim_unicode_whitespace(text->value.view()));
  auto key = check_recovery_phrase(vault, expected_key, phrase.view());
  if (!key) co_return std::nullopt;
  co_return RecoveredKey{std::move(*key), std::move(phrase)};
}

std::expected<void, std::string> VaultFlows::validate_recovery_input(std::string_view input) {
  std::optional<PendingRecoveryCheck> check;
  {
    std::lock_guard lock(recovery_mutex_);
    if (!pending_recovery_) return std::unexpected(std::string(kNoRecoverySession));
    check.emplace(*pending_recovery_);
  }
  auto key = check_recovery_phrase(check->vault, check->expected_key, core::trim_unicode_whitespace(input));
  if (!key) return std::unexpected(std::move(key.error()));
  return {};
}

}  // namespace quorin::desktop
