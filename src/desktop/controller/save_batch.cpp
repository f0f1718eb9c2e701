#include "desktop/controller/save_batch.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/json_struct.hpp"
#include "core/sanitize_note.hpp"
#include "core/shared_attachments.hpp"
#include "desktop/controller/notebook_transaction.hpp"

namespace quorin::desktop {
namespace {

template <typename Record, typename Read>
std::expected<Record, std::string> read_value(const nlohmann::json& value, Read&& read) {
  core::ValueSource source(value);
  Record record;
  read(source, record);
  if (!source.ok()) return std::unexpected(source.error()->message);
  return record;
}

void read_note_list(core::JsonSource& source, std::vector<core::Note>& notes) {
  source.begin_array();
  while (source.next_element()) core::read_note_from(source, notes.emplace_back());
}

}  // namespace

std::expected<EditorNoteUpdate, std::string> read_editor_note_update(const nlohmann::json& value) {
  static constexpr std::array<core::StructField, 3> kFields{{{"note", true}, {"sort", true}, {"added", false}}};
  return read_value<EditorNoteUpdate>(value, [](core::JsonSource& source, EditorNoteUpdate& update) {
    core::read_struct(source, "EditorNoteUpdate", kFields, [&](std::size_t field) {
      if (field == 0)
        core::read_note_from(source, update.note);
      else if (field == 1)
        update.sort = core::expect_string(source);
      else
        update.added = core::expect_bool(source);
    });
  });
}

std::expected<EditorFullSnapshot, std::string> read_editor_full_snapshot(const nlohmann::json& value) {
  static constexpr std::array<core::StructField, 2> kFields{{{"notes", true}, {"sort", true}}};
  return read_value<EditorFullSnapshot>(value, [](core::JsonSource& source, EditorFullSnapshot& snapshot) {
    core::read_struct(source, "EditorFullSnapshot", kFields, [&](std::size_t field) {
      if (field == 0)
        read_note_list(source, snapshot.notes);
      else
        snapshot.sort = core::expect_string(source);
    });
  });
}

std::expected<LaunchDraftPayload, std::string> read_launch_draft_payload(const nlohmann::json& value) {
  static constexpr std::array<core::StructField, 1> kFields{{{"note", false}}};
  return read_value<LaunchDraftPayload>(value, [](core::JsonSource& source, LaunchDraftPayload& payload) {
    core::read_struct(source, "LaunchDraftPayload", kFields, [&](std::size_t) {
      if (core::take_null(source)) {
        payload.note.reset();
      } else {
        payload.note.emplace();
        core::read_note_from(source, *payload.note);
      }
    });
  });
}

namespace {

// What became of one single-note update.
enum class NoteUpdateOutcome : std::uint8_t { Applied, UnknownNote };

// Applies one single-note update to the stored notebook. A note it does not
// hold joins it only when the page marked it as added (made while the
// notebook's save waited) and no whole-notebook save has removed that id:
// a note deleted meanwhile, here or by a sync, is never brought back.
std::expected<NoteUpdateOutcome, std::string> apply_note_update(std::optional<core::NotebookState>& state,
                                                                EditorNoteUpdate update,
                                                                const std::unordered_set<std::string>& removed_ids) {
  if (!state) return std::unexpected("Cannot save single note before vault state exists.");
  auto match = std::find_if(state->notes.begin(), state->notes.end(),
                            [&](const core::Note& note) { return note.id && *note.id == *update.note.id; });
  if (match != state->notes.end()) {
    *match = std::move(update.note);
  } else if ((state->notes.empty() || update.added) && !removed_ids.contains(*update.note.id)) {
    state->notes.push_back(std::move(update.note));
  } else {
    return NoteUpdateOutcome::UnknownNote;
  }
  state->sort = std::move(update.sort);
  return NoteUpdateOutcome::Applied;
}

// Notes a whole-notebook save leaves out are removed: their ids are kept;
// an id it brings (again) is no longer removed.
void note_removed_ids(const std::optional<core::NotebookState>& before, const std::vector<core::Note>& after,
                      std::unordered_set<std::string>& removed_ids) {
  std::unordered_set<std::string_view> kept;
  kept.reserve(after.size());
  for (const auto& note : after) {
    if (!note.id) continue;
    kept.insert(*note.id);
    removed_ids.erase(*note.id);
  }
  if (!before) return;
  for (const auto& note : before->notes) {
    if (note.id && !kept.contains(*note.id)) removed_ids.insert(*note.id);
  }
}

// The note with id `id` as `stored` holds it, or null.
const core::Note* stored_note(const std::optional<core::NotebookState>& stored, const std::optional<std::string>& id) {
  if (!stored || !id) return nullptr;
  auto match = std::find_if(stored->notes.begin(), stored->notes.end(),
                            [&](const core::Note& note) { return note.id && *note.id == *id; });
  return match == stored->notes.end() ? nullptr : &*match;
}

// A note as the page sent it, made ready to keep: the references its
// versions make to its attachments put back (core/shared_attachments.hpp),
// then through the note filter, except for the texts `stored` (the same note
// as the vault holds it) already holds clean. False when it cannot be kept.
bool take_sent_note(core::Note& note, const core::Note* stored) {
  if (!core::resolve_sent_references(note, stored)) return false;
  core::sanitize_note_against(note, stored);
  return true;
}

// Sanitises the notes of a whole-notebook save, except those the page sent
// back exactly as `stored` holds them: those are already clean, and the
// notebook keeps them as they are. Adding one note to a notebook of thousands
// then costs that note, not the whole notebook's markup. False when a note
// cannot be kept.
bool sanitize_changed_notes(std::vector<core::Note>& notes, const std::optional<core::NotebookState>& stored) {
  std::unordered_map<std::string_view, const core::Note*> stored_by_id;
  if (stored) {
    stored_by_id.reserve(stored->notes.size());
    for (const auto& note : stored->notes) {
      if (note.id) stored_by_id.emplace(*note.id, &note);
    }
  }
  for (auto& note : notes) {
    const core::Note* before = nullptr;
    if (note.id) {
      auto match = stored_by_id.find(*note.id);
      if (match != stored_by_id.end()) before = match->second;
    }
    if (before != nullptr && *before == note) continue;
    if (!take_sent_note(note, before)) return false;
  }
  return true;
}

// The usage of a vault file that fills its limit nearly (and does not pass
// it: that has a text of its own), from the notebook the writer kept. Most
// vaults are far from it: their size bound settles it without counting.
std::optional<core::VaultUsage> nearly_full_usage(const core::NotebookVault& vault, const core::VaultKey& key,
                                                  const VaultStore& store, const core::VaultWriter& writer) {
  const auto nearly = [&](std::uint64_t size) {
    return static_cast<double>(size) >= core::kVaultNearlyFullFraction * static_cast<double>(store.limit_for(size));
  };
  if (!nearly(vault.canonical_json_size_at_most())) return std::nullopt;
  const std::uint64_t size = vault.canonical_json_size();
  const std::uint64_t limit = store.limit_for(size);
  if (!nearly(size) || size > limit) return std::nullopt;
  const core::NotebookState* kept = writer.kept_notebook(vault, key);
  if (kept == nullptr) return std::nullopt;
  return core::measure_vault_usage(*kept, size, limit);
}

}  // namespace

VaultWriteResult<SaveBatchResult> apply_save_batch(const std::vector<EditorSaveItem>& items,
                                                   const core::NotebookVault& vault, const core::VaultKey& key,
                                                   core::VaultRole role, const VaultStore& store,
                                                   core::VaultWriter& writer,
                                                   const std::unordered_set<std::string>& removed_ids) {
  auto fail = [](std::string message) {
    return std::unexpected(VaultWriteError{VaultWriteError::Kind::Failed, std::move(message)});
  };
  SaveBatchResult result{vault, false, std::nullopt, 0, std::nullopt, {}};
  // 1. The stored notebook: a payload that does not open or decode leaves no
  //    state, which only single-note updates need.
  // 2. The items, in queue order.
  auto apply_items = [&](core::CoreResult<core::NotebookState>& stored) -> VaultWriteResult<NotebookEdit> {
    std::optional<core::NotebookState> state;
    if (stored) state = std::move(*stored);
    std::size_t applied = 0;
    result.dropped = 0;
    result.removed_ids = removed_ids;
    for (const auto& item : items) {
      if (item.incremental) {
        auto update = read_editor_note_update(item.payload);
        if (!update || !update->note.id || update->note.id->empty()) {
          ++result.dropped;  // can never be saved; the rest of the batch still is
          continue;
        }
        if (!take_sent_note(update->note, stored_note(state, update->note.id))) {
          ++result.dropped;  // refers to more than a vault can hold: can never be saved
          continue;
        }
        auto done = apply_note_update(state, std::move(*update), result.removed_ids);
        if (!done) return fail(std::move(done.error()));
        if (*done == NoteUpdateOutcome::UnknownNote) {
          // Deleted meanwhile: left out (and the failure shown); the rest of
          // the batch and every later save still go through.
          ++result.dropped;
          continue;
        }
      } else {
        auto snapshot = read_editor_full_snapshot(item.payload);
        if (!snapshot) {
          ++result.dropped;
          continue;
        }
        if (!sanitize_changed_notes(snapshot->notes, state)) {
          ++result.dropped;
          continue;
        }
        note_removed_ids(state, snapshot->notes, result.removed_ids);
        // Notes and order are replaced; the sync cursor stays (none without a state).
        if (!state) state.emplace();
        state->notes = std::move(snapshot->notes);
        state->sort = std::move(snapshot->sort);
      }
      ++applied;
    }
    if (applied == 0) {
      if (result.dropped > 0) return NotebookEdit{.write = false};  // nothing to write
      return fail("Empty save batch.");
    }
    stored = std::move(*state);
    return NotebookEdit{};
  };
  // 3. Sealed, checked against the size limit and written as every change of
  //    the vault is: nothing is written before the last step, and a refused
  //    batch's items go back to the queue.
  auto written =
      write_notebook_change(writer, store, role, vault, key, apply_items,
                            {.seal = "Could not encrypt updated vault: ", .write = "Could not write vault: "});
  if (!written) return std::unexpected(std::move(written.error()));
  if (!*written) return result;
  result.size_over_limit = (*written)->size_over_limit;
  result.vault = std::move((*written)->vault);
  result.written = true;
  result.nearly_full = nearly_full_usage(result.vault, key, store, writer);
  return result;
}

}  // namespace quorin::desktop
