/*
 * Saves, loads and deletes one secret per vault through libsecret's blocking calls, and answers
 * requests for a local unlock key with a fixed error. Each secret call builds the same pair of
 * attributes from the vault id, so a saved item is found again by later loads and deletes. Only
 * saving reports why it failed; loading turns a failure into no value, and deleting ignores it.
 */
#include "platform/linux/secret_service_keychain.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "core/text.hpp"

namespace quorin::platform {
namespace {

// Items are generic passwords matched by their service and account
// attributes alone, whichever program wrote them.
const SecretSchema* item_schema() {
  // Built on the first call and kept for the life of the process. Initialization of a local static
  // is thread-safe, which matters because the stores may be called from several threads at once.
  static const SecretSchema* const schema =
      secret_schema_new("org.freedesktop.Secret.Generic", SECRET_SCHEMA_DONT_MATCH_NAME, "service",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return schema;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ValueUnref {
  // libsecret keeps values in wiped, non-pageable memory.
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The attributes of one vault's item. The table borrows the texts, so they
// must outlive it.
class ItemAttributes {
 public:
  // The table is made without free functions, so it releases neither keys nor values. The strings
  // are declared before it, so they are filled before their pointers go in and destroyed only
  // after the table.
  explicit ItemAttributes(const core::Uuid& vault_id)
      : service_(kS3SecretService), account_(vault_id.lower()), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
  }
  // A copied table would still point into the strings of the object it came from.
  ItemAttributes(const ItemAttributes&) = delete;
  ItemAttributes& operator=(const ItemAttributes&) = delete;

  [[nodiscard]] GHashTable* table() const { return table_.get(); }

 private:
  std::string service_;
  std::string account_;
  std::unique_ptr<GHashTable, HashTableUnref> table_;
};

// Takes ownership of the error, which may be null, and frees it on return.
PlatformError service_error(GError* raw) {
  ErrorPtr error(raw);
  // A dismissed unlock prompt ends the call without an error or as a
  // cancellation.
  if (!error || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return PlatformError::Kind::UserCanceled;
  }
  std::string text = error->message != nullptr ? error->message : "";
  // An error without text still gets a message: code 2 gives "Keychain error 2."
  if (text.empty()) text = "Keychain error " + std::to_string(error->code) + ".";
  return PlatformError::keychain(error->code, std::move(text));
}

}  // namespace

// The length is passed explicitly, so the secret needs no terminator. An empty view may hold a
// null pointer, hence the literal in its place.
PlatformResult<void> SecretServiceS3SecretStore::save_secret(const core::Uuid& vault_id, std::string_view secret) {
  ItemAttributes attributes(vault_id);
  // The value copies the secret into libsecret's wiped memory.
  ValuePtr value(
      secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  const std::string label(kS3SecretService);
  GError* error = nullptr;
  // Storing replaces an item with the same attributes.
  gboolean stored = secret_password_storev_binary_sync(item_schema(), attributes.table(), SECRET_COLLECTION_DEFAULT,
                                                       label.c_str(), value.get(), nullptr, &error);
  // A refusal that sets no error arrives here as null, which service_error reports as
  // UserCanceled.
  if (!stored) return std::unexpected(service_error(error));
  if (error != nullptr) g_error_free(error);
  return {};
}

std::optional<core::SecretString> SecretServiceS3SecretStore::load_secret(const core::Uuid& vault_id) {
  ItemAttributes attributes(vault_id);
  GError* raw_error = nullptr;
  ValuePtr value(secret_password_lookupv_binary_sync(item_schema(), attributes.table(), nullptr, &raw_error));
  ErrorPtr error(raw_error);
  // A lookup that finds nothing returns null without an error, so a missing item and a failed
  // service look the same to the caller.
  if (error || !value) return std::nullopt;
  gsize length = 0;
  // The bytes belong to the value and stay valid only until it is released at the end of this
  // function.
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string_view text(bytes, length);
  // Another program may have written an item with these attributes, so its bytes need not be text.
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return core::SecretString(text);
}

// The caller learns nothing of the outcome: a missing item and a failed service both end quietly,
// and the error is only freed.
void SecretServiceS3SecretStore::delete_secret(const core::Uuid& vault_id) {
  ItemAttributes attributes(vault_id);
  GError* raw_error = nullptr;
  (void)secret_password_clearv_sync(item_schema(), attributes.table(), nullptr, &raw_error);
  ErrorPtr ignored(raw_error);
}

namespace {
// Shared by loading and configuring, so both refuse with the same text, whatever vault or key they
// are given.
PlatformError no_biometrics() {
  return PlatformError::message("Biometric unlock is not implemented on this platform yet.");
}
}  // namespace

PlatformResult<core::VaultKey> LinuxLocalUnlockStore::load_unlock_key(const core::Uuid& /*vault_id*/,
                                                                      std::string_view /*reason*/) {
  return std::unexpected(no_biometrics());
}

PlatformResult<void> LinuxLocalUnlockStore::configure_unlock_key(const core::Uuid& /*vault_id*/,
                                                                 const core::VaultKey& /*key*/,
                                                                 bool /*allow_password_fallback*/) {
  return std::unexpected(no_biometrics());
}

}  // namespace quorin::platform
