// The save queue's records and the pure work of one save batch.
//
// The editor sends one changed note (EditorNoteUpdate) or the whole list
// (EditorFullSnapshot); each is queued unread as an EditorSaveItem, together
// with the vault it was meant for, and read only when its batch is applied.
// apply_save_batch is blocking (decrypt, apply, seal, write): run it on the
// blocking pool, one batch at a time per writer. It touches no controller state.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/pin.hpp"
#include "core/state.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"
#include "core/vault_usage.hpp"
#include "core/vault_writer.hpp"
#include "desktop/controller/vault_store.hpp"

namespace quorin::desktop {

struct EditorSaveItem {
  nlohmann::json payload;
  bool incremental = false;  // one note (EditorNoteUpdate) or the whole list (EditorFullSnapshot)
  // The vault that was open when the save was queued; it is never applied to another.
  core::Uuid vault_id;
  core::VaultRole role = core::VaultRole::Main;
};

struct EditorNoteUpdate {
  core::Note note;
  std::string sort;
  // A note the page made while a whole-notebook save of its was still
  // waiting (for the bodies of a large notebook): the stored notebook may
  // not hold it yet, and it is added rather than refused, so that a crash
  // before the whole save loses no more than the typing pause.
  bool added = false;
};

struct EditorFullSnapshot {
  std::vector<core::Note> notes;
  std::string sort;
};

struct LaunchDraftPayload {
  std::optional<core::Note> note;
};

// Readers of the parsed values the pages send (object form, or an array of the
// members in order). The error is the JSON reader's message.
[[nodiscard]] std::expected<EditorNoteUpdate, std::string> read_editor_note_update(const nlohmann::json& value);
[[nodiscard]] std::expected<EditorFullSnapshot, std::string> read_editor_full_snapshot(const nlohmann::json& value);
[[nodiscard]] std::expected<LaunchDraftPayload, std::string> read_launch_draft_payload(const nlohmann::json& value);

struct SaveBatchResult {
  core::NotebookVault vault;  // the vault as written (or unchanged when nothing was applied)
  bool written = false;
  // The size of the written file while it is still over the limit (a vault
  // that an older build left too large, being made smaller).
  std::optional<std::uint64_t> size_over_limit;
  // Items that could never be saved and were left out: a payload that does
  // not read as its record, or a single note without an id.
  std::size_t dropped = 0;
  // How full the written vault is, when it is nearly full (and not over the limit).
  std::optional<core::VaultUsage> nearly_full;
  // The ids whole-notebook saves have removed, with this batch's (see apply_save_batch).
  std::unordered_set<std::string> removed_ids;
};

// Applies `items` in order to the notebook sealed in `vault` and writes the
// result to the vault file of `role` through `store`, sealed by `writer`: the notebook it kept from its last
// write when `vault` is that very vault, else decrypted and decoded; once the
// file is written, the writer keeps the new notebook. `removed_ids`: the
// notes whole-notebook saves removed before, whose single-note saves never
// bring them back. A single note the notebook does not hold (deleted
// meanwhile) is left out and counted as dropped. Fails, writing nothing,
// when a single note meets no notebook state, when the file would pass the
// size limit (Kind::TooLarge), or when sealing or writing fails; the caller
// keeps the items for a retry.
[[nodiscard]] VaultWriteResult<SaveBatchResult> apply_save_batch(const std::vector<EditorSaveItem>& items,
                                                                 const core::NotebookVault& vault,
                                                                 const core::VaultKey& key, core::VaultRole role,
                                                                 const VaultStore& store, core::VaultWriter& writer,
                                                                 const std::unordered_set<std::string>& removed_ids);

}  // namespace quorin::desktop
