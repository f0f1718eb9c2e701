// Which checkpoint a device lives on, moving to a newer one, and publishing
// a fresh one.
//
// A checkpoint can be lost (a bucket emptied, an object removed by a rule)
// and a change object can be damaged; the history before either cannot be
// mended in place, since objects are written once and never replaced. A
// device that holds the notebook then publishes a fresh checkpoint: the
// notebook as it holds it, in an epoch of its own ("epochs/<digest>/" with
// its own changes and blobs), announced by an entry in the vault's list of
// epochs with the next generation. Every device reads that short list at
// the start of a run and moves to the newest epoch whose checkpoint is
// there, keeping its own notes: what it had not published yet stays its
// edit, what it had is merged like a concurrent edit. A checkpoint made
// again in the vault folder itself (a never-synced device that found the
// bucket empty) is listed too, with generation 0, so devices on the one it
// replaced move as well.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/json_writer.hpp"
#include "core/sync/change_record.hpp"
#include "core/sync/note_sync.hpp"
#include "core/sync/sync_constants.hpp"

namespace quorin::core::sync {
namespace {

// Hops a device follows in one run, at most; entries are few in practice.
constexpr std::size_t kMaxEpochReads = 64;

SecretBytes entry_plaintext(std::string_view digest, std::uint64_t generation) {
  SecretBytes out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("checkpoint");
  writer.string(digest);
  writer.key("generation");
  writer.uint64(generation);
  writer.end_object();
  return out;
}

std::optional<NoteSync::EpochEntry> parse_entry(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto checkpoint = value.find("checkpoint");
  auto generation = value.find("generation");
  if (checkpoint == value.end() || !checkpoint->is_string() || generation == value.end() ||
      !generation->is_number_unsigned()) {
    return std::nullopt;
  }
  const std::string digest = checkpoint->get<std::string>();
  if (!is_lower_hex(digest, kObjectNameLength)) return std::nullopt;
  return NoteSync::EpochEntry{digest, generation->get<std::uint64_t>()};
}

std::string entry_name(std::string_view id) {
  std::string name(id);
  name += '.';
  name += kEpochSuffix;
  return name;
}

}  // namespace

CoreResult<std::vector<NoteSync::EpochEntry>> NoteSync::epoch_entries() const {
  auto listed = backend_->list(ListScope::Epochs);
  if (!listed) return std::unexpected(listed.error());
  std::vector<EpochEntry> entries;
  ByteBudget budget(budgets_.download);
  for (const auto& object : *listed) {
    if (!is_sync_object(object.name, kEpochSuffix)) continue;
    const std::string id = object.name.substr(0, kObjectNameLength);
    auto plaintext = read_authenticated(object.name, kEpochKind, id, kEpochEntrySizeLimit, true, budget);
    if (!plaintext) {
      // An entry that does not open names no checkpoint anyone can use.
      const CoreError::Kind kind = plaintext.error().kind();
      if (kind == CoreError::Kind::SyncInvalidRevision || kind == CoreError::Kind::ObjectTooLarge ||
          kind == CoreError::Kind::SyncUnavailable) {
        continue;
      }
      return std::unexpected(plaintext.error());
    }
    if (auto entry = parse_entry(plaintext->view())) entries.push_back(std::move(*entry));
  }
  // Newest first: the highest generation, then the greater digest, so that
  // two devices that published at once agree on one.
  std::sort(entries.begin(), entries.end(), [](const EpochEntry& a, const EpochEntry& b) {
    if (a.generation != b.generation) return a.generation > b.generation;
    return a.digest > b.digest;
  });
  return entries;
}

CoreResult<void> NoteSync::add_epoch_entry(std::string_view digest, std::uint64_t generation) const {
  const SecretBytes plaintext = entry_plaintext(digest, generation);
  const std::string id = file_id(plaintext.span(), kEpochKind);
  KnownNames known;
  ByteBudget budget(budgets_.download);
  return store(plaintext.span(), entry_name(id), kEpochKind, id, kEpochEntrySizeLimit, known, budget);
}

CoreResult<std::optional<NoteSync::CheckpointAt>> NoteSync::checkpoint_at(std::optional<std::string> epoch) const {
  backend_->use_epoch(epoch);
  auto present = backend_->has_checkpoint();
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::optional<CheckpointAt>();
  auto checkpoint = read_checkpoint();
  if (!checkpoint) return std::unexpected(checkpoint.error());
  // An epoch is named by its checkpoint's digest: anything else there is not it.
  if (epoch && checkpoint->digest != *epoch) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  return std::optional<CheckpointAt>(
      CheckpointAt{std::move(epoch), 0, checkpoint->digest, std::move(checkpoint->vault)});
}

CoreResult<std::optional<NoteSync::CheckpointAt>> NoteSync::newest_epoch(const std::vector<EpochEntry>& entries) const {
  std::size_t reads = 0;
  for (const auto& entry : entries) {
    if (entry.generation == 0) continue;
    if (++reads > kMaxEpochReads) break;
    auto found = checkpoint_at(entry.digest);
    if (!found) {
      if (found.error().kind() == CoreError::Kind::SyncInvalidRevision) continue;
      return std::unexpected(found.error());
    }
    if (*found) {
      (*found)->generation = entry.generation;
      return found;
    }
  }
  return std::optional<CheckpointAt>();
}

CoreResult<std::optional<NoteSync::CheckpointAt>> NoteSync::current_checkpoint() const {
  auto entries = epoch_entries();
  if (!entries) return std::unexpected(entries.error());
  auto newest = newest_epoch(*entries);
  if (!newest) return std::unexpected(newest.error());
  if (*newest) return newest;
  return checkpoint_at(std::nullopt);
}

CoreResult<NoteSync::Bound> NoteSync::bind(NotebookState local, const NotebookVault& vault,
                                           std::optional<std::vector<EpochEntry>> read_before) const {
  CoreResult<std::vector<EpochEntry>> entries = read_before ? std::move(*read_before) : epoch_entries();
  if (!entries) return std::unexpected(entries.error());
  const EpochEntry* newest = nullptr;
  for (const auto& entry : *entries) {
    if (entry.generation > 0) {
      newest = &entry;
      break;
    }
  }

  if (!local.sync) {
    // A notebook never synced here joins the newest checkpoint there is.
    if (newest) {
      auto target = newest_epoch(*entries);
      if (!target) return std::unexpected(target.error());
      if (*target) {
        backend_->use_epoch((*target)->epoch);
        auto rebased = rebased_on_checkpoint(std::move(local));
        if (!rebased) return std::unexpected(rebased.error());
        return Bound{std::move(*rebased), false};
      }
    }
    backend_->use_epoch(std::nullopt);
    auto present = backend_->has_checkpoint();
    if (!present) return std::unexpected(present.error());
    if (*present) {
      auto rebased = rebased_on_checkpoint(std::move(local));
      if (!rebased) return std::unexpected(rebased.error());
      return Bound{std::move(*rebased), false};
    }
    auto created = initialize_checkpoint(vault);
    if (!created) return std::unexpected(created.error());
    // A checkpoint made again where one was lost: devices on the old one move.
    if (*created) {
      if (auto listed = add_epoch_entry(**created, 0); !listed) return std::unexpected(listed.error());
    }
    return Bound{std::move(local), false};
  }

  const SyncCursor& cursor = *local.sync;
  std::optional<CheckpointAt> target;
  if (newest) {
    // A newer epoch than the cursor's: the newest one whose checkpoint is there.
    if (cursor.epoch != newest->digest) {
      auto found = newest_epoch(*entries);
      if (!found) return std::unexpected(found.error());
      if (*found && (*found)->epoch != cursor.epoch) target = std::move(*found);
    }
  } else if (cursor.epoch) {
    // The cursor's epoch is no longer listed (the bucket lost its list): the
    // vault folder's own checkpoint, when there is one, is all there is.
    auto root = checkpoint_at(std::nullopt);
    if (!root) return std::unexpected(root.error());
    if (*root) target = std::move(*root);
  } else {
    // The vault folder's checkpoint made again since the cursor's: listed
    // with generation 0, none of those entries the cursor's own.
    bool listed_root = false;
    bool cursor_listed = false;
    for (const auto& entry : *entries) {
      if (entry.generation != 0) continue;
      listed_root = true;
      cursor_listed = cursor_listed || entry.digest == cursor.checkpoint;
    }
    if (listed_root && !cursor_listed) {
      auto root = checkpoint_at(std::nullopt);
      if (!root) return std::unexpected(root.error());
      if (*root && (*root)->digest != cursor.checkpoint) target = std::move(*root);
    }
  }
  if (target) {
    auto adopted = adopt(std::move(local), *target);
    if (!adopted) return std::unexpected(adopted.error());
    return Bound{std::move(*adopted), true};
  }
  backend_->use_epoch(cursor.epoch);
  return Bound{std::move(local), false};
}

CoreResult<NotebookState> NoteSync::adopt(NotebookState local, const CheckpointAt& target) const {
  auto fresh = checkpoint_notes(target.vault);
  if (!fresh) return std::unexpected(fresh.error());
  auto cursor = seed_cursor(*fresh, target.digest);
  if (!cursor) return std::unexpected(cursor.error());
  cursor->epoch = target.epoch;
  cursor->incomplete = true;

  const std::optional<SyncCursor> before = std::move(local.sync);
  auto base_digest = [&](const std::string& id) -> const std::string* {
    if (!before) return nullptr;
    auto found = before->notes.find(id);
    return found == before->notes.end() ? nullptr : &found->second.digest;
  };
  std::unordered_map<std::string, const Note*> fresh_by_id;
  for (const Note& note : *fresh) fresh_by_id.emplace(*note.id, &note);

  std::vector<Note> notes;
  notes.reserve(local.notes.size() + fresh->size());
  std::unordered_set<std::string> local_ids;
  for (Note& note : local.notes) {
    if (!note.id) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
    local_ids.insert(*note.id);
    auto in_fresh = fresh_by_id.find(*note.id);
    if (in_fresh == fresh_by_id.end()) {
      notes.push_back(std::move(note));  // new to the fresh checkpoint: published as a new note
      continue;
    }
    const Note& other = *in_fresh->second;
    auto mine = note_digest(note);
    auto theirs = note_digest(other);
    if (!mine) return std::unexpected(mine.error());
    if (!theirs) return std::unexpected(theirs.error());
    if (*mine == *theirs) {
      notes.push_back(std::move(note));
      continue;
    }
    const std::string* base = base_digest(*note.id);
    if (base && *base != *mine) {
      // An edit this device had not published: on the very version the fresh
      // checkpoint holds it follows it; on another one it stays beside it.
      if (*base == *theirs) {
        notes.push_back(std::move(note));
      } else {
        auto beside = keep_beside(other, note);
        if (!beside) return std::unexpected(beside.error());
        notes.push_back(std::move(*beside));
      }
      continue;
    }
    // Both are versions other devices may hold: the newer one leads, as for
    // edits made at the same time.
    auto merged = merge_branches(*note.id, {Branch{cursor->notes.at(*note.id).revision, normalized_note(other)},
                                            Branch{std::string(), normalized_note(note)}});
    if (!merged) return std::unexpected(merged.error());
    notes.push_back(std::move(merged->first));
  }
  for (const Note& note : *fresh) {
    if (local_ids.contains(*note.id)) continue;
    // Deleted here from the very version the fresh checkpoint holds: the
    // deletion stands (its seeded version makes publish send it).
    const std::string* base = base_digest(*note.id);
    if (base && *base == cursor->notes.at(*note.id).digest) continue;
    notes.push_back(note);
  }
  return NotebookState{std::move(notes), std::move(local.sort), std::move(*cursor)};
}

CoreResult<Note> NoteSync::version_content(const SyncVersion& version) const {
  ByteBudget download(budgets_.download);
  ByteBudget processing(budgets_.processing);
  if (is_lower_hex(version.revision, kObjectNameLength)) {
    auto plaintext = read_authenticated(change_name(version.revision), kChangeKind, version.revision, kChangeSizeLimit,
                                        true, download);
    if (plaintext) {
      auto record = read_change_record(plaintext->span());
      if (!record) return std::unexpected(record.error());
      if (record->note) {
        auto materialized = materialize(*record->note, download, processing);
        if (!materialized) return std::unexpected(materialized.error());
        return normalized_note(*materialized);
      }
    } else if (plaintext.error().kind() != CoreError::Kind::SyncUnavailable) {
      return std::unexpected(plaintext.error());
    }
  }
  // A seed: the note as the checkpoint holds it.
  auto checkpoint = read_checkpoint();
  if (!checkpoint) return std::unexpected(checkpoint.error());
  auto notes = checkpoint_notes(checkpoint->vault);
  if (!notes) return std::unexpected(notes.error());
  for (Note& note : *notes) {
    if (note.id == version.note_id) return normalized_note(note);
  }
  return std::unexpected(CoreError::Kind::SyncUnavailable);
}

CoreResult<NotebookVault> NoteSync::joined_vault(const NotebookVault& checkpoint, const VaultKey& key,
                                                 const std::string& digest, std::optional<std::string> epoch) {
  const NoteSync binding(nullptr, checkpoint.id, key, std::nullopt);
  auto payload = checkpoint.open(key);
  if (!payload) return std::unexpected(payload.error());
  auto state = NoteSync::state(payload->span(), checkpoint.id);
  if (!state) return std::unexpected(state.error());
  auto cursor = binding.seed_cursor(state->notes, digest);
  if (!cursor) return std::unexpected(cursor.error());
  cursor->epoch = std::move(epoch);
  cursor->incomplete = true;
  state->sync = std::move(*cursor);
  return checkpoint.updated(to_compact_json(*state).span(), key);
}

CoreResult<NotebookState> NoteSync::publish_fresh_checkpoint(NotebookState local, const NotebookVault& vault) const {
  // On the newest checkpoint first: a fresh one follows it, never an older one.
  auto bound = bind(std::move(local), vault);
  if (!bound) return std::unexpected(bound.error());
  NotebookState state = std::move(bound->state);
  auto entries = epoch_entries();
  if (!entries) return std::unexpected(entries.error());
  // The next generation after every one listed, so that this one is the newest.
  std::uint64_t generation = 0;
  for (const auto& entry : *entries) generation = std::max(generation, entry.generation);

  // Edits this device held back go in beside the version they were made on,
  // which the fresh checkpoint keeps as their content.
  if (state.sync && state.sync->incomplete) {
    for (Note& note : state.notes) {
      auto version = note.id ? state.sync->notes.find(*note.id) : state.sync->notes.end();
      if (version == state.sync->notes.end()) continue;
      auto digest = note_digest(note);
      if (!digest) return std::unexpected(digest.error());
      if (*digest == version->second.digest) continue;
      auto base = version_content(version->second);
      if (!base) continue;  // its version cannot be read: the edit is what there is
      auto beside = keep_beside(*base, note);
      if (!beside) return std::unexpected(beside.error());
      beside->id = note.id;
      note = std::move(*beside);
    }
  }

  // The checkpoint: this notebook without a cursor, sealed afresh.
  const NotebookState plain{state.notes, state.sort, std::nullopt};
  auto sealed = vault.updated(to_compact_json(plain).span(), vault_key_);
  if (!sealed) return std::unexpected(sealed.error());
  auto bytes = sealed->to_canonical_json_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  const std::string digest = SyncCodec::digest(bytes->span());
  backend_->use_epoch(digest);
  auto written = backend_->write_once(kCheckpointName, bytes->span());
  if (!written) return std::unexpected(written.error());
  if (auto listed = add_epoch_entry(digest, generation + 1); !listed) return std::unexpected(listed.error());

  auto cursor = seed_cursor(state.notes, digest);
  if (!cursor) return std::unexpected(cursor.error());
  cursor->epoch = digest;
  state.sync = std::move(*cursor);
  return state;
}

}  // namespace quorin::core::sync
