// How the vault keeps a note's history without copying its attachments.
//
// Each version in a note's history is a whole earlier body, so a note with a
// large image or file that was edited a few times held that attachment once
// per version. In the vault's payload, a version's inline attachment (a
// base64 data: URI standing as a quoted attribute value, found as the sync
// engine finds them, attachment_blobs.hpp) whose exact text the note already
// holds in full, in its body or in a newer version, is written as the
// reference "quorinsame:" followed by the SHA-256 of that text in lower-case
// hex. Decoding the payload (NoteSync::state) puts every reference back, so
// the notes are exactly what they were for the page, the sync engine, note
// digests and other devices; only the vault file is smaller. A reference
// that no full copy before it matches is left as it stands.
//
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "core/state.hpp"
#include "core/vault.hpp"

namespace quorin::core {

inline constexpr std::string_view kSharedAttachmentPrefix = "quorinsame:";

// The body each version of `note` is stored with where it differs from the
// version's own: nothing for a version that holds no attachment the note
// has in full before it (and an empty list for a note without history).
[[nodiscard]] std::vector<std::optional<std::string>> shared_version_bodies(const Note& note);

// The vault payload of `state`: its compact JSON, each version body as
// shared_version_bodies stores it. Appended to `out`, or returned.
void write_vault_payload(const NotebookState& state, SecretBytes& out);
[[nodiscard]] SecretBytes to_vault_payload(const NotebookState& state);

// Whether `payload` may hold a reference (it holds the prefix anywhere).
[[nodiscard]] bool may_hold_shared_attachments(std::span<const std::uint8_t> payload);

// Puts back every reference in the versions of `note` (and of every note of
// `state`) that a full copy before it matches.
void expand_shared_attachments(Note& note);
void expand_shared_attachments(NotebookState& state);

// Gives each version of every note of `state` the body the vault stores it with.
void share_version_attachments(NotebookState& state);

// `vault` as a file that builds reading only whole versions can use (the
// bucket's checkpoint): its payload sealed anew with every version whole,
// when it holds references and the document then still has at most
// `max_bytes`; otherwise `vault` itself (a larger file no build would read).
// Crypto, Json or SyncInvalidRevision when the payload cannot be opened,
// decoded or sealed.
[[nodiscard]] CoreResult<NotebookVault> with_whole_versions(const NotebookVault& vault, const VaultKey& key,
                                                            std::uint64_t max_bytes);

}  // namespace quorin::core
