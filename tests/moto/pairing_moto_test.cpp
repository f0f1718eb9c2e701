// Joining and importing through a pairing QR code against moto's S3 server:
// a new device joins with a full code (no recovery phrase) or a sync-only
// code (the phrase), a join whose vault file cannot be written leaves no
// keychain item behind, a code whose bucket holds no vault says so, and the
// open vault takes the bucket settings of its own code.
#include <gtest/gtest.h>

#include "core/pairing/pairing_payload.hpp"
#include "core/s3/default_s3_transport.hpp"
#include "core/s3/s3_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "platform/in_memory_keychain.hpp"
#include "support/moto_server.hpp"
#include "support/pairing_fixture.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace pairing_moto_test {
namespace {

using core::pairing::PairingMode;
using core::pairing::SyncPairingQR;
using quorin::testing::choice;
using quorin::testing::MotoServer;
using quorin::testing::notices;
using quorin::testing::request_kinds;
using quorin::testing::text;
using Kinds = std::vector<std::string>;

constexpr const char* kNotebook =
    R"({"notes":[{"id":"n1","title":"From A","body":"<p>a</p>","created":1,"updated":5}],"sort":"updated"})";
constexpr const char* kPin = "482913";

class PairingMotoTest : public quorin::testing::VaultFlowTest {
 public:
  static void SetUpTestSuite() { server_ = new MotoServer(QUORIN_MOTO_LAUNCHER); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(server_->ready()) << server_->failure();
    static std::atomic<int> next{0};
    bucket_ = "quorin-pairing-" + std::to_string(++next);
    ASSERT_TRUE(server_->create_bucket(bucket_));
    adjust_deps_ = [this](HostDeps& deps) {
      deps.s3_transport = transport_;
      deps.s3_secret_store = secrets_;
      if (failing_write_) {
        deps.write_file = [](const std::filesystem::path&, std::span<const std::uint8_t>, bool) {
          return platform::PlatformResult<void>(std::unexpected(platform::PlatformError::message("disk full")));
        };
      }
    };
    VaultFlowTest::SetUp();
  }

  core::sync::S3SyncConfig config() const {
    auto config = server_->config(bucket_);
    config.notify_url = "off";
    return config;
  }

  // A vault as device A leaves it in the bucket: its checkpoint.
  core::NotebookVault synced_vault(const core::VaultKey& key) {
    auto vault = core::NotebookVault::create(core::as_bytes(std::string_view(kNotebook)), key, kPhrase);
    EXPECT_TRUE(vault);
    auto backend = std::make_shared<core::s3::S3SyncBackend>(config(), core::SecretString(server_->secret_access_key()),
                                                             vault->id, transport_);
    core::sync::NoteSync binding(backend, vault->id, key, std::nullopt);
    EXPECT_TRUE(binding.initialize(*vault));
    return *vault;
  }

  // Device A's exported code (sealed under kPin): full with the key, else sync-only.
  std::string sealed_code(const core::Uuid& vault_id, const core::VaultKey* key) {
    auto code = SyncPairingQR::encode_sealed(key ? PairingMode::Full : PairingMode::Sync, vault_id, key, config(),
                                             server_->secret_access_key(), kPin);
    EXPECT_TRUE(code);
    return code ? *code : std::string();
  }

  // First run: join sync by pairing code, the code typed into the import dialog, its PIN checked.
  VaultFlowResult join_with(const std::string& code) {
    dialogs_->responses.push_back(choice("join_sync"));
    dialogs_->responses.push_back(choice("import_qr"));
    dialogs_->responses.push_back(text(code));
    dialogs_->responses.push_back(
        quorin::testing::pin_dialog_player(controller_, {"482 913"}, std::make_shared<std::vector<std::string>>()));
    return run(vault_flows_of(*controller_).prepare_vault_interactive());
  }

  std::string opened_title(const VaultFlowResult& opened) {
    auto plain = (*opened)->vault.open((*opened)->key);
    EXPECT_TRUE(plain);
    auto state = core::read_notebook_state(plain->span());
    return state && !state->notes.empty() ? state->notes[0].title : "";
  }

  static MotoServer* server_;
  std::string bucket_;
  bool failing_write_ = false;
  std::shared_ptr<core::s3::DefaultS3Transport> transport_ = std::make_shared<core::s3::DefaultS3Transport>();
  std::shared_ptr<platform::InMemoryS3SecretStore> secrets_ = std::make_shared<platform::InMemoryS3SecretStore>();
};

MotoServer* PairingMotoTest::server_ = nullptr;

TEST_F(PairingMotoTest, ANewDeviceJoinsWithAFullCodeOrWithASyncOnlyCodeAndThePhrase) {
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault remote = synced_vault(key);
  struct Case {
    const char* name;
    bool full;
    Kinds kinds;
  };
  const Case kCases[] = {
      {"full",
       true,
       {"setupVault", "joinSyncChoice", "importPairingQr", "enterPairingPin", "setupMainPin", "setupDecoyVault"}},
      {"sync-only",
       false,
       {"setupVault", "joinSyncChoice", "importPairingQr", "enterPairingPin", "recoveryEntry", "setupMainPin",
        "setupDecoyVault"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_.path());
    std::filesystem::create_directories(folder_.path());
    restart();
    const std::string code = sealed_code(remote.id, c.full ? &key : nullptr);
    dialogs_->responses.push_back(choice("join_sync"));
    dialogs_->responses.push_back(choice("import_qr"));
    dialogs_->responses.push_back(text(code));
    dialogs_->responses.push_back(text("482 913"));
    if (!c.full) dialogs_->responses.push_back(text(kPhrase));
    dialogs_->responses.push_back(text("4826"));  // the wizard's main PIN
    auto opened = run(vault_flows_of(*controller_).prepare_vault_interactive());
    ASSERT_TRUE(opened && *opened) << (opened ? "nothing" : opened.error())
                                   << ::testing::PrintToString(request_kinds(*dialogs_))
                                   << ::testing::PrintToString(notices(*dialogs_));
    EXPECT_EQ((*opened)->vault.id, remote.id);
    EXPECT_EQ(opened_title(opened), "From A");
    EXPECT_EQ(request_kinds(*dialogs_), c.kinds);
    EXPECT_EQ(notebook_on_disk(paths().vault_path(), key).notes.at(0).title, "From A");
    auto stored = core::sync::VaultSyncSettings::decode_stored(
        core::as_bytes(quorin::testing::file_text(paths().sync_settings_path())));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->vault_id, remote.id);
    EXPECT_EQ((*stored)->config, config());
    ASSERT_TRUE(secrets_->load_secret(remote.id));
    EXPECT_EQ(secrets_->load_secret(remote.id)->view(), server_->secret_access_key());
    secrets_->delete_secret(remote.id);
  }
}

// The secret is stored before the vault file is written; when that write
// fails, the keychain keeps no item for a vault this device does not have.
TEST_F(PairingMotoTest, AJoinWhoseVaultFileCannotBeWrittenLeavesNoSecretBehind) {
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault remote = synced_vault(key);
  failing_write_ = true;
  restart();
  struct Case {
    const char* name;
    bool full;
    std::string error_start;
  };
  const Case kCases[] = {
      {"full", true, "Could not write paired vault: "},
      {"sync-only", false, "Could not save joined vault: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    dialogs_->responses.clear();
    dialogs_->responses.push_back(choice("join_sync"));
    dialogs_->responses.push_back(choice("import_qr"));
    dialogs_->responses.push_back(text(sealed_code(remote.id, c.full ? &key : nullptr)));
    dialogs_->responses.push_back(text(kPin));
    if (!c.full) dialogs_->responses.push_back(text(kPhrase));
    auto opened = run(vault_flows_of(*controller_).prepare_vault_interactive());
    ASSERT_FALSE(opened && *opened);
    if (!opened) {
      EXPECT_TRUE(opened.error().starts_with(c.error_start)) << opened.error();
    } else {
      // The first-run flow may show the error itself; it must name the write.
      auto shown = notices(*dialogs_);
      ASSERT_FALSE(shown.empty());
      EXPECT_NE(shown.back().second.find(c.error_start), std::string::npos) << shown.back().second;
    }
    EXPECT_FALSE(secrets_->load_secret(remote.id));
    EXPECT_FALSE(std::filesystem::exists(paths().vault_path()));
    EXPECT_FALSE(std::filesystem::exists(paths().sync_settings_path()));
  }
}

TEST_F(PairingMotoTest, ACodeWhoseBucketHoldsNoVaultYetSaysSo) {
  const core::VaultKey key = *core::VaultKey::generate();
  auto opened = join_with(sealed_code(*core::Uuid::new_v4(), &key));
  ASSERT_TRUE(opened);
  EXPECT_FALSE(*opened);
  ASSERT_EQ(notices(*dialogs_).size(), 1u);
  EXPECT_EQ(notices(*dialogs_)[0].first, "Could not load synced vault");
  EXPECT_FALSE(notices(*dialogs_)[0].second.empty());
  EXPECT_FALSE(std::filesystem::exists(paths().vault_path()));
}

// Device B already holds the vault (say from a backup) without sync: its
// own code from device A gives it A's bucket settings and secret, and the
// Sync Now that follows pulls cleanly.
TEST_F(PairingMotoTest, TheOpenVaultTakesTheBucketSettingsOfItsOwnCode) {
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault remote = synced_vault(key);
  ASSERT_TRUE(platform::write_atomic(paths().vault_path(), remote.to_canonical_json_bytes()->span(), true));
  controller_->install_unlocked_vault_for_role(core::VaultRole::Main, remote, key, std::nullopt);
  dialogs_->responses.push_back(text("  " + sealed_code(remote.id, &key) + "\n"));
  dialogs_->responses.push_back(text(kPin));
  run(sync_driver(*controller_).import_pairing_qr_when_unlocked_interactive());
  EXPECT_EQ(notices(*dialogs_), (std::vector<std::pair<std::string, std::string>>{}));
  auto settings = controller_->current_sync_settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->vault_id, remote.id);
  EXPECT_EQ(settings->config, config());
  ASSERT_TRUE(secrets_->load_secret(remote.id));
  EXPECT_EQ(secrets_->load_secret(remote.id)->view(), server_->secret_access_key());
  EXPECT_FALSE(controller_->menu_enable_state().replace_in_progress);
  EXPECT_NE(controller_->current_status_message(), "Checking pairing QR…");
}

}  // namespace
}  // namespace pairing_moto_test
}  // namespace quorin::desktop
