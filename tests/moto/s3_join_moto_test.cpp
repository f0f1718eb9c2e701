// Turning sync on against moto's S3 server (request authentication on):
// joining a synced vault at first run from the bucket settings, the set-up
// of the open vault's bucket from the settings window, and the dialog's
// connection test. A wrong secret, an unreachable endpoint or a bucket of
// another vault never writes a local file and says what went wrong.
#include <gtest/gtest.h>

#include "core/s3/default_s3_transport.hpp"
#include "core/s3/s3_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "platform/in_memory_keychain.hpp"
#include "support/moto_server.hpp"
#include "support/note_fixtures.hpp"
#include "support/sync_test_device.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace s3_join_moto_test {
namespace {

using quorin::testing::cancelled;
using quorin::testing::choice;
using quorin::testing::MotoServer;
using quorin::testing::request_kinds;
using quorin::testing::text;
using Kinds = std::vector<std::string>;

// The one note each synced vault starts with. Tests recognise a vault that came through the bucket
// by the title "From A".
constexpr const char* kNotebook =
    R"({"notes":[{"id":"n1","title":"From A","body":"<p>a</p>","created":1,"updated":5}],"sort":"updated"})";

// Answers the bucket settings dialog as a user would: the secret goes in exactly as typed, so
// surrounding spaces or a blank reach the code under test.
DialogResponse configured(core::sync::S3SyncConfig config, std::string_view secret) {
  return DialogResponse{DialogResponse::S3Configured{std::move(config), core::SecretString(secret)}};
}

// One server serves the whole suite, while each test gets its own bucket. S3ConfigureMotoTest
// inherits this fixture and so the same static server_; that works because gtest finishes one
// suite, teardown included, before it sets up the next, and the teardown leaves the pointer null
// for the next new.
class S3JoinMotoTest : public quorin::testing::VaultFlowTest {
 public:
  static void SetUpTestSuite() { server_ = new MotoServer(QUORIN_MOTO_LAUNCHER); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

 protected:
  void SetUp() override {
    // A failed assertion here returns from SetUp at once, and gtest then skips the test body, so
    // no test runs against a server that did not start.
    ASSERT_TRUE(server_->ready()) << server_->failure();
    // The server outlives the single test, so bucket names must differ: quorin-join-1,
    // quorin-join-2 and so on. The derived suite runs this same function and continues the count,
    // which keeps one test's vaults out of another's bucket listing.
    static std::atomic<int> next{0};
    bucket_ = "quorin-join-" + std::to_string(++next);
    ASSERT_TRUE(server_->create_bucket(bucket_));
    // Assigned before the base SetUp is called, so that the hook is in place for whatever that
    // sets up. Each call hands in the same two fixture objects, so what a controller stores in
    // secrets_ can be read by the test directly.
    adjust_deps_ = [this](HostDeps& deps) {
      deps.s3_transport = transport_;
      deps.s3_secret_store = secrets_;
    };
    VaultFlowTest::SetUp();
  }

  core::sync::S3SyncConfig config() const {
    auto config = server_->config(bucket_);
    // This field takes a relay's URL where a relay is wanted. With "off" instead, changes in these
    // tests travel through the bucket alone. Tests also compare saved settings with a fresh
    // config(), so this override belongs here and not in single tests.
    config.notify_url = "off";
    return config;
  }
  std::string secret() const { return server_->secret_access_key(); }

  // A vault as another device leaves it in the bucket: its checkpoint.
  core::NotebookVault synced_vault(const core::VaultKey& key) {
    // Sealed with kPhrase as well as the key: a joining device is given only the phrase and must
    // be able to open the vault with it. Each call makes a vault with an id of its own, even for
    // the same key, so two calls put two vaults in the bucket.
    auto vault = core::NotebookVault::create(core::as_bytes(std::string_view(kNotebook)), key, kPhrase);
    EXPECT_TRUE(vault);
    auto backend =
        std::make_shared<core::s3::S3SyncBackend>(config(), core::SecretString(secret()), vault->id, transport_);
    core::sync::NoteSync binding(backend, vault->id, key, std::nullopt);
    // Puts the vault into the bucket only. Nothing is written to the folder of the device under
    // test, so files() still returns an empty list afterwards.
    EXPECT_TRUE(binding.initialize(*vault));
    return *vault;
  }

  // Runs the first-run flow to its end, so the answers must be queued before the call. The result
  // has three outcomes: an error, a value that is empty when the flow ended without a vault, or
  // the opened vault. Hence the double check `opened && *opened` in the tests.
  VaultFlowResult open() { return run(vault_flows_of(*controller_).prepare_vault_interactive()); }

  // The first-run answers up to the bucket settings.
  void answer_join(core::sync::S3SyncConfig settings, std::string_view typed_secret) {
    // The queue order must match the order of the dialogs: setupVault, joinSyncChoice,
    // configureS3. Answers to later dialogs, such as the vault id, the phrase or the PIN, are
    // pushed by the test after this call.
    dialogs_->responses.push_back(choice("join_sync"));
    dialogs_->responses.push_back(choice("s3"));
    dialogs_->responses.push_back(configured(std::move(settings), typed_secret));
  }

  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no fixed order, so the names are sorted to make the list
    // comparable. Tests compare it with an empty list to show that nothing at all was left in the
    // folder, not just no vault file.
    std::sort(names.begin(), names.end());
    return names;
  }

  static MotoServer* server_;
  std::string bucket_;
  std::shared_ptr<core::s3::DefaultS3Transport> transport_ = std::make_shared<core::s3::DefaultS3Transport>();
  // Held by the fixture and not by the controller, so a test can look up a secret by vault id and
  // see what a join or set-up really stored.
  std::shared_ptr<platform::InMemoryS3SecretStore> secrets_ = std::make_shared<platform::InMemoryS3SecretStore>();
};

MotoServer* S3JoinMotoTest::server_ = nullptr;

TEST_F(S3JoinMotoTest, ASecondDeviceJoinsAtFirstRunWithTheRecoveryPhrase) {
  // The test keeps the key only to read the result. The joining device gets just the phrase, so
  // the vault file opening with this key further down shows that the phrase led to the same key.
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault remote = synced_vault(key);

  answer_join(config(), secret());
  dialogs_->responses.push_back(text(kPhrase));  // the recovery dialog
  dialogs_->responses.push_back(text("4826"));   // the wizard's main PIN
  auto opened = open();
  ASSERT_TRUE(opened && *opened) << (opened ? "nothing" : opened.error())
                                 << ::testing::PrintToString(request_kinds(*dialogs_))
                                 << ::testing::PrintToString(quorin::testing::notices(*dialogs_));
  EXPECT_EQ((*opened)->vault.id, remote.id);
  EXPECT_EQ((*opened)->role, core::VaultRole::Main);

  // The checkpoint became the vault file; the secret and the settings are kept for it.
  EXPECT_EQ(notebook_on_disk(paths().vault_path(), key).notes.at(0).title, "From A");
  auto stored = core::sync::VaultSyncSettings::decode_stored(
      core::as_bytes(quorin::testing::file_text(paths().sync_settings_path())));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->vault_id, remote.id);
  EXPECT_EQ((*stored)->config, config());
  // The join also records what it learned about the bucket's size; the checkpoint it has just read
  // must count for more than zero bytes.
  ASSERT_TRUE((*stored)->usage);
  EXPECT_GT((*stored)->usage->checkpoint_bytes, 0);
  ASSERT_TRUE(secrets_->load_secret(remote.id));
  EXPECT_EQ(secrets_->load_secret(remote.id)->view(), secret());
  // Six dialogs for five queued answers: the decoy vault dialog finds the queue empty, and the
  // join still succeeds.
  EXPECT_EQ(request_kinds(*dialogs_),
            (Kinds{"setupVault", "joinSyncChoice", "configureS3", "recoveryEntry", "setupMainPin", "setupDecoyVault"}));
  // Indexes count from zero in the list above: 3 is recoveryEntry and 2, used below, is
  // configureS3.
  const auto& entry = std::get<DialogRequest::RecoveryEntry>(dialogs_->requests[3].kind);
  EXPECT_EQ(entry.title, "Unlock synced vault");
  EXPECT_EQ(entry.subtitle, "Enter the 12 recovery words (or legacy recovery code) for this synced vault.");
  const auto& asked = std::get<DialogRequest::ConfigureS3>(dialogs_->requests[2].kind);
  // At first run nothing is saved, so the dialog must start blank and must not offer to reuse a
  // secret.
  EXPECT_FALSE(asked.initial_config);
  EXPECT_FALSE(asked.has_saved_secret);
}

TEST_F(S3JoinMotoTest, AFailedJoinWritesNothingAndSaysWhy) {
  const core::VaultKey key = *core::VaultKey::generate();
  core::sync::S3SyncConfig unreachable = config();
  // Port 1 on the loopback address, where no server is expected to listen, so the connection fails
  // without leaving the machine.
  unreachable.endpoint = "http://127.0.0.1:1";
  core::sync::S3SyncConfig empty_prefix = config();
  // Bucket and secret are right here, so the listing itself works and merely finds nothing. That
  // must give a different notice from a failed connection.
  empty_prefix.prefix = "nothing-here";
  struct Case {
    const char* name;
    core::sync::S3SyncConfig settings;
    std::string secret;
    bool reaches_recovery;       // the recovery dialog is shown, and cancelled
    std::string notice_title;    // empty: no notice
    std::string notice_message;  // checked when not empty
  };
  // The bucket really holds a vault, so the first two cases fail because of the settings and not
  // because there was nothing to join. The last case needs it to get as far as the recovery
  // dialog.
  const core::NotebookVault remote = synced_vault(key);
  const Case cases[] = {
      {"wrong secret", config(), "not-the-secret", false, "Could not connect S3 / R2 bucket", ""},
      {"unreachable endpoint", unreachable, secret(), false, "Could not connect S3 / R2 bucket", ""},
      {"no vault under the prefix", empty_prefix, secret(), false, "No vault found",
       "No QuorinNote vault was found in this S3 / R2 bucket and prefix."},
      {"recovery dialog cancelled", config(), secret(), true, "", ""},
  };
  for (const Case& c : cases) {
    // The notices and the last request checked below must belong to this case alone. The
    // controller and folder are carried over from case to case, which works because a failed join
    // leaves nothing behind.
    dialogs_->requests.clear();
    answer_join(c.settings, c.secret);
    if (c.reaches_recovery) dialogs_->responses.push_back(cancelled());
    auto opened = open();
    // A join that cannot go on is reported in a dialog, not as an error of the flow: the call
    // succeeds and its value is empty.
    ASSERT_TRUE(opened) << c.name << ": " << opened.error();
    EXPECT_FALSE(*opened) << c.name;
    auto shown = quorin::testing::notices(*dialogs_);
    if (c.notice_title.empty()) {
      EXPECT_TRUE(shown.empty()) << c.name;
    } else {
      ASSERT_EQ(shown.size(), 1u) << c.name;
      EXPECT_EQ(shown[0].first, c.notice_title) << c.name;
      if (!c.notice_message.empty()) {
        EXPECT_EQ(shown[0].second, c.notice_message) << c.name;
      }
      EXPECT_FALSE(shown[0].second.empty()) << c.name;
    }
    EXPECT_EQ(files(), Kinds{}) << c.name;
    // The last dialog tells where the flow stopped. After a cancelled recovery dialog nothing more
    // may appear, not even a notice.
    EXPECT_EQ(request_kinds(*dialogs_).back(), c.reaches_recovery ? "recoveryEntry" : "notice") << c.name;
    // Looked up under the remote vault's id, since in the cancelled case the join had already
    // found the vault and had a working secret for it.
    EXPECT_FALSE(secrets_->load_secret(remote.id)) << c.name;
  }
}

TEST_F(S3JoinMotoTest, TwoVaultsInTheBucketAreChosenByIdAsTyped) {
  // Both vaults share key, phrase and content, so a successful opening does not tell which one was
  // joined. Only the id comparison does.
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault first = synced_vault(key);
  const core::NotebookVault second = synced_vault(key);

  // Not an id: nothing happens.
  answer_join(config(), secret());
  dialogs_->responses.push_back(text("neither"));
  auto refused = open();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  // The chooser being the last request also shows that the refusal was silent: a notice would have
  // come after it.
  const auto& asked = std::get<DialogRequest::ChooseVaultId>(dialogs_->requests.back().kind);
  auto listed = asked.vault_ids;
  // The test does not rely on the order in which the bucket lists its vaults, so both sides are
  // sorted. Comparing with lower() also fixes the case in which the ids are offered.
  std::sort(listed.begin(), listed.end());
  auto expected = std::vector<std::string>{first.id.lower(), second.id.lower()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(files(), Kinds{});

  // The second, typed in upper case with spaces around it.
  answer_join(config(), secret());
  // The ids are offered in lower case, so this passes only if the input is trimmed and compared
  // without regard to case.
  dialogs_->responses.push_back(text("  " + second.id.upper() + " "));
  dialogs_->responses.push_back(text(kPhrase));
  dialogs_->responses.push_back(text("4826"));
  auto opened = open();
  ASSERT_TRUE(opened && *opened) << (opened ? "nothing" : opened.error())
                                 << ::testing::PrintToString(request_kinds(*dialogs_))
                                 << ::testing::PrintToString(quorin::testing::notices(*dialogs_));
  EXPECT_EQ((*opened)->vault.id, second.id);

  // An id of no vault in the bucket: its checkpoint cannot be read.
  restart();
  // The join above left its files here. The folder is emptied so that the next open() is a first
  // run again.
  std::filesystem::remove_all(folder_.path());
  std::filesystem::create_directories(folder_.path());
  dialogs_->requests.clear();
  answer_join(config(), secret());
  // A fresh random id is well formed, unlike "neither", so it gets past the chooser and fails only
  // when the checkpoint is loaded. That failure is shown in a notice.
  dialogs_->responses.push_back(text(core::Uuid::new_v4()->lower()));
  auto missing = open();
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  ASSERT_EQ(quorin::testing::notices(*dialogs_).size(), 1u);
  EXPECT_EQ(quorin::testing::notices(*dialogs_)[0].first, "Could not load synced vault");
}

TEST_F(S3JoinMotoTest, TheConnectionTestSaysWhatWentWrong) {
  core::sync::S3SyncConfig unreachable = config();
  unreachable.endpoint = "http://127.0.0.1:1";
  // Server and secret are right and only the bucket is missing, so a test that merely reached the
  // server would wrongly pass.
  core::sync::S3SyncConfig missing_bucket = config();
  missing_bucket.bucket = "no-such-bucket";
  struct Case {
    const char* name;
    core::sync::S3SyncConfig settings;
    std::string secret;
    // Three meanings: no value expects success, an empty string expects a failure with any
    // non-empty text, and other text must match exactly.
    std::optional<std::string> error;  // none: reachable
  };
  // The first and last cases belong together: spaces around a secret are dropped, so two spaces
  // alone count as nothing typed. As no secret is saved either, the user is asked for one.
  const Case cases[] = {
      {"right secret, with spaces", config(), "  " + secret() + "\n", std::nullopt},
      {"wrong secret", config(), "not-the-secret", std::string("")},
      {"no such bucket", missing_bucket, secret(), std::string("")},
      {"unreachable endpoint", unreachable, secret(), std::string("")},
      {"nothing typed, nothing saved", config(), "  ", std::string("Enter the Secret Access Key.")},
  };
  for (const Case& c : cases) {
    auto tested = run(sync_driver(*controller_).test_s3_connection(c.settings, core::SecretString(c.secret)));
    if (!c.error) {
      EXPECT_TRUE(tested) << c.name << ": " << tested.error();
      continue;
    }
    ASSERT_FALSE(tested) << c.name;
    if (!c.error->empty()) {
      EXPECT_EQ(tested.error(), *c.error) << c.name;
    }
    EXPECT_FALSE(tested.error().empty()) << c.name;
  }
  EXPECT_EQ(files(), Kinds{});  // the test changes nothing
}

}  // namespace
}  // namespace s3_join_moto_test
}  // namespace quorin::desktop

namespace quorin::desktop {
namespace s3_join_moto_test {
namespace {

// The open vault connected from the settings window's dialog.
class S3ConfigureMotoTest : public S3JoinMotoTest {
 protected:
  // Puts a vault on this device that has never synced: the file on disk and the unlocked vault in
  // the controller match, and there are no sync settings yet.
  core::NotebookVault open_vault() {
    core::NotebookVault vault = write_vault(key_, kNotebook);
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key_, std::nullopt);
    return vault;
  }
  // Queues the dialog's answer first, then runs the settings action to its end. The action returns
  // nothing to check, so tests read its outcome from the notices, the controller, the secret store
  // and the files.
  void configure(core::sync::S3SyncConfig settings, std::string_view typed_secret) {
    dialogs_->responses.push_back(configured(std::move(settings), typed_secret));
    run(sync_driver(*controller_).configure_s3_from_settings_interactive());
  }

  core::VaultKey key_ = *core::VaultKey::generate();
};

TEST_F(S3ConfigureMotoTest, TheRightSecretConnectsTheVaultAndABlankOneReusesIt) {
  const core::NotebookVault vault = open_vault();
  configure(config(), "  " + secret() + " ");
  EXPECT_EQ(quorin::testing::notices(*dialogs_), (std::vector<std::pair<std::string, std::string>>{}));
  auto settings = controller_->current_sync_settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->vault_id, vault.id);
  EXPECT_EQ(settings->config, config());
  ASSERT_TRUE(secrets_->load_secret(vault.id));
  EXPECT_EQ(secrets_->load_secret(vault.id)->view(), secret());
  auto stored = core::sync::VaultSyncSettings::decode_stored(
      core::as_bytes(quorin::testing::file_text(paths().sync_settings_path())));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->vault_id, vault.id);

  // Opened again: the dialog starts from the saved settings; a blank secret keeps the saved one.
  core::sync::S3SyncConfig changed = config();
  // Five billion does not fit in 32 bits, so the comparison below would also catch a quota cut
  // short on its way through the dialog and the settings.
  changed.soft_quota_bytes = 5'000'000'000;
  configure(changed, "");
  // The dialog is the last request, so no notice followed it. It is told only that a secret is
  // saved, through has_saved_secret.
  const auto& asked = std::get<DialogRequest::ConfigureS3>(dialogs_->requests.back().kind);
  ASSERT_TRUE(asked.initial_config);
  EXPECT_TRUE(asked.has_saved_secret);
  EXPECT_EQ(controller_->current_sync_settings()->config.soft_quota_bytes, 5'000'000'000);
  EXPECT_EQ(secrets_->load_secret(vault.id)->view(), secret());
}

TEST_F(S3ConfigureMotoTest, ABadBucketChangesNothingAndSaysWhy) {
  const core::NotebookVault vault = open_vault();
  // Taken before the first attempt, so that the comparison in the loop covers every byte of the
  // vault file and not just its notes.
  const std::string vault_bytes = quorin::testing::file_text(paths().vault_path());
  // Another vault already syncs in this bucket.
  const core::VaultKey other_key = *core::VaultKey::generate();
  (void)synced_vault(other_key);
  core::sync::S3SyncConfig unreachable = config();
  unreachable.endpoint = "http://127.0.0.1:1";
  struct Case {
    const char* name;
    core::sync::S3SyncConfig settings;
    std::string secret;
    std::string message;  // empty: any text
  };
  // All three cases use a device without sync settings. The third has a working connection and the
  // right secret, so only the foreign vault in the bucket can stop it, and the exact message is
  // checked there.
  const Case cases[] = {
      {"wrong secret", config(), "not-the-secret", ""},
      {"unreachable endpoint", unreachable, secret(), ""},
      {"bucket of another vault", config(), secret(),
       "This S3 / R2 location contains a different QuorinNote vault. Use a bucket or prefix dedicated to this "
       "vault."},
  };
  for (const Case& c : cases) {
    dialogs_->requests.clear();
    configure(c.settings, c.secret);
    auto shown = quorin::testing::notices(*dialogs_);
    ASSERT_EQ(shown.size(), 1u) << c.name;
    EXPECT_EQ(shown[0].first, "Could not connect S3 / R2 bucket") << c.name;
    EXPECT_FALSE(shown[0].second.empty()) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(shown[0].second, c.message) << c.name;
    }
    EXPECT_EQ(controller_->current_status_message(), "Could not connect S3 / R2 bucket") << c.name;
    // Settings in memory, settings on disk, the stored secret and the vault file are checked one
    // by one, because a set-up that stopped halfway could leave some of them behind.
    EXPECT_FALSE(controller_->current_sync_settings()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(paths().sync_settings_path())) << c.name;
    EXPECT_FALSE(secrets_->load_secret(vault.id)) << c.name;
    EXPECT_EQ(quorin::testing::file_text(paths().vault_path()), vault_bytes) << c.name;
  }
  // A cancelled dialog changes nothing and shows nothing.
  dialogs_->requests.clear();
  // No answer is queued this time, which the scripted dialogs treat as a cancel. The single
  // request checked next shows that no notice followed.
  run(sync_driver(*controller_).configure_s3_from_settings_interactive());
  EXPECT_EQ(request_kinds(*dialogs_), Kinds{"configureS3"});
  EXPECT_FALSE(std::filesystem::exists(paths().sync_settings_path()));
}

}  // namespace
}  // namespace s3_join_moto_test
}  // namespace quorin::desktop

namespace quorin::desktop {
namespace s3_join_moto_test {
namespace {

using quorin::testing::make_note;
using quorin::testing::SyncTestDevice;

// A save, then the publish that follows it.
void save_and_publish(Runtime& runtime, SyncTestDevice& device, const std::vector<core::Note>& notes) {
  // Each sync run loads the secret, so the load counter tells whether a run has started. It is
  // read before the save; otherwise a quick run could be counted already and the wait below would
  // never see it grow.
  const int runs = device.secrets().loads.load();
  device.save_all(notes);
  ASSERT_TRUE(device.saves_written(runtime));
  // Both conditions are needed. Right after the save no run may be in flight because the publish
  // has not begun, so idleness alone would end the wait too early.
  ASSERT_TRUE(quorin::testing::eventually([&] {
    return device.secrets().loads.load() > runs &&
           !quorin::testing::ControllerTestAccess(device.controller()).is_sync_in_flight();
  }));
  ASSERT_EQ(device.editor().last_status(), "Local changes saved to S3 / R2");
}

// A background pull that the page takes whole.
void pull(Runtime& runtime, SyncTestDevice& device) {
  // Queued before the cycle, because the page is asked for its answer while the cycle runs.
  device.editor().background_answers.push_back({BackgroundApplyOutcome::Kind::Applied, ""});
  ASSERT_TRUE(device.cycle(runtime, true, false, true));
  ASSERT_TRUE(device.idle());
}

std::vector<std::string> titles(const core::NotebookState& state) {
  std::vector<std::string> found;
  for (const auto& note : state.notes) found.push_back(note.title);
  // Sorted, so that devices holding the same notes in a different order still compare equal.
  // Expected lists must be in alphabetical order too.
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(S3JoinMotoTest, AJoinedDeviceAndTheFirstConvergeOnEditsFromEitherSide) {
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault remote = synced_vault(key);
  answer_join(config(), secret());
  dialogs_->responses.push_back(text(kPhrase));
  dialogs_->responses.push_back(text("4826"));
  auto opened = open();
  ASSERT_TRUE(opened && *opened) << (opened ? "nothing" : opened.error());

  // Device A as it synced before; device B as the join left it on disk.
  auto stored = core::sync::VaultSyncSettings::decode_stored(
      core::as_bytes(quorin::testing::file_text(paths().sync_settings_path())));
  ASSERT_TRUE(stored && *stored);
  auto joined = core::read_vault_file(paths().vault_path());
  ASSERT_TRUE(joined);
  // Device A starts from the vault as it was uploaded. Device B is built only from what the join
  // left behind: its vault file, its saved settings and its stored secret. If any of these were
  // unusable, B could not sync.
  SyncTestDevice a(*runtime_, remote, key, {transport_, config(), secret(), nullptr, nullptr});
  SyncTestDevice b(
      *runtime_, *joined, key,
      {transport_, (*stored)->config, std::string(secrets_->load_secret(joined->id)->view()), nullptr, nullptr});
  // Both devices run a first cycle before any edit, so the saves below start from devices already
  // bound to the same bucket.
  ASSERT_TRUE(a.cycle(*runtime_, true, true, false));
  ASSERT_TRUE(b.cycle(*runtime_, true, true, false));
  ASSERT_TRUE(a.idle() && b.idle());

  const auto first = make_note("n1", "From A", 5);
  const auto from_a = make_note("n2", "Written on A", 10);
  // A save passes the full list of notes, so the earlier ones are repeated each time. B's save
  // below likewise includes the note it has just pulled from A.
  save_and_publish(*runtime_, a, {first, from_a});
  pull(*runtime_, b);
  save_and_publish(*runtime_, b, {first, from_a, make_note("n3", "Written on B", 20)});
  pull(*runtime_, a);
  const std::vector<std::string> all{"From A", "Written on A", "Written on B"};
  EXPECT_EQ(titles(a.vault_file_state()), all);
  EXPECT_EQ(titles(b.vault_file_state()), all);
}

}  // namespace
}  // namespace s3_join_moto_test
}  // namespace quorin::desktop

namespace quorin::desktop {
namespace s3_join_moto_test {
namespace {

// A vault that synced with one location and is connected to another that
// holds nothing of it: its cursor goes before the settings are saved, so the
// next run starts as for a vault never synced instead of failing for ever.
TEST_F(S3ConfigureMotoTest, AStaleSyncCursorIsRemovedBeforeConnecting) {
  const core::NotebookVault remote = synced_vault(key_);
  core::NotebookVault synced = remote;
  {
    // The block ends the earlier device before this controller takes over the vault. Its file is
    // read inside the block, while the device still exists.
    SyncTestDevice earlier(*runtime_, remote, key_, {transport_, config(), secret(), nullptr, nullptr});
    ASSERT_TRUE(earlier.cycle(*runtime_, true, true, false));
    ASSERT_TRUE(earlier.idle());
    // Guards the test itself: without a cursor to begin with, the check at the end would pass
    // without showing anything.
    ASSERT_TRUE(earlier.vault_file_state().sync) << "the earlier device's run left no cursor";
    auto read = core::read_vault_file(earlier.controller().paths().vault_path());
    ASSERT_TRUE(read);
    synced = *read;
  }
  // The file and the unlocked vault in the controller both carry the cursor, as on a device that
  // has synced before.
  ASSERT_TRUE(platform::write_atomic(paths().vault_path(), synced.to_canonical_json_bytes()->span(), true));
  controller_->install_unlocked_vault_for_role(core::VaultRole::Main, synced, key_, std::nullopt);

  core::sync::S3SyncConfig elsewhere = config();
  // Same bucket, but a prefix under which nothing is stored, so the cursor refers to data that
  // this location does not have.
  elsewhere.prefix = "moved";
  configure(elsewhere, secret());
  EXPECT_EQ(quorin::testing::notices(*dialogs_), (std::vector<std::pair<std::string, std::string>>{}));
  ASSERT_TRUE(controller_->current_sync_settings());
  EXPECT_EQ(controller_->current_sync_settings()->config.prefix, "moved");
  const core::NotebookState state = notebook_on_disk(paths().vault_path(), key_);
  // Only the cursor may go. The note must still be there, since the local vault is the copy that
  // the new location will be filled from.
  EXPECT_FALSE(state.sync);
  ASSERT_EQ(state.notes.size(), 1u);
  EXPECT_EQ(state.notes[0].title, "From A");
}

}  // namespace
}  // namespace s3_join_moto_test
}  // namespace quorin::desktop
