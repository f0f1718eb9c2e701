/*
 * Drives a SensitiveWindowState through the life of the secrets it shows: a new recovery phrase, a
 * revealed key or a pairing code. Each test starts a session, then asks the state for its view, a
 * spot check, a clipboard copy, a mode change or a sealed image, and compares the answers. QR
 * images are decoded again, so the tests judge the content and not the pixels. A started session
 * also yields a receiver, through which a waiting flow learns the verdict once the session is
 * resolved, or nothing if a newer session displaces it.
 */
#include "desktop/dialogs/sensitive_window_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/pairing/pairing_payload.hpp"
#include "core/pairing/qr_code.hpp"
#include "desktop/dialogs/webview_dialog_host.hpp"
#include "platform/image_decoder.hpp"
#include "support/fake_clipboard.hpp"
#include "support/run_task.hpp"

namespace quorin::desktop {
namespace sensitive_window_state_test {
namespace {

using core::SecretString;
using core::pairing::PairingMode;
using core::pairing::SyncPairingQR;
using quorin::testing::FakeClipboard;
using quorin::testing::run_task;

// Words repeat: "thank" is at index 2 and at index 10, "legal" at 0 and 8. A test that picks
// positions should keep in mind that different positions can hold the same word.
const std::vector<std::string> kWords = {"legal", "winner", "thank", "year",   "wave",  "sausage",
                                         "worth", "useful", "legal", "winner", "thank", "yellow"};
// Must stay equal to kWords joined by single spaces. The save session is given both forms, but the
// reveal session gets only the words and is still expected to copy exactly this text.
constexpr std::string_view kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr std::string_view kSecretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

std::vector<SecretString> secret_words(const std::vector<std::string>& words = kWords) {
  std::vector<SecretString> secrets;
  for (const auto& word : words) secrets.emplace_back(word);
  return secrets;
}

// A save-phrase session whose spot check asks for the words at `first` and `second`.
SensitiveSession save_session(std::size_t first, std::size_t second) {
  // Sets the positions directly instead of drawing them, so a test knows which words the check
  // wants. They count from zero: save_session(2, 11) asks for the third and the twelfth word.
  SensitiveSession::SaveRecovery save;
  save.words = secret_words();
  save.phrase = SecretString(kPhrase);
  save.fingerprint = "3F2A-91C0";
  save.spot_positions = {first, second};
  return SensitiveSession{std::move(save)};
}

// A revealed key has either words or a legacy code. This helper fills the first, and the next one
// fills the second.
SensitiveSession reveal_words() {
  return SensitiveSession::reveal_recovery(secret_words(), std::nullopt, "3F2A-91C0");
}

SensitiveSession reveal_legacy(std::string_view code) {
  return SensitiveSession::reveal_recovery(std::nullopt, SecretString(code), "LEGACY-FP");
}

core::sync::S3SyncConfig bucket() {
  core::sync::S3SyncConfig config;
  config.endpoint = "https://s3.example.com";
  config.region = "us-east-1";
  config.bucket = "notes";
  config.access_key_id = "AKIAEXAMPLE";
  return config;
}

// Set up before main runs, with the parse result dereferenced unchecked, so the literal has to
// remain a well-formed UUID.
const core::Uuid kVaultId = *core::Uuid::parse("6f1c3a52-9d1e-4c3b-8a55-0d2f4e6a7b81");

// The wanted mode and the key are separate arguments so that a test can ask for full mode without
// a key and see the session fall back to sync only.
SensitiveSession pairing(bool full_wanted, bool with_key, core::sync::S3SyncConfig config = bucket()) {
  std::optional<core::VaultKey> key;
  // A new key on every call: two pairing sessions never have a key in common that a test could
  // compare.
  if (with_key) key = *core::VaultKey::generate();
  return SensitiveSession::pairing_qr(kVaultId, std::move(key), std::move(config), SecretString(kSecretKey),
                                      full_wanted);
}

// The text a QR data URL spells, read back by the same reader a camera frame goes through.
std::optional<std::string> qr_text(const std::optional<SecretString>& data_url) {
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  // The pointerlike test comes first, since an absent URL must not be dereferenced. Every later
  // step also gives nullopt on failure, so a missing image, bad base64 and an unreadable code look
  // the same to the caller.
  if (!data_url || !data_url->view().starts_with(kPrefix)) return std::nullopt;
  auto png = core::base64_decode(data_url->view().substr(kPrefix.size()));
  if (!png) return std::nullopt;
  auto grey = platform::decode_grey_image(*png);
  if (!grey) return std::nullopt;
  return core::pairing::decode_luma_image(core::pairing::view_of(*grey));
}

// The sealed export hands out raw PNG bytes instead of a data URL, so the prefix and base64 steps
// drop out.
std::optional<std::string> qr_text_of_png(const core::Bytes& png) {
  auto grey = platform::decode_grey_image(png);
  if (!grey) return std::nullopt;
  return core::pairing::decode_luma_image(core::pairing::view_of(*grey));
}

// What a flow waiting on a session receives: its verdict, or nothing for a closed channel.
std::optional<bool> outcome(Runtime& runtime, OneShotReceiver<bool> ended) {
  // The receiver is a by-value parameter, which the coroutine frame keeps alive across the
  // suspension. A capture would live in the lambda object instead. The optional result separates a
  // closed channel from a false verdict: nullopt does not compare equal to false.
  auto wait = [](OneShotReceiver<bool> receiver) -> Task<std::optional<bool>> {
    co_return co_await receiver.receive();
  };
  return run_task(runtime, wait(std::move(ended)));
}

// GoogleTest builds a new fixture for each test, so no session or clipboard content carries over
// from one test to the next.
class SensitiveStateTest : public ::testing::Test {
 protected:
  // Shows a session whose ending the test does not wait for.
  void show(SensitiveSession session) { sessions.push_back(state.start(std::move(session))); }

  // Declared first and therefore destroyed last, after the state and the receivers.
  Runtime runtime{1, 1};
  // Keeps the receivers of shown sessions alive until the test ends, so that no session runs with
  // its waiting side already gone.
  std::vector<SensitiveWindowState::Started> sessions;
  SensitiveWindowState state;
  FakeClipboard clipboard;
};

TEST(SpotPositionsTest, TwoDistinctAscendingPositionsAmongTheWords) {
  struct Case {
    std::size_t count;
    std::size_t first;
    std::size_t second;
  };
  // With fewer than two words there are no two distinct positions, and the result is {0, 0}. Two
  // words leave only {0, 1}.
  const Case kFixed[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}};
  for (const auto& c : kFixed) {
    EXPECT_EQ(pick_two_spot_positions(c.count), (std::array<std::size_t, 2>{c.first, c.second})) << c.count;
  }
  // The draw is random, so the test repeats it. If all pairs are equally likely, one draw of two
  // from 24 misses a given word with probability 22/24, and 300 draws in a row miss it about 5
  // times in 10^12. A chance failure is therefore negligible.
  for (std::size_t count : {3u, 12u, 24u}) {
    std::set<std::size_t> seen;
    for (int draw = 0; draw < 300; ++draw) {
      auto [first, second] = pick_two_spot_positions(count);
      // Together the two checks prove that the positions differ and that both lie inside the word
      // list.
      ASSERT_LT(first, second) << count;
      ASSERT_LT(second, count);
      seen.insert(first);
      seen.insert(second);
    }
    // Every collected position is below count, so a set of that size must hold all of them.
    EXPECT_EQ(seen.size(), count) << "every word is asked for now and then";
  }
}

TEST_F(SensitiveStateTest, TheSpotCheckTrimsAndFoldsAsciiCaseOnly) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    // Tells which answer failed, 0 for the first and 1 for the second, not the position of the
    // word in the phrase. It is empty when both are right, and 0 wins when both are wrong.
    std::optional<std::size_t> failed;
  };
  // The check asks for word 3 ("thank") and word 12 ("yellow").
  const Case kCases[] = {
      {"both as stored", "thank", "yellow", std::nullopt},
      {"capitals and white space", "  THANK\t", "\u00a0Yellow\n", std::nullopt},
      {"wrong first, wrong second", "thanks", "yelow", 0},
      {"right first, wrong second", "thank", "year", 1},
      {"swapped", "yellow", "thank", 0},
      {"empty", "", "", 0},
      {"inner space", "th ank", "yellow", 0},
      {"full-width letters are not folded", "thank", "\uff59ellow", 1},
  };
  // One session serves all rows, which also shows that neither a failed nor a passed check ends it
  // or uses it up.
  show(save_session(2, 11));
  for (const auto& c : kCases) EXPECT_EQ(state.verify_spot_check(c.first, c.second), c.failed) << c.name;
}

// Without a save session the answer is 0, the same as for a wrong first word. "legal" and "winner"
// are the real first two words of the revealed phrase, so a match there must not count.
TEST_F(SensitiveStateTest, OnlyASavePhraseSessionHasASpotCheck) {
  EXPECT_EQ(state.verify_spot_check("thank", "yellow"), 0u) << "no session";
  show(reveal_words());
  EXPECT_EQ(state.verify_spot_check("legal", "winner"), 0u);
  show(pairing(true, true));
  EXPECT_EQ(state.verify_spot_check("legal", "winner"), 0u);
}

TEST_F(SensitiveStateTest, CopiesGoToTheClipboardForSixtySecondsWithTheSessionsMessage) {
  struct Case {
    const char* name;
    // A factory and not a session, because starting a session takes it by move while the rows of
    // the table are const.
    std::function<SensitiveSession()> session;
    std::optional<std::string> pin;  // given to a pairing session as if exported
    std::string copied;              // empty: nothing reaches the clipboard
    std::string answer;
    bool error;
  };
  const std::string kCopied = "Copied to clipboard — clears automatically in 60s.";
  // What is copied depends on the kind: the phrase, the legacy code as given, or, for pairing,
  // only the PIN. A pairing session has no PIN until one is set, so the copy is then refused with
  // an error that tells the user what to do.
  const Case kCases[] = {
      {"a new phrase", [] { return save_session(0, 1); }, std::nullopt, std::string(kPhrase), kCopied, false},
      {"the revealed words", reveal_words, std::nullopt, std::string(kPhrase), kCopied, false},
      {"a legacy code", [] { return reveal_legacy("ab12cd"); }, std::nullopt, "ab12cd", kCopied, false},
      {"a pairing code before an export", [] { return pairing(true, true); }, std::nullopt, "",
       "Export a PIN-protected PNG first to copy its PIN.", true},
      {"a pairing code after an export", [] { return pairing(true, true); }, "482193", "482193",
       "Copied pairing PIN (auto-clears from clipboard in 60s).", false},
  };
  for (const auto& c : kCases) {
    // A board per row, so that the count of copies below covers this row alone.
    FakeClipboard board;
    show(c.session());
    if (c.pin) {
      // Stands in for a finished export. The call gives back the changed view, or nothing when no
      // pairing session is active.
      ASSERT_TRUE(state.set_pairing_pin(SecretString(*c.pin))) << c.name;
    }
    auto answer = state.copy_secret(board);
    EXPECT_EQ(answer.has_value(), !c.error) << c.name;
    EXPECT_EQ(answer ? *answer : answer.error(), c.answer) << c.name;
    auto copies = board.copies();
    if (c.copied.empty()) {
      EXPECT_TRUE(copies.empty()) << c.name;
    } else {
      ASSERT_EQ(copies.size(), 1u) << c.name;
      EXPECT_EQ(copies[0].text, c.copied) << c.name;
      EXPECT_EQ(copies[0].clear_after, std::chrono::seconds(60)) << c.name;
    }
  }
}

// Two different failures: with no session the clipboard is not the cause, and with a failing
// clipboard its own message is appended to a fixed opening.
TEST_F(SensitiveStateTest, ACopyWithoutSessionOrClipboardFailsWithItsText) {
  auto none = state.copy_secret(clipboard);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No active sensitive display.");
  show(reveal_words());
  clipboard.fail_with("Could not write string to the clipboard.");
  auto failed = state.copy_secret(clipboard);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not copy to clipboard: Could not write string to the clipboard.");
}

TEST_F(SensitiveStateTest, RecoveryViewsCarryTheWordsAndAQrCodeOfTheSecret) {
  show(save_session(4, 9));
  auto save = state.view();
  ASSERT_TRUE(save);
  const auto& saved = std::get<SensitiveSessionView::SaveRecovery>(save->kind);
  ASSERT_EQ(saved.words.size(), 12u);
  EXPECT_EQ(saved.words[11].view(), "yellow");
  EXPECT_EQ(saved.fingerprint, "3F2A-91C0");
  EXPECT_EQ(saved.spot_positions, (std::array<std::size_t, 2>{4, 9}));
  // Decoding the image proves that the code holds the whole phrase, words joined by spaces, and
  // not just the fingerprint or a link.
  EXPECT_EQ(qr_text(saved.qr_data_url), std::string(kPhrase));

  const std::string legacy(64, 'e');
  show(reveal_legacy(legacy));
  auto reveal = state.view();
  ASSERT_TRUE(reveal);
  const auto& revealed = std::get<SensitiveSessionView::RevealRecovery>(reveal->kind);
  EXPECT_FALSE(revealed.words.has_value());
  EXPECT_EQ(revealed.legacy_code->view(), legacy);
  EXPECT_EQ(revealed.auto_hide_seconds, 60u);
  EXPECT_EQ(qr_text(revealed.qr_data_url), legacy);
  // The text before the match is {"kind":"revealRecovery", which is 1 + 6 + 1 + 16 + 1 = 25
  // characters, so words must be the very next key after the tag.
  EXPECT_EQ(std::string(to_compact_json(*reveal).view()).find(R"("words":null,"legacyCode":")"), 25u)
      << "keys in their declared order, absent words written as null";
}

// Reads the shown code back as a payload. The view may claim full mode only if the payload really
// carries the vault key.
TEST_F(SensitiveStateTest, APairingViewShowsThePlainPayloadOfItsMode) {
  struct Case {
    const char* name;
    bool full_wanted;
    bool with_key;
    PairingMode mode;
  };
  const Case kCases[] = {
      {"full with a key", true, true, PairingMode::Full},
      {"full wanted without a key", true, false, PairingMode::Sync},
      {"sync only", false, true, PairingMode::Sync},
  };
  for (const auto& c : kCases) {
    show(pairing(c.full_wanted, c.with_key));
    auto view = state.view();
    ASSERT_TRUE(view) << c.name;
    const auto& shown = std::get<SensitiveSessionView::PairingQr>(view->kind);
    EXPECT_EQ(shown.is_full_mode, c.mode == PairingMode::Full) << c.name;
    EXPECT_FALSE(shown.formatted_pin) << c.name;
    EXPECT_FALSE(shown.error_message) << c.name;
    auto text = qr_text(shown.qr_data_url);
    ASSERT_TRUE(text) << c.name;
    // Decoding without a PIN has to succeed: the code on the screen is not sealed, in contrast to
    // the exported image.
    auto payload = SyncPairingQR::decode(*text, std::nullopt);
    ASSERT_TRUE(payload) << c.name;
    EXPECT_EQ(payload->mode, c.mode) << c.name;
    EXPECT_EQ(payload->vault_id, kVaultId) << c.name;
    EXPECT_EQ(payload->vault_key.has_value(), c.mode == PairingMode::Full) << c.name;
    EXPECT_EQ(payload->secret_access_key.view(), kSecretKey) << c.name;
    EXPECT_EQ(payload->settings.bucket, "notes") << c.name;
  }
}

TEST_F(SensitiveStateTest, APairingCodeThatCannotBeEncodedExplainsWhy) {
  auto config = bucket();
  // Not empty but only white space, which must be refused as well. The view still exists, with an
  // error in place of the image, and sealing fails with the same text.
  config.bucket = "  ";
  show(pairing(false, false, config));
  auto view = state.view();
  ASSERT_TRUE(view);
  const auto& shown = std::get<SensitiveSessionView::PairingQr>(view->kind);
  EXPECT_FALSE(shown.qr_data_url);
  EXPECT_EQ(shown.error_message, "This QR code is not a valid QuorinNote pairing payload.");
  auto sealed = state.prepare_sealed_pairing_png();
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "This QR code is not a valid QuorinNote pairing payload.");
}

TEST_F(SensitiveStateTest, TheModeTurnsFullOnlyWithAKey) {
  EXPECT_FALSE(state.toggle_pairing_mode()) << "no session";
  show(reveal_words());
  EXPECT_FALSE(state.toggle_pairing_mode()) << "not a pairing session";
  // Expects a pairing session to be showing, since it reads the view without testing it first.
  const auto full = [](const std::optional<SensitiveSessionView>& view) {
    return std::get<SensitiveSessionView::PairingQr>(view->kind).is_full_mode;
  };
  show(pairing(false, false));
  EXPECT_FALSE(full(state.toggle_pairing_mode()));
  EXPECT_FALSE(full(state.toggle_pairing_mode()));
  // Starts in full mode because there is a key, so the toggles give sync, full, sync. Without a
  // key, as above, each toggle stays at sync.
  show(pairing(true, true));
  EXPECT_FALSE(full(state.toggle_pairing_mode()));
  EXPECT_TRUE(full(state.toggle_pairing_mode()));
  EXPECT_FALSE(full(state.toggle_pairing_mode()));
}

TEST_F(SensitiveStateTest, ASealedImageOpensWithItsPinAndCarriesTheModeShown) {
  for (bool full : {true, false}) {
    show(pairing(full, true));
    auto sealed = state.prepare_sealed_pairing_png();
    ASSERT_TRUE(sealed) << sealed.error();
    ASSERT_EQ(sealed->pin.size(), 6u);
    // The flag starts lowered. Preparing the image does not yet count as saving it; whoever runs
    // the export raises the flag.
    EXPECT_FALSE(sealed->exporting->load());
    auto text = qr_text_of_png(sealed->png);
    ASSERT_TRUE(text);
    EXPECT_FALSE(SyncPairingQR::decode(*text, std::nullopt)) << "sealed: no PIN, no payload";
    // Has to come before the PIN is moved into the state further down, as it reads the PIN through
    // a view.
    auto payload = SyncPairingQR::decode(*text, sealed->pin.view());
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->mode, full ? PairingMode::Full : PairingMode::Sync);
    EXPECT_EQ(payload->vault_key.has_value(), full);
    auto view = state.view();
    EXPECT_FALSE(std::get<SensitiveSessionView::PairingQr>(view->kind).formatted_pin)
        << "the PIN is kept only once the image is saved";
    // This is the second half of an export: preparing returns the PIN without storing it, and only
    // this call makes it part of the session, so a cancelled export leaves no PIN on display.
    auto kept = state.set_pairing_pin(std::move(sealed->pin));
    ASSERT_TRUE(kept);
    // Six digits plus the space in the middle make seven characters.
    EXPECT_EQ(std::get<SensitiveSessionView::PairingQr>(kept->kind).formatted_pin->size(), 7u) << "\"123 456\"";
  }
}

// The two errors separate an absent session from one of the wrong kind. Setting a PIN on the wrong
// kind gives no view and no text.
TEST_F(SensitiveStateTest, SealingNeedsAPairingSession) {
  auto none = state.prepare_sealed_pairing_png();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No active pairing window.");
  show(save_session(0, 1));
  auto other = state.prepare_sealed_pairing_png();
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Not a pairing QR session.");
  EXPECT_FALSE(state.set_pairing_pin(SecretString("123456")));
}

// Losing focus ends only sessions that show a complete key again: a revealed key or a full pairing
// code. A new phrase stays, as does a sync-only code, which carries no vault key.
TEST_F(SensitiveStateTest, ABlurClosesARevealedKeyAndAFullPairingCodeUnlessAnImageIsBeingSaved) {
  struct Case {
    const char* name;
    std::function<std::optional<SensitiveSession>()> session;
    bool exporting;
    bool closes;
  };
  const Case kCases[] = {
      {"no session", [] { return std::nullopt; }, false, false},
      {"a new phrase", [] { return save_session(0, 1); }, false, false},
      {"a revealed key", reveal_words, false, true},
      {"a sync-only pairing code", [] { return pairing(false, true); }, false, false},
      {"a full pairing code", [] { return pairing(true, true); }, false, true},
      {"a full pairing code being exported", [] { return pairing(true, true); }, true, false},
  };
  for (const auto& c : kCases) {
    // A separate state per row, since some rows end their session and the first must have none at
    // all.
    SensitiveWindowState fresh;
    std::optional<SensitiveWindowState::Started> started;
    if (auto session = c.session()) started = fresh.start(std::move(*session));
    if (c.exporting) {
      auto sealed = fresh.prepare_sealed_pairing_png();
      ASSERT_TRUE(sealed);
      // The flag is shared with the session, so raising it through the returned handle is enough
      // for the state to hold back the close.
      sealed->exporting->store(true);
    }
    EXPECT_EQ(fresh.should_auto_close_on_blur(), c.closes) << c.name;
    // The window-event handler acts on the same answer; focus gained never ends a session.
    handle_sensitive_window_event(fresh, {"sensitive", shell::FocusChanged{true}});
    // Also shows that asking should_auto_close_on_blur ended nothing by itself.
    EXPECT_EQ(fresh.view().has_value(), started.has_value()) << c.name;
    handle_sensitive_window_event(fresh, {"sensitive", shell::FocusChanged{false}});
    EXPECT_EQ(fresh.view().has_value(), started.has_value() && !c.closes) << c.name;
    // Waits only where a verdict is due. A session that stays open sends none, and the wait would
    // not finish.
    if (started && c.closes) {
      EXPECT_EQ(outcome(runtime, std::move(started->ended)), false) << c.name;
    }
  }
}

// The session survives the close request and ends with the verdict false only when the window is
// destroyed, so a flow waiting on it is released even if the user never answered.
TEST_F(SensitiveStateTest, ClosingTheWindowEndsAnySessionUnverified) {
  auto started = state.start(save_session(0, 1));
  handle_sensitive_window_event(state, {"sensitive", shell::CloseRequested{}});
  EXPECT_TRUE(state.view()) << "the close request alone changes nothing";
  handle_sensitive_window_event(state, {"sensitive", shell::Destroyed{}});
  EXPECT_FALSE(state.view());
  EXPECT_EQ(outcome(runtime, std::move(started.ended)), false);
}

TEST_F(SensitiveStateTest, SessionsEndOnceAndANewerOneIsNotEndedByAnOlderRun) {
  auto first = state.start(save_session(0, 1));
  // The first verdict wins. The second call finds no session, so the receiver still reads true.
  state.resolve(true);
  state.resolve(false);
  EXPECT_EQ(outcome(runtime, std::move(first.ended)), true);
  EXPECT_FALSE(state.view());

  // Starting the third session drops the second without a verdict. Its receiver sees a closed
  // channel, which differs from false, the answer for a window that was closed.
  auto second = state.start(reveal_words());
  auto third = state.start(save_session(2, 3));
  EXPECT_GT(third.number, second.number);
  EXPECT_EQ(state.latest_session(), third.number);
  EXPECT_EQ(outcome(runtime, std::move(second.ended)), std::nullopt) << "a dropped session's channel closes";
  // A flow that finishes late still holds its old number. Passing the number lets the state ignore
  // it, where a plain resolve would end whatever session is current.
  state.resolve_session(second.number, false);
  ASSERT_TRUE(state.view()) << "the older number does not end the newer session";
  state.resolve_session(third.number, true);
  EXPECT_EQ(outcome(runtime, std::move(third.ended)), true);
}

}  // namespace
}  // namespace sensitive_window_state_test
}  // namespace quorin::desktop
