// The Linux keychain stores. The Secret Service tests need a keyring daemon of
// their own: run-with-keyring.sh starts one in a private D-Bus session (or
// points D-Bus at nothing) and says so in QUORIN_TEST_SECRET_SERVICE; they
// never touch the keyring of the user running the tests.
#include "platform/linux/secret_service_keychain.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace quorin::platform {
namespace secret_service_keychain_test {
namespace {

// getenv returns null for an unset variable, which must not be compared as text. Unset therefore
// matches no mode, and a plain test run skips the keyring tests.
bool secret_service_is(std::string_view mode) {
  const char* value = std::getenv("QUORIN_TEST_SECRET_SERVICE");
  return value != nullptr && mode == value;
}

// A macro and not a function because GTEST_SKIP returns from the function it stands in, which has
// to be the test body. It comes first in a test, before the store is used.
#define REQUIRE_SECRET_SERVICE(mode)                                                    \
  if (!secret_service_is(mode)) {                                                       \
    GTEST_SKIP() << "runs under tests/platform/run-with-keyring.sh (" << (mode) << ")"; \
  }

core::Uuid new_vault_id() {
  return *core::Uuid::new_v4();
}

// The same schema the store uses, so the tests can look at the items
// themselves rather than through the store.
const SecretSchema* generic_schema() {
  // Created once, on first use, and kept for the life of the process.
  // SECRET_SCHEMA_DONT_MATCH_NAME makes a search compare the attributes only, so items stored
  // under another schema name count too. The final nullptr ends the list of attributes.
  static const SecretSchema* const schema =
      secret_schema_new("org.freedesktop.Secret.Generic", SECRET_SCHEMA_DONT_MATCH_NAME, "service",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return schema;
}

// Number of items with exactly these service and account attributes.
int count_items(const char* service, const std::string& account) {
  // The table is made without destroy functions and only borrows its keys and values. account must
  // therefore stay alive until the search returns, and the unref frees the table alone.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL the search returns at most one item, and a duplicate left by a
  // second save would go unseen.
  GList* items = secret_password_searchv_sync(generic_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    // No test expects -1, so a failed search cannot pass for "no items".
    return -1;
  }
  int count = static_cast<int>(g_list_length(items));
  // The caller owns the list and a reference to each item in it, so both are released.
  g_list_free_full(items, g_object_unref);
  return count;
}

// Writes an item past the store, with any bytes as its secret. This lets the tests plant items the
// store did not write, including ones that are not valid text.
void store_raw(const char* service, const std::string& account, std::string_view bytes) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
  GError* error = nullptr;
  bool stored = secret_password_storev_binary_sync(generic_schema(), attributes, SECRET_COLLECTION_DEFAULT, "test",
                                                   value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  EXPECT_TRUE(stored);
}

// Spelled out here instead of being taken from the store. If the store began to use another name,
// secrets saved earlier would no longer be found, and the counts below would fail.
constexpr const char* kService = "com.vantermoor.quorinnote.s3-secret";

TEST(SecretServiceKeyringTest, SaveLoadReplaceDelete) {
  REQUIRE_SECRET_SERVICE("running");
  struct Case {
    const char* name;
    std::string first;
    std::string second;
  };
  // The second secret always differs from the first. In the last case 10 characters replace 4096,
  // so anything left of the longer value would show.
  const Case kCases[] = {
      {"access key texts", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "je7MtGbClwBF/2Zp9Utk/h3yCo8nvbEXAMPLEKEY"},
      {"non-ASCII text", "clé secrète ✓", "秘密"},
      {"long secret", std::string(4096, 's'), std::string(10, 't')},
  };
  SecretServiceS3SecretStore store;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh random id for each case, so the first load must find nothing whatever earlier cases
    // or runs left in the keyring.
    core::Uuid vault = new_vault_id();
    EXPECT_FALSE(store.load_secret(vault));

    auto saved = store.save_secret(vault, c.first);
    ASSERT_TRUE(saved) << saved.error().message();
    auto loaded = store.load_secret(vault);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->view(), c.first);

    // Saving again replaces the item instead of adding a second one.
    ASSERT_TRUE(store.save_secret(vault, c.second));
    loaded = store.load_secret(vault);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->view(), c.second);
    // Counted in the keyring itself: a load through the store could return the right secret even
    // with a stale duplicate beside it.
    EXPECT_EQ(count_items(kService, vault.lower()), 1);

    store.delete_secret(vault);
    EXPECT_FALSE(store.load_secret(vault));
    EXPECT_EQ(count_items(kService, vault.lower()), 0);
    store.delete_secret(vault);  // deleting a missing secret is quiet
  }
}

TEST(SecretServiceKeyringTest, ItemIsKeyedByServiceAndLowerCaseVaultId) {
  REQUIRE_SECRET_SERVICE("running");
  SecretServiceS3SecretStore store;
  core::Uuid vault = new_vault_id();
  ASSERT_TRUE(store.save_secret(vault, "secret"));
  EXPECT_EQ(count_items(kService, vault.lower()), 1);
  // Attribute values are compared exactly, case included, so the id in upper case finds nothing.
  // Items written by other programs have to use the lower-case form.
  EXPECT_EQ(count_items(kService, vault.upper()), 0);
  EXPECT_EQ(count_items("com.vantermoor.quorinnote.other", vault.lower()), 0);

  // An item written by another program under the same names is found too.
  core::Uuid other = new_vault_id();
  store_raw(kService, other.lower(), "written elsewhere");
  auto loaded = store.load_secret(other);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->view(), "written elsewhere");
  store.delete_secret(vault);
  store.delete_secret(other);
}

TEST(SecretServiceKeyringTest, VaultsAreKeptApart) {
  REQUIRE_SECRET_SERVICE("running");
  SecretServiceS3SecretStore store;
  core::Uuid a = new_vault_id();
  core::Uuid b = new_vault_id();
  ASSERT_TRUE(store.save_secret(a, "secret of a"));
  ASSERT_TRUE(store.save_secret(b, "secret of b"));
  // Removes one of two items that share the service attribute; the delete must match the account
  // as well, or b would be lost with a.
  store.delete_secret(a);
  EXPECT_FALSE(store.load_secret(a));
  auto loaded = store.load_secret(b);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->view(), "secret of b");
  store.delete_secret(b);
}

TEST(SecretServiceKeyringTest, ItemThatIsNotUtf8LoadsAsNothing) {
  REQUIRE_SECRET_SERVICE("running");
  SecretServiceS3SecretStore store;
  core::Uuid vault = new_vault_id();
  // The bytes 0xff and 0xfe never occur in valid UTF-8. The load gives nothing, yet the item
  // exists, and delete_secret must still remove it, as the count of 0 shows.
  store_raw(kService, vault.lower(), "\xff\xfe not text");
  EXPECT_FALSE(store.load_secret(vault));
  store.delete_secret(vault);
  EXPECT_EQ(count_items(kService, vault.lower()), 0);
}

TEST(SecretServiceKeyringTest, ThreadsUseTheStoreAtOnce) {
  REQUIRE_SECRET_SERVICE("running");
  SecretServiceS3SecretStore store;
  constexpr int kThreads = 4;
  // One slot per thread, and the vector is never resized while they run, so the threads can count
  // without a lock.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the store
    // itself is shared by reference.
    threads.emplace_back([&, t] {
      core::Uuid vault = new_vault_id();
      for (int i = 0; i < 5; ++i) {
        std::string secret = "thread " + std::to_string(t) + " round " + std::to_string(i);
        // A failed save becomes an empty result and counts as wrong. gtest's fatal assertions
        // would only leave the lambda, so the threads count and the main thread checks after
        // joining them.
        auto loaded = store.save_secret(vault, secret) ? store.load_secret(vault) : std::nullopt;
        if (!loaded || loaded->view() != secret) ++wrong[t];
      }
      store.delete_secret(vault);
      if (store.load_secret(vault)) ++wrong[t];
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

TEST(SecretServiceAbsentTest, SaveFailsReadsAreEmptyAndNothingHangs) {
  REQUIRE_SECRET_SERVICE("absent");
  SecretServiceS3SecretStore store;
  core::Uuid vault = new_vault_id();
  // The limit at the end covers the save, the load and the delete together, so a long wait for a
  // bus that does not answer in any of them fails the test.
  auto started = std::chrono::steady_clock::now();

  auto saved = store.save_secret(vault, "secret");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), PlatformError::Kind::Keychain);
  EXPECT_FALSE(saved.error().message().empty());
  // A load has no error to return: an absent service looks the same as a missing secret. Only the
  // save tells the caller that something is wrong.
  EXPECT_FALSE(store.load_secret(vault));
  store.delete_secret(vault);

  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(LinuxLocalUnlockStoreTest, NoBiometricsAndNoKeyIsEverStored) {
  LinuxLocalUnlockStore store;
  core::Uuid vault = new_vault_id();
  const std::string expected = "Biometric unlock is not implemented on this platform yet.";
  EXPECT_FALSE(store.is_biometric_available());

  // Allowing the fallback makes no difference; the key is refused with the same error either way.
  for (bool fallback : {false, true}) {
    auto configured = store.configure_unlock_key(vault, *core::VaultKey::generate(), fallback);
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().kind(), PlatformError::Kind::Message);
    EXPECT_EQ(configured.error().message(), expected);
  }
  EXPECT_FALSE(store.has_unlock_key(vault));

  auto loaded = store.load_unlock_key(vault, "Unlock your QuorinNote vault");
  ASSERT_FALSE(loaded);
  // The kind is Message and not NotFound: the store says that the feature is missing, not that
  // this vault has no key.
  EXPECT_EQ(loaded.error().kind(), PlatformError::Kind::Message);
  EXPECT_EQ(loaded.error().message(), expected);
  // Removing the key that was never there succeeds, as for any missing key.
  EXPECT_TRUE(store.delete_unlock_key(vault));
}

}  // namespace
}  // namespace secret_service_keychain_test
}  // namespace quorin::platform
