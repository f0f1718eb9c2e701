#include "core/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>

namespace quorin::core {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() {
  return CipherCtx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
}

int as_int(std::size_t n) {
  return n > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(n);
}

}  // namespace

CoreResult<void> random_fill(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  if (as_int(out.size()) < 0 || RAND_bytes(out.data(), as_int(out.size())) != 1) {
    return std::unexpected(CoreError::Kind::Crypto);
  }
  return {};
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  static const std::uint8_t kEmpty = 0;
  // HMAC only fails when OpenSSL cannot allocate; nothing sensible can go on then.
  if (HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), as_int(key.size()), data.data(), data.size(),
           digest.data(), &length) == nullptr) {
    std::abort();
  }
  return digest;
}

SecretBytes hkdf_sha256_32(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                           std::span<const std::uint8_t> info) {
  Sha256Digest prk = hmac_sha256(salt, ikm);
  SecretBytes block_input(info);
  block_input.push_back(0x01);
  Sha256Digest okm = hmac_sha256(prk, block_input.span());
  SecretBytes out{std::span<const std::uint8_t>(okm)};
  OPENSSL_cleanse(prk.data(), prk.size());
  OPENSSL_cleanse(okm.data(), okm.size());
  return out;
}

CoreResult<SecretBytes> pbkdf2_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                      std::uint32_t iterations, std::size_t length) {
  SecretBytes out(length);
  if (iterations == 0 || iterations > static_cast<std::uint32_t>(INT_MAX) || as_int(length) < 0 ||
      PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), as_int(password.size()), salt.data(),
                        as_int(salt.size()), static_cast<int>(iterations), EVP_sha256(), as_int(length),
                        out.data()) != 1) {
    return std::unexpected(CoreError::Kind::Crypto);
  }
  return out;
}

CoreResult<Bytes> seal_with_nonce(const Aes256Gcm& cipher, std::span<const std::uint8_t, kGcmNonceSize> nonce,
                                  std::span<const std::uint8_t> plaintext,
                                  std::span<const std::uint8_t> associated_data) {
  const auto fail = std::unexpected(CoreError(CoreError::Kind::Crypto));
  if (as_int(plaintext.size()) < 0 || as_int(associated_data.size()) < 0) return fail;
  CipherCtx ctx = new_ctx();
  if (!ctx) return fail;
  Bytes blob(kGcmNonceSize + plaintext.size() + kGcmTagSize);
  std::copy(nonce.begin(), nonce.end(), blob.begin());
  int length = 0;
  std::uint8_t* out = blob.data() + kGcmNonceSize;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, cipher.key().data(), nonce.data()) != 1) {
    return fail;
  }
  if (!associated_data.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, associated_data.data(), as_int(associated_data.size())) != 1) {
    return fail;
  }
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), out, &length, plaintext.data(), as_int(plaintext.size())) != 1) {
    return fail;
  }
  int final_length = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out + plaintext.size(), &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out + plaintext.size()) != 1) {
    return fail;
  }
  return blob;
}

CoreResult<Bytes> seal(const Aes256Gcm& cipher, std::span<const std::uint8_t> plaintext,
                       std::span<const std::uint8_t> associated_data) {
  std::array<std::uint8_t, kGcmNonceSize> nonce{};
  if (auto filled = random_fill(nonce); !filled) return std::unexpected(filled.error());
  return seal_with_nonce(cipher, nonce, plaintext, associated_data);
}

CoreResult<SecretBytes> open_sealed(const Aes256Gcm& cipher, std::span<const std::uint8_t> blob,
                                    std::span<const std::uint8_t> associated_data) {
  const auto fail = std::unexpected(CoreError(CoreError::Kind::Crypto));
  if (blob.size() < kSealedOverhead || as_int(blob.size()) < 0 || as_int(associated_data.size()) < 0) return fail;
  const std::uint8_t* nonce = blob.data();
  const std::size_t text_size = blob.size() - kSealedOverhead;
  const std::uint8_t* ciphertext = blob.data() + kGcmNonceSize;
  const std::uint8_t* tag = ciphertext + text_size;
  CipherCtx ctx = new_ctx();
  if (!ctx) return fail;
  SecretBytes plain = SecretBytes::for_overwrite(text_size);
  int length = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, cipher.key().data(), nonce) != 1) {
    return fail;
  }
  if (!associated_data.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, associated_data.data(), as_int(associated_data.size())) != 1) {
    return fail;
  }
  if (text_size && EVP_DecryptUpdate(ctx.get(), plain.data(), &length, ciphertext, as_int(text_size)) != 1) {
    return fail;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, const_cast<std::uint8_t*>(tag)) != 1) {
    return fail;
  }
  int final_length = 0;
  std::uint8_t scratch[16];
  if (EVP_DecryptFinal_ex(ctx.get(), text_size ? plain.data() + text_size : scratch, &final_length) != 1) {
    return fail;  // `plain` is wiped on release
  }
  return plain;
}

std::int64_t current_time_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

}  // namespace quorin::core
