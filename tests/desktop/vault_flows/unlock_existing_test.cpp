// Unlocking the vault that exists: the login dialog's three ways (PIN,
// biometrics, recovery phrase) and the upgrade of a vault without a main PIN.
#include <gtest/gtest.h>

#include "core/decoy_wrap.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "support/controller_test_access.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace unlock_existing_test {
namespace {

using quorin::testing::cancelled;
using quorin::testing::choice;
using quorin::testing::FakeDialogHost;
using quorin::testing::notices;
using quorin::testing::request_kinds;
using quorin::testing::text;
using quorin::testing::VaultFlowTest;

using Kinds = std::vector<std::string>;
using Notices = std::vector<std::pair<std::string, std::string>>;

// Runs prepare_vault_interactive against a vault file, an unlock configuration and a key store,
// then checks which vault opened and which dialogs were shown on the way. Page answers are queued
// before open() and used up in order as the flow asks, while each request is recorded for later
// checks. A PIN takes a separate path: it goes through login_with_pin while the login dialog is
// open, and the dialog's "pin_verified" answer merely reports that this happened. Tests that need
// a decoy or a biometric target first create the main vault with its PIN, because those helpers
// edit the stored configuration.
class UnlockExistingTest : public VaultFlowTest {
 protected:
  // The result has three outcomes: an error, success holding nothing when the user left, and
  // success holding the opened vault. That is why tests look at both `opened` and `*opened`.
  VaultFlowResult open() { return run(vault_flows_of(*controller_).prepare_vault_interactive()); }

  // The page's side of one login dialog: it sends each PIN with
  // dialog_login_pin (the answers go to `answers`), then answers "pin_verified".
  void type_pins(std::vector<std::string> pins, std::vector<std::string>* answers = nullptr) {
    // The responder runs later, inside open(), so the PINs are copied into it; `answers` stays a
    // bare pointer and its target must live until open() returns.
    dialogs_->responses.push_back(
        FakeDialogHost::Responder([this, pins, answers](const DialogRequest&) -> Task<DialogResponse> {
          for (const auto& pin : pins) {
            auto login = vault_flows_of(*controller_).login_with_pin(core::SecretString(pin));
            auto outcome = co_await std::move(login);
            if (answers) answers->push_back(outcome ? "ok" : outcome.error());
          }
          co_return choice("pin_verified");
        }));
  }

  // A decoy vault whose PIN is 1357 in the stored configuration.
  core::VaultKey add_decoy(const core::NotebookVault& main, const core::VaultKey& main_key) {
    // The decoy gets a key of its own and its own file. The configuration is read back and
    // extended, so it must already exist: call vault_with_pin first.
    core::VaultKey key = *core::VaultKey::generate();
    core::NotebookVault decoy = write_vault(key, R"({"notes":[],"sort":"title"})", core::VaultRole::Decoy);
    core::UnlockConfig config = *stored_config();
    // The decoy key is wrapped twice: under the PIN 1357, which lets the login open the decoy
    // directly, and once more with the main vault's id and key.
    config.decoy = core::DecoyUnlockEntry{
        decoy.id, *core::wrap_key_with_pin(core::VaultRole::Decoy, decoy.id, key, "1357", deriver_.deriver()),
        *core::admin_wrap_decoy_key(main.id, main_key, decoy.id, key)};
    EXPECT_TRUE(platform::write_atomic(paths().unlock_config_path(), config.to_json_bytes()->span(), true));
    return key;
  }

  // Rewrites the whole configuration with one field changed, so the PIN and decoy entries survive.
  // A failing ASSERT leaves this helper but not the calling test.
  void set_biometric_target(core::BiometricTarget target) {
    core::UnlockConfig config = *stored_config();
    config.biometric_target = target;
    ASSERT_TRUE(platform::write_atomic(paths().unlock_config_path(), config.to_json_bytes()->span(), true));
  }

  // `index` counts the requests since the list was last cleared. An index past the end, or a
  // request that is not a login, throws instead of returning false.
  bool login_offered_biometrics(std::size_t index) {
    return std::get<DialogRequest::Login>(dialogs_->requests.at(index).kind).biometric_available;
  }
};

TEST_F(UnlockExistingTest, TheLoginDialogRepeatsUntilAPinWasVerified) {
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault vault = vault_with_pin(key, "2468");
  // Claims success although no PIN was sent. The flow must not take the page's word for it and
  // shows the login again, which accounts for the first of the two "login" requests below.
  dialogs_->responses.push_back(choice("pin_verified"));  // nothing verified yet
  std::vector<std::string> answers;
  // Both PINs go to the second dialog: the wrong 1111 is answered in place and does not cause
  // another request.
  type_pins({"1111", "2468"}, &answers);
  auto opened = open();
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ(answers, (std::vector<std::string>{"Incorrect PIN.", "ok"}));
  EXPECT_EQ(request_kinds(*dialogs_), (Kinds{"login", "login"}));
  EXPECT_FALSE(std::get<DialogRequest::Login>(dialogs_->requests[0].kind).is_macos);
  EXPECT_EQ((*opened)->role, core::VaultRole::Main);
  EXPECT_EQ((*opened)->vault, vault);
  EXPECT_TRUE((*opened)->key == key);
}

TEST_F(UnlockExistingTest, LeavingTheLoginDropsAPinThatWasAlreadyVerified) {
  vault_with_pin(*core::VaultKey::generate(), "2468");
  dialogs_->responses.push_back(FakeDialogHost::Responder([this](const DialogRequest&) -> Task<DialogResponse> {
    auto login = vault_flows_of(*controller_).login_with_pin(core::SecretString("2468"));
    auto outcome = co_await std::move(login);
    EXPECT_TRUE(outcome);
    co_return cancelled();  // the window closed before the page answered
  }));
  auto opened = open();
  ASSERT_TRUE(opened);
  // Leaving is not an error, so the outcome succeeds but is empty. The unlock that 2468 had earned
  // must be gone as well, or it would outlast the login it belonged to.
  EXPECT_FALSE(*opened);
  EXPECT_FALSE(vault_flows_of(*controller_).take_pending_pin_unlock());
}

TEST_F(UnlockExistingTest, TheDecoyPinOpensTheDecoyRole) {
  const core::VaultKey main_key = *core::VaultKey::generate();
  const core::NotebookVault main = vault_with_pin(main_key, "2468");
  const core::VaultKey decoy_key = add_decoy(main, main_key);
  // Nothing but the PIN tells the two vaults apart here: 1357 leads to the decoy, 2468 would lead
  // to the main vault.
  type_pins({"1357"});
  auto opened = open();
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ((*opened)->role, core::VaultRole::Decoy);
  EXPECT_TRUE((*opened)->key == decoy_key);
}

TEST_F(UnlockExistingTest, RecoveryFromTheLoginResetsTheBackOff) {
  const core::VaultKey key = *core::VaultKey::generate();
  vault_with_pin(key, "2468");
  // Two wrong PINs are counted; then the user turns to the recovery phrase.
  dialogs_->responses.push_back(FakeDialogHost::Responder([&](const DialogRequest&) -> Task<DialogResponse> {
    // The outcomes are ignored because the failures themselves matter: they raise the counter to
    // two, which gives the final expectation something to reset.
    for (const char* pin : {"1111", "1112"}) {
      auto login = vault_flows_of(*controller_).login_with_pin(core::SecretString(pin));
      (void)co_await std::move(login);
    }
    co_return choice("recovery");
  }));
  // Cancelling here returns to the login instead of ending the flow, so the four queued answers
  // meet login, recovery, login, recovery.
  dialogs_->responses.push_back(cancelled());  // the recovery dialog, left
  dialogs_->responses.push_back(choice("recovery"));
  dialogs_->responses.push_back(text(kPhrase));
  auto opened = open();
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ(request_kinds(*dialogs_), (Kinds{"login", "recoveryEntry", "login", "recoveryEntry"}));
  const auto& entry = std::get<DialogRequest::RecoveryEntry>(dialogs_->requests[1].kind);
  EXPECT_EQ(entry.title, "Unlock with your recovery phrase");
  EXPECT_EQ(entry.subtitle,
            "Enter the 12 recovery words you saved when setting up QuorinNote (or a legacy 64-character recovery "
            "code).");
  EXPECT_EQ(entry.action_title, "Unlock");
  EXPECT_TRUE((*opened)->key == key);
  // Without the reset, the two wrong PINs would still be counted after the phrase has opened the
  // vault.
  EXPECT_EQ(quorin::testing::ControllerTestAccess(*controller_).pin_backoff().failed_attempts(), 0u);
}

TEST_F(UnlockExistingTest, BiometricUnlockOpensItsTargetOrExplainsWhyNot) {
  const core::VaultKey main_key = *core::VaultKey::generate();
  const core::NotebookVault main = vault_with_pin(main_key, "2468");
  const core::VaultKey decoy_key = add_decoy(main, main_key);
  const core::Uuid decoy_id = stored_config()->decoy->vault_id;
  store_->biometric_available = true;
  // `arrange` runs after the stored keys were deleted and the target was set, so it has to put the
  // key for its row in place. An empty `opens` means the vault stays closed and the login comes
  // back.
  struct Case {
    const char* what;
    core::BiometricTarget target;
    std::function<void()> arrange;
    Notices notices;
    std::optional<core::VaultRole> opens;
  };
  // Two different mismatches: this text is for a vault file whose id is not the expected one, the
  // next for the expected vault with a key that does not decrypt it.
  const std::string kWrongVault = "Vault file did not match biometric unlock key. Enter your PIN or recovery phrase.";
  const std::string kCannotDecrypt =
      "Biometric unlock key could not decrypt this vault. Enter your PIN or recovery phrase.";
  const Case kCases[] = {
      {"main",
       core::BiometricTarget::Main,
       [&] { (void)store_->configure_unlock_key(main.id, main_key, false); },
       {},
       core::VaultRole::Main},
      {"decoy",
       core::BiometricTarget::Decoy,
       [&] { (void)store_->configure_unlock_key(decoy_id, decoy_key, false); },
       {},
       core::VaultRole::Decoy},
      {"prompt cancelled",
       core::BiometricTarget::Main,
       [&] {
         (void)store_->configure_unlock_key(main.id, main_key, false);
         // The key is present, but the next load fails as cancelled. The user did that on purpose,
         // so no notice is expected, unlike the failed authentication in the next row.
         store_->load_failures.push_back(platform::PlatformError::Kind::UserCanceled);
       },
       {},
       std::nullopt},
      {"authentication failed",
       core::BiometricTarget::Main,
       [&] {
         (void)store_->configure_unlock_key(main.id, main_key, false);
         store_->load_failures.push_back(
             platform::PlatformError::with_text(platform::PlatformError::Kind::AuthenticationFailed, "No match."));
       },
       {{"Could not unlock with biometrics",
         platform::PlatformError::with_text(platform::PlatformError::Kind::AuthenticationFailed, "No match.")
             .message()}},
       std::nullopt},
      {"key of another vault",
       core::BiometricTarget::Main,
       [&] { (void)store_->configure_unlock_key(main.id, decoy_key, false); },
       {{"Could not unlock vault", kCannotDecrypt}},
       std::nullopt},
      {"decoy file of another vault",
       core::BiometricTarget::Decoy,
       [&] {
         (void)store_->configure_unlock_key(decoy_id, decoy_key, false);
         // Replaces the decoy file while the configuration and the key store still use decoy_id.
         // The key would fit the new file, so the id is what gives it away. The file is not
         // restored, so this row has to stay last.
         write_vault(decoy_key, "[]", core::VaultRole::Decoy);  // a new vault id
       },
       {{"Could not unlock vault", kWrongVault}},
       std::nullopt},
  };
  for (const auto& c : kCases) {
    dialogs_->requests.clear();
    // A row that opens its vault never uses the trailing cancelled(); left in the queue, it would
    // answer the next row's first login.
    dialogs_->responses.clear();
    (void)store_->delete_unlock_key(main.id);
    (void)store_->delete_unlock_key(decoy_id);
    set_biometric_target(c.target);
    c.arrange();
    dialogs_->responses.push_back(choice("biometric"));
    dialogs_->responses.push_back(cancelled());  // the login dialog shown again, if it is
    auto opened = open();
    // Even a failed or cancelled prompt is no error of the flow; the user simply gets the login
    // again and leaves it.
    ASSERT_TRUE(opened) << c.what;
    EXPECT_TRUE(login_offered_biometrics(0)) << c.what;
    EXPECT_EQ(notices(*dialogs_), c.notices) << c.what;
    // Must stop the test on a mismatch, because the role check below dereferences the opened
    // vault.
    ASSERT_EQ(opened->has_value(), c.opens.has_value()) << c.what;
    if (c.opens) {
      EXPECT_EQ((*opened)->role, *c.opens) << c.what;
    }
  }
  EXPECT_EQ(store_->reasons.back(), "Unlock your QuorinNote vault");
}

TEST_F(UnlockExistingTest, BiometricsAreOfferedOnlyWhenTheirTargetCanOpen) {
  const core::VaultKey main_key = *core::VaultKey::generate();
  const core::NotebookVault main = vault_with_pin(main_key, "2468");
  const core::VaultKey decoy_key = add_decoy(main, main_key);
  const core::Uuid decoy_id = stored_config()->decoy->vault_id;
  (void)store_->configure_unlock_key(decoy_id, decoy_key, false);
  // The key is stored for the decoy alone and the target points there, so the decoy's own state
  // decides whether biometrics are offered.
  set_biometric_target(core::BiometricTarget::Decoy);
  // `offered` is checked three ways: the flag in the login request, whether the vault opened, and
  // whether a second login was needed.
  struct Case {
    const char* what;
    bool available;
    bool decoy_file;
    bool offered;
  };
  const Case kCases[] = {
      {"decoy ready", true, true, true},
      {"no biometrics", false, true, false},
      {"decoy file deleted", true, false, false},
  };
  for (const auto& c : kCases) {
    dialogs_->requests.clear();
    store_->biometric_available = c.available;
    // Nothing writes the file back, so this row must come last.
    if (!c.decoy_file) std::filesystem::remove(paths().decoy_vault_path());
    // The page asks for biometrics even when they were not offered; the flow then repeats the
    // login and, with no further answer queued, ends without a vault.
    dialogs_->responses.push_back(choice("biometric"));  // without a target: the login again
    auto opened = open();
    ASSERT_TRUE(opened) << c.what;
    EXPECT_EQ(opened->has_value(), c.offered) << c.what;
    EXPECT_EQ(login_offered_biometrics(0), c.offered) << c.what;
    EXPECT_EQ(request_kinds(*dialogs_), (c.offered ? Kinds{"login"} : Kinds{"login", "login"})) << c.what;
  }
}

TEST_F(UnlockExistingTest, AVaultWithoutAMainPinIsUpgradedThroughTheWizard) {
  const core::VaultKey key = *core::VaultKey::generate();
  write_vault(key, R"({"notes":[],"sort":"updated"})");
  // Two answers serve three dialogs: the phrase goes to the recovery dialog and 2468 to the PIN
  // setup. The decoy step has none queued, and the vault must open all the same.
  dialogs_->responses.push_back(text(kPhrase));
  dialogs_->responses.push_back(text("2468"));
  auto opened = open();
  ASSERT_TRUE(opened && *opened) << (opened ? "nothing" : opened.error());
  EXPECT_EQ(request_kinds(*dialogs_), (Kinds{"recoveryEntry", "setupMainPin", "setupDecoyVault"}));
  const auto& entry = std::get<DialogRequest::RecoveryEntry>(dialogs_->requests[0].kind);
  EXPECT_EQ(entry.title, "Unlock your existing vault");
  EXPECT_EQ(entry.subtitle,
            "Enter your 12-word recovery phrase (or legacy recovery code) to upgrade this vault to PIN unlock.");
  EXPECT_TRUE(std::get<DialogRequest::SetupMainPin>(dialogs_->requests[1].kind).is_legacy_upgrade);
  // Checks that the new PIN really unlocks the stored configuration, not just that the wizard was
  // shown.
  EXPECT_TRUE(stored_config()->unlock_with_pin("2468", deriver_.deriver()));

  // The next start asks for the PIN.
  restart();
  type_pins({"2468"});
  EXPECT_TRUE(open().value());
  // A single login is expected although three dialogs ran before the restart: the upgrade is done
  // once and the list of requests starts afresh.
  EXPECT_EQ(request_kinds(*dialogs_), Kinds{"login"});
}

TEST_F(UnlockExistingTest, AStoredKeyUpgradesAVaultWithoutADialogOrIsDroppedSilently) {
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault vault = write_vault(key, R"({"notes":[],"sort":"updated"})");
  (void)store_->configure_unlock_key(vault.id, key, false);
  // The stored key takes the place of the recovery phrase, so the first dialog to be answered is
  // already the PIN setup.
  dialogs_->responses.push_back(text("2468"));
  auto opened = open();
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ(request_kinds(*dialogs_), (Kinds{"setupMainPin", "setupDecoyVault"}));

  // A cancelled prompt: the recovery phrase, without a word about it.
  std::filesystem::remove(paths().unlock_config_path());
  dialogs_->requests.clear();
  // With the configuration removed, the vault again has no main PIN, and the flow tries the stored
  // key first. That load fails as cancelled, and the recovery dialog follows with no notice in
  // between.
  store_->load_failures.push_back(platform::PlatformError::Kind::UserCanceled);
  dialogs_->responses.push_back(cancelled());
  auto left = open();
  ASSERT_TRUE(left);
  EXPECT_FALSE(*left);
  EXPECT_EQ(request_kinds(*dialogs_), Kinds{"recoveryEntry"});
}

TEST_F(UnlockExistingTest, AVaultFileThatIsNotAVaultIsReportedWithoutADialog) {
  // Valid JSON without any of a vault's content, so the file exists and can be read but cannot be
  // taken for a vault.
  quorin::testing::put_file(paths().vault_path(), "{}");
  auto opened = open();
  ASSERT_FALSE(opened);
  // rfind with position 0 tests for a prefix; the reason that follows it is left open and printed
  // if the check fails.
  EXPECT_EQ(opened.error().rfind("Could not read vault: ", 0), 0u) << opened.error();
  EXPECT_TRUE(dialogs_->requests.empty());
}

}  // namespace
}  // namespace unlock_existing_test
}  // namespace quorin::desktop
