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
// After the text of a bucket that no longer holds this vault's history (its
// checkpoint, or changes this device applied): the way out.
inline constexpr std::string_view kPublishFreshCheckpointAdvice =
    " To sync again, choose Publish Fresh Checkpoint in Settings → Sync on a device that holds the notebook.";
// A receive that could not read a change: "{}" is the change's name.
inline constexpr std::string_view kSyncDamagedChange =
    "S3 / R2 sync is incomplete: the change \"{}\" in the bucket is damaged and cannot be read. Edits of existing "
    "notes stay on this device. To go on, choose Publish Fresh Checkpoint in Settings → Sync on a device that holds "
    "the notebook.";
// The main window's lasting notices.
inline constexpr std::string_view kNoticeReceiving =
    "This notebook is still being received from other devices. Until it is complete, edits of existing notes stay "
    "on this device.";
inline constexpr std::string_view kNoticeDamaged =
    "This notebook is incomplete: a change in S3 / R2 is damaged and cannot be read. Edits of existing notes stay "
    "on this device. On a device that holds the notebook, choose Publish Fresh Checkpoint in Settings → Sync.";
inline constexpr std::string_view kNoticeLost =
    "S3 / R2 no longer holds this vault's sync history. Your notes are safe on this device. Choose Publish Fresh "
    "Checkpoint in Settings → Sync to sync again.";
// The title of the notice shown when a device's first sync could not
// receive the whole notebook.
inline constexpr std::string_view kJoinIncompleteTitle = "Notebook not fully received";
// Publishing a fresh checkpoint from the settings window.
inline constexpr std::string_view kPublishingFreshCheckpoint = "Publishing a fresh checkpoint to S3 / R2…";
inline constexpr std::string_view kFreshCheckpointPublished =
    "Published a fresh checkpoint. Other devices move to it at their next sync, keeping their notes.";
// Followed by the cause.
inline constexpr std::string_view kFreshCheckpointFailed = "Could not publish a fresh checkpoint: ";
// The run moved to a fresh checkpoint another device published.
inline constexpr std::string_view kSyncMovedCheckpoint =
    "S3 / R2 sync moved to the fresh checkpoint another device published; this device's notes were kept";
// A publish-only run that must first move to the bucket's checkpoint.
inline constexpr std::string_view kSyncReceivingFirst = "S3 / R2 sync is receiving the notebook first…";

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
// No relay is set (the built-in default names none that can be reached), or
// the one set cannot be reached: devices still check every few seconds.
inline constexpr std::string_view kInstantSyncNoRelaySet = "Instant sync: no relay set — checking every few seconds";
inline constexpr std::string_view kInstantSyncNoRelay = "Instant sync: no relay reachable — checking every few seconds";
// The instant-sync card's mark on a stored relay URL that is no longer valid.
inline constexpr std::string_view kInvalidRelayUrl = "Invalid relay URL";

}  // namespace quorin::desktop
