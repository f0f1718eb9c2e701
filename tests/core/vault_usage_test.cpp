// How full a vault is and what takes its room, measured on real vault files.
#include "core/vault_usage.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/shared_attachments.hpp"
#include "core/vault.hpp"
#include "core/vault_file.hpp"

namespace quorin::core {
namespace vault_usage_test {
namespace {

constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// The bytes follow a fixed pattern cut to 8 bits, so equal sizes give equal text: byte 7 is 7 *
// 131 + 1 = 918, stored as 150. Base64 turns 3 bytes into 4 characters, so 3,000,000 bytes become
// 4,000,000 characters after the prefix.
std::string attachment(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
  return "data:application/octet-stream;base64," + base64_encode(bytes);
}

Note note(std::string id, std::string body, std::vector<NoteVersion> history = {}) {
  Note n;
  n.id = std::move(id);
  n.title = "T";
  n.body = std::move(body);
  n.created = 1;
  n.updated = 2;
  // An empty list leaves the member as a new Note has it, so a note without versions is not given
  // an empty history.
  if (!history.empty()) n.history = std::move(history);
  return n;
}

// Seals the notebook under a fresh key. EXPECT_TRUE does not leave the function, so a failed
// create has to return 0 here rather than be dereferenced.
std::uint64_t file_size(const NotebookState& state) {
  auto vault = NotebookVault::create(to_vault_payload(state).span(), *VaultKey::generate(), kPhrase);
  EXPECT_TRUE(vault);
  return vault ? vault->canonical_json_size() : 0;
}

// An attachment costs 16/9 of its size in the vault (base64 in the note,
// then the sealed payload base64 in the vault document): stored once,
// however many versions hold it. The figure shares the file out so.
TEST(VaultUsageTest, AnAttachmentCostsSixteenNinthsOfItsSizeOnce) {
  constexpr std::size_t kBytes = 3'000'000;
  const std::string file = "<a data-attachment=\"f\" href=\"" + attachment(kBytes) + "\">f</a>";
  // One history version and note b both hold this text, so history and text should each come to
  // about 200,000 * 4/3 = 266,667 bytes.
  std::string text(200'000, 'w');
  NotebookState state;
  state.notes.push_back(note("a", "<p>now</p>" + file,
                             {NoteVersion{"T", "<p>then</p>" + file, 1, std::nullopt},
                              NoteVersion{"T", "<p>" + text + "</p>" + file, 0, std::nullopt}}));
  state.notes.push_back(note("b", "<p>" + text + "</p>"));
  const std::uint64_t size = file_size(state);
  const VaultUsage usage = measure_vault_usage(state, size, kVaultFileMaxBytes);
  EXPECT_EQ(usage.file_bytes, size);
  EXPECT_EQ(usage.attachment_bytes + usage.history_bytes + usage.text_bytes, size);
  // Stored once, the file costs about 5,333,333 bytes. Counted for the body and both versions, the
  // ratio would be near 5.33, far outside the tolerance.
  EXPECT_NEAR(static_cast<double>(usage.attachment_bytes) / kBytes, 16.0 / 9.0, 0.02);
  EXPECT_NEAR(static_cast<double>(usage.history_bytes), 4.0 / 3.0 * 200'000, 4'000);
  // The text, with the vault document's own fields (its key wraps and ids).
  EXPECT_GE(static_cast<double>(usage.text_bytes), 4.0 / 3.0 * 200'000);
  EXPECT_LT(static_cast<double>(usage.text_bytes), 4.0 / 3.0 * 200'000 + 150'000);
  EXPECT_FALSE(usage.nearly_full());
  EXPECT_TRUE(vault_usage_title(usage).ends_with(" MB of 128 MB (4 %)")) << vault_usage_title(usage);
}

TEST(VaultUsageTest, NearlyFullFromNinetyPercentSaysWhatTakesTheRoom) {
  struct Case {
    std::uint64_t attachments, history, text, file, limit;
    bool nearly_full;
    const char* text_says;
  };
  // The first two rows differ by one byte of file size, 899 against 900 of 1000, which pins the
  // threshold at exactly 90 %.
  const Case kCases[] = {
      {800, 50, 50, 899, 1000, false, nullptr},
      {800, 50, 50, 900, 1000, true, "attachments and images take"},
      {100, 700, 100, 950, 1000, true, "history versions take"},
      {10, 20, 970, 1000, 1000, true, "note text takes"},
  };
  for (const auto& c : kCases) {
    // The order differs from Case: file size and limit come first, then the parts. The Case
    // numbers share one type, so a swap would still compile.
    const VaultUsage usage{c.file, c.limit, c.attachments, c.history, c.text};
    EXPECT_EQ(usage.nearly_full(), c.nearly_full) << c.file;
    if (!c.text_says) continue;
    const std::string text = vault_nearly_full_text(usage);
    EXPECT_NE(text.find(c.text_says), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("The vault is " + std::to_string(c.file * 100 / c.limit) + " % full")) << text;
  }
  constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
  // 120 * 100 / 128 is 93.75 and the text says 93: the percentage is cut off, not rounded.
  const VaultUsage full{120 * kMegabyte, kVaultFileMaxBytes, 110 * kMegabyte, 6 * kMegabyte, 4 * kMegabyte};
  EXPECT_EQ(vault_nearly_full_text(full),
            "The vault is 93 % full (120.0 MB of 128 MB): attachments and images take 110.0 MB. Delete notes or "
            "history versions you no longer need before it is full.");
  EXPECT_EQ(vault_usage_breakdown(full), "Attachments and images 110.0 MB \u00b7 History 6.0 MB \u00b7 Text 4.0 MB");
}

}  // namespace
}  // namespace vault_usage_test
}  // namespace quorin::core
