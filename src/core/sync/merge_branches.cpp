// Merging the live heads of one note into one note, the same on every device.
#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core/sync/note_sync.hpp"

namespace quorin::core::sync {
namespace {

// Devices are compared as normalized here, so both the merged note's device and those of the
// candidates must pass through it.
std::optional<std::string> trimmed_device(const std::optional<std::string>& device) {
  return NoteSync::normalized_device(device);
}

// Versions with the same date, title and body form one group.
struct GroupKey {
  std::int64_t date;
  // Title and body are views into the candidate's strings, so the candidates must outlive the map
  // and not change meanwhile.
  std::string_view title;
  std::string_view body;
  bool operator==(const GroupKey&) const = default;
};

// The hash only picks buckets. Groups are kept in order of first appearance, so a differing
// std::hash elsewhere does not change the merge result.
struct GroupKeyHash {
  std::size_t operator()(const GroupKey& key) const {
    std::size_t hash = std::hash<std::int64_t>{}(key.date);
    hash ^= std::hash<std::string_view>{}(key.title) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    hash ^= std::hash<std::string_view>{}(key.body) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    return hash;
  }
};

// Step 2: newest `updated` first, then the greater head revision.
std::vector<const NoteSync::Branch*> newest_first(const std::vector<NoteSync::Branch>& branches) {
  // Holds pointers into the caller's vector, which must outlive the result. With equal `updated`,
  // head "b" comes before head "a", whatever order the branches arrived in.
  std::vector<const NoteSync::Branch*> order;
  order.reserve(branches.size());
  for (const auto& branch : branches) order.push_back(&branch);
  std::stable_sort(order.begin(), order.end(), [](const NoteSync::Branch* a, const NoteSync::Branch* b) {
    if (a->note.updated != b->note.updated) return a->note.updated > b->note.updated;
    return a->head > b->head;
  });
  return order;
}

// Step 4: the earliest positive creation time, else the newest note's.
std::int64_t merged_created(const std::vector<const NoteSync::Branch*>& order) {
  // Zero and negative times count as unset: 0, 70 and 40 give 40. If none is positive, the first
  // branch's value is taken as it is, so the order must not be empty.
  std::optional<std::int64_t> earliest;
  for (const auto* branch : order) {
    if (branch->note.created > 0 && (!earliest || branch->note.created < *earliest)) earliest = branch->note.created;
  }
  return earliest.value_or(order.front()->note.created);
}

// Step 5: the older heads' content, then every head's history, newest head first.
std::vector<NoteVersion> candidate_versions(const std::vector<const NoteSync::Branch*>& order) {
  std::vector<NoteVersion> candidates;
  // Starts at 1 because the first branch's content becomes the merged note itself. Each older head
  // turns into a version dated by its `updated`.
  for (std::size_t i = 1; i < order.size(); ++i) {
    const Note& note = order[i]->note;
    candidates.push_back(NoteVersion{note.title, note.body, note.updated, trimmed_device(note.device)});
  }
  for (const auto* branch : order) {
    if (!branch->note.history) continue;
    for (const auto& version : *branch->note.history) {
      candidates.push_back(NoteVersion{version.title, version.body, version.date, trimmed_device(version.device)});
    }
  }
  return candidates;
}

// Steps 6-8: without the merged note's own content, one version per group
// and device (or the group's first when none names a device).
std::vector<const NoteVersion*> kept_versions(const std::vector<NoteVersion>& candidates, const Note& newest,
                                              const std::optional<std::string>& device) {
  struct Group {
    std::vector<const NoteVersion*> members;
    std::unordered_set<std::string_view> devices;
  };
  std::vector<Group> groups;
  // Maps to an index rather than a pointer, since the vector of groups may reallocate as it grows.
  std::unordered_map<GroupKey, std::size_t, GroupKeyHash> group_of;
  for (const auto& candidate : candidates) {
    // A missing device on either side counts as a match. If the merged note names device A, an
    // entry with the same date, title and body is dropped for A or for no device, but kept for B.
    const bool own_content = candidate.date == newest.updated && candidate.title == newest.title &&
                             candidate.body == newest.body &&
                             (!candidate.device || !device || *candidate.device == *device);
    if (own_content) continue;
    // The current size is the index the new group will get, so the append must follow before
    // another candidate is looked up.
    auto [where, inserted] =
        group_of.try_emplace(GroupKey{candidate.date, candidate.title, candidate.body}, groups.size());
    if (inserted) groups.emplace_back();
    groups[where->second].members.push_back(&candidate);
  }
  std::vector<const NoteVersion*> kept;
  for (auto& group : groups) {
    bool any_device = false;
    for (const auto* member : group.members) {
      if (!member->device) continue;
      any_device = true;
      // The first entry of each device wins, and entries without a device give way to those with
      // one: none, A, A, B keeps the first A and B.
      if (group.devices.insert(*member->device).second) kept.push_back(member);
    }
    // The front exists, because a group is created only when a candidate is about to join it.
    if (!any_device) kept.push_back(group.members.front());
  }
  return kept;
}

}  // namespace

namespace {

// Steps 3-11 for branches already in their order: the first one's content,
// every other's content and every history entry kept once per device.
CoreResult<Note> merge_in_order(const std::string& note_id, const std::vector<const NoteSync::Branch*>& order) {
  // The order must hold at least one branch. Its first entry supplies title, body, `updated` and
  // device, even if a later one is more recent.
  const Note& newest = order.front()->note;
  Note merged;
  merged.id = note_id;
  merged.title = newest.title;
  merged.body = newest.body;
  merged.updated = newest.updated;
  merged.created = merged_created(order);
  merged.device = trimmed_device(newest.device);

  // The kept versions point into this vector, so it has to live until the history is copied below.
  const auto candidates = candidate_versions(order);
  const auto kept = kept_versions(candidates, newest, merged.device);
  // Steps 9-10: newest first; equal dates by the digest of their canonical JSON.
  std::vector<std::pair<std::string, const NoteVersion*>> sorted;
  sorted.reserve(kept.size());
  for (const auto* version : kept) {
    auto bytes = to_canonical_json_bytes(*version, true);
    // One version that cannot be encoded fails the whole merge instead of being left out of the
    // history.
    if (!bytes) return std::unexpected(bytes.error());
    sorted.emplace_back(SyncCodec::digest(bytes->span()), version);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    if (a.second->date != b.second->date) return a.second->date > b.second->date;
    // The digest settles equal dates by content, so the order does not depend on which branch a
    // version came from.
    return a.first < b.first;
  });
  // With nothing kept, the history stays unset rather than becoming an empty list.
  if (!sorted.empty()) {
    std::vector<NoteVersion> history;
    history.reserve(sorted.size());
    for (const auto& [digest, version] : sorted) history.push_back(*version);
    merged.history = std::move(history);
  }
  // The video comes from the first branch in order that has one, which need not be the branch that
  // gave the text.
  for (const auto* branch : order) {
    if (branch->note.video) {
      merged.video = branch->note.video;
      break;
    }
  }
  return merged;
}

}  // namespace

CoreResult<std::pair<Note, std::string>> NoteSync::merge_branches(const std::string& note_id,
                                                                  const std::vector<Branch>& branches) {
  if (branches.empty()) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  // A single head is returned untouched: note_id is not applied, and neither device nor history is
  // normalized.
  if (branches.size() == 1) return std::pair{branches.front().note, branches.front().head};
  const auto order = newest_first(branches);
  auto merged = merge_in_order(note_id, order);
  if (!merged) return std::unexpected(merged.error());
  // The merged note is paired with the revision of the branch whose content it took.
  return std::pair{std::move(*merged), order.front()->head};
}

CoreResult<Note> NoteSync::keep_beside(const Note& shown, const Note& beside) {
  // The heads stay empty because merge_in_order does not read them. The given order replaces
  // sorting by date: with shown updated at 10 and beside at 90, the result keeps shown's content
  // and 10, and beside's content enters the history dated 90.
  const Branch first{std::string(), normalized_note(shown)};
  const Branch second{std::string(), normalized_note(beside)};
  const std::vector<const Branch*> order{&first, &second};
  return merge_in_order(shown.id.value_or(std::string()), order);
}

}  // namespace quorin::core::sync
