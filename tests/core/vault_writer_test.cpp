#include "core/vault_writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/bytes.hpp"
#include "core/large_buffer.hpp"

namespace quorin::core {
namespace vault_writer_test {
namespace {

using Kind = CoreError::Kind;

constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

NotebookState notebook(std::size_t notes, const std::string& title = "Note") {
  NotebookState state;
  for (std::size_t i = 0; i < notes; ++i) {
    Note note;
    note.id = "note-" + std::to_string(i);
    note.title = title + " " + std::to_string(i);
    note.body = "<p>a/b \"quoted\" \\ " + std::string(i * 7, 'x') + "</p>";
    note.created = 1700000000000 + static_cast<std::int64_t>(i);
    note.updated = note.created + 1;
    state.notes.push_back(std::move(note));
  }
  return state;
}

struct Fixture {
  VaultKey key = *VaultKey::generate();
  NotebookVault vault = *NotebookVault::create(to_compact_json(notebook(3)).span(), key, kPhrase);
};

TEST(VaultWriterTest, SealReturnsTheVaultOfTheNotebookWritten) {
  Fixture f;
  VaultWriter writer;
  const NotebookState state = notebook(40, "Sealed");
  auto sealed = writer.seal(f.vault, f.key, state);
  ASSERT_TRUE(sealed) << sealed.error().debug();
  EXPECT_EQ(sealed->id, f.vault.id);
  EXPECT_EQ(sealed->recovery, f.vault.recovery);
  EXPECT_EQ(sealed->sealed_recovery, f.vault.sealed_recovery);
  EXPECT_NE(sealed->payload, f.vault.payload);
  // Its file reads back as the same vault, holding the notebook as written.
  auto read = NotebookVault::from_json_bytes(sealed->to_canonical_json_bytes()->span());
  ASSERT_TRUE(read) << read.error().debug();
  EXPECT_EQ(*read, *sealed);
  EXPECT_EQ(read->open(f.key)->view(), to_compact_json(state).view());
}

TEST(VaultWriterTest, KeptNotebookServesOnlyTheVaultItWasKeptWith) {
  enum class Source { Kept, Decoded };
  struct Case {
    const char* what;
    // Given the vault `sealed` that seal() returned, the vault and key asked for.
    bool same_payload_buffer;
    bool same_key;
    bool kept;
    Source expected;
  };
  const Case kCases[] = {
      {"the vault it sealed", true, true, true, Source::Kept},
      {"nothing kept", true, true, false, Source::Decoded},
      {"same bytes, installed by another writer", false, true, true, Source::Decoded},
      {"another key", true, false, true, Source::Decoded},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    VaultWriter writer;
    const NotebookState written = notebook(5, "Written");
    auto sealed = writer.seal(f.vault, f.key, written);
    ASSERT_TRUE(sealed);
    // What is kept differs from what was sealed, so the answer shows its source.
    if (c.kept) writer.keep(*sealed, f.key, notebook(2, "Kept"));

    NotebookVault asked = *sealed;
    if (!c.same_payload_buffer) asked.payload = SharedBytes(sealed->payload.span());
    const VaultKey key = c.same_key ? f.key : *VaultKey::generate();
    auto taken = writer.take_notebook(asked, key);
    if (!c.same_key) {
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error().kind(), Kind::Crypto);
      continue;
    }
    ASSERT_TRUE(taken) << taken.error().debug();
    EXPECT_EQ(*taken, c.expected == Source::Kept ? notebook(2, "Kept") : written);
    // Taking gives the notebook away: the next take decodes.
    auto again = writer.take_notebook(asked, key);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, written);
  }
}

TEST(VaultWriterTest, DecodingGivesNotesWithoutIdTheirDerivedId) {
  Fixture f;
  NotebookState state = notebook(2);
  state.notes[1].id.reset();
  auto vault = f.vault.updated(to_compact_json(state).span(), f.key);
  ASSERT_TRUE(vault);
  VaultWriter writer;
  auto taken = writer.take_notebook(*vault, f.key);
  ASSERT_TRUE(taken) << taken.error().debug();
  ASSERT_TRUE(taken->notes[1].id);
  EXPECT_EQ(taken->notes[1].id->size(), 64u);
}

// A save loop that installs each vault it writes and drops the one before
// seals into the same two buffers over and over: no payload-sized memory is
// fresh after the first saves, and no bytes a vault still holds are written.
TEST(VaultWriterTest, SuccessiveSavesReuseTwoPayloadBuffers) {
  Fixture f;
  VaultWriter writer;
  NotebookVault installed = f.vault;
  std::vector<const std::uint8_t*> buffers;
  for (int save = 0; save < 6; ++save) {
    auto state = writer.take_notebook(installed, f.key);
    ASSERT_TRUE(state);
    state->notes[0].title = "Save " + std::to_string(save);
    auto sealed = writer.seal(installed, f.key, *state);
    ASSERT_TRUE(sealed);
    const NotebookVault previous = installed;
    installed = *sealed;
    writer.keep(installed, f.key, std::move(*state));
    // The vault the controller held until now is untouched by this save.
    EXPECT_EQ(NotebookVault::from_json_bytes(previous.to_canonical_json_bytes()->span())->open(f.key)->view(),
              previous.open(f.key)->view());
    buffers.push_back(installed.payload.data());
  }
  EXPECT_NE(buffers[0], buffers[1]);
  for (std::size_t i = 2; i < buffers.size(); ++i) EXPECT_EQ(buffers[i], buffers[i - 2]) << i;
  auto last = read_notebook_state(installed.open(f.key)->span());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->notes[0].title, "Save 5");
}

// Each buffer of a vault's size that a save fills is memory above what the
// program holds already. The first save after unlocking decodes the vault,
// so it holds the decoded notebook besides; it may fill only the buffer the
// notebook JSON is decoded, written and sealed in (the file bytes are
// encoded piece by piece). Later saves fill one more payload buffer (the
// installed vault still reads the first) and then none, also when the
// notebook grows a little. Buffers released while saves are quiet are
// filled afresh, once, and the kept notebook still serves the next save.
TEST(VaultWriterTest, SavesFillFewVaultSizedBuffers) {
  constexpr std::size_t kKeepAll = std::numeric_limits<std::size_t>::max();
  struct Step {
    const char* what;
    std::size_t grow_by;           // bytes added to a note's body
    std::size_t release_at_least;  // release_buffers() before the save, kKeepAll: not called
    std::size_t buffers;           // large buffers the save may fill
  };
  const Step kSteps[] = {
      {"first save, decoding the vault", 0, kKeepAll, 1},
      {"second save, the first payload still installed", 0, kKeepAll, 1},
      {"third save", 0, kKeepAll, 0},
      {"a note grown by 20 KB", 20000, kKeepAll, 0},
      {"a note grown by 20 KB more", 20000, kKeepAll, 0},
      {"a later save", 0, kKeepAll, 0},
      {"only larger buffers released: the spare stays", 0, std::size_t{1} << 30, 0},
      {"the spare released: filled afresh", 0, 0, 1},
      {"the save after it", 0, kKeepAll, 0},
  };
  const VaultKey key = *VaultKey::generate();
  // About 1.7 MB of notebook JSON: its buffers are large ones.
  const NotebookState initial = notebook(700);
  NotebookVault installed = *NotebookVault::create(to_compact_json(initial).span(), key, kPhrase);
  ASSERT_GT(installed.payload.size(), std::size_t{1} << 20);
  VaultWriter writer;
  std::string body = initial.notes[0].body;
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.what);
    if (step.release_at_least != kKeepAll) writer.release_buffers(step.release_at_least);
    const std::size_t before = large_buffers_handed_out();
    auto state = writer.take_notebook(installed, key);
    ASSERT_TRUE(state) << state.error().debug();
    body += std::string(step.grow_by, 'g') + "e";
    state->notes[0].body = body;
    auto sealed = writer.seal(installed, key, *state);
    ASSERT_TRUE(sealed) << sealed.error().debug();
    EXPECT_EQ(large_buffers_handed_out() - before, step.buffers);
    // The file holds the notebook as changed.
    auto read = NotebookVault::from_json_bytes(sealed->to_canonical_json_bytes()->span());
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(read->open(key)->view(), to_compact_json(*state).view());
    installed = *sealed;
    writer.keep(installed, key, std::move(*state));
  }
}

// Releasing the buffers while saves are quiet keeps the notebook: the next
// save neither decrypts nor decodes the vault again.
TEST(VaultWriterTest, ReleasingBuffersKeepsTheNotebook) {
  Fixture f;
  VaultWriter writer;
  auto sealed = writer.seal(f.vault, f.key, notebook(5, "Written"));
  ASSERT_TRUE(sealed);
  // What is kept differs from what was sealed, so the answer shows its source.
  writer.keep(*sealed, f.key, notebook(2, "Kept"));
  writer.release_buffers(0);
  auto taken = writer.take_notebook(*sealed, f.key);
  ASSERT_TRUE(taken) << taken.error().debug();
  EXPECT_EQ(*taken, notebook(2, "Kept"));
  // And the next seal still writes a whole vault into fresh memory.
  auto next = writer.seal(*sealed, f.key, *taken);
  ASSERT_TRUE(next) << next.error().debug();
  EXPECT_EQ(next->open(f.key)->view(), to_compact_json(notebook(2, "Kept")).view());
  EXPECT_EQ(sealed->open(f.key)->view(), to_compact_json(notebook(5, "Written")).view());
}

// A notebook that outgrows its buffer in the middle of a save is still
// sealed whole.
TEST(VaultWriterTest, NotebookFarLargerThanItsVaultSealsWhole) {
  Fixture f;
  VaultWriter writer;
  auto state = writer.take_notebook(f.vault, f.key);
  ASSERT_TRUE(state);
  state->notes[0].body = std::string(300000, 'b');
  auto sealed = writer.seal(f.vault, f.key, *state);
  ASSERT_TRUE(sealed) << sealed.error().debug();
  EXPECT_EQ(sealed->open(f.key)->view(), to_compact_json(*state).view());
  EXPECT_EQ(NotebookVault::from_json_bytes(sealed->to_canonical_json_bytes()->span())->open(f.key)->view(),
            to_compact_json(*state).view());
}

}  // namespace
}  // namespace vault_writer_test
}  // namespace quorin::core
