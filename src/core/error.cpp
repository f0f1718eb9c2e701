/*
 * Builds error values and turns them into text, once for the user and once for diagnostics. The
 * factories store what a kind carries in shared fields, chiefly text_, whose meaning depends on
 * the kind: a word sample, an HTTP message, a library message or the whole user text. message()
 * and debug() then read the fields back by kind, so a factory and its branches there must change
 * together.
 */
#include "core/error.hpp"

#include <ostream>

#include "core/text.hpp"

namespace quorin::core {
namespace {

using K = CoreError::Kind;

// The fixed texts of the kinds that carry nothing.
const char* fixed_text(K kind) {
  switch (kind) {
    case K::InvalidRecoveryCode: return "Enter all 12 recovery words, or a legacy 64-character recovery code.";
    case K::InvalidChecksum:
      return "These 12 words did not pass the checksum check. Check the spelling and word order.";
    case K::InvalidEntropyLength: return "Invalid recovery key data.";
    case K::UnsupportedVaultVersion: return "This vault format is unsupported.";
    case K::VaultFileTooLarge: return "This file is too large to be an QuorinNote vault.";
    case K::NotAVaultFile:
      return "This file is not an QuorinNote vault. Choose a .quorinvault file exported from QuorinNote.";
    case K::ObjectTooLarge: return "The encrypted file exceeds the supported size limit.";
    case K::SyncBudgetExceeded: return "Sync reached its download and processing limit.";
    case K::JsonTooDeep: return "Vault metadata is too deeply nested.";
    case K::DuplicateVaultMetadata: return "The vault contains duplicate metadata.";
    case K::SyncInvalidRevision:
      return "An encrypted sync object is incomplete or damaged. Try again after the upload finishes.";
    case K::SyncMultipleVaults:
      return "This S3 / R2 location contains a different QuorinNote vault. Use a bucket or prefix dedicated to this "
             "vault.";
    case K::SyncNoVault: return "This S3 / R2 location does not contain an encrypted QuorinNote vault yet.";
    case K::SyncConflict:
      return "The local vault and the synced vault have different histories. Both copies are preserved.";
    case K::SyncUnavailable: return "Sync storage is unavailable. Local changes are saved on this device.";
    case K::S3InvalidXml: return "The S3 bucket returned an unreadable response.";
    case K::InvalidPairingFormat: return "This QR code is not a valid QuorinNote pairing payload.";
    case K::UnsupportedPairingVersion: return "This pairing QR code requires a newer version of QuorinNote.";
    case K::InvalidPairingPin: return "Enter a valid numeric pairing PIN (at least 4 digits).";
    case K::PairingPinRequired: return "Enter the one-time pairing PIN to unlock this QR code.";
    case K::WrongPairingPinOrCorrupted: return "Wrong PIN or damaged pairing QR data.";
    case K::InvalidRelayUrl:
      return "Enter a relay URL starting with wss://, or leave it blank to use the default relay.";
    case K::InvalidPin: return "Enter a valid PIN (4 to 16 digits).";
    case K::WrongPin: return "Incorrect PIN. Try again.";
    case K::PinCollision: return "Main PIN and decoy PIN must be different.";
    case K::DecoyNotConfigured: return "Decoy vault is not set up.";
    case K::Crypto: return "Cryptographic operation failed.";
    // Null tells message() that the kind has no fixed text and must be built from the carried
    // fields.
    default: return nullptr;
  }
}

// For these kinds text_ is the whole user-facing message, shown as it is with no prefix.
bool is_single_text(K kind) {
  return kind == K::InvalidS3Configuration || kind == K::S3Unauthorized || kind == K::S3BucketNotFound ||
         kind == K::Network || kind == K::Other;
}

}  // namespace

const char* kind_name(K kind) {
  // Indexed by the numeric value of the kind, so the order must follow the enum exactly:
  // InvalidChecksum is 2 and finds the third entry. A kind inserted in the enum needs its name at
  // the same place here, or each later kind gets a wrong name.
  static const char* const kNames[] = {
      "InvalidRecoveryCode",
      "UnknownRecoveryWords",
      "InvalidChecksum",
      "InvalidEntropyLength",
      "UnsupportedVaultVersion",
      "VaultFileTooLarge",
      "NotAVaultFile",
      "ObjectTooLarge",
      "SyncBudgetExceeded",
      "JsonTooDeep",
      "DuplicateVaultMetadata",
      "SyncInvalidRevision",
      "SyncMultipleVaults",
      "SyncNoVault",
      "SyncConflict",
      "SyncUnavailable",
      "InvalidS3Configuration",
      "S3Unauthorized",
      "S3BucketNotFound",
      "S3HttpFailure",
      "S3InvalidXml",
      "Network",
      "InvalidPairingFormat",
      "UnsupportedPairingVersion",
      "InvalidPairingPin",
      "PairingPinRequired",
      "WrongPairingPinOrCorrupted",
      "InvalidRelayUrl",
      "InvalidPin",
      "WrongPin",
      "PinCollision",
      "DecoyNotConfigured",
      "Crypto",
      "Json",
      "Io",
      "Other",
  };
  return kNames[static_cast<std::size_t>(kind)];
}

CoreError::CoreError(Kind kind) : kind_(kind) {}

// Keeps all the words but joins at most three for the message. Five words a, b, c, d, e give the
// text "a, b, c", an ellipsis as suffix and a count of 5.
CoreError CoreError::unknown_recovery_words(std::vector<std::string> words) {
  CoreError error(K::UnknownRecoveryWords);
  error.count_ = words.size();
  for (std::size_t i = 0; i < words.size() && i < 3; ++i) {
    if (i) error.text_ += ", ";
    error.text_ += words[i];
  }
  // Both choices are string literals, so the stored pointer stays valid in every copy of the
  // error. The size is read here because the next step moves the vector away.
  error.suffix_ = words.size() > 3 ? "\u2026" : "";
  error.words_ = std::move(words);
  return error;
}

CoreError CoreError::s3_http_failure(std::uint16_t status_code, std::string message) {
  CoreError error(K::S3HttpFailure);
  error.status_code_ = status_code;
  error.text_ = std::move(message);
  return error;
}

// The kind is not checked. With a kind that has a fixed text, message() returns that text and the
// one given here shows only through text().
CoreError CoreError::with_text(Kind kind, std::string text) {
  CoreError error(kind);
  error.text_ = std::move(text);
  return error;
}

CoreError CoreError::json(JsonError json_error) {
  CoreError error(K::Json);
  error.text_ = std::move(json_error.message);
  return error;
}

CoreError CoreError::io(std::error_code code) {
  CoreError error(K::Io);
  error.io_code_ = code;
  // The text is built once, here; message() only puts a prefix before it, while io_code_ keeps the
  // code itself for callers that need to test it.
  error.text_ = code.message();
  // Errors of the program's own file checks carry no system error number.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    // Code 2 of the generic category thus ends in " (os error 2)".
    error.text_ += " (os error " + std::to_string(code.value()) + ")";
  }
  return error;
}

// Tries the fixed texts first, then the single-text kinds, then the four kinds composed from
// fields. Together these cover every declared kind; a new one added to none of them would reach
// the default and give an empty message.
std::string CoreError::message() const {
  if (const char* text = fixed_text(kind_)) return text;
  if (is_single_text(kind_)) return text_;
  switch (kind_) {
    case K::UnknownRecoveryWords:
      // Only a count of exactly 1 gives the singular. The count is that of all the words, not of
      // the sample, so four words still read as plural with three shown.
      return std::string("Unrecognized recovery ") + (count_ == 1 ? "word" : "words") + ": " + text_ + suffix_ + ".";
    case K::S3HttpFailure:
      // Without a message from the server the status stands alone: 503 gives "S3 request failed
      // (HTTP 503).".
      if (text_.empty()) return "S3 request failed (HTTP " + std::to_string(status_code_) + ").";
      return "S3 error (" + std::to_string(status_code_) + "): " + text_;
    case K::Json: return "JSON error: " + text_;
    case K::Io: return "I/O error: " + text_;
    default: return {};
  }
}

// Unlike message(), this lists every unrecognized word and not just the sample, so its output can
// reveal more of what was entered.
std::string CoreError::debug() const {
  std::string name = kind_name(kind_);
  switch (kind_) {
    case K::UnknownRecoveryWords: {
      std::string list = "[";
      for (std::size_t i = 0; i < words_.size(); ++i) {
        if (i) list += ", ";
        list += debug_quoted(words_[i]);
      }
      list += "]";
      return name + " { words: " + list + ", sample: " + debug_quoted(text_) + ", suffix: " + debug_quoted(suffix_) +
             ", count: " + std::to_string(count_) + " }";
    }
    case K::S3HttpFailure:
      return name + " { status_code: " + std::to_string(status_code_) + ", message: " + debug_quoted(text_) + " }";
    case K::Json:
    case K::Io: return name + "(" + debug_quoted(text_) + ")";
    default:
      // Kinds with a fixed text fall through to the bare name, since they carry nothing to print.
      if (is_single_text(kind_)) return name + "(" + debug_quoted(text_) + ")";
      return name;
  }
}

// GoogleTest finds this by argument-dependent lookup and uses it to print a CoreError in a failed
// assertion, so the name and signature must stay as they are.
void PrintTo(const CoreError& error, std::ostream* os) {
  *os << error.debug();
}

}  // namespace quorin::core
