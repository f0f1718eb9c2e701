// Cryptographic primitives on OpenSSL 3: the OS random source, SHA-256, HMAC,
// HKDF to one block, PBKDF2, and AES-256-GCM blobs laid out as
// nonce (12) || ciphertext || tag (16). Stateless; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"

// OpenSSL's digest context, named here without its headers.
struct evp_md_ctx_st;

namespace quorin::core {

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
inline constexpr std::size_t kSealedOverhead = kGcmNonceSize + kGcmTagSize;

using Sha256Digest = std::array<std::uint8_t, 32>;
using Md5Digest = std::array<std::uint8_t, 16>;

// Fills `out` from the OS random source; Crypto when it fails.
[[nodiscard]] CoreResult<void> random_fill(std::span<std::uint8_t> out);

[[nodiscard]] Sha256Digest sha256(std::span<const std::uint8_t> data);
// SHA-256 of the concatenation of `parts`, without joining them first.
[[nodiscard]] Sha256Digest sha256_parts(std::initializer_list<std::span<const std::uint8_t>> parts);
// MD5: only to find an Evernote export's resources by the digest its notes name them by.
[[nodiscard]] Md5Digest md5(std::span<const std::uint8_t> data);
// MD5 of bytes that arrive in pieces, so a resource of hundreds of megabytes
// is digested as it is decoded, never held whole. One owner at a time.
class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;
  void update(std::span<const std::uint8_t> data);
  // The digest of everything updated since the last finish (or the start).
  [[nodiscard]] Md5Digest finish();

 private:
  evp_md_ctx_st* ctx_;  // OpenSSL's EVP_MD_CTX
};
[[nodiscard]] Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
// HMAC-SHA-256 of the concatenation of `parts`, without joining them first.
[[nodiscard]] Sha256Digest hmac_sha256_parts(std::span<const std::uint8_t> key,
                                             std::initializer_list<std::span<const std::uint8_t>> parts);

// HKDF-SHA-256 (RFC 5869) extract, then the first 32-byte block of expand.
[[nodiscard]] SecretBytes hkdf_sha256_32(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                         std::span<const std::uint8_t> info);

// PBKDF2-HMAC-SHA-256 to `length` bytes; Crypto when OpenSSL refuses.
[[nodiscard]] CoreResult<SecretBytes> pbkdf2_sha256(std::span<const std::uint8_t> password,
                                                    std::span<const std::uint8_t> salt, std::uint32_t iterations,
                                                    std::size_t length);

// An AES-256-GCM cipher keyed with a 32-byte key; the key is wiped with it.
class Aes256Gcm {
 public:
  explicit Aes256Gcm(std::span<const std::uint8_t, 32> key) : key_(key) {}
  [[nodiscard]] std::span<const std::uint8_t> key() const { return key_.span(); }

 private:
  SecretBytes key_;
};

// AES-256-GCM with the tag kept apart: `out` is as long as `in` and may be the
// same memory (sealing in place). Crypto when OpenSSL refuses.
[[nodiscard]] CoreResult<void> gcm_encrypt(const Aes256Gcm& cipher, std::span<const std::uint8_t, kGcmNonceSize> nonce,
                                           std::span<const std::uint8_t> associated_data,
                                           std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                           std::span<std::uint8_t, kGcmTagSize> tag);
// The opening counterpart; Crypto on any authentication failure, after which
// `out` holds no plaintext (it is wiped).
[[nodiscard]] CoreResult<void> gcm_decrypt(const Aes256Gcm& cipher, std::span<const std::uint8_t, kGcmNonceSize> nonce,
                                           std::span<const std::uint8_t> associated_data,
                                           std::span<const std::uint8_t> in,
                                           std::span<const std::uint8_t, kGcmTagSize> tag, std::span<std::uint8_t> out);

// Seals with the caller's nonce: nonce || ciphertext || tag.
[[nodiscard]] CoreResult<Bytes> seal_with_nonce(const Aes256Gcm& cipher,
                                                std::span<const std::uint8_t, kGcmNonceSize> nonce,
                                                std::span<const std::uint8_t> plaintext,
                                                std::span<const std::uint8_t> associated_data);

// Seals under a fresh random nonce.
[[nodiscard]] CoreResult<Bytes> seal(const Aes256Gcm& cipher, std::span<const std::uint8_t> plaintext,
                                     std::span<const std::uint8_t> associated_data);

// Seals under a fresh random nonce into `out`, which must hold exactly
// kSealedOverhead bytes more than the plaintext (Crypto otherwise). For
// callers that keep the blob's buffer between seals.
[[nodiscard]] CoreResult<void> seal_into(const Aes256Gcm& cipher, std::span<const std::uint8_t> plaintext,
                                         std::span<const std::uint8_t> associated_data, std::span<std::uint8_t> out);

// Seals the plaintext that `blob` holds between kGcmNonceSize bytes of room
// in front and kGcmTagSize bytes of room behind, where it lies: afterwards
// `blob` is the sealed blob, with no second buffer of the plaintext's size.
// Crypto for a blob under kSealedOverhead bytes or a failure of the cipher
// (the plaintext may then be partly overwritten).
[[nodiscard]] CoreResult<void> seal_in_place(const Aes256Gcm& cipher, std::span<const std::uint8_t> associated_data,
                                             std::span<std::uint8_t> blob);

// Opens a blob made by seal; Crypto for a blob under 28 bytes or any
// authentication failure.
[[nodiscard]] CoreResult<SecretBytes> open_sealed(const Aes256Gcm& cipher, std::span<const std::uint8_t> blob,
                                                  std::span<const std::uint8_t> associated_data);

// Opens a blob made by seal into `out`, which is replaced by the plaintext
// (its buffer reused when large enough). Crypto as open_sealed; `out` is
// empty after a failure.
[[nodiscard]] CoreResult<void> open_sealed_into(const Aes256Gcm& cipher, std::span<const std::uint8_t> blob,
                                                std::span<const std::uint8_t> associated_data, SecretBytes& out);

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
[[nodiscard]] std::int64_t current_time_millis();

}  // namespace quorin::core
