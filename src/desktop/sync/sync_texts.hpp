// The texts the sync driver shows in the main window's status line and in
// the instant-sync card. Constants only; safe from any thread.
#pragma once

#include <string_view>

namespace quorin::desktop {

// The outcome of one sync run.
inline constexpr std::string_view kSyncOtherVault = "S3 / R2 bucket belongs to a different vault.";
inline constexpr std::string_view kSyncMissingCredentials = "Missing S3 credentials. Open File → Sync Settings…";
inline constexpr std::string_view kSyncUpToDate = "S3 / R2 sync up to date";
inline constexpr std::string_view kSyncPublished = "Local changes saved to S3 / R2";
// A run that received part of a long backlog; the next run takes the rest.
inline constexpr std::string_view kSyncCatchingUp = "S3 / R2 sync catching up on earlier changes…";
// Followed by the core error's text.
inline constexpr std::string_view kSyncErrorPrefix = "S3 / R2 sync error: ";

// The sync cycle and the application of its result.
inline constexpr std::string_view kSyncingNotes = "Syncing notes…";
inline constexpr std::string_view kFinishEditingBeforePull = "Finish editing before pulling changes";
inline constexpr std::string_view kIncomingChangesPending =
    "Incoming changes pending. Finish editing and run Sync Now.";
inline constexpr std::string_view kSyncResultsNotSaved = "Could not save sync results. Local notes are preserved.";
// The other devices' changes would take the vault past its size limit.
inline constexpr std::string_view kSyncResultsTooLarge =
    "Could not save sync results: the vault would be larger than 128 MB, the most it can hold. Delete notes or "
    "history versions you no longer need, above all those with large attachments or images. Local notes are "
    "preserved.";
inline constexpr std::string_view kUpdatedOtherNotes = "Updated other notes while editing";

// Sync in the decoy vault, in the sync dialogs while it is open, and any sync
// action asked for while the controller cannot take it.
inline constexpr std::string_view kSyncUnavailable = "Sync is unavailable.";

// The sync settings loader.
inline constexpr std::string_view kSyncSettingsUnreadable = "Could not read sync settings";

// The instant-sync status line.
inline constexpr std::string_view kInstantSyncOff = "Instant sync: off — checking every few seconds";
inline constexpr std::string_view kInstantSyncInvalid = "Instant sync: invalid relay URL — checking every few seconds";
inline constexpr std::string_view kInstantSyncConnecting = "Instant sync: connecting…";
inline constexpr std::string_view kInstantSyncReconnecting = "Instant sync: reconnecting…";
inline constexpr std::string_view kInstantSyncConnected = "Instant sync: connected";
// The instant-sync card's mark on a stored relay URL that is no longer valid.
inline constexpr std::string_view kInvalidRelayUrl = "Invalid relay URL";

}  // namespace quorin::desktop
