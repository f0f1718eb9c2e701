// Pairing QR codes without a bucket: the open vault's code shown after the
// device owner authenticated, the exported PIN-sealed PNG read back through
// every way the import dialog offers (a chosen file, image bytes as the page
// sends them, the clipboard's image then its text), the PIN dialog and its
// checks, the camera scan's rules, and the settings import's ends that never
// reach the bucket (a cancelled PIN, a code of another vault, a wrong PIN).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "core/pairing/qr_code.hpp"
#include "desktop/commands/ipc_arguments.hpp"
#include "desktop/ipc/command_table.hpp"
#include "desktop/shell/ipc_request.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "support/controller_test_access.hpp"
#include "support/fake_clipboard.hpp"
#include "support/pairing_fixture.hpp"
#include "support/scripted_authenticator.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace pairing_qr_test {
namespace {

using core::pairing::PairingMode;
using core::pairing::PairingPayload;
using core::pairing::SyncPairingQR;
using quorin::testing::cancelled;
using quorin::testing::FakeDialogHost;
using quorin::testing::notices;
using quorin::testing::request_kinds;
using quorin::testing::text;
using Kinds = std::vector<std::string>;
using Notices = std::vector<std::pair<std::string, std::string>>;
using Found = std::expected<std::optional<core::SecretString>, std::string>;

constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr const char* kNotebook = R"({"notes":[],"sort":"updated"})";

core::sync::S3SyncConfig bucket_config() {
  core::sync::S3SyncConfig config;
  config.endpoint = "https://s3.example.com";
  config.region = "us-east-1";
  config.bucket = "notes";
  config.path_style = true;
  config.access_key_id = "AKIDEXAMPLE";
  config.notify_url = "off";
  return config;
}

// What a found text says, for comparing: the text, "none" or "error: ...".
std::string said(const Found& found) {
  if (!found) return "error: " + found.error();
  if (!*found) return "none";
  return std::string((*found)->view());
}

// A camera whose scans the test drives: the callbacks of the last start, and
// how many scans were stopped.
class FakeCameraScanner final : public platform::CameraQrScanner {
 public:
  class Handle final : public platform::CameraQrHandle {
   public:
    explicit Handle(FakeCameraScanner& owner) : owner_(owner) {}
    ~Handle() override { stop(); }
    void stop() override {
      if (!stopped_) ++owner_.stops;
      stopped_ = true;
    }

   private:
    FakeCameraScanner& owner_;
    bool stopped_ = false;
  };

  platform::PlatformResult<std::unique_ptr<platform::CameraQrHandle>> start(
      platform::CameraCallbacks callbacks) override {
    ++starts;
    if (failure) return std::unexpected(platform::PlatformError::message(*failure));
    if (detect_while_starting) callbacks.on_detected(*detect_while_starting);
    last = std::move(callbacks);
    return std::make_unique<Handle>(*this);
  }

  std::optional<std::string> failure;
  std::optional<std::string> detect_while_starting;
  platform::CameraCallbacks last;
  std::atomic<int> starts{0}, stops{0};
};

class PairingQrTest : public quorin::testing::VaultFlowTest {
 protected:
  void SetUp() override {
    adjust_deps_ = [this](HostDeps& deps) {
      deps.clipboard = clipboard_;
      deps.device_authenticator = authenticator_;
      deps.s3_secret_store = secrets_;
      deps.camera_scanner = camera_;
    };
    VaultFlowTest::SetUp();
    vault_ = write_vault(key_, kNotebook);
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, std::nullopt);
    ASSERT_TRUE(quorin::testing::ControllerTestAccess(*controller_)
                    .set_sync_state(core::sync::VaultSyncSettings{vault_.id, bucket_config(), std::nullopt}));
    ASSERT_TRUE(secrets_->save_secret(vault_.id, kSecret));
  }

  // The open vault's code, as the settings window shows it.
  FakeDialogHost::PairingMaterial shown_material() {
    run(sync_driver(*controller_).show_pairing_qr_interactive());
    EXPECT_EQ(dialogs_->pairing_material.size(), 1u);
    FakeDialogHost::PairingMaterial& shown = dialogs_->pairing_material.back();
    return {shown.vault_id, shown.key, shown.config, shown.secret.clone(), shown.full_mode};
  }

  std::expected<std::optional<PairingPayload>, std::string> read_with_pin(std::string_view code,
                                                                          std::vector<std::string> tries,
                                                                          std::vector<std::string>* checks = nullptr) {
    auto seen = std::make_shared<std::vector<std::string>>();
    dialogs_->responses.push_back(quorin::testing::pin_dialog_player(controller_, std::move(tries), seen));
    auto read = run(sync_driver(*controller_).decode_pairing_qr_with_pin_prompt(core::SecretString(code)));
    if (checks != nullptr) *checks = *seen;
    return read;
  }

  std::shared_ptr<quorin::testing::FakeClipboard> clipboard_ = std::make_shared<quorin::testing::FakeClipboard>();
  std::shared_ptr<quorin::testing::ScriptedAuthenticator> authenticator_ =
      std::make_shared<quorin::testing::ScriptedAuthenticator>();
  std::shared_ptr<platform::InMemoryS3SecretStore> secrets_ = std::make_shared<platform::InMemoryS3SecretStore>();
  std::shared_ptr<FakeCameraScanner> camera_ = std::make_shared<FakeCameraScanner>();
  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_;
};

void expect_material(const PairingPayload& payload, const core::NotebookVault& vault, const core::VaultKey& key) {
  EXPECT_EQ(payload.mode, PairingMode::Full);
  EXPECT_EQ(payload.vault_id, vault.id);
  ASSERT_TRUE(payload.vault_key);
  EXPECT_TRUE(*payload.vault_key == key);
  EXPECT_EQ(payload.settings, bucket_config());
  EXPECT_EQ(payload.secret_access_key.view(), kSecret);
}

TEST_F(PairingQrTest, TheCodeIsShownOnlyAfterTheOwnerAuthenticatedAndOnlyForTheVaultsOwnBucket) {
  struct Case {
    const char* name;
    std::optional<platform::PlatformResult<void>> answer;  // none: not asked
    bool remove_secret;
    int shows;
    Notices notices;
  };
  const Case kCases[] = {
      {"granted", platform::PlatformResult<void>(), false, 1, {}},
      {"cancelled",
       std::unexpected(platform::PlatformError(platform::PlatformError::Kind::UserCanceled)),
       false,
       0,
       {}},
      {"refused",
       std::unexpected(platform::PlatformError::message("Authentication failed.")),
       false,
       0,
       {{"Could not authenticate to show pairing QR", "Authentication failed."}}},
      {"no stored secret", std::nullopt, true, 0, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    dialogs_->requests.clear();
    dialogs_->pairing_material.clear();
    authenticator_->reasons.clear();
    if (c.answer) authenticator_->answers.push_back(*c.answer);
    if (c.remove_secret) secrets_->delete_secret(vault_.id);
    run(sync_driver(*controller_).show_pairing_qr_interactive());
    EXPECT_EQ(authenticator_->reasons, c.answer ? std::vector<std::string>{"Show your QuorinNote sync pairing QR code"}
                                                : std::vector<std::string>{});
    EXPECT_EQ(static_cast<int>(dialogs_->pairing_material.size()), c.shows);
    EXPECT_EQ(notices(*dialogs_), c.notices);
    EXPECT_FALSE(controller_->menu_enable_state().sensitive_display_in_progress);
    if (c.shows == 1) {
      const auto& shown = dialogs_->pairing_material[0];
      EXPECT_EQ(shown.vault_id, vault_.id);
      ASSERT_TRUE(shown.key);
      EXPECT_TRUE(*shown.key == key_);
      EXPECT_EQ(shown.config, bucket_config());
      EXPECT_EQ(shown.secret.view(), kSecret);
      EXPECT_TRUE(shown.full_mode);
    }
  }
}

// The sealed PNG the sensitive window exports comes back as the same text by
// every way in, and its PIN opens it to the vault's own material.
TEST_F(PairingQrTest, TheExportedCodeReadsBackThroughEveryWayIn) {
  const auto material = shown_material();
  const auto exported = quorin::testing::export_pairing_png(material);
  ASSERT_FALSE(exported.png.empty());
  const auto file = folder_.path() / "QuorinNote-Pairing-QR.png";
  quorin::testing::write_bytes(file, exported.png);

  // A chosen file.
  dialogs_->picked_images.push_back(file);
  const Found from_file = run(sync_driver(*controller_).choose_and_decode_qr_image());
  ASSERT_TRUE(from_file && *from_file) << said(from_file);
  const std::string sealed((*from_file)->view());
  EXPECT_TRUE(sealed.starts_with("quorinnote-sync:v2:sealed:")) << sealed;

  // Image bytes as the page sends them: a JSON list of byte values.
  nlohmann::json body = nlohmann::json::parse("{\"bytes\":" + nlohmann::json(exported.png).dump() + "}");
  const commands::Command* command = commands::find_command("pairing_decode_image_bytes");
  ASSERT_NE(command, nullptr);
  auto args = commands::decode_arguments(command->name, command->args, body);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(said(run(sync_driver(*controller_).decode_pairing_qr_image_bytes(std::get<core::Bytes>((*args)[0])))),
            sealed);

  // The clipboard: its image first, its text when the image holds no pairing code.
  const std::string plain = quorin::testing::plain_pairing_text(material);
  const core::Bytes web_code = *core::pairing::encode_qr_png("https://example.com/", 4);
  struct Clip {
    const char* name;
    std::optional<std::string> text;
    std::optional<core::Bytes> image;
    std::string found;
  };
  const Clip kClips[] = {
      {"exported image over other text", "just words", exported.png, sealed},
      {"web address code, pairing text with spaces", "  \n" + plain + " \t", web_code, plain},
      {"text alone", plain, std::nullopt, plain},
      {"web address code, other text", "just words", web_code,
       "error: Clipboard does not contain a readable QR image or pairing string."},
      {"unreadable image, nothing else", std::nullopt, core::Bytes{1, 2, 3},
       "error: Clipboard does not contain a readable QR image or pairing string."},
  };
  for (const Clip& c : kClips) {
    clipboard_->hold(c.text, c.image);
    auto pasted = sync_driver(*controller_).paste_pairing_qr_from_clipboard();
    EXPECT_EQ(pasted ? std::string(pasted->view()) : "error: " + pasted.error(), c.found) << c.name;
  }

  // The PIN dialog checks what is typed before it answers; the payload is the vault's.
  std::vector<std::string> checks;
  const std::string wrong_pin = exported.pin == "000000" ? "111111" : "000000";
  const std::string spaced_pin = exported.pin.substr(0, 3) + " " + exported.pin.substr(3);
  auto read = read_with_pin(sealed, {"12 a", wrong_pin, spaced_pin}, &checks);
  EXPECT_EQ(checks, (std::vector<std::string>{"Enter the pairing PIN (at least 4 digits).",
                                              "Incorrect PIN or damaged QR payload. Try again.", "ok"}));
  ASSERT_TRUE(read && *read) << (read ? "cancelled" : read.error());
  expect_material(**read, vault_, key_);
  EXPECT_EQ(request_kinds(*dialogs_), Kinds{"enterPairingPin"});
  // The plain code on screen needs no PIN.
  auto plain_read = run(sync_driver(*controller_).decode_pairing_qr_with_pin_prompt(core::SecretString(plain)));
  ASSERT_TRUE(plain_read && *plain_read);
  expect_material(**plain_read, vault_, key_);
  EXPECT_EQ(request_kinds(*dialogs_), Kinds{"enterPairingPin"});
}

TEST_F(PairingQrTest, AChosenFileWithoutAPairingCodeSaysWhichFile) {
  const core::Bytes web_code = *core::pairing::encode_qr_png("https://example.com/", 4);
  const auto named = folder_.path() / "holiday.png";
  quorin::testing::write_bytes(named, web_code);
  const auto odd_name = folder_.path() / std::string("caf\xe9.png");
  quorin::testing::write_bytes(odd_name, web_code);
  const auto not_image = folder_.path() / "notes.txt";
  quorin::testing::write_bytes(not_image, core::as_bytes(std::string_view("plain words")));
  const auto pipe = folder_.path() / "code.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto huge = folder_.path() / "huge.png";
  { std::ofstream(huge) << "x"; }
  std::filesystem::resize_file(huge, (std::uint64_t{16} << 20) + 1);
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> picked;
    std::string found;  // a prefix of it for errors that carry a system text
  };
  const Case kCases[] = {
      {"picker closed", std::nullopt, "none"},
      {"code of another kind", named, "error: No QuorinNote pairing QR code found in holiday.png."},
      {"name not UTF-8", odd_name, "error: No QuorinNote pairing QR code found in the selected file."},
      {"missing file", folder_.path() / "gone.png", "error: Could not read image: "},
      {"not an image", not_image, "error: Could not decode image: "},
      // Files that never end or never open are not read at all.
      {"a pipe", pipe, "error: Could not read image: I/O error: Not a regular file"},
      {"a device without end", std::filesystem::path("/dev/zero"),
       "error: Could not read image: I/O error: Not a regular file"},
      {"a photo too large to be one", huge, "error: Could not read image: the file is larger than 16 MB."},
  };
  for (const Case& c : kCases) {
    dialogs_->picked_images.push_back(c.picked);
    const std::string found = said(run(sync_driver(*controller_).choose_and_decode_qr_image()));
    EXPECT_TRUE(found.starts_with(c.found)) << c.name << ": " << found;
    if (c.found.ends_with(".") || c.found == "none") {
      EXPECT_EQ(found, c.found) << c.name;
    }
  }
  // Dropped bytes without a pairing code are no error: the page words it.
  EXPECT_EQ(said(run(sync_driver(*controller_).decode_pairing_qr_image_bytes(web_code))), "none");
}

// The grey image as an uncompressed 24-bit BMP, each channel with its own grain,
// as a camera's picture of a screen would be.
core::Bytes grainy_bmp(const core::pairing::GreyImage& image) {
  const std::uint32_t row = (image.width * 3 + 3) / 4 * 4;
  const std::uint32_t size = 54 + row * image.height;
  core::Bytes bmp(size, 0);
  auto put = [&bmp](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put(2, size, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, image.width, 4);
  put(22, image.height, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  std::mt19937 grain(7);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* source = image.pixels.data() + std::size_t{image.height - 1 - y} * image.width;  // bottom-up
    std::uint8_t* target = bmp.data() + 54 + std::size_t{y} * row;
    for (std::uint32_t x = 0; x < image.width * 3; ++x) {
      const int noise = static_cast<int>(grain() % 64);
      target[x] = static_cast<std::uint8_t>(source[x / 3] == 0 ? noise : 255 - noise);
    }
  }
  return bmp;
}

// A phone photo of a code (5 MB) fits the command's body limit as the page
// sends it, and its code is read.
TEST_F(PairingQrTest, AFiveMegabytePhotoOfACodeIsRead) {
  const std::string plain = quorin::testing::plain_pairing_text(shown_material());
  auto code = core::pairing::render_qr(plain, 15);
  ASSERT_TRUE(code);
  const core::Bytes photo = grainy_bmp(*code);
  ASSERT_GT(photo.size(), 5'000'000u);
  // As the page sends it and the shell reads it: within the limit, read in one pass.
  std::string body = R"({"bytes":[)";
  for (std::uint8_t byte : photo) body.append(std::to_string(byte)).push_back(',');
  body.back() = ']';
  body.push_back('}');
  EXPECT_LE(body.size(), commands::request_body_limit("pairing_decode_image_bytes"));
  auto read = shell::ipc::byte_list_arguments_from_body(body, *commands::byte_list_key("pairing_decode_image_bytes"));
  ASSERT_TRUE(read);
  const commands::Command* command = commands::find_command("pairing_decode_image_bytes");
  auto args = commands::decode_arguments(command->name, command->args, *read);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(std::get<core::Bytes>((*args)[0]), photo);
  EXPECT_EQ(
      said(run(sync_driver(*controller_).decode_pairing_qr_image_bytes(std::move(std::get<core::Bytes>((*args)[0]))))),
      plain);
}

TEST_F(PairingQrTest, ThePinPromptEndsCleanlyWhateverTheAnswer) {
  const auto material = shown_material();
  auto sealed = SyncPairingQR::encode_sealed(PairingMode::Sync, material.vault_id, nullptr, material.config,
                                             material.secret.view(), "482913");
  ASSERT_TRUE(sealed);
  // Cancelled: nothing, and the text is gone from the PIN check.
  dialogs_->responses.push_back(cancelled());
  auto read = run(sync_driver(*controller_).decode_pairing_qr_with_pin_prompt(core::SecretString(*sealed)));
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
  auto late = run(sync_driver(*controller_).validate_pairing_pin(core::SecretString("482913")));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Pairing PIN prompt is no longer active.");
  // A PIN answered unchecked that does not open it: the codec's text.
  dialogs_->responses.push_back(text("000 000"));
  read = run(sync_driver(*controller_).decode_pairing_qr_with_pin_prompt(core::SecretString(*sealed)));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Wrong PIN or damaged pairing QR data.");
  // Not a pairing text: refused before any dialog.
  dialogs_->requests.clear();
  read = run(
      sync_driver(*controller_).decode_pairing_qr_with_pin_prompt(core::SecretString("quorinnote-sync:v2:full:@@")));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "This QR code is not a valid QuorinNote pairing payload.");
  EXPECT_TRUE(dialogs_->requests.empty());
}

TEST_F(PairingQrTest, TheImportDialogGivesOnlyATrimmedPairingTextAndAlwaysStopsTheCamera) {
  struct Case {
    const char* name;
    const char* answer;  // nullptr: cancelled
    std::optional<std::string> text;
  };
  const Case kCases[] = {
      {"pairing text with spaces", "  quorinnote-sync:v2:sync:abc \n", "quorinnote-sync:v2:sync:abc"},
      {"web address", "https://example.com/", std::nullopt},
      {"cancelled", nullptr, std::nullopt},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(sync_driver(*controller_).start_camera_qr_scan());
    const int stops = camera_->stops.load();
    dialogs_->responses.push_back(c.answer != nullptr ? text(c.answer) : cancelled());
    auto got = run(sync_driver(*controller_).prompt_import_pairing_qr());
    EXPECT_EQ(got ? std::optional<std::string>(std::string(got->view())) : std::nullopt, c.text) << c.name;
    EXPECT_EQ(camera_->stops.load(), stops + 1) << c.name;
    const auto& asked = std::get<DialogRequest::ImportPairingQr>(dialogs_->requests.back().kind);
    EXPECT_TRUE(asked.camera_available) << c.name;
  }
}

TEST_F(PairingQrTest, TheCameraScanReportsOnePairingTextAndStopsItself) {
  // Another kind of code leaves the scan running; a pairing text is sent trimmed, once.
  ASSERT_TRUE(sync_driver(*controller_).start_camera_qr_scan());
  camera_->last.on_preview(platform::CameraPreviewFrame{core::Bytes{0xff, 0xd8}, 2, 1});
  camera_->last.on_detected("https://example.com/");
  EXPECT_EQ(camera_->stops.load(), 0);
  camera_->last.on_detected(" quorinnote-sync:v2:full:abc\n");
  EXPECT_EQ(camera_->stops.load(), 1);
  camera_->last.on_error("Camera went away");
  EXPECT_EQ(dialogs_->camera_events,
            (std::vector<std::string>{"frame:data:image/jpeg;base64,/9g=", "detected:quorinnote-sync:v2:full:abc",
                                      "error:Camera went away"}));
  sync_driver(*controller_).stop_camera_qr_scan();  // nothing runs: nothing to stop
  EXPECT_EQ(camera_->stops.load(), 1);

  // A second start stops the first scan before it starts.
  ASSERT_TRUE(sync_driver(*controller_).start_camera_qr_scan());
  ASSERT_TRUE(sync_driver(*controller_).start_camera_qr_scan());
  EXPECT_EQ(camera_->stops.load(), 2);
  sync_driver(*controller_).stop_camera_qr_scan();
  EXPECT_EQ(camera_->stops.load(), 3);

  // Found before the start returned: the new scan is stopped at once, not kept.
  camera_->detect_while_starting = "quorinnote-sync:v2:sync:xyz";
  ASSERT_TRUE(sync_driver(*controller_).start_camera_qr_scan());
  EXPECT_EQ(camera_->stops.load(), 4);
  sync_driver(*controller_).stop_camera_qr_scan();
  EXPECT_EQ(camera_->stops.load(), 4);

  // A camera that cannot start says why; none at all says it is unsupported.
  camera_->failure = "No camera found.";
  auto failed = sync_driver(*controller_).start_camera_qr_scan();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No camera found.");
}

TEST_F(PairingQrTest, WithoutACameraServiceTheScanIsRefusedAsUnsupported) {
  adjust_deps_ = [](HostDeps& deps) { deps.camera_scanner = nullptr; };
  restart();
  auto failed = sync_driver(*controller_).start_camera_qr_scan();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Camera QR scanning is not implemented on this platform yet.");
}

// The settings import's ends that never reach the bucket: nothing is stored,
// vault changes are allowed again, and the status line never keeps saying
// that the code is being checked.
TEST_F(PairingQrTest, AnImportThatEndsBeforeTheBucketRestoresTheStatusLine) {
  const auto material = shown_material();
  const core::Uuid other = *core::Uuid::new_v4();
  auto own_sealed = SyncPairingQR::encode_sealed(PairingMode::Full, material.vault_id, &*material.key, material.config,
                                                 material.secret.view(), "482913");
  auto other_sealed = SyncPairingQR::encode_sealed(PairingMode::Sync, other, nullptr, material.config,
                                                   material.secret.view(), "482913");
  ASSERT_TRUE(own_sealed && other_sealed);
  secrets_->delete_secret(vault_.id);
  struct Case {
    const char* name;
    std::string code;
    const char* pin_answer;  // nullptr: a plain code, no PIN dialog; "": cancelled
    std::string status;
    Notices notices;
  };
  const Case kCases[] = {
      {"PIN cancelled", *own_sealed, "", "Saved locally", {}},
      {"another vault",
       *other_sealed,
       "482913",
       "Saved locally",
       {{"Different Vault in Pairing QR", "This pairing QR is for vault " + other.lower() +
                                              ". To switch vaults, back up first or open it from a fresh setup."}}},
      {"wrong PIN",
       *own_sealed,
       "111111",
       "Could not import pairing QR",
       {{"Could not import pairing QR", "Wrong PIN or damaged pairing QR data."}}},
      {"damaged plain code",
       "quorinnote-sync:v2:sync:@@",
       nullptr,
       "Could not import pairing QR",
       {{"Could not import pairing QR", "This QR code is not a valid QuorinNote pairing payload."}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    dialogs_->requests.clear();
    controller_->set_sync_message("Saved locally");
    dialogs_->responses.push_back(text(c.code));
    if (c.pin_answer != nullptr) {
      dialogs_->responses.push_back(*c.pin_answer != '\0' ? text(c.pin_answer) : cancelled());
    }
    run(sync_driver(*controller_).import_pairing_qr_when_unlocked_interactive());
    EXPECT_EQ(controller_->current_status_message(), c.status);
    EXPECT_EQ(notices(*dialogs_), c.notices);
    EXPECT_FALSE(controller_->menu_enable_state().replace_in_progress);
    EXPECT_FALSE(secrets_->load_secret(vault_.id));
    EXPECT_EQ(controller_->current_sync_settings()->config, bucket_config());
  }
  // Cancelling the import dialog itself changes nothing, status included.
  dialogs_->requests.clear();
  controller_->set_sync_message("Saved locally");
  run(sync_driver(*controller_).import_pairing_qr_when_unlocked_interactive());
  EXPECT_EQ(request_kinds(*dialogs_), Kinds{"importPairingQr"});
  EXPECT_EQ(controller_->current_status_message(), "Saved locally");
}

}  // namespace
}  // namespace pairing_qr_test
}  // namespace quorin::desktop
