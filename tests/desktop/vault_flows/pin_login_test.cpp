// The PIN login of the login dialog: the back-off as the page meets it, which
// vault a PIN opens, what the pending unlock holds, and the decoy dialog's
// check against the main PIN.
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/decoy_wrap.hpp"
#include "core/hex.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "support/controller_test_access.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace pin_login_test {
namespace {

using namespace std::chrono_literals;
using quorin::testing::VaultFlowTest;

constexpr const char* kIncorrect = "Incorrect PIN.";
constexpr const char* kMalformed = "PIN must be 4 to 16 digits (0-9).";

class PinLoginTest : public VaultFlowTest {
 protected:
  std::string login(std::string_view pin) {
    auto outcome = run(vault_flows_of(*controller_).login_with_pin(core::SecretString(pin)));
    return outcome ? "ok" : outcome.error();
  }

  // Adds a decoy vault (welcome notebook) opened by `pin` to the stored configuration.
  core::VaultKey add_decoy(const core::NotebookVault& main, const core::VaultKey& main_key, std::string_view pin) {
    core::VaultKey key = *core::VaultKey::generate();
    core::NotebookVault decoy = write_vault(key, R"({"notes":[],"sort":"title"})", core::VaultRole::Decoy);
    core::UnlockConfig config = *stored_config();
    config.decoy = core::DecoyUnlockEntry{
        decoy.id, *core::wrap_key_with_pin(core::VaultRole::Decoy, decoy.id, key, pin, deriver_.deriver()),
        *core::admin_wrap_decoy_key(main.id, main_key, decoy.id, key)};
    EXPECT_TRUE(platform::write_atomic(paths().unlock_config_path(), config.to_json_bytes()->span(), true));
    return key;
  }
};

TEST_F(PinLoginTest, BackOffAsThePageMeetsItOverTwelveFailures) {
  const core::VaultKey key = *core::VaultKey::generate();
  vault_with_pin(key, "2468");
  struct Step {
    std::chrono::milliseconds wait;  // before the attempt
    const char* pin;
    std::string answer;
  };
  const auto locked = [](int seconds) {
    return "Too many incorrect attempts. Try again in " + std::to_string(seconds) + "s.";
  };
  const Step kSteps[] = {
      {0ms, "1111", kIncorrect},     {0ms, "1112", kIncorrect},    {0ms, "1113", kIncorrect},
      {0ms, "1114", kIncorrect},     {0ms, "1115", kIncorrect},     // 5th: 1 s
      {0ms, "2468", locked(1)},                                     // even the right PIN waits, and is not counted
      {0ms, "24a8", kMalformed},                                    // the form is checked first, and not counted
      {1000ms, "1116", kIncorrect},                                 // 6th: 2 s
      {1500ms, "1117", locked(1)},   {500ms, "1117", kIncorrect},   // 7th: 4 s
      {300ms, "1118", locked(3)},    {3700ms, "1118", kIncorrect},  // 8th: 8 s
      {8000ms, "1119", kIncorrect},                                 // 9th: 16 s
      {12700ms, "1120", locked(3)},  {3300ms, "1120", kIncorrect},  // 10th: 30 s
      {30000ms, "1121", kIncorrect}, {29999ms, "1122", locked(1)}, {1ms, "1122", kIncorrect},  // 11th, 12th
      {30000ms, "1123", kIncorrect},                                                           // 13th: 30 s
      {30000ms, "2468", "ok"},                                                                 // resets
      {0ms, "1124", kIncorrect},     {0ms, "1125", kIncorrect},    {0ms, "1126", kIncorrect},
      {0ms, "1127", kIncorrect},     {0ms, "1128", kIncorrect},  // 5th again: 1 s
      {0ms, "1129", locked(1)},
  };
  int index = 0;
  for (const auto& step : kSteps) {
    clock_.advance(step.wait);
    EXPECT_EQ(login(step.pin), step.answer) << "step " << index;
    ++index;
  }
}

TEST_F(PinLoginTest, EachPinOpensItsOwnVaultAtTheCostOfOneUnlock) {
  const core::VaultKey main_key = *core::VaultKey::generate();
  const core::NotebookVault main = vault_with_pin(main_key, "2468", R"({"notes":[],"sort":"created"})");
  const core::VaultKey decoy_key = add_decoy(main, main_key, "1357");
  const core::UnlockConfig config = *stored_config();
  struct Case {
    const char* pin;
    std::optional<core::VaultRole> role;
    const char* sort;
  };
  const Case kCases[] = {
      {"2468", core::VaultRole::Main, "created"},
      {" 1357\n", core::VaultRole::Decoy, "title"},
      {"9999", std::nullopt, nullptr},
  };
  std::vector<std::size_t> costs;
  for (const auto& c : kCases) {
    // The flow adds no derivation to the configuration's own unlock.
    quorin::testing::CountingDeriver reference;
    (void)config.unlock_with_pin(c.pin, reference.deriver());
    const std::size_t before = deriver_.count();
    EXPECT_EQ(login(c.pin), c.role ? "ok" : kIncorrect) << c.pin;
    EXPECT_EQ(deriver_.count() - before, reference.count()) << c.pin;
    costs.push_back(deriver_.count() - before);

    auto pending = vault_flows_of(*controller_).take_pending_pin_unlock();
    ASSERT_EQ(pending.has_value(), c.role.has_value()) << c.pin;
    if (!pending) continue;
    EXPECT_EQ(pending->role, *c.role);
    EXPECT_TRUE(pending->key == (*c.role == core::VaultRole::Main ? main_key : decoy_key));
    EXPECT_EQ(core::read_notebook_state(pending->payload.span())->sort, c.sort);
    EXPECT_FALSE(vault_flows_of(*controller_).take_pending_pin_unlock()) << "taken once";
  }
  // Timing the login tells nothing of which PIN was typed: main, decoy and
  // wrong PINs cost the same two derivations.
  EXPECT_EQ(costs, (std::vector<std::size_t>{2, 2, 2}));
}

TEST_F(PinLoginTest, FailuresThatAreNotTheUsersGuessAreNotCounted) {
  // Without a main vault file nothing can be checked: the reason is shown, nothing counted.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(login("1234"), "Could not read vault: I/O error: No such file or directory (os error 2)");
  }
  EXPECT_EQ(quorin::testing::ControllerTestAccess(*controller_).pin_backoff().failed_attempts(), 0u);

  // The right PIN on notes that cannot be read whole (history references
  // to 10,000 copies of a 1 MiB image): the reason, never a wrong PIN or an
  // empty notebook, and nothing counted.
  const std::string image = "data:image/png;base64," + core::base64_encode(core::Bytes(1 << 20, 7));
  const std::string reference =
      "<img src=\\\"quorinsame:" + core::hex_lower(core::sha256(core::as_bytes(image))) + "\\\">";
  std::string versions;
  for (int i = 0; i < 10000; ++i) versions += reference;
  const std::string notebook = R"({"notes":[{"id":"n","title":"T","body":"<img src=\")" + image +
                               R"(\">","created":1,"updated":2,"history":[{"title":"T","body":")" + versions +
                               R"(","date":1}]}],"sort":"updated"})";
  vault_with_pin(*core::VaultKey::generate(), "2468", notebook);
  EXPECT_EQ(login("2468"),
            "Could not decode vault state: A note's history refers to more attachment data than a vault can hold.");
  EXPECT_EQ(quorin::testing::ControllerTestAccess(*controller_).pin_backoff().failed_attempts(), 0u);
}

TEST_F(PinLoginTest, ADecoySlotWhoseVaultFileIsGoneOpensNothing) {
  const core::VaultKey main_key = *core::VaultKey::generate();
  const core::NotebookVault main = vault_with_pin(main_key, "2468");
  add_decoy(main, main_key, "1357");
  std::filesystem::remove(paths().decoy_vault_path());
  EXPECT_EQ(login("1357"), kIncorrect);
  EXPECT_EQ(quorin::testing::ControllerTestAccess(*controller_).pin_backoff().failed_attempts(), 1u);
  EXPECT_FALSE(vault_flows_of(*controller_).take_pending_pin_unlock());
}

TEST_F(PinLoginTest, LoadingTheConfigurationOfAnotherVaultNeverRewritesIt) {
  const core::VaultKey key = *core::VaultKey::generate();
  vault_with_pin(key, "2468");
  // The configuration now names another vault: it loads as the default, without a PIN.
  const core::VaultKey other = *core::VaultKey::generate();
  core::NotebookVault foreign = *core::NotebookVault::create(core::as_bytes("{}"), other, kPhrase);
  core::UnlockConfig config = *stored_config();
  config.main.vault_id = foreign.id;
  ASSERT_TRUE(platform::write_atomic(paths().unlock_config_path(), config.to_json_bytes()->span(), true));
  const std::string before = quorin::testing::file_text(paths().unlock_config_path());
  const auto written = std::filesystem::last_write_time(paths().unlock_config_path());

  EXPECT_EQ(login("2468"), kIncorrect);
  EXPECT_EQ(run(vault_flows_of(*controller_).validate_decoy_pin_against_main(core::SecretString("2468"))).has_value(),
            true);
  EXPECT_EQ(quorin::testing::file_text(paths().unlock_config_path()), before);
  EXPECT_EQ(std::filesystem::last_write_time(paths().unlock_config_path()), written);
}

TEST_F(PinLoginTest, DecoyDialogRefusesOnlyThePinThatOpensTheMainVault) {
  struct Case {
    bool main_pin_set;
    const char* pin;
    std::string answer;
  };
  const Case kCases[] = {
      {true, "2468", "Decoy PIN must be different from your main PIN."},
      {true, " 2468 ", "Decoy PIN must be different from your main PIN."},
      {true, "1357", "ok"},
      {true, "12345678901234567", kMalformed},
      {false, "2468", "ok"},
  };
  for (const auto& c : kCases) {
    restart();
    std::filesystem::remove(paths().unlock_config_path());
    const core::VaultKey key = *core::VaultKey::generate();
    if (c.main_pin_set) {
      vault_with_pin(key, "2468");
    } else {
      write_vault(key, "{\"notes\":[],\"sort\":\"updated\"}");
    }
    auto outcome = run(vault_flows_of(*controller_).validate_decoy_pin_against_main(core::SecretString(c.pin)));
    EXPECT_EQ(outcome ? "ok" : outcome.error(), c.answer) << c.pin;
  }
}

}  // namespace
}  // namespace pin_login_test
}  // namespace quorin::desktop
