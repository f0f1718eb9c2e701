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
// Only what the vault itself wrote is put back: the whole quoted value of an
// image's source, a link's target or a video's poster inside a tag of a
// version. The same text anywhere else (a paragraph, an alt text, a file
// name) stays text; and the note filter (sanitize.hpp) writes every literal
// prefix that reaches a note with its colon as a character reference, so no
// text from an import, a paste, a page or a peer is ever stored as one. The
// size the references put back is bounded (ExpansionLimits): a payload that
// would pass it is an error, found before anything is built.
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
#include "core/vault_file.hpp"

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

// How large the notes may grow as their references are put back. A note
// larger than the largest request that carries a note could never have been
// saved from the page, and a notebook is held at twice what a whole-notebook
// save carries, leaving room for one whose notes were saved one at a time.
struct ExpansionLimits {
  std::size_t note_bytes = static_cast<std::size_t>(kOwnVaultFileMaxBytes);
  std::size_t notebook_bytes = static_cast<std::size_t>(2 * kOwnVaultFileMaxBytes);
};

// Puts back every reference in the versions of `note` (and of every note of
// `state`) that a full copy before it matches. Other when the texts (body
// and versions) of a note, or of the notebook, would then pass `limits`:
// nothing is changed then, and no copy was made.
[[nodiscard]] CoreResult<void> expand_shared_attachments(Note& note, const ExpansionLimits& limits = {});
[[nodiscard]] CoreResult<void> expand_shared_attachments(NotebookState& state, const ExpansionLimits& limits = {});

// Puts back the references that the page sent in the versions of `note`:
// the page writes a version's copy of an attachment the way the vault stores
// it, so that no save carries the same attachment twice. A reference is put
// back only where the vault would write one, and only when the attachment it
// names is held in full by this same note: in its body or a version as sent,
// or in `stored`, the note as the vault holds it (null for a note the vault
// does not hold yet). Any other stays as it came, for the note filter to
// write as text. Other when the note would then pass `limits.note_bytes`:
// nothing is changed then.
[[nodiscard]] CoreResult<void> resolve_sent_references(Note& note, const Note* stored,
                                                       const ExpansionLimits& limits = {});

// The same check without building anything, on decoded notes or on a vault
// payload (Json when it is no notebook).
[[nodiscard]] CoreResult<void> check_shared_attachments(const NotebookState& state, const ExpansionLimits& limits = {});
[[nodiscard]] CoreResult<void> check_shared_attachments(std::span<const std::uint8_t> payload,
                                                        const ExpansionLimits& limits = {});

// The characters of every inline attachment of `text` (its data URLs, as the
// vault finds them), for telling what takes a vault's room.
[[nodiscard]] std::uint64_t inline_attachment_bytes(std::string_view text);

// Gives each version of every note of `state` (of `note`) the body the vault
// stores it with.
void share_version_attachments(NotebookState& state);
void share_version_attachments(Note& note);

// `vault` as a file that builds reading only whole versions can use (the
// bucket's checkpoint): its payload sealed anew with every version whole,
// when it holds references and the document then still has at most
// `max_bytes`; otherwise `vault` itself (a larger file no build would read).
// Crypto, Json or SyncInvalidRevision when the payload cannot be opened,
// decoded or sealed.
[[nodiscard]] CoreResult<NotebookVault> with_whole_versions(const NotebookVault& vault, const VaultKey& key,
                                                            std::uint64_t max_bytes);

}  // namespace quorin::core
