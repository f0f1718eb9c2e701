/*
 * Checks the parts of the platform layer that need no system service. Error texts and the JSON of
 * the date settings are compared character by character, so a change in wording or field order
 * fails here. The in-memory stores go through saving or configuring, loading and deleting, each
 * test with its own store and a random id, so no state is shared between tests. The unsupported
 * services must refuse with an error or an empty result instead of seeming to work.
 */
#include <gtest/gtest.h>

#include "platform/in_memory_keychain.hpp"
#include "platform/portable_platform.hpp"
#include "platform/system_environment.hpp"

namespace quorin::platform {
namespace platform_services_test {
namespace {

TEST(PlatformErrorTest, Texts) {
  using K = PlatformError::Kind;
  // The first three take their text from the kind alone. The others carry the text they were
  // given, and an empty one stays empty instead of falling back to a default.
  EXPECT_EQ(PlatformError(K::MissingEntitlement).message(),
            "Local unlock requires a build signed with Keychain access entitlements.");
  EXPECT_EQ(PlatformError(K::NotFound).message(), "Keychain item not found.");
  EXPECT_EQ(PlatformError(K::UserCanceled).message(), "User canceled.");
  EXPECT_EQ(PlatformError::keychain(-25293, "The password is wrong.").message(), "The password is wrong.");
  EXPECT_EQ(PlatformError::with_text(K::AuthenticationFailed, "Nope.").message(), "Nope.");
  EXPECT_EQ(PlatformError::message("").message(), "");
}

TEST(DateLocaleConfigTest, WritesNullsInFixedOrder) {
  // Unset fields are written as null and not left out, so the object always has the same four
  // keys.
  EXPECT_EQ(to_compact_json(DateLocaleConfig{"en-GB", {}, {}, {}}),
            R"({"locale":"en-GB","hourCycle":null,"calendar":null,"mediumDatePattern":null})");
  EXPECT_EQ(to_compact_json(DateLocaleConfig{"de", "h23", "gregory", "d. MMM y"}),
            R"({"locale":"de","hourCycle":"h23","calendar":"gregory","mediumDatePattern":"d. MMM y"})");
}

TEST(InMemoryKeychainTest, SecretStore) {
  InMemoryS3SecretStore store;
  core::Uuid id = *core::Uuid::new_v4();
  EXPECT_FALSE(store.load_secret(id));
  ASSERT_TRUE(store.save_secret(id, "one"));
  // The second save replaces the first, so the load gives "two" and a single delete leaves
  // nothing.
  ASSERT_TRUE(store.save_secret(id, "two"));
  EXPECT_EQ(store.load_secret(id)->view(), "two");
  store.delete_secret(id);
  EXPECT_FALSE(store.load_secret(id));
}

TEST(InMemoryKeychainTest, UnlockStore) {
  InMemoryLocalUnlockStore store;
  core::Uuid id = *core::Uuid::new_v4();
  EXPECT_TRUE(store.is_biometric_available());
  EXPECT_FALSE(store.has_unlock_key(id));
  auto missing = store.load_unlock_key(id, "why");
  ASSERT_FALSE(missing);
  // An available store without a key reports NotFound, which sets it apart from a store that
  // cannot hold keys at all.
  EXPECT_EQ(missing.error().kind(), PlatformError::Kind::NotFound);
  core::VaultKey key = *core::VaultKey::generate();
  ASSERT_TRUE(store.configure_unlock_key(id, key, false));
  EXPECT_TRUE(store.has_unlock_key(id));
  EXPECT_TRUE(*store.load_unlock_key(id, "why") == key);
  ASSERT_TRUE(store.delete_unlock_key(id));
  // Deleting again succeeds, so a caller need not check first whether a key exists.
  ASSERT_TRUE(store.delete_unlock_key(id));
  EXPECT_FALSE(store.has_unlock_key(id));
}

TEST(UnsupportedServicesTest, FailWithTheirTexts) {
  UnsupportedSensitiveClipboard clipboard;
  auto copied = clipboard.copy_sensitive("secret", std::chrono::seconds(60));
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(), "Clipboard handling is not implemented on this platform yet.");
  // The reads have no error to give and return nothing, like an empty clipboard; only the copy
  // reports a failure.
  EXPECT_FALSE(clipboard.read_text());
  EXPECT_FALSE(clipboard.read_image_bytes());
  EXPECT_TRUE(clipboard.read_file_paths().empty());

  UnsupportedCameraQrScanner scanner;
  auto scan = scanner.start({});
  ASSERT_FALSE(scan);
  // The scanner refuses with PermissionDenied where the authenticator below uses Message, so
  // callers that branch on the kind treat the two differently.
  EXPECT_EQ(scan.error().kind(), PlatformError::Kind::PermissionDenied);
  EXPECT_EQ(scan.error().message(), "Camera QR scanning is not implemented on this platform yet.");

  UnsupportedDeviceAuthenticator authenticator;
  auto auth = authenticator.authenticate_device_owner("reason");
  ASSERT_FALSE(auth);
  EXPECT_EQ(auth.error().kind(), PlatformError::Kind::Message);
  EXPECT_EQ(auth.error().message(), "Device owner authentication is not implemented on this platform yet.");

  UnsupportedVideoRecorder recorder;
  EXPECT_FALSE(recorder.is_supported());
  EXPECT_FALSE(recorder.open({}));
}

}  // namespace
}  // namespace platform_services_test
}  // namespace quorin::platform
