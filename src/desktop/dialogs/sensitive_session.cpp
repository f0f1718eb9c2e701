/*
 * Holds the recovery or pairing material for one window and turns it into the view that the page
 * shows. The factories take ownership of the secrets and work out what depends on them, such as
 * the joined phrase and the two words to check. to_view then only reads the session: it clones the
 * secrets and draws the QR image anew on each call, so it can be called repeatedly.
 */
#include "desktop/dialogs/sensitive_session.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/base64.hpp"
#include "core/pairing/pairing_payload.hpp"
#include "core/pairing/qr_code.hpp"

namespace quorin::desktop {
namespace {

using core::SecretString;
using core::pairing::PairingMode;
using core::pairing::SyncPairingQR;

constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

SecretString join_words(const std::vector<SecretString>& words) {
  SecretString phrase;
  for (const SecretString& word : words) {
    if (!phrase.empty()) phrase.push_back(' ');
    phrase.append(word.view());
  }
  return phrase;
}

std::vector<SecretString> copy_words(const std::vector<SecretString>& words) {
  std::vector<SecretString> copies;
  copies.reserve(words.size());
  for (const SecretString& word : words) copies.push_back(word.clone());
  return copies;
}

std::optional<SecretString> copy_optional(const std::optional<SecretString>& text) {
  if (!text) return std::nullopt;
  return text->clone();
}

// Shuffles 0..count-1 from the end with the given bytes and keeps the first two.
std::array<std::size_t, 2> positions_from_bytes(std::size_t count, const std::array<std::uint8_t, 16>& bytes) {
  // A Fisher-Yates shuffle that needs count to be at least 2, since count - 1 would wrap at zero.
  // Bytes are reused once i passes 15. With count 4 and bytes[3]=5, bytes[2]=4, bytes[1]=1, the
  // order goes 0,3,2,1, then 0,2,3,1, then stays, giving positions 0 and 2.
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (std::size_t i = count - 1; i >= 1; --i) {
    std::swap(order[i], order[bytes[i % bytes.size()] % (i + 1)]);
  }
  return {std::min(order[0], order[1]), std::max(order[0], order[1])};
}

SensitiveSessionView pairing_view(const SensitiveSession::PairingQr& session) {
  SensitiveSessionView::PairingQr view;
  view.is_full_mode = session.is_full();
  view.auto_hide_seconds = session.auto_hide_seconds;
  // The dereference relies on is_full() being true only when a key is held. In sync mode the
  // encoder gets a null key, even if the session has one.
  const core::VaultKey* key = view.is_full_mode ? &*session.vault_key : nullptr;
  auto text = SyncPairingQR::encode_plain(view.is_full_mode ? PairingMode::Full : PairingMode::Sync, session.vault_id,
                                          key, session.config, session.secret_access_key.view());
  if (text) {
    view.qr_data_url = qr_png_data_url(text->view(), kPairingQrModuleSize);
  } else {
    // Only an encoding error sets the message; if drawing the PNG fails, the view has neither
    // image nor message. The PIN is filled in either way.
    view.error_message = text.error().message();
  }
  if (session.pin) view.formatted_pin = SyncPairingQR::format_pin(session.pin->view());
  return SensitiveSessionView{std::move(view)};
}

}  // namespace

SensitiveSession SensitiveSession::save_recovery(std::vector<SecretString> words, std::string fingerprint) {
  SaveRecovery session;
  // The phrase and the positions are taken from words before the move below empties it.
  session.phrase = join_words(words);
  session.spot_positions = pick_two_spot_positions(words.size());
  session.words = std::move(words);
  session.fingerprint = std::move(fingerprint);
  return SensitiveSession{std::move(session)};
}

SensitiveSession SensitiveSession::reveal_recovery(std::optional<std::vector<SecretString>> words,
                                                   std::optional<SecretString> legacy_code, std::string fingerprint) {
  RevealRecovery session;
  // Words win over a legacy code when both are given. With neither, the secret stays empty.
  if (words) {
    session.secret = join_words(*words);
  } else if (legacy_code) {
    session.secret = legacy_code->clone();
  }
  session.words = std::move(words);
  session.legacy_code = std::move(legacy_code);
  session.fingerprint = std::move(fingerprint);
  return SensitiveSession{std::move(session)};
}

SensitiveSession SensitiveSession::pairing_qr(core::Uuid vault_id, std::optional<core::VaultKey> key,
                                              core::sync::S3SyncConfig config, SecretString secret,
                                              bool full_mode_wanted) {
  PairingQr session;
  session.config = std::move(config);
  session.secret_access_key = std::move(secret);
  session.vault_id = vault_id;
  // Full mode needs both the wish and a key, so asking for it without a key gives a sync-only
  // session. The key must be tested before it is moved.
  session.full_mode = full_mode_wanted && key.has_value();
  session.vault_key = std::move(key);
  return SensitiveSession{std::move(session)};
}

std::string_view SensitiveSession::window_title() const {
  // The cases follow the order of the alternatives in the variant, so reordering those would swap
  // titles without a compile error.
  switch (kind.index()) {
    case 0: return "Save Your Recovery Phrase";
    case 1: return "Current Recovery Key";
    default: return "Pair Another Device";
  }
}

SensitiveSessionView SensitiveSession::to_view() const {
  if (const auto* save = std::get_if<SaveRecovery>(&kind)) {
    SensitiveSessionView::SaveRecovery view;
    view.words = copy_words(save->words);
    view.fingerprint = save->fingerprint;
    view.qr_data_url = qr_png_data_url(save->phrase.view(), kRecoveryQrModuleSize);
    view.spot_positions = save->spot_positions;
    return SensitiveSessionView{std::move(view)};
  }
  if (const auto* reveal = std::get_if<RevealRecovery>(&kind)) {
    SensitiveSessionView::RevealRecovery view;
    if (reveal->words) view.words = copy_words(*reveal->words);
    view.legacy_code = copy_optional(reveal->legacy_code);
    view.fingerprint = reveal->fingerprint;
    view.qr_data_url = qr_png_data_url(reveal->secret.view(), kRecoveryQrModuleSize);
    view.auto_hide_seconds = reveal->auto_hide_seconds;
    return SensitiveSessionView{std::move(view)};
  }
  return pairing_view(std::get<PairingQr>(kind));
}

std::array<std::size_t, 2> pick_two_spot_positions(std::size_t count) {
  // These early returns also keep the shuffle's precondition; a count below 2 gives the same
  // position twice.
  if (count < 2) return {0, 0};
  if (count == 2) return {0, 1};
  // A random source that fails leaves the first two words: still a check.
  auto uuid = core::Uuid::new_v4();
  return positions_from_bytes(count, uuid ? uuid->bytes() : std::array<std::uint8_t, 16>{});
}

std::optional<SecretString> qr_png_data_url(std::string_view text, std::uint32_t module_size) {
  auto png = core::pairing::encode_qr_png(text, module_size);
  if (!png) return std::nullopt;
  // The image spells the secret as surely as its text does.
  std::string encoded = core::base64_encode(*png);
  SecretString url;
  // Reserves the full length up front: a 300-byte PNG becomes 400 base64 characters, plus 22 for
  // the prefix.
  url.reserve(kPngDataUrlPrefix.size() + encoded.size());
  url.append(kPngDataUrlPrefix);
  url.append(encoded);
  // A plain std::string does not clear itself, so it is wiped by hand, after url has taken its
  // copy.
  core::wipe_string(encoded);
  core::wipe_bytes(*png);
  return url;
}

}  // namespace quorin::desktop
