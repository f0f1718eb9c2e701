// Receiving other devices' changes: the listing, the revision graph, the
// heads of every note, and the notebook rebuilt from them.
//
// A run that reaches a budget keeps going with what it has: the changes it
// could not read are "pending", every change with a pending ancestor is
// "waiting", and only the rest takes part in the heads. A note whose heads
// cannot be resolved within the budget, or whose own version rests on a
// change not yet ready, stays as the device has it. The cursor then names in
// "applied" only the changes the notes now hold, and keeps the graph of every
// change read, so the next run downloads only what is still missing.
//
// A change object that is damaged (it does not open, or does not read as a
// change) is never applied; it stays pending like one a budget left, so
// receiving goes on past it for every note it does not precede, and the
// cursor stays marked incomplete until it can be read or a fresh checkpoint
// leaves it behind. While the cursor is incomplete, publishing holds back
// edits of known notes; receiving keeps such an edit as it is while no other
// device changed the note, and otherwise beside the others' newest version.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/sync/change_record.hpp"
#include "core/sync/note_sync.hpp"
#include "core/sync/sync_constants.hpp"

namespace quorin::core::sync {
namespace {

// Each key names the note of its version, so no two versions name one note.
bool well_formed_notes(const SyncCursor& cursor) {
  for (const auto& [id, version] : cursor.notes) {
    if (id != version.note_id) return false;
  }
  return true;
}

// Whether the listed change objects are exactly the changes the cursor
// applied and its index holds, read straight from the listing so an idle run
// builds no map of it. Answers false, leaving the decision to the full path,
// for a listing not in strictly ascending order (where one name could be
// listed twice).
bool listing_is_applied_and_indexed(const std::vector<RemoteSyncObject>& listed, const SyncCursor& cursor) {
  std::size_t changes = 0;
  std::string id;
  const std::string* previous = nullptr;
  for (const auto& object : listed) {
    if (!is_sync_object_name(object.name, kChangeSuffix)) continue;
    if (previous && !(*previous < object.name)) return false;
    previous = &object.name;
    id.assign(object.name, 0, kObjectNameLength);
    if (!cursor.applied.contains(id) || !cursor.revision_index->changes.contains(id)) return false;
    ++changes;
  }
  return changes == cursor.applied.size();
}

// Step 4: the stored index is current and the cursor's notes well formed.
bool reusable_index(const SyncCursor& cursor) {
  return cursor.revision_index && cursor.revision_index->version == kRevisionIndexVersion && well_formed_notes(cursor);
}

std::optional<std::vector<std::string>> revisions_member(const std::vector<std::string>& heads) {
  if (heads.size() < 2) return std::nullopt;
  return heads;
}

// Step 13: notes the device had keep their places; new notes follow, oldest first.
void order_like_input(std::vector<Note>& notes, const std::vector<Note>& input) {
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i].id) position.insert_or_assign(*input[i].id, i);
  }
  auto position_of = [&](const Note& note) -> std::optional<std::size_t> {
    if (!note.id) return std::nullopt;
    auto found = position.find(*note.id);
    if (found == position.end()) return std::nullopt;
    return found->second;
  };
  std::stable_sort(notes.begin(), notes.end(), [&](const Note& a, const Note& b) {
    const auto pa = position_of(a);
    const auto pb = position_of(b);
    if (pa.has_value() != pb.has_value()) return pa.has_value();
    if (pa && *pa != *pb) return *pa < *pb;
    if (a.created != b.created) return a.created < b.created;
    return a.id.value_or("") < b.id.value_or("");
  });
}

}  // namespace

// The working sets of one receive call.
struct NoteSync::ReceiveRun {
  ReceiveRun(const SyncCursor& run_cursor, const SyncBudgets& budgets)
      : cursor(run_cursor), download(budgets.download), processing(budgets.processing) {}

  const SyncCursor& cursor;
  ByteBudget download;
  ByteBudget processing;
  std::map<std::string, std::string> listing;  // change id -> listed name
  std::map<std::string, std::string> seeds;
  std::map<std::string, RevisionIndexEntry> changes;
  std::unordered_map<std::string, RevisionIndexEntry> entries;  // every seed and change
  std::unordered_map<std::string, Note> downloaded;             // notes of changes new to the device
  std::optional<std::unordered_map<std::string, Note>> checkpoint_notes;
  std::unordered_map<std::string, const Note*> local;         // input notes by id
  std::unordered_map<std::string, std::string> revision_map;  // single-head revision -> note id
  // Listed changes left unread because a budget ran out, and the changes
  // read that descend from one of them; both wait for a later run.
  std::unordered_set<std::string> pending;
  std::unordered_set<std::string> waiting;
  // A budget ended the downloads: every later listed change is pending too.
  bool budget_ended = false;
  // Listed changes that cannot be read (also pending), in listing order.
  std::vector<std::string> damaged;
  // Notes whose local content is an edit that publishing held back.
  std::unordered_set<std::string> held;

  [[nodiscard]] bool ready(const std::string& revision) const {
    return !pending.contains(revision) && !waiting.contains(revision);
  }
};

CoreResult<const std::unordered_map<std::string, Note>*> NoteSync::loaded_checkpoint_notes(ReceiveRun& run) const {
  if (!run.checkpoint_notes) {
    auto checkpoint = read_checkpoint();
    if (!checkpoint) return std::unexpected(checkpoint.error());
    auto notes = checkpoint_notes(checkpoint->vault);
    if (!notes) return std::unexpected(notes.error());
    std::unordered_map<std::string, Note> by_id;
    for (Note& note : *notes) {
      if (!note.id) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
      std::string id = *note.id;
      by_id.insert_or_assign(std::move(id), std::move(note));
    }
    run.checkpoint_notes = std::move(by_id);
  }
  return &*run.checkpoint_notes;
}

CoreResult<ChangeRecord> NoteSync::download_change(ReceiveRun& run, const std::string& id,
                                                   const std::string& name) const {
  auto plaintext = read_authenticated(name, kChangeKind, id, kChangeSizeLimit, true, run.download);
  if (!plaintext) return std::unexpected(plaintext.error());
  auto record = read_change_record(plaintext->span());
  if (!record) return std::unexpected(record.error());
  if (!run.cursor.applied.contains(id)) {
    if (auto charged = run.processing.charge(plaintext->size()); !charged) return std::unexpected(charged.error());
  }
  return record;
}

CoreResult<void> NoteSync::build_entries(ReceiveRun& run, bool reuse_index) const {
  if (reuse_index) {
    const RevisionIndex& index = *run.cursor.revision_index;
    run.seeds = index.seeds;
    for (const auto& [seed, note_id] : run.seeds) run.entries[seed] = RevisionIndexEntry{note_id, {}, true};
    for (const auto& [id, entry] : index.changes) {
      if (!run.listing.contains(id)) return std::unexpected(CoreError::Kind::SyncUnavailable);
      run.entries[id] = entry;
    }
    run.changes = index.changes;
  } else {
    auto notes = loaded_checkpoint_notes(run);
    if (!notes) return std::unexpected(notes.error());
    for (const auto& [note_id, note] : **notes) {
      const std::string seed = seed_id(run.cursor.checkpoint, note_id);
      run.seeds[seed] = note_id;
      run.entries[seed] = RevisionIndexEntry{note_id, {}, true};
    }
  }
  // In ascending change id order; once a budget runs out, the rest waits
  // for the next run.
  for (const auto& [id, name] : run.listing) {
    if (run.changes.contains(id)) continue;
    if (run.budget_ended) {
      run.pending.insert(id);
      continue;
    }
    auto record = download_change(run, id, name);
    if (!record) {
      const CoreError::Kind kind = record.error().kind();
      if (kind == CoreError::Kind::SyncBudgetExceeded) {
        run.budget_ended = true;
      } else if (kind == CoreError::Kind::SyncInvalidRevision || kind == CoreError::Kind::Json ||
                 kind == CoreError::Kind::ObjectTooLarge) {
        run.damaged.push_back(id);
      } else {
        return std::unexpected(record.error());
      }
      run.pending.insert(id);
      continue;
    }
    RevisionIndexEntry entry{record->note_id, all_parents(*record), record->note.has_value()};
    run.changes[id] = entry;
    run.entries[id] = std::move(entry);
    if (record->note && !run.cursor.applied.contains(id)) run.downloaded.insert_or_assign(id, std::move(*record->note));
  }
  return {};
}

// Every parent must be a revision of the same note, or a change still
// pending; what descends from a pending change waits.
CoreResult<void> NoteSync::check_graph(ReceiveRun& run) {
  std::unordered_map<std::string_view, std::vector<std::string_view>> children;
  std::vector<std::string_view> to_mark;
  for (const auto& [revision, entry] : run.entries) {
    for (const auto& parent : entry.parents) {
      auto found = run.entries.find(parent);
      if (found == run.entries.end()) {
        if (!run.pending.contains(parent)) return std::unexpected(CoreError::Kind::SyncUnavailable);
        to_mark.push_back(revision);
        continue;
      }
      if (found->second.note_id != entry.note_id) return std::unexpected(CoreError::Kind::SyncUnavailable);
      children[found->first].push_back(revision);
    }
  }
  while (!to_mark.empty()) {
    const std::string_view revision = to_mark.back();
    to_mark.pop_back();
    if (!run.waiting.emplace(revision).second) continue;
    if (auto found = children.find(revision); found != children.end()) {
      to_mark.insert(to_mark.end(), found->second.begin(), found->second.end());
    }
  }
  return {};
}

CoreResult<Note> NoteSync::resolve_head(ReceiveRun& run, const std::string& note_id, const std::string& head) const {
  if (auto mapped = run.revision_map.find(head); mapped != run.revision_map.end()) {
    if (auto local = run.local.find(mapped->second); local != run.local.end()) return normalized_note(*local->second);
  }
  if (run.seeds.contains(head)) {
    auto notes = loaded_checkpoint_notes(run);
    if (!notes) return std::unexpected(notes.error());
    auto found = (*notes)->find(note_id);
    if (found == (*notes)->end()) return std::unexpected(CoreError::Kind::SyncUnavailable);
    return normalized_note(found->second);
  }
  std::optional<Note> from_change;
  if (auto found = run.downloaded.find(head); found != run.downloaded.end()) {
    from_change = std::move(found->second);
    run.downloaded.erase(found);
  } else {
    auto listed = run.listing.find(head);
    auto record = download_change(run, head, listed != run.listing.end() ? listed->second : change_name(head));
    if (!record) return std::unexpected(record.error());
    if (!record->note) return std::unexpected(CoreError::Kind::SyncUnavailable);
    from_change = std::move(record->note);
  }
  auto materialized = materialize(*from_change, run.download, run.processing);
  if (!materialized) return std::unexpected(materialized.error());
  return normalized_note(*materialized);
}

CoreResult<std::vector<NoteSync::Branch>> NoteSync::resolve_live_heads(ReceiveRun& run, const std::string& note_id,
                                                                       const std::vector<std::string>& live) const {
  std::vector<Branch> branches;
  branches.reserve(live.size());
  for (const auto& head : live) {
    auto resolved = resolve_head(run, note_id, head);
    if (!resolved) return std::unexpected(resolved.error());
    branches.push_back(Branch{head, std::move(*resolved)});
  }
  return branches;
}

CoreResult<std::optional<std::vector<RemoteSyncObject>>> NoteSync::changes_beyond(const SyncCursor& cursor) const {
  auto listed = backend_->list(ListScope::Changes);
  if (!listed) return std::unexpected(listed.error());
  if (reusable_index(cursor) && listing_is_applied_and_indexed(*listed, cursor)) return std::nullopt;
  return std::move(*listed);
}

CoreResult<NoteSync::Received> NoteSync::receive(NotebookState state, bool publish_changed_nothing,
                                                 std::optional<std::vector<RemoteSyncObject>> given) const {
  if (!state.sync) return std::unexpected(CoreError::Kind::SyncNoVault);
  const SyncCursor& cursor = *state.sync;
  ReceiveRun run(cursor, budgets_);

  // 2-3. The listing must still hold every change this device applied.
  CoreResult<std::vector<RemoteSyncObject>> listed =
      given ? CoreResult<std::vector<RemoteSyncObject>>(std::move(*given)) : backend_->list(ListScope::Changes);
  if (!listed) return std::unexpected(listed.error());
  const bool reuse_index = reusable_index(cursor);
  // 4-5, when nothing changed here: the listing holds just the applied
  // changes, all indexed, so the notebook stays as it is (a cursor still
  // marked incomplete goes the whole way, to be marked complete).
  if (publish_changed_nothing && reuse_index && !cursor.incomplete && listing_is_applied_and_indexed(*listed, cursor)) {
    return Received{std::move(state), true, true, false, {}};
  }
  for (const auto& object : *listed) {
    if (is_sync_object(object.name, kChangeSuffix))
      run.listing.emplace(object.name.substr(0, kObjectNameLength), object.name);
  }
  if (cursor.applied.size() > run.listing.size()) return std::unexpected(CoreError::Kind::SyncUnavailable);
  for (const auto& id : cursor.applied) {
    if (!run.listing.contains(id)) return std::unexpected(CoreError::Kind::SyncUnavailable);
  }

  // 4-5. Nothing new anywhere: the notebook stays as it is. An index that
  // a run ended by a budget was rebuilding still lacks listed changes.
  if (publish_changed_nothing && reuse_index && !cursor.incomplete && run.listing.size() == cursor.applied.size() &&
      std::all_of(run.listing.begin(), run.listing.end(), [&](const auto& listed_change) {
        return cursor.revision_index->changes.contains(listed_change.first);
      })) {
    return Received{std::move(state), true, true, false, {}};
  }

  // 6-8.
  if (auto built = build_entries(run, reuse_index); !built) return std::unexpected(built.error());

  // 9-10. Heads are the ready revisions that no ready revision follows.
  if (auto checked = check_graph(run); !checked) return std::unexpected(checked.error());
  std::unordered_set<std::string_view> parents;
  for (const auto& [revision, entry] : run.entries) {
    if (!run.ready(revision)) continue;
    parents.insert(entry.parents.begin(), entry.parents.end());
  }
  std::map<std::string, std::vector<std::string>> heads;
  for (const auto& [revision, entry] : run.entries) {
    if (run.ready(revision) && !parents.contains(revision)) heads[entry.note_id].push_back(revision);
  }

  // 11.
  for (const Note& note : state.notes) {
    if (note.id) run.local.insert_or_assign(*note.id, &note);
  }
  // Edits held back by publishing: the local note is not its version's content.
  if (cursor.incomplete) {
    for (const auto& [note_id, version] : cursor.notes) {
      auto local = run.local.find(note_id);
      if (local == run.local.end()) continue;
      auto digest = note_digest(*local->second);
      if (!digest) return std::unexpected(digest.error());
      if (*digest != version.digest) run.held.insert(note_id);
    }
  }
  for (const auto& [note_id, version] : cursor.notes) {
    if ((!version.revisions || version.revisions->size() <= 1) && run.local.contains(note_id) &&
        !run.held.contains(note_id)) {
      run.revision_map.insert_or_assign(version.revision, note_id);
    }
  }

  // 12.
  std::vector<Note> notes;
  std::map<std::string, SyncVersion> versions;
  // Notes left as the device has them until a later run.
  std::unordered_set<std::string> deferred;
  auto keep_as_is = [&](const std::string& note_id) {
    deferred.insert(note_id);
    if (auto local = run.local.find(note_id); local != run.local.end()) notes.push_back(*local->second);
    if (auto version = cursor.notes.find(note_id); version != cursor.notes.end()) versions[note_id] = version->second;
  };
  // A note whose own version rests on a change that is not ready would go back in its history.
  auto rests_on_unready = [&](const std::string& note_id) {
    auto version = cursor.notes.find(note_id);
    if (version == cursor.notes.end()) return false;
    const auto own = cursor_parents(&version->second);
    return std::any_of(own.begin(), own.end(), [&](const std::string& revision) { return !run.ready(revision); });
  };
  bool out_of_budget = false;
  for (auto& [note_id, note_heads] : heads) {
    if (rests_on_unready(note_id)) {
      keep_as_is(note_id);
      continue;
    }
    std::sort(note_heads.begin(), note_heads.end());
    std::vector<std::string> live;
    for (const auto& head : note_heads) {
      if (run.entries.at(head).has_note) live.push_back(head);
    }
    if (live.empty()) continue;  // deleted everywhere

    auto known_version = cursor.notes.find(note_id);
    auto local = run.local.find(note_id);
    if (known_version != cursor.notes.end() && local != run.local.end() &&
        cursor_parents(&known_version->second) == note_heads) {
      Note kept = normalized_note(*local->second);
      kept.id = note_id;
      // A held-back edit keeps the digest of the version it was made on, so
      // the next complete publish sends it.
      std::string digest = known_version->second.digest;
      if (!run.held.contains(note_id)) {
        auto computed = note_digest(kept);
        if (!computed) return std::unexpected(computed.error());
        digest = std::move(*computed);
      }
      versions[note_id] =
          SyncVersion{note_id, known_version->second.revision, std::move(digest), revisions_member(note_heads)};
      notes.push_back(std::move(kept));
      continue;
    }

    // Once a budget is spent, notes that need reading wait for the next run.
    if (out_of_budget) {
      keep_as_is(note_id);
      continue;
    }
    auto branches = resolve_live_heads(run, note_id, live);
    if (!branches) {
      if (branches.error().kind() != CoreError::Kind::SyncBudgetExceeded) return std::unexpected(branches.error());
      out_of_budget = true;
      keep_as_is(note_id);
      continue;
    }
    auto merged = merge_branches(note_id, *branches);
    if (!merged) return std::unexpected(merged.error());
    Note& note = merged->first;
    note.id = note_id;
    auto digest = note_digest(note);
    if (!digest) return std::unexpected(digest.error());
    versions[note_id] = SyncVersion{note_id, merged->second, std::move(*digest), revisions_member(note_heads)};
    if (run.held.contains(note_id)) {
      // Other devices changed the note since the edit's version: theirs stays
      // its content, the edit is kept beside it and published with it.
      auto beside = keep_beside(note, *local->second);
      if (!beside) return std::unexpected(beside.error());
      note = std::move(*beside);
      note.id = note_id;
    }
    notes.push_back(std::move(note));
  }
  // A note the device has whose every revision waits has no heads yet.
  for (const auto& [note_id, version] : cursor.notes) {
    if (!heads.contains(note_id) && rests_on_unready(note_id)) keep_as_is(note_id);
  }

  // 13-14. "applied" holds what the notes now hold: every listed change
  // when nothing waits.
  order_like_input(notes, state.notes);
  SyncCursor next;
  next.checkpoint = cursor.checkpoint;
  next.epoch = cursor.epoch;
  next.notes = std::move(versions);
  next.applied = cursor.applied;
  next.applied.reserve(run.listing.size());
  for (const auto& [id, entry] : run.changes) {
    if (run.ready(id) && !deferred.contains(entry.note_id)) next.applied.insert(id);
  }
  const bool complete = run.pending.empty() && deferred.empty();
  if (run.budget_ended || (!complete && run.damaged.empty())) {
    // A run a budget ended that neither learned a change nor applied one
    // would be followed by the same run forever.
    const std::size_t known_before = reuse_index ? cursor.revision_index->changes.size() : 0;
    if (run.changes.size() <= known_before && next.applied.size() <= cursor.applied.size()) {
      return std::unexpected(CoreError::Kind::SyncBudgetExceeded);
    }
  }
  next.incomplete = !complete;
  next.revision_index = RevisionIndex{kRevisionIndexVersion, std::move(run.seeds), std::move(run.changes)};
  Received received{NotebookState{std::move(notes), state.sort, std::move(next)}, complete, false, false, {}};
  received.more_within_reach = run.budget_ended || (!complete && run.damaged.empty());
  for (const auto& id : run.damaged) received.damaged.push_back(change_name(id));
  return received;
}

}  // namespace quorin::core::sync
