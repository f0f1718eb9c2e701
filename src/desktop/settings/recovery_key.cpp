// Showing the open vault's recovery key from the settings window, once the
// device owner has authenticated.
#include "desktop/controller/controller.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kRevealReason = "View your Notebook recovery phrase";
constexpr std::string_view kAuthenticationFailedTitle = "Could not authenticate to view your recovery key";
constexpr std::string_view kAuthenticationJobFailedTitle = "Authentication error";
// A controller built without an authenticator answers as an unsupported platform does.
constexpr std::string_view kNoAuthenticator = "Device owner authentication is not implemented on this platform yet.";

}  // namespace

Task<void> AppController::reveal_recovery_key_interactive() {
  std::optional<core::NotebookVault> vault;
  std::optional<core::VaultKey> key;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    if (window->sensitive_display_in_progress || session->composing_at_launch || window->closing ||
        session->role == core::VaultRole::Decoy || !session->unlocked()) {
      co_return;
    }
    vault = *session->vault;
    key = *session->vault_key;
    // Keeps a second reveal, a vault replacement and a lock away until the window is done.
    window->sensitive_display_in_progress = true;
  }
  sync_menus_and_progress();
  auto revealing = reveal_recovery_material(std::move(*vault), std::move(*key));
  co_await std::move(revealing);
  window_.lock()->sensitive_display_in_progress = false;
  sync_menus_and_progress();
}

Task<void> AppController::reveal_recovery_material(core::NotebookVault vault, core::VaultKey key) {
  auto authenticator = deps_.device_authenticator;
  auto asking = run_blocking(runtime_.blocking(), [authenticator]() -> platform::PlatformResult<void> {
    if (!authenticator) return std::unexpected(platform::PlatformError::message(std::string(kNoAuthenticator)));
    return authenticator->authenticate_device_owner(kRevealReason);
  });
  auto authenticated = co_await std::move(asking);
  if (!authenticated) {
    auto notice = show_notice(std::string(kAuthenticationJobFailedTitle), authenticated.error());
    co_await std::move(notice);
    co_return;
  }
  if (!*authenticated) {
    if (authenticated->error() == platform::PlatformError::Kind::UserCanceled) co_return;
    auto notice = show_notice(std::string(kAuthenticationFailedTitle), authenticated->error().message());
    co_await std::move(notice);
    co_return;
  }

  std::optional<std::vector<std::string>> words;
  std::optional<core::SecretString> legacy_code;
  if (auto stored = vault.recovery_words(key); stored && *stored) {
    words.emplace();
    for (const auto& word : **stored) words->emplace_back(word.view());
  } else if (auto code = vault.recovery_code(key); code && *code) {
    legacy_code = std::move(**code);
  } else {
    co_return;  // no backup stored: nothing to show
  }
  std::string fingerprint = vault.fingerprint(key);
  auto showing =
      deps_.dialogs->show_reveal_recovery_key(std::move(words), std::move(legacy_code), std::move(fingerprint));
  (void)co_await std::move(showing);
}

}  // namespace quorin::desktop
