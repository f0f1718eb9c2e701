// The settings window's state as the page receives it, and the PIN and
// biometric commands that answer with it.
#include "desktop/controller/settings_state.hpp"

#include <gtest/gtest.h>

#include "core/decoy_wrap.hpp"
#include "core/sync/sync_constants.hpp"
#include "desktop/settings/settings_flows.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "support/controller_test_access.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace settings_state_test {
namespace {

using quorin::testing::file_text;
using quorin::testing::VaultFlowTest;

// Checks what the settings page is told and how the PIN and biometric commands change it. SetUp
// writes a main vault that opens with PIN 2468 but leaves the controller on the launch draft; each
// test then installs the role it needs, often after enabling a decoy with PIN 1357. The helpers
// reduce a command's result to one string, a state or an error text, so tables of cases can
// compare answers directly. Many tables are sequences: a step works on the PINs, files and clock
// left by the one before, so reordering rows changes the results. UsageCardTest stands apart and
// needs no controller.
class SettingsStateTest : public VaultFlowTest {
 protected:
  void SetUp() override {
    VaultFlowTest::SetUp();
    key_ = *core::VaultKey::generate();
    vault_ = vault_with_pin(*key_, "2468");
  }

  // Installing again replaces the open vault, which is how tests move from the main role to the
  // decoy without going through a login.
  void install(core::VaultRole role, const core::NotebookVault& vault, const core::VaultKey& key,
               std::optional<core::sync::VaultSyncSettings> sync = std::nullopt) {
    controller_->install_unlocked_vault_for_role(role, vault, key, std::move(sync));
  }

  // Enables the decoy vault through the settings command; its PIN is 1357.
  core::VaultKey enable_decoy() {
    auto enabled = run(settings_flows_of(*controller_).settings_enable_decoy(core::SecretString("1357")));
    EXPECT_TRUE(enabled) << (enabled ? "" : enabled.error());
    // The command answers with a settings state and not with the new key. The key is therefore
    // recovered from the stored configuration, whose admin wrap opens with the main vault's id and
    // key together with the decoy's id.
    auto decoy_key = core::admin_unwrap_decoy_key(vault_.id, *key_, stored_config()->decoy->vault_id,
                                                  stored_config()->decoy->admin_wrapped_key);
    return *decoy_key;
  }

  // A failure gives its bare text, without JSON quotes, so one comparison serves both outcomes.
  std::string json(const std::expected<SettingsStateDto, std::string>& state) {
    return state ? std::string(to_compact_json(*state).view()) : state.error();
  }

  std::string change_pin(std::string_view current, std::string_view next) {
    auto changed =
        run(settings_flows_of(*controller_).settings_change_pin(core::SecretString(current), core::SecretString(next)));
    return changed ? "ok" : changed.error();
  }

  std::optional<core::VaultKey> key_;
  core::NotebookVault vault_;
};

TEST_F(SettingsStateTest, TheMainFormCarriesEveryKeyInItsOrder) {
  EXPECT_EQ(json(settings_flows_of(*controller_).settings_state()), "Vault is locked.");  // the launch draft
  install(core::VaultRole::Main, vault_, *key_);
  // Compared as a whole string, so a missing, added or moved key fails. The short id and the
  // fingerprint are computed here because the vault and its key are new on every run. Without sync
  // settings, usage and instantSync are null instead of empty cards.
  const std::string expected =
      R"({"mode":"main","initialTab":"security","isMacos":false,"vaultIdShort":")" + vault_id_short(vault_.id) +
      R"(","fingerprint":")" + vault_.fingerprint(*key_) +
      R"(","hasSealedRecovery":true,"decoyEnabled":false,"biometricAvailable":false,"biometricTarget":"none",)"
      R"("macAllowPasswordFallback":false,"isS3":false,"bucket":"","prefix":"","endpoint":"","syncStatusMessage":null,)"
      R"("syncStatusIsError":false,"usage":null,"instantSync":null})";
  EXPECT_EQ(json(settings_flows_of(*controller_).settings_state()), expected);
  // The section asked for here must come back as the initial tab in every step below, where the
  // state above said "security".
  settings_flows_of(*controller_).open_settings_window("sync");
  // The Sync tab shows what sync said last, styled as a failure when it was
  // one, and never another flow's line (a PIN change) from the status line.
  struct Step {
    const char* sync_text;  // null: the PIN flow's line only
    bool is_error;
    const char* shown;
    bool shown_as_error;
  };
  // The rows depend on their order: each row without sync text expects the text and the error flag
  // of the row before it, although the status line has changed in between.
  const Step kSteps[] = {
      {"S3 / R2 sync up to date", false, "S3 / R2 sync up to date", false},
      {nullptr, false, "S3 / R2 sync up to date", false},
      {"S3 / R2 sync error: The bucket does not exist.", true, "S3 / R2 sync error: The bucket does not exist.", true},
      {nullptr, false, "S3 / R2 sync error: The bucket does not exist.", true},
  };
  for (const Step& step : kSteps) {
    if (step.sync_text) {
      sync_driver(*controller_).set_sync_status(step.sync_text, step.is_error);
    } else {
      // Writes the general status line that other flows share, and so stands for a PIN change
      // finishing after the last sync.
      controller_->set_sync_message("PIN updated");
    }
    auto state = settings_flows_of(*controller_).settings_state();
    ASSERT_TRUE(state);
    const auto& main = std::get<SettingsStateDto::Main>(state->mode);
    EXPECT_EQ(main.sync_status_message, step.shown) << (step.sync_text ? step.sync_text : "PIN updated");
    EXPECT_EQ(main.sync_status_is_error, step.shown_as_error) << (step.sync_text ? step.sync_text : "PIN updated");
    EXPECT_EQ(main.initial_tab, "sync");
  }
}

TEST_F(SettingsStateTest, TheDecoyFormTellsNothingElse) {
  install(core::VaultRole::Main, vault_, *key_);
  const core::VaultKey decoy_key = enable_decoy();
  // The decoy is opened from its own file with its own key, as a real decoy session would be.
  install(core::VaultRole::Decoy, *core::read_vault_file(paths().decoy_vault_path()), decoy_key);
  // An exact match: any further key, such as a vault id, a fingerprint or a sync field, would fail
  // here.
  EXPECT_EQ(json(settings_flows_of(*controller_).settings_state()), R"({"mode":"decoy","isMacos":false})");
}

TEST_F(SettingsStateTest, ShortVaultIdsAreLowerCaseWhateverTheStoredCase) {
  // The short form is the first eight hex digits in lower case followed by an ellipsis, so
  // "6F9619FF-8B86-..." gives "6f9619ff" and the ellipsis.
  EXPECT_EQ(vault_id_short(*core::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF")), "6f9619ff\u2026");
  EXPECT_EQ(vault_id_short(*core::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff")), "6f9619ff\u2026");
}

// The configuration keeps the chosen target even when its key or file disappears behind its back.
// The state must therefore check both on each read and show None when either is gone.
TEST_F(SettingsStateTest, StoredBiometricTargetsCountOnlyWhileTheirKeyAndFileRemain) {
  install(core::VaultRole::Main, vault_, *key_);
  enable_decoy();
  store_->biometric_available = true;
  struct Case {
    const char* what;
    core::BiometricTarget set;
    // Runs between setting the target and reading the state, and plays the part of an outside
    // change.
    std::function<void()> then;
    core::BiometricTarget shown;
    bool decoy_enabled;
  };
  // The row that deletes the decoy file stands last, because nothing puts the file back and the
  // decoy counts as disabled from then on. The deleted main key does no harm to later rows, which
  // set their own target.
  const Case kCases[] = {
      {"main", core::BiometricTarget::Main, [] {}, core::BiometricTarget::Main, true},
      {"main key deleted elsewhere", core::BiometricTarget::Main, [&] { (void)store_->delete_unlock_key(vault_.id); },
       core::BiometricTarget::None, true},
      {"decoy", core::BiometricTarget::Decoy, [] {}, core::BiometricTarget::Decoy, true},
      {"decoy file deleted", core::BiometricTarget::Decoy, [&] { std::filesystem::remove(paths().decoy_vault_path()); },
       core::BiometricTarget::None, false},
  };
  for (const auto& c : kCases) {
    auto set = run(settings_flows_of(*controller_).settings_set_biometric(c.set, true));
    ASSERT_TRUE(set) << c.what << ": " << set.error();
    c.then();
    auto state = settings_flows_of(*controller_).settings_state();
    const auto& main = std::get<SettingsStateDto::Main>(state->mode);
    EXPECT_EQ(main.biometric_target, c.shown) << c.what;
    EXPECT_EQ(main.decoy_enabled, c.decoy_enabled) << c.what;
    // The password fallback choice is stored apart from the target, so it stays on even where the
    // target is shown as None.
    EXPECT_TRUE(main.mac_allow_password_fallback) << c.what;
  }
}

TEST_F(SettingsStateTest, BiometricSettingRefusalsChangeNothing) {
  install(core::VaultRole::Main, vault_, *key_);
  struct Case {
    bool available;
    core::BiometricTarget target;
    const char* answer;
  };
  // The first row fails on the device and the second on the missing decoy, which is why only the
  // second needs biometrics to be available.
  const Case kCases[] = {
      {false, core::BiometricTarget::Main, "Biometric unlock is unavailable on this device."},
      {true, core::BiometricTarget::Decoy, "Enable the decoy vault before targeting biometrics at it."},
  };
  // The raw bytes are compared, so even rewriting the configuration with different formatting
  // would count as a change.
  const std::string before = file_text(paths().unlock_config_path());
  for (const auto& c : kCases) {
    store_->biometric_available = c.available;
    EXPECT_EQ(json(run(settings_flows_of(*controller_).settings_set_biometric(c.target, false))), c.answer);
    EXPECT_EQ(file_text(paths().unlock_config_path()), before);
  }
  // "none" is accepted without biometrics, and clears every key.
  store_->biometric_available = true;
  // Sets a main key first, so that the None below has something to clear.
  ASSERT_TRUE(run(settings_flows_of(*controller_).settings_set_biometric(core::BiometricTarget::Main, false)));
  store_->biometric_available = false;
  ASSERT_TRUE(run(settings_flows_of(*controller_).settings_set_biometric(core::BiometricTarget::None, true)));
  EXPECT_FALSE(store_->has_unlock_key(vault_.id));
  EXPECT_EQ(stored_config()->biometric_target, core::BiometricTarget::None);
  // The earlier call stored false and the call with None passed true, so the choice is saved even
  // when no vault uses biometrics.
  EXPECT_TRUE(stored_config()->mac_allow_password_fallback);
}

TEST_F(SettingsStateTest, MainRoleChangesItsOwnPinAndKeepsItApartFromTheDecoy) {
  install(core::VaultRole::Main, vault_, *key_);
  enable_decoy();
  struct Case {
    const char* current;
    const char* next;
    std::string answer;
  };
  // The rows run in order on one vault. A new PIN with a letter is refused for its form, but a
  // current PIN that is too short, "12", is simply incorrect. Spaces around both PINs are ignored,
  // so " 2468 " to " 4826 " succeeds, and the last row proves that 2468 no longer counts as the
  // current PIN.
  const Case kCases[] = {
      {"2468", "12a4", "PIN must be 4 to 16 digits (0-9)."},
      {"1111", "4826", "Current PIN is incorrect."},
      {"12", "4826", "Current PIN is incorrect."},
      {"2468", "1357", "Main PIN must be different from your decoy PIN."},
      {" 2468 ", " 4826 ", "ok"},
      {"2468", "5555", "Current PIN is incorrect."},
  };
  for (const auto& c : kCases) EXPECT_EQ(change_pin(c.current, c.next), c.answer) << c.current << " -> " << c.next;
  EXPECT_EQ(controller_->current_status_message(), "PIN updated");
  // Asks the stored configuration directly, so the check rests on what was written and not on the
  // controller's memory.
  auto main_only = stored_config()->unlock_with_pin("4826", deriver_.deriver());
  ASSERT_TRUE(main_only);
  EXPECT_EQ(main_only->role, core::VaultRole::Main);
  // Wrong current PINs here are not unlock attempts.
  EXPECT_EQ(quorin::testing::ControllerTestAccess(*controller_).pin_backoff().failed_attempts(), 0u);
}

// A decoy session may change its own PIN but must not mention that another vault exists. Asking
// for the main PIN, 2468, is therefore refused with a sentence that does not say why, unlike the
// main role's message about the decoy PIN.
TEST_F(SettingsStateTest, DecoyRoleChangesOnlyTheDecoyPinWithNeutralWords) {
  install(core::VaultRole::Main, vault_, *key_);
  const core::VaultKey decoy_key = enable_decoy();
  install(core::VaultRole::Decoy, *core::read_vault_file(paths().decoy_vault_path()), decoy_key);
  // Copied before the changes, to prove below that the decoy's flow left the main PIN's slot as it
  // was.
  const auto main_slot = stored_config()->main.pin_slot;
  struct Case {
    const char* current;
    const char* next;
    std::string answer;
  };
  const Case kCases[] = {
      {"1111", "4826", "Current PIN is incorrect."},
      {"1357", "2468", "Please choose a different PIN."},
      {"1357", "4826", "ok"},
  };
  for (const auto& c : kCases) EXPECT_EQ(change_pin(c.current, c.next), c.answer) << c.current << " -> " << c.next;
  auto config = stored_config();
  EXPECT_EQ(config->main.pin_slot, main_slot);
  auto decoy = config->unlock_with_pin("4826", deriver_.deriver());
  ASSERT_TRUE(decoy);
  EXPECT_EQ(decoy->role, core::VaultRole::Decoy);
  // The old decoy PIN must open nothing, while the main PIN still opens the main vault.
  EXPECT_FALSE(config->unlock_with_pin("1357", deriver_.deriver()));
  EXPECT_EQ(config->unlock_with_pin("2468", deriver_.deriver())->role, core::VaultRole::Main);
}

// The refusal of a PIN already in use would tell a decoy user when the main PIN has been guessed.
// Each new PIN that gets compared with the main slot is therefore counted as a failed unlock,
// whether the change succeeds or not, and runs into the same waiting time as the login.
TEST_F(SettingsStateTest, DecoyRolePinChangesObeyTheLoginBackOff) {
  install(core::VaultRole::Main, vault_, *key_);
  const core::VaultKey decoy_key = enable_decoy();
  install(core::VaultRole::Decoy, *core::read_vault_file(paths().decoy_vault_path()), decoy_key);
  // Guessing the main PIN through the decoy's PIN change: each guess counts as a failed unlock.
  const auto locked = [](int seconds) {
    return "Too many incorrect attempts. Try again in " + std::to_string(seconds) + "s.";
  };
  struct Step {
    std::chrono::seconds wait;
    const char* current;
    const char* next;
    std::string answer;
  };
  // Steps 0 to 3 succeed and count four attempts, and step 4 makes five, which locks for 1 s.
  // Steps 5 and 6 get the same answer with a right and a wrong current PIN, so the lock is checked
  // first. After 1 s, step 7 stops at its wrong current PIN and is not counted. Step 8 is the
  // sixth and locks for 2 s, of which step 9 finds 1 s left.
  const Step kSteps[] = {
      {std::chrono::seconds(0), "1357", "1111", "ok"},  // counted: it reached the main slot
      {std::chrono::seconds(0), "1111", "1112", "ok"},  // the new decoy PIN is 1111 now
      {std::chrono::seconds(0), "1112", "1113", "ok"},
      {std::chrono::seconds(0), "1113", "1114", "ok"},
      {std::chrono::seconds(0), "1114", "2468", "Please choose a different PIN."},  // 5th: 1 s
      {std::chrono::seconds(0), "1114", "1115", locked(1)},                         // not counted
      {std::chrono::seconds(0), "9999", "1115", locked(1)},
      {std::chrono::seconds(1), "9999", "1115", "Current PIN is incorrect."},       // not counted
      {std::chrono::seconds(0), "1114", "2468", "Please choose a different PIN."},  // 6th: 2 s
      {std::chrono::seconds(1), "1114", "1115", locked(1)},
  };
  int index = 0;
  for (const auto& step : kSteps) {
    // The wait passes before the attempt, on the test's own clock, so the test does not really
    // sleep.
    clock_.advance(step.wait);
    EXPECT_EQ(change_pin(step.current, step.next), step.answer) << "step " << index;
    ++index;
  }
  // Six are the five counted in steps 0 to 4 and the one in step 8; attempts made during the lock
  // or with a wrong current PIN add nothing.
  EXPECT_EQ(quorin::testing::ControllerTestAccess(*controller_).pin_backoff().failed_attempts(), 6u);
}

// The main role may set a new decoy PIN without knowing the old one, because the admin wrap gives
// it the decoy's key. The rest of the test follows from that: the old PIN stops working, and a
// wrap that the main key cannot open makes the change impossible.
TEST_F(SettingsStateTest, DecoyPinChangesWithoutTheOldDecoyPin) {
  install(core::VaultRole::Main, vault_, *key_);
  auto no_decoy = run(settings_flows_of(*controller_).settings_change_decoy_pin(core::SecretString("1111")));
  EXPECT_EQ(json(no_decoy), "Decoy vault is not enabled.");
  enable_decoy();
  // The new PIN is checked against the main one, since one PIN cannot lead to two vaults.
  EXPECT_EQ(json(run(settings_flows_of(*controller_).settings_change_decoy_pin(core::SecretString("2468")))),
            "Decoy PIN must be different from your main PIN.");
  auto changed = run(settings_flows_of(*controller_).settings_change_decoy_pin(core::SecretString("1111")));
  ASSERT_TRUE(changed);
  EXPECT_TRUE(std::get<SettingsStateDto::Main>(changed->mode).decoy_enabled);
  EXPECT_EQ(controller_->current_status_message(), "Decoy PIN updated");
  auto config = stored_config();
  EXPECT_FALSE(config->unlock_with_pin("1357", deriver_.deriver()));
  EXPECT_EQ(config->unlock_with_pin("1111", deriver_.deriver())->role, core::VaultRole::Decoy);

  // An admin wrap made for another main vault cannot be unwrapped.
  const core::VaultKey stranger = *core::VaultKey::generate();
  // The wrap is well formed and names the right decoy, but it was made with another main id and
  // key, so unwrapping it with the open vault's key has to fail.
  config->decoy->admin_wrapped_key =
      *core::admin_wrap_decoy_key(*core::Uuid::new_v4(), stranger, config->decoy->vault_id, stranger);
  // The altered entry has to reach the disk, because the command works from the stored
  // configuration and not from this copy.
  ASSERT_TRUE(platform::write_atomic(paths().unlock_config_path(), config->to_json_bytes()->span(), true));
  EXPECT_EQ(json(run(settings_flows_of(*controller_).settings_change_decoy_pin(core::SecretString("2222")))),
            "Could not unwrap decoy vault key.");
}

TEST_F(SettingsStateTest, ReplacingTheVaultIsAllowedOnlyWithAQuietMainVault) {
  EXPECT_FALSE(controller_->can_replace_vault_now());  // the launch draft
  install(core::VaultRole::Main, vault_, *key_);
  EXPECT_TRUE(controller_->can_replace_vault_now());
  // The same vault and key as before, so the role alone makes the difference.
  install(core::VaultRole::Decoy, vault_, *key_);
  EXPECT_FALSE(controller_->can_replace_vault_now());
}

TEST_F(SettingsStateTest, TheWindowOpensOnlyOnAnUnlockedVaultAndOnlyOnKnownSections) {
  // Without an unlocked vault the request is dropped silently: no window opens and no error is
  // returned.
  settings_flows_of(*controller_).open_settings_window("sync");
  EXPECT_EQ(dialogs_->settings_opens, 0);
  install(core::VaultRole::Main, vault_, *key_);
  struct Case {
    const char* asked;
    const char* section;
  };
  // Names must match exactly, case included; "Sync" and an empty name fall back to "security". The
  // fallback is not the last section used, since the second row follows one that opened "sync".
  const Case kCases[] = {{"sync", "sync"}, {"Sync", "security"}, {"", "security"}, {"security", "security"}};
  int opens = 0;
  for (const auto& c : kCases) {
    settings_flows_of(*controller_).open_settings_window(c.asked);
    // An unknown section still opens the window, so the count rises by one for each row.
    EXPECT_EQ(dialogs_->settings_opens, ++opens);
    EXPECT_EQ(settings_flows_of(*controller_).settings_section(), c.section) << c.asked;
  }
}

// Builds the card straight from a usage record. The severity has two thresholds, both inclusive: a
// warning from 80% of the soft limit and an error from 95%. Without a limit the card has no
// fraction and stays "ok" whatever the size.
TEST(UsageCardTest, TheCardFollowsTheMeasuredUsageAndItsSoftLimit) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> total;  // none: never measured
    std::optional<std::int64_t> quota;
    const char* title;
    std::optional<double> fraction;
    const char* warning;
    const char* severity;
  };
  // Sizes use decimal units, so 100'000 of 1'000'000 bytes reads "100 KB of 1.0 MB" with 900 KB
  // remaining. At 949'000 the fraction is 0.949 and still a warning; 950'000 reaches the error.
  // Above the limit the fraction stops at 1.0 and the rest is shown as zero. A quota of zero is
  // treated like no quota, which also avoids dividing by it.
  const Case kCases[] = {
      {"not measured", std::nullopt, std::nullopt, "Bucket storage usage not measured yet", std::nullopt, "", "none"},
      {"well below", 100'000, 1'000'000, "100 KB of 1.0 MB used \u00b7 900 KB remaining", 0.1, "", "ok"},
      {"exactly 80%", 800'000, 1'000'000, "800 KB of 1.0 MB used \u00b7 200 KB remaining", 0.8,
       "Notice: above 80% of configured bucket limit.", "warning"},
      {"94.9%", 949'000, 1'000'000, "949 KB of 1.0 MB used \u00b7 51 KB remaining", 0.949,
       "Notice: above 80% of configured bucket limit.", "warning"},
      {"exactly 95%", 950'000, 1'000'000, "950 KB of 1.0 MB used \u00b7 50 KB remaining", 0.95,
       "Warning: approaching configured bucket limit (\u2265 95%).", "error"},
      {"over the limit", 1'500'000, 1'000'000, "1.5 MB of 1.0 MB used \u00b7 Zero KB remaining", 1.0,
       "Warning: approaching configured bucket limit (\u2265 95%).", "error"},
      {"quota of zero", 1'500'000, 0, "1.5 MB used in bucket (no soft limit set)", std::nullopt, "", "ok"},
      {"no quota", 1'500'000, std::nullopt, "1.5 MB used in bucket (no soft limit set)", std::nullopt, "", "ok"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<core::sync::BucketStorageUsage> usage;
    if (c.total) {
      usage.emplace();
      // The parts are the same in every row and do not add up to the total, which shows that the
      // title uses the total and the breakdown uses the parts. Checkpoint, changes and passkeys
      // give 1'000 + 1'500 + 500 = 3'000 bytes, shown as 3 KB; the blobs give 2.0 MB.
      usage->checkpoint_bytes = 1'000;
      usage->changes_bytes = 1'500;
      usage->passkeys_bytes = 500;
      usage->change_count = 7;
      usage->blobs_bytes = 2'000'000;
      usage->blob_count = 3;
      usage->total_bytes = *c.total;
      usage->soft_quota_bytes = c.quota;
    }
    const UsageViewDto card = UsageViewDto::from_bucket_usage(usage);
    EXPECT_EQ(card.title, c.title);
    EXPECT_EQ(card.warning, c.warning);
    EXPECT_EQ(card.severity, c.severity);
    // Stops here on a mismatch, so the fraction below is read only when the card has one.
    ASSERT_EQ(card.fraction.has_value(), c.fraction.has_value());
    if (c.fraction) {
      EXPECT_DOUBLE_EQ(*card.fraction, *c.fraction);
    }
    EXPECT_EQ(card.breakdown, c.total ? "Notes & metadata: 3 KB (7 changes) \u00b7 Attachments: 2.0 MB (3 files)"
                                      : "Click Refresh Usage to inspect object sizes in your bucket.");
  }
}

TEST_F(SettingsStateTest, ASyncedVaultShowsItsUsageAndInstantSyncCards) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool enabled;
    const char* custom;
    std::optional<std::string> invalid;
    const char* status;  // empty: whatever the relay's state says
  };
  const Case kCases[] = {
      {"default", std::nullopt, true, "", std::nullopt, ""},
      {"blank", std::string("  "), true, "", std::nullopt, ""},
      {"legacy default", std::string(core::sync::kLegacyRelayUrl), true, "", std::nullopt, ""},
      {"off", std::string("OFF"), false, "", std::nullopt, "Instant sync: off \u2014 checking every few seconds"},
      {"custom", std::string("wss://relay.example.com/"), true, "wss://relay.example.com", std::nullopt, ""},
      {"invalid", std::string("http://relay.example.com"), false, "http://relay.example.com",
       std::string("Invalid relay URL"), "Instant sync: invalid relay URL \u2014 checking every few seconds"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    core::sync::S3SyncConfig config;
    config.endpoint = "s3.example.com/";
    config.bucket = " notes ";
    config.prefix = "/team/";
    config.notify_url = c.stored;
    // The sync settings carry the open vault's own id; the cards depend on that match, as the last
    // part of the test shows.
    install(core::VaultRole::Main, vault_, *key_, core::sync::VaultSyncSettings{vault_.id, config, std::nullopt});
    auto state = settings_flows_of(*controller_).settings_state();
    ASSERT_TRUE(state);
    const auto& main = std::get<SettingsStateDto::Main>(state->mode);
    EXPECT_TRUE(main.is_s3);
    // Nothing has been measured yet, but a synced vault still gets the "not measured yet" card and
    // not a missing one.
    EXPECT_EQ(main.usage, UsageViewDto::from_bucket_usage(std::nullopt));
    ASSERT_TRUE(main.instant_sync);
    EXPECT_EQ(main.instant_sync->enabled, c.enabled);
    EXPECT_EQ(main.instant_sync->custom_url, c.custom);
    EXPECT_EQ(main.instant_sync->invalid_url, c.invalid);
    EXPECT_EQ(main.instant_sync->default_url, core::sync::kDefaultRelayUrl);
    // Where the row names no text, the status depends on the relay's connection, so it is compared
    // with what the driver says at this moment.
    EXPECT_EQ(main.instant_sync->status_text,
              *c.status == '\0' ? sync_driver(*controller_).instant_sync_status_text() : std::string(c.status));
    const std::string body(to_compact_json(*state).view());
    // Looks at the JSON as well, because the page reads that: both cards must arrive as objects
    // where an unsynced vault has null.
    EXPECT_NE(body.find(R"("usage":{"title":"Bucket storage usage not measured yet",)"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("instantSync":{"enabled":)"), std::string::npos) << body;
  }
  // Sync settings of another vault: no cards.
  core::sync::S3SyncConfig config;
  config.bucket = "notes";
  // A complete configuration whose vault id differs from the open vault's, so the id alone has to
  // keep both cards away.
  install(
      core::VaultRole::Main, vault_, *key_,
      core::sync::VaultSyncSettings{*core::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff"), config, std::nullopt});
  auto other = settings_flows_of(*controller_).settings_state();
  EXPECT_FALSE(std::get<SettingsStateDto::Main>(other->mode).usage);
  EXPECT_FALSE(std::get<SettingsStateDto::Main>(other->mode).instant_sync);
}

}  // namespace
}  // namespace settings_state_test
}  // namespace quorin::desktop
