/*
 * Estimates how a vault file's size divides between attachments, history and other text, and words
 * the result for display. The measuring step adds up raw byte counts over the notes and their
 * versions, then scales them to the file's size. The three text builders only format the finished
 * figures, so they agree with each other when given the same usage value.
 */
#include "core/vault_usage.hpp"

#include <algorithm>
#include <cstdio>

#include "core/shared_attachments.hpp"

namespace quorin::core {
namespace {

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;  // as the limit's "128 MB" counts them

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / static_cast<double>(kMegabyte));
  return text;
}

// Rounds to the nearest megabyte by adding half of one before the integer division: 127.6 MB gives
// 128, 127.4 MB gives 127.
std::string whole_megabytes(std::uint64_t bytes) {
  return std::to_string((bytes + kMegabyte / 2) / kMegabyte) + " MB";
}

}  // namespace

VaultUsage measure_vault_usage(const NotebookState& state, std::uint64_t file_bytes, std::uint64_t limit_bytes) {
  // The payload's pieces, as the vault stores them (versions share their
  // note's attachments).
  std::uint64_t attachments = 0;
  std::uint64_t history = 0;
  std::uint64_t total = 0;
  for (const Note& note : state.notes) {
    attachments += inline_attachment_bytes(note.body);
    total += note.title.size() + note.body.size();
    const auto stored = shared_version_bodies(note);
    if (!note.history) continue;
    for (std::size_t i = 0; i < note.history->size(); ++i) {
      // A version without a stored form, or past the end of that list, counts with its own body.
      // Both sizes below must come from this one string, or the unsigned subtraction could wrap.
      const std::string& body = i < stored.size() && stored[i] ? *stored[i] : (*note.history)[i].body;
      const std::uint64_t in_version = inline_attachment_bytes(body);
      attachments += in_version;
      history += body.size() - in_version + (*note.history)[i].title.size();
      total += body.size() + (*note.history)[i].title.size();
    }
  }
  VaultUsage usage{file_bytes, limit_bytes, 0, 0, 0};
  // Nothing was counted, so the whole file is text; returning here also keeps an empty file from
  // dividing zero by zero below.
  if (total == 0) {
    usage.text_bytes = file_bytes;
    return usage;
  }
  // The file holds the payload in the same proportions; what the counted
  // pieces leave (field names, the document's own fields) is text.
  const double scale = static_cast<double>(file_bytes) / static_cast<double>(std::max(total, file_bytes * 3 / 4));
  // Base64 makes the payload about 3/4 of the file: with 40 MB of file and 29 MB counted, the
  // divisor is 30 MB and the scale 4/3, and the uncounted 1 MB ends up in text.
  usage.attachment_bytes = static_cast<std::uint64_t>(static_cast<double>(attachments) * scale);
  usage.history_bytes = static_cast<std::uint64_t>(static_cast<double>(history) * scale);
  // Clamped in this order so that neither subtraction can go below zero; text takes the remainder,
  // rounding included, and the three parts add up to the file size exactly.
  usage.attachment_bytes = std::min(usage.attachment_bytes, file_bytes);
  usage.history_bytes = std::min(usage.history_bytes, file_bytes - usage.attachment_bytes);
  usage.text_bytes = file_bytes - usage.attachment_bytes - usage.history_bytes;
  return usage;
}

// The percentage is cut, not rounded: 127.9 of 128 MB shows 99 %.
std::string vault_usage_title(const VaultUsage& usage) {
  return megabytes(usage.file_bytes) + " of " + whole_megabytes(usage.limit_bytes) + " (" +
         std::to_string(static_cast<int>(usage.fraction() * 100)) + " %)";
}

std::string vault_usage_breakdown(const VaultUsage& usage) {
  return "Attachments and images " + megabytes(usage.attachment_bytes) + " \u00b7 History " +
         megabytes(usage.history_bytes) + " \u00b7 Text " + megabytes(usage.text_bytes);
}

std::string vault_nearly_full_text(const VaultUsage& usage) {
  std::string largest = "attachments and images take " + megabytes(usage.attachment_bytes);
  // Attachments win a tie with either other part, and history wins a tie with text.
  if (usage.history_bytes > usage.attachment_bytes && usage.history_bytes >= usage.text_bytes) {
    largest = "history versions take " + megabytes(usage.history_bytes);
  } else if (usage.text_bytes > usage.attachment_bytes && usage.text_bytes > usage.history_bytes) {
    largest = "note text takes " + megabytes(usage.text_bytes);
  }
  return "The vault is " + std::to_string(static_cast<int>(usage.fraction() * 100)) + " % full (" +
         megabytes(usage.file_bytes) + " of " + whole_megabytes(usage.limit_bytes) + "): " + largest +
         ". Delete notes or history versions you no longer need before it is full.";
}

}  // namespace quorin::core
