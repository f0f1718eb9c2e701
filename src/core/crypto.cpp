/*
 * Wraps OpenSSL for random bytes, digests, HMAC, key derivation and AES-256-GCM, and reads the
 * clock. A sealed blob is the nonce, the ciphertext and the tag, in that order; the seal functions
 * differ in who supplies the nonce and the memory, and they all end in gcm_encrypt, as both open
 * functions end in gcm_decrypt. Failures of random numbers, PBKDF2 and the cipher come back as
 * CoreError::Kind::Crypto, while a failing digest or HMAC ends the process, so their callers have
 * no error to handle.
 */
#include "core/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>

namespace quorin::core {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The pointer may hold null when allocation fails, so callers test it before use.
CipherCtx new_ctx() {
  return CipherCtx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
}

// OpenSSL takes many lengths as int. A size that does not fit gives -1, which callers can test
// for, instead of a wrapped value: 3221225472 is above INT_MAX and gives -1.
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

Sha256Digest sha256_parts(std::initializer_list<std::span<const std::uint8_t>> parts) {
  using DigestCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  DigestCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Sha256Digest digest{};
  unsigned int length = 0;
  // As with HMAC: only an allocation failure can stop it.
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  // The parts are hashed as if joined, with nothing between them, so {"ab", "c"} and {"a", "bc"}
  // give the same digest. After a failure `ok` short-circuits the remaining calls.
  for (const auto& part : parts) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) == 1;
  if (!ok || length != digest.size()) std::abort();
  return digest;
}

Md5Digest md5(std::span<const std::uint8_t> data) {
  Md5Digest digest{};
  unsigned int length = 0;
  // Digesting only fails when OpenSSL cannot allocate; nothing sensible can go on then.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) std::abort();
  return digest;
}

Md5Stream::Md5Stream() : ctx_(EVP_MD_CTX_new()) {
  // Digesting only fails when OpenSSL cannot allocate; nothing sensible can go on then.
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) std::abort();
}

Md5Stream::~Md5Stream() {
  EVP_MD_CTX_free(ctx_);
}

void Md5Stream::update(std::span<const std::uint8_t> data) {
  if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) std::abort();
}

Md5Digest Md5Stream::finish() {
  Md5Digest digest{};
  unsigned int length = 0;
  // The second call starts a new digest in the same context, so after finish the stream is ready
  // for another message.
  if (EVP_DigestFinal_ex(ctx_, digest.data(), &length) != 1 || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
    std::abort();
  }
  return digest;
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // An empty span may have a null pointer, and OpenSSL's HMAC interface can take a null key to
  // mean that no key was given. A pointer to a real byte with length 0 says plainly that the key
  // is empty.
  static const std::uint8_t kEmpty = 0;
  // HMAC only fails when OpenSSL cannot allocate; nothing sensible can go on then.
  if (HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), as_int(key.size()), data.data(), data.size(),
           digest.data(), &length) == nullptr) {
    std::abort();
  }
  return digest;
}

Sha256Digest hmac_sha256_parts(std::span<const std::uint8_t> key,
                               std::initializer_list<std::span<const std::uint8_t>> parts) {
  // The algorithm is looked up once, on the first call, and kept for the life of the process;
  // initialization of a local static is thread-safe. If the lookup fails, the context below stays
  // null and the function aborts.
  static EVP_MAC* const kHmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  using MacCtx = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;
  MacCtx ctx(kHmac ? EVP_MAC_CTX_new(kHmac) : nullptr, EVP_MAC_CTX_free);
  // The parameter takes a pointer to non-const characters and keeps it, so the name is a local
  // array that must live until EVP_MAC_init has read it. The length 0 tells OpenSSL to measure the
  // string.
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest_name, 0), OSSL_PARAM_construct_end()};
  static const std::uint8_t kEmpty = 0;
  Sha256Digest digest{};
  std::size_t length = 0;
  // As with HMAC above: only an allocation failure can stop it.
  bool ok = ctx && EVP_MAC_init(ctx.get(), key.empty() ? &kEmpty : key.data(), key.size(), params) == 1;
  for (const auto& part : parts) ok = ok && EVP_MAC_update(ctx.get(), part.data(), part.size()) == 1;
  ok = ok && EVP_MAC_final(ctx.get(), digest.data(), &length, digest.size()) == 1;
  if (!ok || length != digest.size()) std::abort();
  return digest;
}

SecretBytes hkdf_sha256_32(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                           std::span<const std::uint8_t> info) {
  // HKDF's extract step: the salt is the HMAC key and the input key material is the message.
  Sha256Digest prk = hmac_sha256(salt, ikm);
  SecretBytes block_input(info);
  // The expand step hashes info followed by a block counter that starts at 1. One SHA-256 output
  // is already the 32 bytes wanted, so no second block is made.
  block_input.push_back(0x01);
  Sha256Digest okm = hmac_sha256(prk, block_input.span());
  SecretBytes out{std::span<const std::uint8_t>(okm)};
  // The result was built before this point, so the local copies can go. OPENSSL_cleanse is used
  // because the compiler may drop a plain memset of memory that is not read again.
  OPENSSL_cleanse(prk.data(), prk.size());
  OPENSSL_cleanse(okm.data(), okm.size());
  return out;
}

CoreResult<SecretBytes> pbkdf2_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                      std::uint32_t iterations, std::size_t length) {
  SecretBytes out(length);
  // The count is checked before the cast: zero rounds are refused, and a value above INT_MAX would
  // not fit the int that OpenSSL takes.
  if (iterations == 0 || iterations > static_cast<std::uint32_t>(INT_MAX) || as_int(length) < 0 ||
      PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), as_int(password.size()), salt.data(),
                        as_int(salt.size()), static_cast<int>(iterations), EVP_sha256(), as_int(length),
                        out.data()) != 1) {
    return std::unexpected(CoreError::Kind::Crypto);
  }
  return out;
}

CoreResult<void> gcm_encrypt(const Aes256Gcm& cipher, std::span<const std::uint8_t, kGcmNonceSize> nonce,
                             std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> in,
                             std::span<std::uint8_t> out, std::span<std::uint8_t, kGcmTagSize> tag) {
  const auto fail = std::unexpected(CoreError(CoreError::Kind::Crypto));
  // The ciphertext is as long as the text, and the update calls take int lengths. `in` and `out`
  // may be the same memory, as in seal_in_place.
  if (out.size() != in.size() || as_int(in.size()) < 0 || as_int(associated_data.size()) < 0) return fail;
  CipherCtx ctx = new_ctx();
  if (!ctx) return fail;
  int length = 0;
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // the key and nonce given, because the nonce is read with the length in force.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, cipher.key().data(), nonce.data()) != 1) {
    return fail;
  }
  // A null output pointer marks the input as associated data, which is authenticated but not
  // encrypted. It has to go in before any of the text.
  if (!associated_data.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, associated_data.data(), as_int(associated_data.size())) != 1) {
    return fail;
  }
  if (!in.empty() && EVP_EncryptUpdate(ctx.get(), out.data(), &length, in.data(), as_int(in.size())) != 1) {
    return fail;
  }
  int final_length = 0;
  // GCM adds no padding, so the final call writes no bytes; it completes the tag, which can be
  // fetched only afterwards. The buffer just gives the call a valid place to point to.
  std::uint8_t scratch[16];
  if (EVP_EncryptFinal_ex(ctx.get(), scratch, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag.data()) != 1) {
    return fail;
  }
  return {};
}

// Mirrors gcm_encrypt, but the text reaches `out` before the tag has been checked. The caller may
// use it only when the function succeeds.
CoreResult<void> gcm_decrypt(const Aes256Gcm& cipher, std::span<const std::uint8_t, kGcmNonceSize> nonce,
                             std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> in,
                             std::span<const std::uint8_t, kGcmTagSize> tag, std::span<std::uint8_t> out) {
  const auto fail = std::unexpected(CoreError(CoreError::Kind::Crypto));
  if (out.size() != in.size() || as_int(in.size()) < 0 || as_int(associated_data.size()) < 0) return fail;
  CipherCtx ctx = new_ctx();
  if (!ctx) return fail;
  int length = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, cipher.key().data(), nonce.data()) != 1) {
    return fail;
  }
  if (!associated_data.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, associated_data.data(), as_int(associated_data.size())) != 1) {
    return fail;
  }
  if (!in.empty() && EVP_DecryptUpdate(ctx.get(), out.data(), &length, in.data(), as_int(in.size())) != 1) {
    return fail;
  }
  int final_length = 0;
  std::uint8_t scratch[16];
  // The expected tag must be set before the final call, which compares it and fails on a mismatch.
  // The const_cast is there because the control function takes a non-const pointer for reading and
  // writing alike.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, const_cast<std::uint8_t*>(tag.data())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), scratch, &final_length) != 1) {
    // Plaintext of a forged or damaged blob must not be left for the caller.
    OPENSSL_cleanse(out.data(), out.size());
    return fail;
  }
  return {};
}

// The caller answers for the nonce: under one key it must not be used for two different messages,
// since GCM then loses both secrecy and authenticity.
CoreResult<Bytes> seal_with_nonce(const Aes256Gcm& cipher, std::span<const std::uint8_t, kGcmNonceSize> nonce,
                                  std::span<const std::uint8_t> plaintext,
                                  std::span<const std::uint8_t> associated_data) {
  Bytes blob(kGcmNonceSize + plaintext.size() + kGcmTagSize);
  std::copy(nonce.begin(), nonce.end(), blob.begin());
  std::span<std::uint8_t> body(blob.data() + kGcmNonceSize, plaintext.size());
  std::span<std::uint8_t, kGcmTagSize> tag(blob.data() + kGcmNonceSize + plaintext.size(), kGcmTagSize);
  if (auto sealed = gcm_encrypt(cipher, nonce, associated_data, plaintext, body, tag); !sealed) {
    return std::unexpected(sealed.error());
  }
  return blob;
}

// Draws a fresh random nonce for each call and gives up before encrypting when none can be had.
CoreResult<Bytes> seal(const Aes256Gcm& cipher, std::span<const std::uint8_t> plaintext,
                       std::span<const std::uint8_t> associated_data) {
  std::array<std::uint8_t, kGcmNonceSize> nonce{};
  if (auto filled = random_fill(nonce); !filled) return std::unexpected(filled.error());
  return seal_with_nonce(cipher, nonce, plaintext, associated_data);
}

CoreResult<void> seal_into(const Aes256Gcm& cipher, std::span<const std::uint8_t> plaintext,
                           std::span<const std::uint8_t> associated_data, std::span<std::uint8_t> out) {
  // The size must match exactly, because the tag's place is worked out from the plaintext's length
  // and must end where `out` ends.
  if (out.size() != kSealedOverhead + plaintext.size()) return std::unexpected(CoreError::Kind::Crypto);
  if (auto filled = random_fill(out.first(kGcmNonceSize)); !filled) return std::unexpected(filled.error());
  // The nonce was drawn straight into the blob, so the cipher reads it from there and no copy is
  // needed.
  std::span<const std::uint8_t, kGcmNonceSize> nonce(out.data(), kGcmNonceSize);
  std::span<std::uint8_t, kGcmTagSize> tag(out.data() + kGcmNonceSize + plaintext.size(), kGcmTagSize);
  return gcm_encrypt(cipher, nonce, associated_data, plaintext, out.subspan(kGcmNonceSize, plaintext.size()), tag);
}

// The caller has already put the plaintext in the middle of the blob, kGcmNonceSize bytes from its
// start. The bytes before and after it are overwritten with the nonce and the tag. A blob of
// kSealedOverhead + 5 bytes holds a text of five; one of just kSealedOverhead holds an empty text.
CoreResult<void> seal_in_place(const Aes256Gcm& cipher, std::span<const std::uint8_t> associated_data,
                               std::span<std::uint8_t> blob) {
  if (blob.size() < kSealedOverhead) return std::unexpected(CoreError::Kind::Crypto);
  if (auto filled = random_fill(blob.first(kGcmNonceSize)); !filled) return std::unexpected(filled.error());
  const std::span<std::uint8_t> text = blob.subspan(kGcmNonceSize, blob.size() - kSealedOverhead);
  std::span<const std::uint8_t, kGcmNonceSize> nonce(blob.data(), kGcmNonceSize);
  std::span<std::uint8_t, kGcmTagSize> tag(text.data() + text.size(), kGcmTagSize);
  // The cipher reads each block before it writes it back.
  return gcm_encrypt(cipher, nonce, associated_data, text, text, tag);
}

CoreResult<SecretBytes> open_sealed(const Aes256Gcm& cipher, std::span<const std::uint8_t> blob,
                                    std::span<const std::uint8_t> associated_data) {
  SecretBytes plain;
  if (auto opened = open_sealed_into(cipher, blob, associated_data, plain); !opened) {
    return std::unexpected(opened.error());
  }
  return plain;
}

CoreResult<void> open_sealed_into(const Aes256Gcm& cipher, std::span<const std::uint8_t> blob,
                                  std::span<const std::uint8_t> associated_data, SecretBytes& out) {
  // Clearing first means that every failure below leaves `out` empty, never with the text of an
  // earlier call.
  out.clear();
  // A shorter blob cannot hold a nonce and a tag, and the subtraction below would wrap around.
  if (blob.size() < kSealedOverhead) return std::unexpected(CoreError::Kind::Crypto);
  const std::size_t text_size = blob.size() - kSealedOverhead;
  std::span<const std::uint8_t, kGcmNonceSize> nonce(blob.data(), kGcmNonceSize);
  std::span<const std::uint8_t, kGcmTagSize> tag(blob.data() + kGcmNonceSize + text_size, kGcmTagSize);
  // gcm_decrypt wants an output of exactly the ciphertext's length. The new bytes need no initial
  // value, since decryption writes over them or the buffer is cleared.
  out.resize_for_overwrite(text_size);
  if (auto opened =
          gcm_decrypt(cipher, nonce, associated_data, blob.subspan(kGcmNonceSize, text_size), tag, out.span());
      !opened) {
    out.clear();
    return std::unexpected(opened.error());
  }
  return {};
}

// Wall-clock time since 1970, so it can jump when the system clock is set and does not suit
// measuring durations. A clock set before 1970 gives 0, never a negative number.
std::int64_t current_time_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

}  // namespace quorin::core
