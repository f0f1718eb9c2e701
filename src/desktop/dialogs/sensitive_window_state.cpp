/*
 * Holds at most one sensitive session behind a mutex and carries its outcome to the flow that
 * waits for it. Starting a session stores it with a one-shot sender and hands the receiver back;
 * ending it takes the whole record out under the lock, then wipes and answers outside it. In
 * between, the other methods look up the active session afresh on each call and fall back to an
 * empty, failing or false result when it is gone or of the wrong kind. Slow work runs on copies of
 * the secrets, so it can outlast the session.
 */
#include "desktop/dialogs/sensitive_window_state.hpp"

#include <utility>

#include "core/pairing/pairing_payload.hpp"
#include "core/pairing/qr_code.hpp"
#include "core/text.hpp"

namespace quorin::desktop {
namespace {

using core::SecretString;
using core::pairing::PairingMode;
using core::pairing::SyncPairingQR;

// A retyped word as it is compared: trimmed, ASCII letters lower-cased.
SecretString spot_word(std::string_view typed) {
  // Only the typed side is normalised: " Apple " becomes "apple", so a stored word with an ASCII
  // capital could not match.
  SecretString word;
  for (char c : core::trim_unicode_whitespace(typed)) word.push_back(core::ascii_lower(c));
  return word;
}

// The range check comes before the indexing, so a position past the end of a short or empty phrase
// counts as a mismatch.
bool word_matches(const std::vector<SecretString>& words, std::size_t position, const SecretString& typed) {
  return position < words.size() && words[position].bytes().equals(typed.bytes().span());
}

}  // namespace

SensitiveWindowState::Started SensitiveWindowState::start(SensitiveSession session) {
  auto [sender, receiver] = make_one_shot<bool>();
  // Declared outside the locked block so that a replaced session is destroyed, and its channel
  // closed, after the mutex is free.
  std::optional<Active> dropped;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    // Incremented before use: the first session gets 1, which leaves 0 to mean that none has
    // started.
    number = ++last_number_;
    // Each session gets its own exporting flag, so an export begun under an earlier one cannot
    // hold off the blur closing of this one.
    dropped = std::exchange(
        active_, Active{std::move(session), std::move(sender), std::make_shared<std::atomic<bool>>(false), number});
  }
  return {number, std::move(receiver)};
}

template <typename Matches>
void SensitiveWindowState::end_if(Matches matches, bool verified) {
  std::optional<Active> ended;
  {
    std::lock_guard lock(mutex_);
    if (!active_ || !matches(*active_)) return;
    // Emptying the slot under the lock means that of two racing enders only one finds the session,
    // and the flow is answered once.
    ended = std::exchange(active_, std::nullopt);
  }
  // The sender is moved out first, since resetting the record with it inside would close the
  // channel unanswered.
  std::optional<OneShotSender<bool>> result = std::move(ended->result);
  ended.reset();  // the secrets go before the flow hears of the ending
  if (result) result->send(verified);
}

void SensitiveWindowState::resolve(bool verified) {
  end_if([](const Active&) { return true; }, verified);
}

void SensitiveWindowState::resolve_session(std::uint64_t number, bool verified) {
  // A late call is harmless: if run 3 finishes while session 4 is active, the numbers differ and
  // nothing ends.
  end_if([number](const Active& active) { return active.number == number; }, verified);
}

std::uint64_t SensitiveWindowState::latest_session() const {
  std::lock_guard lock(mutex_);
  // The number stays after its session ends, so a finished run can compare it with its own to see
  // whether a newer one has started.
  return last_number_;
}

std::optional<SensitiveSessionView> SensitiveWindowState::view() const {
  std::lock_guard lock(mutex_);
  if (!active_) return std::nullopt;
  return active_->session.to_view();
}

std::expected<std::string, std::string> SensitiveWindowState::copy_secret(platform::SensitiveClipboard& clipboard) {
  SecretString text;
  {
    std::lock_guard lock(mutex_);
    if (!active_) return std::unexpected(std::string("No active sensitive display."));
    const auto& kind = active_->session.kind;
    if (const auto* save = std::get_if<SensitiveSession::SaveRecovery>(&kind)) {
      // Cloned under the lock, because the session may end and wipe its own copy before the
      // clipboard call.
      text = save->phrase.clone();
    } else if (const auto* reveal = std::get_if<SensitiveSession::RevealRecovery>(&kind)) {
      text = reveal->secret.clone();
    } else {
      const auto& pairing = std::get<SensitiveSession::PairingQr>(kind);
      if (!pairing.pin) return std::unexpected(std::string("Export a PIN-protected PNG first to copy its PIN."));
      text = pairing.pin->clone();
    }
  }
  auto copied = clipboard.copy_sensitive(text.view(), kSensitiveClipboardLifetime);
  if (!copied) return std::unexpected("Could not copy to clipboard: " + copied.error().message());
  std::lock_guard lock(mutex_);
  if (active_ && std::holds_alternative<SensitiveSession::PairingQr>(active_->session.kind)) {
    return std::string("Copied pairing PIN (auto-clears from clipboard in 60s).");
  }
  return std::string("Copied to clipboard — clears automatically in 60s.");
}

std::optional<std::size_t> SensitiveWindowState::verify_spot_check(std::string_view first,
                                                                   std::string_view second) const {
  const SecretString typed_first = spot_word(first);
  const SecretString typed_second = spot_word(second);
  std::lock_guard lock(mutex_);
  const auto* save = active_ ? std::get_if<SensitiveSession::SaveRecovery>(&active_->session.kind) : nullptr;
  // Without a save-phrase session the check fails at slot 0; an empty result would mean success.
  if (save == nullptr) return 0;
  if (!word_matches(save->words, save->spot_positions[0], typed_first)) return 0;
  if (!word_matches(save->words, save->spot_positions[1], typed_second)) return 1;
  return std::nullopt;
}

std::optional<SensitiveSessionView> SensitiveWindowState::toggle_pairing_mode() {
  std::lock_guard lock(mutex_);
  auto* pairing = active_ ? std::get_if<SensitiveSession::PairingQr>(&active_->session.kind) : nullptr;
  if (pairing == nullptr) return std::nullopt;
  // With a key, calls alternate on and off; without one the result is false whatever the mode was.
  pairing->full_mode = !pairing->full_mode && pairing->vault_key.has_value();
  return active_->session.to_view();
}

std::optional<SensitiveSessionView> SensitiveWindowState::set_pairing_pin(SecretString pin) {
  std::lock_guard lock(mutex_);
  auto* pairing = active_ ? std::get_if<SensitiveSession::PairingQr>(&active_->session.kind) : nullptr;
  if (pairing == nullptr) return std::nullopt;  // the PIN is wiped as it goes
  pairing->pin = std::move(pin);
  return active_->session.to_view();
}

std::expected<SensitiveWindowState::SealedPairingPng, std::string> SensitiveWindowState::prepare_sealed_pairing_png()
    const {
  // What the code carries, taken under the lock; the key derivation of the
  // sealing runs after it is released.
  std::optional<core::VaultKey> key;
  core::sync::S3SyncConfig config;
  SecretString secret;
  core::Uuid vault_id;
  std::shared_ptr<std::atomic<bool>> exporting;
  {
    std::lock_guard lock(mutex_);
    if (!active_) return std::unexpected(std::string("No active pairing window."));
    const auto* pairing = std::get_if<SensitiveSession::PairingQr>(&active_->session.kind);
    if (pairing == nullptr) return std::unexpected(std::string("Not a pairing QR session."));
    // Left empty in sync mode, and this one optional then decides both the mode and the key
    // pointer passed to the sealing, so the two agree.
    if (pairing->is_full()) key = pairing->vault_key;
    config = pairing->config;
    secret = pairing->secret_access_key.clone();
    vault_id = pairing->vault_id;
    // Shared ownership keeps the flag valid for the caller even if the session ends while the
    // image is being saved.
    exporting = active_->exporting;
  }
  // Each call makes a fresh PIN that goes back only in the result; copy_secret can offer it once
  // set_pairing_pin has stored it.
  auto pin = SyncPairingQR::generate_pin();
  if (!pin) return std::unexpected(pin.error().message());
  auto sealed = SyncPairingQR::encode_sealed(key ? PairingMode::Full : PairingMode::Sync, vault_id,
                                             key ? &*key : nullptr, config, secret.view(), pin->view());
  if (!sealed) return std::unexpected(sealed.error().message());
  auto png = core::pairing::encode_qr_png(*sealed, kSealedPairingQrModuleSize);
  if (!png) return std::unexpected(png.error().message());
  return SealedPairingPng{std::move(*pin), std::move(*png), std::move(exporting)};
}

bool SensitiveWindowState::should_auto_close_on_blur() const {
  std::lock_guard lock(mutex_);
  // The empty check must come first, as the flag is read through the active session.
  if (!active_ || active_->exporting->load()) return false;
  const auto& kind = active_->session.kind;
  if (std::holds_alternative<SensitiveSession::RevealRecovery>(kind)) return true;
  if (const auto* pairing = std::get_if<SensitiveSession::PairingQr>(&kind)) return pairing->is_full();
  return false;
}

}  // namespace quorin::desktop
