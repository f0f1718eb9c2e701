#include "desktop/controller/notebook_transaction.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/state.hpp"
#include "core/vault_writer.hpp"
#include "desktop/controller/controller.hpp"
#include "platform/atomic_file.hpp"
#include "support/controller_test_access.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace notebook_transaction_test {
namespace {

using core::VaultRole;
using quorin::testing::ControllerTestAccess;
using quorin::testing::run_task;

constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr const char* kOneNote =
    R"({"notes":[{"id":"a","title":"A","body":"<p>a</p>","created":1,"updated":1}],"sort":"updated"})";

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

core::NotebookState read_back(const std::filesystem::path& path, const core::VaultKey& key) {
  const std::string bytes = file_text(path);
  auto vault = core::NotebookVault::from_json_bytes(core::as_bytes(bytes));
  EXPECT_TRUE(vault) << path;
  auto plain = vault->open(key);
  EXPECT_TRUE(plain);
  auto state = core::read_notebook_state(plain->span());
  EXPECT_TRUE(state);
  return *state;
}

VaultWriteResult<NotebookEdit> rename_note(core::CoreResult<core::NotebookState>& stored) {
  if (!stored) return std::unexpected(VaultWriteError{VaultWriteError::Kind::Failed, "unread"});
  stored->notes[0].body = "<p>changed</p>";
  return NotebookEdit{};
}

// The blocking step every writer of the vault shares: what it writes, what
// it leaves alone, and what the writer keeps for the next change.
TEST(WriteNotebookChangeTest, WritesOnlyAWholeChangeAndKeepsWhatTheFileHolds) {
  struct Case {
    const char* name;
    NotebookChange change;
    bool wrong_key = false;           // the stored notebook cannot be read
    std::uint64_t limit = 0;          // the store's size limit; 0: the real one
    bool file_changes = false;        // the vault file holds the change afterwards
    bool nothing_written = false;     // the change asked for no write
    std::string_view error_prefix{};  // a failure's text starts with it
    bool too_large = false;
  };
  const Case kCases[] = {
      {"a change is sealed, written and kept", rename_note, false, 0, true},
      {"a change with nothing to write leaves the file",
       [](auto&) -> VaultWriteResult<NotebookEdit> { return NotebookEdit{.write = false}; }, false, 0, false, true},
      {"a failing change writes nothing",
       [](auto&) -> VaultWriteResult<NotebookEdit> {
         return std::unexpected(VaultWriteError{VaultWriteError::Kind::Failed, "refused"});
       },
       false, 0, false, false, "refused"},
      {"an unreadable notebook fails a change that needs it", rename_note, true, 0, false, false, "unread"},
      {"a file over the limit is refused before a byte is written", rename_note, false, 64, false, false,
       "Write: The vault would be larger", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    quorin::testing::TempDir dir;
    const platform::AppPaths paths(dir.path());
    const VaultStore store(paths, nullptr, nullptr,
                           c.limit == 0 ? VaultFileLimit() : VaultFileLimit([&c](std::uint64_t) { return c.limit; }));
    const auto key = *core::VaultKey::generate();
    auto vault = core::NotebookVault::create(core::as_bytes(kOneNote), key, kPhrase);
    ASSERT_TRUE(vault);
    ASSERT_TRUE(platform::write_atomic(paths.vault_path(), vault->to_canonical_json_bytes()->span(), true));
    const std::string before = file_text(paths.vault_path());
    const auto reading_key = c.wrong_key ? *core::VaultKey::generate() : key;

    core::VaultWriter writer;
    auto written = write_notebook_change(writer, store, VaultRole::Main, *vault, reading_key, c.change,
                                         {.seal = "Seal: ", .write = "Write: "});
    if (!c.error_prefix.empty()) {
      ASSERT_FALSE(written);
      EXPECT_TRUE(written.error().message.starts_with(c.error_prefix)) << written.error().message;
      EXPECT_EQ(written.error().too_large(), c.too_large);
      EXPECT_EQ(file_text(paths.vault_path()), before);
      continue;
    }
    ASSERT_TRUE(written) << written.error().message;
    if (c.nothing_written) {
      EXPECT_FALSE(*written);
      EXPECT_EQ(file_text(paths.vault_path()), before);
      continue;
    }
    ASSERT_TRUE(*written);
    EXPECT_EQ(read_back(paths.vault_path(), key).notes[0].body, "<p>changed</p>");
    // The next change of the written vault starts from the kept notebook.
    const core::NotebookState* kept = writer.kept_notebook((*written)->vault, key);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->notes[0].body, "<p>changed</p>");
  }
}

// A controller over a temporary data folder with the main vault open.
class NotebookTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostDeps deps;
    deps.app_root = dir_.path();
    controller_ = AppController::create(std::move(deps), true, runtime_);
    auto vault = core::NotebookVault::create(core::as_bytes(kOneNote), key_, kPhrase);
    ASSERT_TRUE(vault);
    ASSERT_TRUE(
        platform::write_atomic(controller_->paths().vault_path(), vault->to_canonical_json_bytes()->span(), true));
    controller_->install_unlocked_vault_for_role(VaultRole::Main, *vault, key_, std::nullopt);
    vault_id_ = vault->id;
  }
  void TearDown() override {
    controller_->shutdown();
    EXPECT_TRUE(quorin::testing::wait_until_sole_owner(controller_));
    runtime_.shutdown();
  }

  std::optional<VaultTransaction> begin(VaultChange change) {
    return run_task(runtime_, ControllerTestAccess(*controller_).begin_vault_transaction(std::move(change)));
  }

  quorin::testing::TempDir dir_;
  Runtime runtime_{4, 2};
  std::shared_ptr<AppController> controller_;
  const core::VaultKey key_ = *core::VaultKey::generate();
  core::Uuid vault_id_;
};

// The written vault becomes the open one only while the change it was
// begun for still holds; the file is written either way, as it was before
// the install step.
TEST_F(NotebookTransactionTest, InstallsTheWrittenVaultOnlyWhileItsChangeHolds) {
  struct Case {
    const char* name;
    bool for_sync;          // begun for a sync result of the generation then current
    bool generation_moves;  // the sync settings change meanwhile
    bool installed;
  };
  const Case kCases[] = {
      {"a save's change", false, false, true},
      {"a save's change outlives a new sync generation", false, true, true},
      {"a sync result of the current generation", true, false, true},
      {"a sync result of a generation gone", true, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ControllerTestAccess access(*controller_);
    const auto opened = *controller_->current_vault();
    std::optional<std::uint64_t> generation;
    if (c.for_sync) generation = access.sync_generation();
    auto transaction = begin(VaultChange{vault_id_, VaultRole::Main, generation});
    ASSERT_TRUE(transaction);
    auto written = run_task(runtime_, transaction->write_change(rename_note, {}));
    ASSERT_TRUE(written && *written);
    if (c.generation_moves) {
      ASSERT_TRUE(access.set_sync_state(std::nullopt));
    }
    EXPECT_EQ(transaction->install_if_current((*written)->vault), c.installed);
    transaction.reset();
    const auto open_now = *controller_->current_vault();
    EXPECT_EQ(open_now.payload.shares_buffer_with((*written)->vault.payload), c.installed);
    if (!c.installed) {
      EXPECT_TRUE(open_now.payload.shares_buffer_with(opened.payload));
    }
    EXPECT_EQ(read_back(controller_->paths().vault_path(), key_).notes[0].body, "<p>changed</p>");
  }
}

// A change is begun only for the vault it names, in its role; the lock is
// not kept by a transaction that did not begin.
TEST_F(NotebookTransactionTest, BeginsOnlyForTheOpenVaultAndReleasesTheLockOtherwise) {
  EXPECT_FALSE(begin(VaultChange{*core::Uuid::new_v4(), VaultRole::Main, std::nullopt}));
  EXPECT_FALSE(begin(VaultChange{vault_id_, VaultRole::Decoy, std::nullopt}));
  auto transaction = begin(VaultChange{vault_id_, VaultRole::Main, std::nullopt});
  ASSERT_TRUE(transaction);
  EXPECT_EQ(transaction->vault().id, vault_id_);
}

}  // namespace
}  // namespace notebook_transaction_test
}  // namespace quorin::desktop
