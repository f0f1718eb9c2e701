// Reading a pairing QR code on the device that receives a pairing: the camera
// scan and its events, image bytes the page holds (a drop or a paste), a
// chosen image file, the clipboard, the import dialog, and the PIN dialog of
// a sealed code with the check the page runs before it answers.
#include <atomic>

#include "core/base64.hpp"
#include "core/posix_file.hpp"
#include "core/text.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "platform/portable_platform.hpp"
#include "platform/qr_image_reader.hpp"

namespace quorin::desktop {
namespace {

using core::pairing::PairingPayload;
using core::pairing::SyncPairingQR;

constexpr std::string_view kClipboardHasNone = "Clipboard does not contain a readable QR image or pairing string.";
constexpr std::string_view kPromptNotActive = "Pairing PIN prompt is no longer active.";
constexpr std::string_view kPinTooShort = "Enter the pairing PIN (at least 4 digits).";
constexpr std::string_view kPinRefused = "Incorrect PIN or damaged QR payload. Try again.";
constexpr std::string_view kUnnamedFile = "the selected file";
constexpr std::size_t kMinPinDigits = 4;

// The text as the decoder read it, when it is a pairing text; nothing for a
// code of another kind.
std::optional<core::SecretString> pairing_text_only(std::optional<std::string> decoded) {
  if (!decoded || !SyncPairingQR::is_pairing_payload(*decoded)) return std::nullopt;
  core::SecretString text(*decoded);
  core::wipe_string(*decoded);
  return text;
}

// The chosen image file's bytes, or the error text.
std::expected<core::Bytes, std::string> read_image_file(const std::filesystem::path& path) {
  auto file = core::open_regular_file(path);
  if (!file) return std::unexpected("Could not read image: " + file.error().message());
  auto bytes = core::read_up_to(file->get(), platform::kQrImageMaxBytes + 1, 0);
  if (!bytes) return std::unexpected("Could not read image: " + bytes.error().message());
  if (bytes->size() > platform::kQrImageMaxBytes) {
    return std::unexpected(std::string("Could not read image: the file is larger than 16 MB."));
  }
  return std::move(*bytes);
}

// The file's last path component for a message, when it reads as UTF-8.
std::string file_label(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !core::is_valid_utf8(name)) return std::string(kUnnamedFile);
  return name;
}

}  // namespace

// ---- the camera ----

std::expected<void, std::string> SyncDriver::start_camera_qr_scan() {
  // 1.
  stop_camera_qr_scan();
  // 2. and 3.
  std::weak_ptr<SyncDriver> weak = self();
  auto detected = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<DialogHost> dialogs = deps_.dialogs;
  platform::CameraCallbacks callbacks;
  callbacks.on_preview = [dialogs](const platform::CameraPreviewFrame& frame) {
    if (dialogs) dialogs->emit_camera_frame("data:image/jpeg;base64," + core::base64_encode(frame.jpeg));
  };
  callbacks.on_detected = [dialogs, weak, detected](const std::string& text) {
    const std::string_view trimmed = core::trim_unicode_whitespace(text);
    if (!SyncPairingQR::is_pairing_payload(trimmed)) return;
    detected->store(true);
    if (dialogs) dialogs->emit_camera_detected(std::string(trimmed));
    if (auto driver = weak.lock()) driver->stop_camera_qr_scan();
  };
  callbacks.on_error = [dialogs](const std::string& text) {
    if (dialogs) dialogs->emit_camera_error(text);
  };
  // 4.
  platform::UnsupportedCameraQrScanner unsupported;
  platform::CameraQrScanner& scanner = deps_.camera_scanner ? *deps_.camera_scanner : unsupported;
  auto started = scanner.start(std::move(callbacks));
  // 6.
  if (!started) return std::unexpected(started.error().message());
  // 5. A payload found before the start returned: the new scan is not kept.
  std::unique_ptr<platform::CameraQrHandle> handle = std::move(*started);
  std::unique_ptr<platform::CameraQrHandle> replaced;
  {
    std::lock_guard lock(camera_scan_mutex_);
    if (!detected->load()) {
      replaced = std::exchange(camera_scan_, std::move(handle));
    }
  }
  if (handle) handle->stop();
  if (replaced) replaced->stop();
  return {};
}

void SyncDriver::stop_camera_qr_scan() {
  std::unique_ptr<platform::CameraQrHandle> handle;
  {
    std::lock_guard lock(camera_scan_mutex_);
    handle = std::move(camera_scan_);
  }
  if (handle) handle->stop();
}

// ---- images ----

Task<std::expected<std::optional<core::SecretString>, std::string>> SyncDriver::decode_pairing_qr_image_bytes(
    core::Bytes bytes) {
  using Decoded = std::expected<std::optional<core::SecretString>, std::string>;
  auto decoding = run_blocking(runtime_.blocking(), [bytes = std::move(bytes)]() -> Decoded {
    auto decoded = platform::decode_qr_from_image_bytes(bytes);
    if (!decoded) return std::unexpected(decoded.error().message());
    return pairing_text_only(std::move(*decoded));
  });
  auto decoded = co_await std::move(decoding);
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  co_return std::move(*decoded);
}

Task<std::expected<std::optional<core::SecretString>, std::string>> SyncDriver::choose_and_decode_qr_image() {
  // 1.
  auto picking = deps_.dialogs->pick_qr_image_file();
  std::optional<std::filesystem::path> path = co_await std::move(picking);
  if (!path) co_return std::optional<core::SecretString>();
  // 2. A regular file of at most an image's size: a pipe or /dev/zero never ends.
  auto reading = run_blocking(runtime_.blocking(), [path = *path] { return read_image_file(path); });
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (!*read) co_return std::unexpected(std::move(read->error()));
  core::Bytes bytes = std::move(**read);
  // 3. to 5.
  auto decoding = decode_pairing_qr_image_bytes(std::move(bytes));
  auto decoded = co_await std::move(decoding);
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  if (!*decoded) {
    co_return std::unexpected("No QuorinNote pairing QR code found in " + file_label(*path) + ".");
  }
  co_return std::move(*decoded);
}

std::expected<core::SecretString, std::string> SyncDriver::paste_pairing_qr_from_clipboard() {
  if (!deps_.clipboard) return std::unexpected(std::string(kClipboardHasNone));
  // 1. An image whose code is no pairing text gives way to the text.
  if (auto image = deps_.clipboard->read_image_bytes()) {
    if (auto decoded = platform::decode_qr_from_image_bytes(*image)) {
      if (auto text = pairing_text_only(std::move(*decoded))) return std::move(*text);
    }
  }
  // 2.
  if (auto text = deps_.clipboard->read_text()) {
    core::SecretString trimmed(core::trim_unicode_whitespace(*text));
    core::wipe_string(*text);
    if (SyncPairingQR::is_pairing_payload(trimmed.view())) return trimmed;
  }
  // 3.
  return std::unexpected(std::string(kClipboardHasNone));
}

// ---- the dialogs ----

Task<std::optional<core::SecretString>> SyncDriver::prompt_import_pairing_qr() {
  // 1. The camera button is always offered; a missing camera says so when pressed.
  auto shown = deps_.dialogs->show_dialog(DialogRequest{DialogRequest::ImportPairingQr{true}});
  DialogResponse response = co_await std::move(shown);
  // 2.
  stop_camera_qr_scan();
  // 3.
  const auto* answer = std::get_if<DialogResponse::Text>(&response.kind);
  if (answer == nullptr) co_return std::nullopt;
  core::SecretString trimmed(core::trim_unicode_whitespace(answer->value.view()));
  if (!SyncPairingQR::is_pairing_payload(trimmed.view())) co_return std::nullopt;
  co_return std::move(trimmed);
}

Task<std::expected<std::optional<PairingPayload>, std::string>> SyncDriver::decode_pairing_qr_with_pin_prompt(
    core::SecretString text) {
  using Decoded = std::expected<std::optional<PairingPayload>, std::string>;
  // 1. and 2.
  auto inspected = SyncPairingQR::inspect(text.view());
  if (!inspected) co_return std::unexpected(inspected.error().message());
  if (auto* plain = std::get_if<core::pairing::InspectOutcome::Plain>(&inspected->value)) {
    co_return std::optional<PairingPayload>(std::move(plain->payload));
  }
  // 3. The PIN checks read the text from here while the dialog is open; it
  // is emptied on every way out, the flow's task ending included.
  {
    std::lock_guard lock(sealed_pairing_mutex_);
    pending_sealed_pairing_ = text.clone();
  }
  struct ClearSealedQrGuard {
    SyncDriver& driver;
    ~ClearSealedQrGuard() {
      std::optional<core::SecretString> ended;  // wiped after the lock
      std::lock_guard lock(driver.sealed_pairing_mutex_);
      ended = std::exchange(driver.pending_sealed_pairing_, std::nullopt);
    }
  };
  ClearSealedQrGuard guard{*this};
  // 4. and 5.
  auto asking = deps_.dialogs->show_dialog(DialogRequest{DialogRequest::EnterPairingPin{std::nullopt}});
  DialogResponse response = co_await std::move(asking);
  const auto* answer = std::get_if<DialogResponse::Text>(&response.kind);
  if (answer == nullptr) co_return std::optional<PairingPayload>();
  // 6.
  core::SecretString digits = SyncPairingQR::normalize_pin(answer->value.view());
  auto decoding = run_blocking(runtime_.blocking(), [text = std::move(text), digits = std::move(digits)]() -> Decoded {
    auto payload = SyncPairingQR::decode(text.view(), digits.view());
    if (!payload) return std::unexpected(payload.error().message());
    return std::optional<PairingPayload>(std::move(*payload));
  });
  auto decoded = co_await std::move(decoding);
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  co_return std::move(*decoded);
}

Task<std::expected<void, std::string>> SyncDriver::validate_pairing_pin(core::SecretString pin) {
  // 1.
  std::optional<core::SecretString> text;
  {
    std::lock_guard lock(sealed_pairing_mutex_);
    if (pending_sealed_pairing_) text = pending_sealed_pairing_->clone();
  }
  if (!text) co_return std::unexpected(std::string(kPromptNotActive));
  // 2. Too few digits is told apart before any key is derived.
  core::SecretString digits = SyncPairingQR::normalize_pin(pin.view());
  if (digits.size() < kMinPinDigits) co_return std::unexpected(std::string(kPinTooShort));
  // 3. and 4. The decoded payload is dropped (and wiped) at once.
  auto checking = run_blocking(runtime_.blocking(), [text = std::move(*text), digits = std::move(digits)] {
    return SyncPairingQR::decode(text.view(), digits.view()).has_value();
  });
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  if (!*checked) co_return std::unexpected(std::string(kPinRefused));
  co_return std::expected<void, std::string>();
}

}  // namespace quorin::desktop
