// The vault key and the sealed notebook document (NotebookVault).
//
// The notebook JSON is sealed under a random 32-byte vault key; the vault key
// is sealed under a key derived from the recovery phrase; optionally the
// recovery secret is sealed under the vault key so an unlocked vault can show
// its phrase again. Sealed fields are AES-256-GCM blobs: nonce (12) ||
// ciphertext || tag (16), each with a fresh nonce. Operations never change the
// document they are called on. Stateless; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/recovery.hpp"
#include "core/secret.hpp"
#include "core/shared_bytes.hpp"
#include "core/uuid.hpp"

namespace quorin::core {

inline constexpr std::int32_t kVaultVersion = 1;

// The root key of one vault. Copies are allowed (each is wiped when released);
// equality takes the same time wherever two keys differ.
class VaultKey {
 public:
  static constexpr std::size_t kSize = 32;

  [[nodiscard]] static CoreResult<VaultKey> generate();
  // Exactly 32 bytes, or nothing.
  [[nodiscard]] static std::optional<VaultKey> from_bytes(std::span<const std::uint8_t> bytes);

  VaultKey(const VaultKey& other) : bytes_(other.bytes_) {}
  VaultKey& operator=(const VaultKey& other);
  ~VaultKey();

  [[nodiscard]] std::span<const std::uint8_t, kSize> bytes() const { return bytes_; }

  friend bool operator==(const VaultKey& a, const VaultKey& b);

 private:
  VaultKey() = default;
  std::array<std::uint8_t, kSize> bytes_{};
};

// A plain value; copies share the sealed payload, so copying is O(1).
struct NotebookVault {
  std::int32_t version = kVaultVersion;
  Uuid id;
  Bytes recovery;                        // vault key sealed under the recovery key
  SharedBytes payload;                   // notebook JSON sealed under the vault key
  std::optional<Bytes> sealed_recovery;  // recovery secret sealed under the vault key

  friend bool operator==(const NotebookVault&, const NotebookVault&) = default;

  // A new vault with a fresh id whose recovery input is `recovery_input`
  // (12 words or a legacy code).
  [[nodiscard]] static CoreResult<NotebookVault> create(std::span<const std::uint8_t> notebook_json,
                                                        const VaultKey& key, std::string_view recovery_input);
  // A new vault whose recovery phrase nobody ever sees (the decoy vault).
  [[nodiscard]] static CoreResult<NotebookVault> new_without_recovery_backup(
      std::span<const std::uint8_t> notebook_json, const VaultKey& key);

  [[nodiscard]] CoreResult<SecretBytes> open(const VaultKey& key) const;
  // open() into `notebook_json`, a buffer the caller keeps (and wipes).
  [[nodiscard]] CoreResult<void> open(const VaultKey& key, SecretBytes& notebook_json) const;
  // open() for a notebook decoded once and dropped (an export, the page's
  // start): its memory goes back to the system when released, instead of
  // being kept for reuse and staying resident beside what is built from it.
  [[nodiscard]] CoreResult<SecretBytes> open_once(const VaultKey& key) const;
  [[nodiscard]] CoreResult<NotebookVault> updated(std::span<const std::uint8_t> notebook_json,
                                                  const VaultKey& key) const;
  // updated() with the new payload sealed into a buffer lent by `payloads`.
  [[nodiscard]] CoreResult<NotebookVault> updated(std::span<const std::uint8_t> notebook_json, const VaultKey& key,
                                                  SharedBytesPool& payloads) const;
  // updated() for notebook JSON the caller wrote into `blob` after
  // kGcmNonceSize bytes of room: sealed where it lies (the nonce written in
  // front, the tag appended) and handed to `payloads` as the new payload, so
  // no second notebook-sized buffer is filled. `blob` is empty afterwards;
  // on a failure what it held is wiped.
  [[nodiscard]] CoreResult<NotebookVault> updated_in_place(SecretBytes& blob, const VaultKey& key,
                                                           SharedBytesPool& payloads) const;
  [[nodiscard]] CoreResult<VaultKey> recover_with_code(std::string_view recovery_input) const;
  [[nodiscard]] CoreResult<NotebookVault> attaching_recovery_backup(std::string_view recovery_input,
                                                                    const VaultKey& key) const;
  // The stored phrase as display text, a legacy code as 64 lower-case hex digits, or nothing.
  [[nodiscard]] CoreResult<std::optional<SecretString>> recovery_code(const VaultKey& key) const;
  // The stored phrase as 12 words, or nothing (also for a legacy code).
  [[nodiscard]] CoreResult<std::optional<RecoveryWords>> recovery_words(const VaultKey& key) const;
  // Four groups of four upper-case hex digits joined by " · ".
  [[nodiscard]] std::string fingerprint(const VaultKey& key) const;

  // A new random phrase: 12 words separated by single spaces.
  [[nodiscard]] static CoreResult<SecretString> generate_code();
  [[nodiscard]] static SecretBytes recovery_key(std::span<const std::uint8_t> secret, const Uuid& vault_id);

  [[nodiscard]] static CoreResult<NotebookVault> from_json_bytes(std::span<const std::uint8_t> bytes);
  [[nodiscard]] CoreResult<SecretBytes> to_canonical_json_bytes() const;
  // The bytes of to_canonical_json_bytes appended to `out`, written once into
  // it (a buffer the caller may keep between writes).
  void write_canonical_json(SecretBytes& out) const;
  // The exact length of to_canonical_json_bytes, found from the sealed
  // fields without encoding the document: one pass over the payload counts
  // the "/" of its base64 text, each written escaped.
  [[nodiscard]] std::uint64_t canonical_json_size() const;
  // A bound of canonical_json_size found without looking at the payload:
  // the size were every symbol of the payload's text a "/".
  [[nodiscard]] std::uint64_t canonical_json_size_at_most() const;
  // The room write_canonical_json asks of `out`: at least the bytes it
  // writes, and a little more.
  [[nodiscard]] std::size_t canonical_json_capacity() const;
  // The same bytes handed to `sink` piece by piece, in order, each piece
  // valid only during its call: the payload's text is encoded
  // `payload_slice` bytes of payload at a time into one small buffer, so a
  // file can be written without a buffer of the whole document. Stops at the
  // first piece the sink refuses (returns false); true when all were taken.
  [[nodiscard]] bool write_canonical_json_in_pieces(const std::function<bool(std::span<const std::uint8_t>)>& sink,
                                                    std::size_t payload_slice = kCanonicalJsonPayloadSlice) const;
  // Payload bytes encoded per piece: whole 3-byte groups, about a megabyte of text.
  static constexpr std::size_t kCanonicalJsonPayloadSlice = 3 * 256 * 1024;

 private:
  // The canonical text before the payload's value, and after it.
  void write_canonical_json_head(SecretBytes& out) const;
  void write_canonical_json_tail(SecretBytes& out) const;
};

}  // namespace quorin::core
