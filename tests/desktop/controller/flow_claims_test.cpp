// The flags that keep flows apart (closing, replacing the vault, showing
// sensitive material) clear themselves however the flow that set them ends:
// each flow is made to fail midway, by an error escaping it from the page or
// a window, and afterwards the vault can still be imported, restored and
// locked without a restart.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/pairing/pairing_payload.hpp"
#include "desktop/menu/app_menu.hpp"
#include "desktop/settings/settings_flows.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "support/scripted_authenticator.hpp"
#include "support/scripted_s3_transport.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace flow_claims_test {
namespace {

using quorin::testing::FakeDialogHost;
using quorin::testing::text;
using quorin::testing::VaultFlowTest;

constexpr const char* kFirstNotes =
    R"({"notes":[{"id":"a","title":"First","body":"<p>one</p>","created":1,"updated":1}],"sort":"updated"})";
constexpr const char* kSecondNotes =
    R"({"notes":[{"id":"b","title":"Second","body":"<p>two</p>","created":1,"updated":1}],"sort":"title"})";
constexpr const char* kBucketChecked = "Checking S3 / R2 bucket…";
constexpr const char* kCodeChecked = "Checking pairing QR…";

// What the page or a window does midway: it fails, and the error escapes into the flow.
[[noreturn]] void fail_midway() {
  throw std::runtime_error("the page went away");
}

DialogResponse confirm(bool yes) {
  return DialogResponse{DialogResponse::Confirmed{yes}};
}

core::sync::S3SyncConfig bucket() {
  core::sync::S3SyncConfig config;
  config.endpoint = "https://s3.example.com";
  config.region = "auto";
  config.bucket = "notes";
  config.access_key_id = "AKID";
  config.notify_url = "off";
  return config;
}

class FlowClaimsTest : public VaultFlowTest {
 protected:
  void SetUp() override {
    adjust_deps_ = [this](HostDeps& deps) {
      deps.device_authenticator = authenticator_;
      deps.s3_transport = unreachable_bucket_;
    };
    VaultFlowTest::SetUp();
    auto second = core::NotebookVault::create(core::as_bytes(kSecondNotes), second_key_, kPhrase);
    ASSERT_TRUE(second);
    second_ = *second;
  }

  // A fresh run of the program with the first vault open and the second one
  // kept as the previous vault.
  void start_over() {
    restart();
    first_ = vault_with_pin(first_key_, "2468", kFirstNotes);
    EXPECT_TRUE(platform::write_atomic(paths().previous_vault_path(), second_.to_canonical_json_bytes()->span(), true));
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, first_, first_key_, std::nullopt);
  }

  std::filesystem::path export_of(const core::NotebookVault& vault) {
    auto path = folder_ / "elsewhere" / "chosen.quorinvault";
    EXPECT_TRUE(platform::write_atomic(path, vault.to_canonical_json_bytes()->span(), true));
    return path;
  }

  // The page and the dialogs of a replacement that goes through: no open
  // edit, the recovery words, the confirmation (the new-PIN prompt is dismissed).
  void answer_replacement(FakeDialogHost::Answer confirmation = confirm(true)) {
    editor_->can_reload_answers.push_back(true);
    dialogs_->responses.push_back(text(kPhrase));
    dialogs_->responses.push_back(std::move(confirmation));
  }

  // Sync set up for the open vault, with its secret stored.
  void connect_bucket() {
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, first_, first_key_,
                                                 core::sync::VaultSyncSettings{first_.id, bucket(), std::nullopt});
    ASSERT_TRUE(controller_->deps().s3_secret_store->save_secret(first_.id, "secret"));
  }

  // Runs a flow that is to fail midway; false when it ended some other way.
  template <typename T>
  bool fails_midway(Task<T> flow) {
    try {
      run(std::move(flow));
    } catch (const std::runtime_error&) {
      return true;
    }
    return false;
  }

  // The bucket of the vault that syncs answers nothing useful (and no request leaves the machine).
  std::shared_ptr<core::s3::testing::ScriptedTransport> unreachable_bucket_ =
      std::make_shared<core::s3::testing::ScriptedTransport>(
          [](const core::s3::S3HttpRequest&) { return core::s3::testing::answer(503); });
  std::shared_ptr<quorin::testing::ScriptedAuthenticator> authenticator_ =
      std::make_shared<quorin::testing::ScriptedAuthenticator>();
  core::VaultKey first_key_ = *core::VaultKey::generate();
  core::VaultKey second_key_ = *core::VaultKey::generate();
  core::NotebookVault first_;
  core::NotebookVault second_;
};

TEST_F(FlowClaimsTest, AFlowThatFailsMidwayLeavesNothingRefused) {
  using Self = std::remove_reference_t<decltype(*this)>;
  auto failing_reply = FakeDialogHost::Responder([](const DialogRequest&) -> Task<DialogResponse> {
    fail_midway();
    co_return confirm(false);
  });
  auto failing_window = []() -> Task<void> {
    fail_midway();
    co_return;
  };
  struct Case {
    const char* flow;
    std::function<void(Self&)> arrange;
    std::function<bool(Self&)> fail;
  };
  const Case kCases[] = {
      {"importing a vault, at its confirmation",
       [&](Self& t) {
         t.dialogs_->picked_files.push_back(t.export_of(t.second_));
         t.answer_replacement(failing_reply);
       },
       [](Self& t) { return t.fails_midway(t.controller_->import_vault_interactive()); }},
      {"restoring the previous vault, at its confirmation", [&](Self& t) { t.answer_replacement(failing_reply); },
       [](Self& t) { return t.fails_midway(t.controller_->restore_previous_vault_interactive()); }},
      {"connecting a bucket, while it is checked",
       [](Self& t) {
         t.dialogs_->responses.push_back(
             DialogResponse{DialogResponse::S3Configured{bucket(), core::SecretString("secret")}});
         t.editor_->on_status = [](const std::string& status) {
           if (status == kBucketChecked) fail_midway();
         };
       },
       [](Self& t) { return t.fails_midway(sync_driver(*t.controller_).configure_s3_from_settings_interactive()); }},
      {"reading a pairing code, while it is checked",
       [](Self& t) {
         auto code = core::pairing::SyncPairingQR::encode_plain(core::pairing::PairingMode::Sync, t.first_.id, nullptr,
                                                                bucket(), "secret");
         ASSERT_TRUE(code);
         t.dialogs_->responses.push_back(text(code->view()));
         t.editor_->on_status = [](const std::string& status) {
           if (status == kCodeChecked) fail_midway();
         };
       },
       [](Self& t) {
         return t.fails_midway(sync_driver(*t.controller_).import_pairing_qr_when_unlocked_interactive());
       }},
      {"showing the pairing code, while its window is open",
       [&](Self& t) {
         t.connect_bucket();
         t.dialogs_->while_showing_pairing = failing_window;
       },
       [](Self& t) { return t.fails_midway(sync_driver(*t.controller_).show_pairing_qr_interactive()); }},
      {"revealing the recovery phrase, while its window is open",
       [&](Self& t) { t.dialogs_->while_revealing = failing_window; },
       [](Self& t) { return t.fails_midway(settings_flows_of(*t.controller_).reveal_recovery_key_interactive()); }},
      {"locking, when the page is told it closes",
       [](Self& t) {
         t.editor_->on_closing = [](bool closing) {
           if (closing) fail_midway();
         };
       },
       [](Self& t) { return t.fails_midway(t.controller_->lock_vault_interactive()); }},
      {"closing the window, when the page is told it closes",
       [](Self& t) {
         t.editor_->on_closing = [](bool closing) {
           if (closing) fail_midway();
         };
       },
       [](Self& t) { return t.fails_midway(t.controller_->prepare_close()); }},
      {"importing Evernote notes, when the page is asked to stop editing",
       [](Self& t) {
         t.editor_->on_request = [](const std::string& request) {
           if (request == "beginPull") fail_midway();
         };
       },
       [](Self& t) { return t.fails_midway(t.controller_->import_evernote_from_path(t.folder_ / "notes.enex")); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flow);
    start_over();
    c.arrange(*this);
    ASSERT_TRUE(c.fail(*this)) << "the flow was to fail midway";
    editor_->on_status = nullptr;
    editor_->on_closing = nullptr;
    editor_->on_request = nullptr;
    dialogs_->while_revealing = nullptr;
    dialogs_->while_showing_pairing = nullptr;
    {
      std::lock_guard lock(dialogs_->mutex);
      dialogs_->responses.clear();
    }
    editor_->can_reload_answers.clear();

    const MenuEnableState menus = controller_->menu_enable_state();
    EXPECT_FALSE(menus.closing);
    EXPECT_FALSE(menus.replace_in_progress);
    EXPECT_FALSE(menus.sensitive_display_in_progress);
    EXPECT_TRUE(menu_item_enabled("lock_vault", menus));
    EXPECT_TRUE(menu_item_enabled("import_vault", menus));

    // Import, restore and lock all go through, in this run of the program.
    dialogs_->picked_files.push_back(export_of(second_));
    answer_replacement();
    run(controller_->import_vault_interactive());
    EXPECT_EQ(controller_->current_vault()->id, second_.id) << "imported";
    answer_replacement();
    run(controller_->restore_previous_vault_interactive());
    EXPECT_EQ(controller_->current_vault()->id, first_.id) << "restored";
    run(controller_->lock_vault_interactive());
    EXPECT_TRUE(controller_->is_composing_at_launch()) << "locked";
  }
}

}  // namespace
}  // namespace flow_claims_test
}  // namespace quorin::desktop
