// The exports of decrypted videos under way, noted in the data folder so that
// the next start removes what an export killed midway left: its plain copy
// under the temporary name (".quorin-export-partial") beside the target the
// user chose, which no other part of the program knows. An export notes its
// temporary file before it creates it and forgets it once the file is moved
// into place or removed; the start-up sweep removes every file still noted.
//
// Stateless; safe from any thread. Each note is a file of its own.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorin::desktop::export_journal {

// The folder of the notes, in the data folder.
inline constexpr std::string_view kFolderName = "exports-in-progress";
// The extension an export's temporary file has; the sweep removes no other.
inline constexpr std::string_view kPartialExtension = ".quorin-export-partial";

// Notes `partial` as being written; the note's own path, to forget it by, or
// the file system's error text. Flushed before it answers.
[[nodiscard]] std::expected<std::filesystem::path, std::string> note(const std::filesystem::path& data_folder,
                                                                     const std::filesystem::path& partial);

// Removes the note `entry`; failures are ignored (the sweep then finds a note
// of a file that is gone).
void forget(const std::filesystem::path& entry);

// At start-up, before any export runs: removes every regular file still
// noted whose name ends in kPartialExtension, then the notes. How many files
// were removed.
std::size_t sweep(const std::filesystem::path& data_folder);

}  // namespace quorin::desktop::export_journal
