// CoreError: the one error value of the core library.
//
// Every fallible core operation returns std::expected<T, CoreError>. Each kind
// has a fixed English text (message()) that the desktop shows unchanged, so the
// texts are part of the user interface. A plain value: safe to move between
// threads, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace quorin::core {

// An error of the JSON reader or writer. `message` is complete: for input read
// from text it ends with the line and column at which the problem was found.
struct JsonError {
  std::string message;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

class CoreError {
 public:
  // Declared in the order of the error table; the numbering is stable.
  enum class Kind : std::uint8_t {
    InvalidRecoveryCode,
    UnknownRecoveryWords,
    InvalidChecksum,
    InvalidEntropyLength,
    UnsupportedVaultVersion,
    VaultFileTooLarge,
    NotAVaultFile,
    ObjectTooLarge,
    SyncBudgetExceeded,
    JsonTooDeep,
    DuplicateVaultMetadata,
    SyncInvalidRevision,
    SyncMultipleVaults,
    SyncNoVault,
    SyncConflict,
    SyncUnavailable,
    InvalidS3Configuration,
    S3Unauthorized,
    S3BucketNotFound,
    S3HttpFailure,
    S3InvalidXml,
    Network,
    InvalidPairingFormat,
    UnsupportedPairingVersion,
    InvalidPairingPin,
    PairingPinRequired,
    WrongPairingPinOrCorrupted,
    InvalidRelayUrl,
    InvalidPin,
    WrongPin,
    PinCollision,
    DecoyNotConfigured,
    Crypto,
    Json,
    Io,
    Other,
  };

  // A kind that carries nothing. Kinds with data must use their own factory.
  CoreError(Kind kind);  // NOLINT(google-explicit-constructor): reads well at return sites

  static CoreError unknown_recovery_words(std::vector<std::string> words);
  static CoreError s3_http_failure(std::uint16_t status_code, std::string message);
  // InvalidS3Configuration, S3Unauthorized, S3BucketNotFound, Network or Other.
  static CoreError with_text(Kind kind, std::string text);
  static CoreError other(std::string text) { return with_text(Kind::Other, std::move(text)); }
  static CoreError json(JsonError error);
  static CoreError json(std::string message) { return json(JsonError{std::move(message)}); }
  static CoreError io(std::error_code code);

  [[nodiscard]] Kind kind() const { return kind_; }
  bool operator==(Kind kind) const { return kind_ == kind; }

  // The user-facing text.
  [[nodiscard]] std::string message() const;
  // The diagnostic form, for test and assertion messages only.
  [[nodiscard]] std::string debug() const;

  // Data of the carrying kinds.
  [[nodiscard]] const std::vector<std::string>& words() const { return words_; }
  [[nodiscard]] const std::string& sample() const { return text_; }
  [[nodiscard]] const char* suffix() const { return suffix_; }
  [[nodiscard]] std::size_t count() const { return count_; }
  [[nodiscard]] std::uint16_t status_code() const { return status_code_; }
  // The carried text of the single-text kinds, the HTTP message of
  // S3HttpFailure, and the library message of Json and Io.
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] std::error_code io_code() const { return io_code_; }

  friend void PrintTo(const CoreError& error, std::ostream* os);

 private:
  Kind kind_;
  std::string text_;
  std::vector<std::string> words_;
  const char* suffix_ = "";
  std::size_t count_ = 0;
  std::uint16_t status_code_ = 0;
  std::error_code io_code_;
};

[[nodiscard]] const char* kind_name(CoreError::Kind kind);

template <typename T>
using CoreResult = std::expected<T, CoreError>;

}  // namespace quorin::core
