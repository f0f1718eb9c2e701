// How full a vault is, and what takes its room.
//
// A vault file holds its notebook once, sealed: the notes' compact JSON (each
// history version sharing its note's attachments, shared_attachments.hpp),
// encrypted to as many bytes, then written base64 inside the vault document.
// An attachment is base64 in its note already (a data URL), so a file of
// 23 MB is 30.7 MB of note text and 40.9 MB of vault: 16/9 of its size, not
// a second copy (reducing it would take a vault document that stores the
// sealed payload as raw bytes, which no existing build or device reads).
// The figures below share the file's size out over what the payload holds
// in the same proportions. Sizes are told in MB of 2^20 bytes, as the
// limit's "128 MB" is.
//
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/state.hpp"

namespace quorin::core {

// From this share of the limit on, the vault is reported as nearly full.
inline constexpr double kVaultNearlyFullFraction = 0.9;

struct VaultUsage {
  std::uint64_t file_bytes = 0;        // the vault file
  std::uint64_t limit_bytes = 0;       // the most it may hold
  std::uint64_t attachment_bytes = 0;  // attachments and images, in bodies and versions
  std::uint64_t history_bytes = 0;     // the rest of the history versions
  std::uint64_t text_bytes = 0;        // everything else: titles, text, tags, the file's own fields

  [[nodiscard]] double fraction() const {
    return limit_bytes == 0 ? 0.0 : static_cast<double>(file_bytes) / static_cast<double>(limit_bytes);
  }
  [[nodiscard]] bool nearly_full() const { return fraction() >= kVaultNearlyFullFraction; }

  friend bool operator==(const VaultUsage&, const VaultUsage&) = default;
};

// The usage of a vault file of `file_bytes` holding `state`, against `limit_bytes`.
[[nodiscard]] VaultUsage measure_vault_usage(const NotebookState& state, std::uint64_t file_bytes,
                                             std::uint64_t limit_bytes);

// "41.5 MB of 128 MB (32 %)".
[[nodiscard]] std::string vault_usage_title(const VaultUsage& usage);
// "Attachments and images 40.9 MB · History 0.1 MB · Text 0.5 MB".
[[nodiscard]] std::string vault_usage_breakdown(const VaultUsage& usage);
// The notice of a nearly full vault: how full, what takes the room, and what to do.
[[nodiscard]] std::string vault_nearly_full_text(const VaultUsage& usage);

}  // namespace quorin::core
