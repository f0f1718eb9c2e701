// Names, kinds, size limits and budgets that the bucket's objects and every
// device sharing a vault depend on. Changing any of them makes existing
// buckets unreadable or changes what a run may download.
// Constants only; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorin::core::sync {

// Logical name of the checkpoint (the sealed vault document); capital C.
inline constexpr std::string_view kCheckpointName = "Checkpoint.quorinvault";
// Suffixes of logical names, after "." and the object's hexadecimal name.
inline constexpr std::string_view kChangeSuffix = "quorinchange";
inline constexpr std::string_view kBlobSuffix = "quorinblob";
inline constexpr std::string_view kMediaSuffix = "quorinmedia";
// A fresh checkpoint's entry in the vault's list of checkpoints.
inline constexpr std::string_view kEpochSuffix = "quorinepoch";
// Counted by the usage figures only; this system writes no such object.
inline constexpr std::string_view kPasskeySuffix = "quorinpasskey";
inline constexpr std::string_view kRevokedPasskeySuffix = "quorinpasskeyrevoked";

// Kinds: part of every object's name, associated data and cache file name.
inline constexpr std::string_view kChangeKind = "change";
inline constexpr std::string_view kAttachmentKind = "attachment";
inline constexpr std::string_view kSeedKind = "seed-note";
inline constexpr std::string_view kEpochKind = "epoch";

// Length of a change, blob or seed name in lower-case hexadecimal digits.
inline constexpr std::size_t kObjectNameLength = 64;
// Length of a media file's id in lower-case hexadecimal digits.
inline constexpr std::size_t kMediaIdLength = 32;

// Largest sealed object of each kind, in bytes.
inline constexpr std::uint64_t kChangeSizeLimit = 16ull << 20;
inline constexpr std::uint64_t kBlobSizeLimit = 32ull << 20;
inline constexpr std::uint64_t kCheckpointSizeLimit = 128ull << 20;
inline constexpr std::uint64_t kEpochEntrySizeLimit = 4096;

// Sealed bytes one publish or receive run may read, cache hits included.
inline constexpr std::uint64_t kDownloadBudget = 512ull << 20;
// Plaintext of change records new to the device and of attachments put back
// into notes that one receive run may process.
inline constexpr std::uint64_t kProcessingBudget = 96ull << 20;

// Version of every revision index this system builds.
inline constexpr std::int32_t kRevisionIndexVersion = 2;

// What stands in note HTML where an attachment's data: URI stood.
inline constexpr std::string_view kBlobReferencePrefix = "quorinblob:";

// ---- Relay -------------------------------------------------------------------

// The relay this build connects to when the setting is blank; a setting equal
// to it or to the legacy relay (any letter case, trailing "/" ignored) means
// the default too. No relay is run for this program, so both stand under the
// reserved top-level domain ".invalid", which never resolves: instant sync
// needs a relay URL that the user runs, and until one is set the client only
// retries with back-off while polling keeps devices in step.
inline constexpr std::string_view kDefaultRelayUrl = "wss://relay.quorinnote.invalid";
inline constexpr std::string_view kLegacyRelayUrl = "wss://notify.quorinnote.invalid";
// The setting text that turns instant sync off (any ASCII letter case).
inline constexpr std::string_view kRelayOff = "off";
// Longest frame a receiver looks at.
inline constexpr std::size_t kMaxRelayFrameBytes = 1024;
// Largest distance between a frame's time stamp and the receiver's clock.
inline constexpr std::int64_t kRelayClockSkewMillis = 300'000;

}  // namespace quorin::core::sync
