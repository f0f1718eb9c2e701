// Binding a notebook to its vault's bucket and publishing its local changes:
// the checkpoint, seeded cursors, and one change object per changed note.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "core/bytes.hpp"
#include "core/shared_attachments.hpp"
#include "core/sync/change_record.hpp"
#include "core/sync/note_sync.hpp"
#include "core/sync/sync_constants.hpp"

namespace quorin::core::sync {
namespace {

// Revisions without empty texts or duplicates, ascending by byte order.
std::vector<std::string> sorted_revisions(std::vector<std::string> revisions) {
  std::erase(revisions, std::string());
  std::sort(revisions.begin(), revisions.end());
  revisions.erase(std::unique(revisions.begin(), revisions.end()), revisions.end());
  return revisions;
}

bool has_current_index(const SyncCursor& cursor) {
  return cursor.revision_index && cursor.revision_index->version == kRevisionIndexVersion;
}

// The "parents" member of a record: only when the note had two or more heads.
std::optional<std::vector<std::string>> parents_member(const std::vector<std::string>& parents) {
  if (parents.size() < 2) return std::nullopt;
  return parents;
}

}  // namespace

std::vector<std::string> NoteSync::cursor_parents(const SyncVersion* version) {
  if (!version) return {};
  std::vector<std::string> revisions{version->revision};
  if (version->revisions) revisions.insert(revisions.end(), version->revisions->begin(), version->revisions->end());
  return sorted_revisions(std::move(revisions));
}

std::vector<std::string> NoteSync::all_parents(const ChangeRecord& record) {
  std::vector<std::string> revisions;
  if (record.parent) revisions.push_back(*record.parent);
  if (record.parents) revisions.insert(revisions.end(), record.parents->begin(), record.parents->end());
  return sorted_revisions(std::move(revisions));
}

CoreResult<void> NoteSync::initialize(const NotebookVault& vault) const {
  auto created = initialize_checkpoint(vault);
  if (!created) return std::unexpected(created.error());
  return {};
}

CoreResult<std::optional<std::string>> NoteSync::initialize_checkpoint(const NotebookVault& vault) const {
  // Devices on builds that know only whole versions read the checkpoint too;
  // a payload that does not decode goes up as it is, as it always did.
  auto whole = with_whole_versions(vault, vault_key_, kCheckpointSizeLimit);
  auto bytes = (whole ? *whole : vault).to_canonical_json_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  auto written = backend_->write_once(kCheckpointName, bytes->span());
  if (!written) return std::unexpected(written.error());
  if (!written->created) return std::optional<std::string>();
  return std::optional<std::string>(SyncCodec::digest(bytes->span()));
}

CoreResult<SyncCursor> NoteSync::seed_cursor(const std::vector<Note>& notes,
                                             const std::string& checkpoint_digest) const {
  SyncCursor cursor;
  cursor.checkpoint = checkpoint_digest;
  RevisionIndex index;
  for (const Note& note : notes) {
    if (!note.id) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
    const std::string seed = seed_id(checkpoint_digest, *note.id);
    auto digest = note_digest(note);
    if (!digest) return std::unexpected(digest.error());
    index.seeds[seed] = *note.id;
    cursor.notes[*note.id] = SyncVersion{*note.id, seed, std::move(*digest), std::nullopt};
  }
  cursor.revision_index = std::move(index);
  return cursor;
}

std::string NoteSync::seed_id(std::string_view checkpoint_digest, std::string_view note_id) const {
  std::string text;
  text.reserve(checkpoint_digest.size() + 1 + note_id.size());
  text += checkpoint_digest;
  text += ':';
  text += note_id;
  return file_id(as_bytes(text), kSeedKind);
}

CoreResult<NoteSync::Checkpoint> NoteSync::read_checkpoint() const {
  auto bytes = backend_->read(kCheckpointName, kCheckpointSizeLimit);
  if (!bytes) return std::unexpected(bytes.error());
  auto vault = NotebookVault::from_json_bytes(*bytes);
  if (!vault) return std::unexpected(vault.error());
  if (vault->id != vault_id_) return std::unexpected(CoreError::Kind::SyncMultipleVaults);
  return Checkpoint{SyncCodec::digest(*bytes), std::move(*vault)};
}

CoreResult<std::vector<Note>> NoteSync::checkpoint_notes(const NotebookVault& vault) const {
  auto payload = vault.open(vault_key_);
  if (!payload) return std::unexpected(payload.error());
  auto decoded = state(payload->span(), vault_id_);
  if (!decoded) return std::unexpected(decoded.error());
  return std::move(decoded->notes);
}

CoreResult<NotebookState> NoteSync::rebased_on_checkpoint(NotebookState notebook) const {
  auto checkpoint = read_checkpoint();
  if (!checkpoint) return std::unexpected(checkpoint.error());
  auto remote = checkpoint_notes(checkpoint->vault);
  if (!remote) return std::unexpected(remote.error());

  auto cursor = seed_cursor(*remote, checkpoint->digest);
  if (!cursor) return std::unexpected(cursor.error());
  std::unordered_set<std::string> local_ids;
  for (const Note& note : notebook.notes) {
    if (note.id) local_ids.insert(*note.id);
  }
  for (Note& note : *remote) {
    if (!local_ids.contains(*note.id)) notebook.notes.push_back(std::move(note));
  }
  // Nothing of the bucket's changes is received yet.
  cursor->incomplete = true;
  notebook.sync = std::move(*cursor);
  return notebook;
}

CoreResult<NotebookState> NoteSync::verify_checkpoint_baseline(NotebookState notebook) const {
  auto checkpoint = read_checkpoint();
  if (!checkpoint) return std::unexpected(checkpoint.error());
  if (notebook.sync) {
    if (notebook.sync->checkpoint != checkpoint->digest) return std::unexpected(CoreError::Kind::SyncConflict);
    return notebook;
  }
  auto remote = checkpoint_notes(checkpoint->vault);
  if (!remote) return std::unexpected(remote.error());
  if (*remote != notebook.notes) return std::unexpected(CoreError::Kind::SyncConflict);
  auto cursor = seed_cursor(*remote, checkpoint->digest);
  if (!cursor) return std::unexpected(cursor.error());
  notebook.notes = std::move(*remote);
  notebook.sync = std::move(*cursor);
  return notebook;
}

CoreResult<NotebookState> NoteSync::baseline(NotebookState notebook) const {
  if (!notebook.sync) return verify_checkpoint_baseline(std::move(notebook));
  auto present = backend_->has_checkpoint();
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::unexpected(CoreError::Kind::SyncUnavailable);
  if (has_current_index(*notebook.sync)) return notebook;
  return verify_checkpoint_baseline(std::move(notebook));
}

CoreResult<std::string> NoteSync::publish_change(const ChangeRecord& record, KnownNames& known,
                                                 ByteBudget& budget) const {
  auto bytes = change_record_bytes(record);
  if (!bytes) return std::unexpected(bytes.error());
  std::string id = file_id(bytes->span(), kChangeKind);
  auto stored_change = store(bytes->span(), change_name(id), kChangeKind, id, kChangeSizeLimit, known, budget);
  if (!stored_change) return std::unexpected(stored_change.error());
  return id;
}

std::string NoteSync::change_name(std::string_view change_id) {
  std::string name(change_id);
  name += '.';
  name += kChangeSuffix;
  return name;
}

CoreResult<NotebookState> NoteSync::publish(NotebookState notebook, LocalNotes local) const {
  if (!notebook.sync) return std::unexpected(CoreError::Kind::SyncNoVault);
  // Every note matches its version and every version its note: hashing them
  // all would find exactly that and publish nothing.
  if (local == LocalNotes::AsLastSynced) return notebook;
  // The cursor is advanced where it lies: a run that publishes nothing copies
  // none of it. On failure the notebook, cursor and all, is dropped.
  SyncCursor& cursor = *notebook.sync;
  ByteBudget budget(budgets_.download);
  // The names of the applied changes, which store() must not write again,
  // are only gathered once a change is to be published.
  std::optional<KnownNames> known;
  auto known_names = [&]() -> KnownNames& {
    if (!known) {
      known.emplace();
      known->reserve(cursor.applied.size());
      for (const auto& id : cursor.applied) known->insert(change_name(id));
    }
    return *known;
  };
  const bool indexed = has_current_index(cursor);

  auto record_change = [&](const std::string& id, const ChangeRecord& record) {
    cursor.applied.insert(id);
    if (indexed) {
      cursor.revision_index->changes[id] =
          RevisionIndexEntry{record.note_id, all_parents(record), record.note.has_value()};
    }
  };

  // The ids met so far: a note's cursor version is its predecessor only for
  // the first note of that id, and a cursor version no note met is deleted.
  std::unordered_set<std::string_view> met;
  met.reserve(notebook.notes.size());
  const std::size_t found_versions = cursor.notes.size();
  std::size_t met_versions = 0;  // of the versions the run found, those a note met
  for (const Note& note : notebook.notes) {
    if (!note.id) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
    const bool first = met.insert(*note.id).second;
    std::optional<SyncVersion> old;
    if (first) {
      if (auto found = cursor.notes.find(*note.id); found != cursor.notes.end()) {
        old = found->second;
        ++met_versions;
      }
    }
    auto digest = note_digest(note);
    if (!digest) return std::unexpected(digest.error());
    if (old && old->digest == *digest) continue;
    // A device that has not received the whole history keeps its edits of
    // the notes it knows: their newest versions may be changes it lacks.
    if (old && cursor.incomplete) continue;

    auto stored_note = stored(normalized_note(note), known_names(), budget);
    if (!stored_note) return std::unexpected(stored_note.error());
    ChangeRecord record;
    record.note_id = *note.id;
    if (old) record.parent = old->revision;
    record.parents = parents_member(cursor_parents(old ? &*old : nullptr));
    record.note = std::move(*stored_note);
    auto id = publish_change(record, known_names(), budget);
    if (!id) return std::unexpected(id.error());
    cursor.notes[*note.id] = SyncVersion{*note.id, *id, std::move(*digest), std::nullopt};
    record_change(*id, record);
  }

  // Tombstones for the versions no note met, in id order; none when every
  // version the run found was met.
  if (met_versions < found_versions) {
    std::vector<std::string> gone;
    for (const auto& [note_id, version] : cursor.notes) {
      if (!met.contains(note_id)) gone.push_back(note_id);
    }
    for (const auto& note_id : gone) {
      const SyncVersion version = cursor.notes.at(note_id);
      ChangeRecord tombstone;
      tombstone.note_id = version.note_id;
      tombstone.parent = version.revision;
      tombstone.parents = parents_member(cursor_parents(&version));
      auto id = publish_change(tombstone, known_names(), budget);
      if (!id) return std::unexpected(id.error());
      cursor.notes.erase(note_id);
      record_change(*id, tombstone);
    }
  }
  return notebook;
}

}  // namespace quorin::core::sync
