// WebviewDialogHost: the DialogHost of the desktop shell. Modal dialogs are
// shown in the main page ("quorin://dialog" with an id from the shared
// DialogRpcRegistry, answered once through dialog_reply, no time limit);
// pickers are the shell's native ones; the settings window is opened,
// refreshed and closed by label; camera frames, detections and errors are
// forwarded to the main page. While a dialog in which a secret is typed waits,
// the main window is kept out of screen captures.
//
// Thread-safe; any operation may be called from any thread or task. Window
// lookups and builds run on the main thread (queued there when called
// elsewhere); picker answers arrive on the picker's own thread. The shell must
// outlive the host and every task that uses it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "desktop/dialogs/dialog_host.hpp"
#include "desktop/dialogs/dialog_rpc_registry.hpp"
#include "desktop/dialogs/sensitive_window_state.hpp"
#include "desktop/pages/window_labels.hpp"
#include "desktop/shell/shell.hpp"
#include "platform/sensitive_clipboard.hpp"

namespace quorin::desktop {

// Events of the dialogs, the settings window and the camera preview.
inline constexpr std::string_view kDialogEvent = "quorin://dialog";
inline constexpr std::string_view kSettingsRefreshEvent = "quorin://settings-refresh";
inline constexpr std::string_view kCameraFrameEvent = "quorin://camera-frame";
inline constexpr std::string_view kCameraDetectedEvent = "quorin://camera-detected";
inline constexpr std::string_view kCameraErrorEvent = "quorin://camera-error";

// The name an exported pairing image is saved under when the chosen one cannot be shown.
inline constexpr std::string_view kPairingQrFileName = "QuorinNote-Pairing-QR.png";

// The settings window as it is built.
[[nodiscard]] shell::WindowOptions settings_window_options();

class WebviewDialogHost final : public DialogHost {
 public:
  // `rpc` and `sensitive` are shared with the IPC commands (dialog_reply and
  // the sensitive window's commands); `clipboard` is what that window copies
  // secrets with.
  WebviewDialogHost(shell::Shell& shell, std::shared_ptr<platform::SensitiveClipboard> clipboard,
                    std::shared_ptr<DialogRpcRegistry> rpc, std::shared_ptr<SensitiveWindowState> sensitive);

  Task<DialogResponse> show_dialog(DialogRequest request) override;
  Task<bool> run_save_recovery_phrase(std::vector<std::string> words, std::string fingerprint) override;
  Task<bool> show_reveal_recovery_key(std::optional<std::vector<std::string>> words,
                                      std::optional<core::SecretString> legacy_code, std::string fingerprint) override;
  Task<bool> show_pairing_qr(core::Uuid vault_id, std::optional<core::VaultKey> key,
                             const core::sync::S3SyncConfig& config, core::SecretString secret,
                             bool full_mode) override;
  Task<std::optional<std::filesystem::path>> pick_vault_file() override;
  Task<std::optional<std::filesystem::path>> save_backup_vault_file(std::string suggested_name) override;
  Task<std::optional<std::filesystem::path>> pick_qr_image_file() override;
  Task<std::expected<std::optional<std::string>, std::string>> save_pairing_qr_png(std::string suggested_name,
                                                                                   core::Bytes png) override;
  void open_settings_window() override;
  void close_settings_window() override;
  void close_sensitive_window() override;
  void refresh_settings_window() override;
  void emit_camera_frame(const std::string& data_url) override;
  void emit_camera_detected(const std::string& text) override;
  void emit_camera_error(const std::string& message) override;

  // Destroys the window "sensitive" if it exists, then focuses the main window.
  void destroy_sensitive_window();

 private:
  // A dialog request on its way: its id, its answer and, for a secret-entry
  // dialog, the main window's protection; dropping it releases both.
  class ShownDialog;

  void emit_to_main(std::string_view event, nlohmann::json payload);
  void protect_main_window();
  void release_main_window();

  shell::Shell& shell_;
  // Not used until the sensitive-material window is part of the build.
  std::shared_ptr<platform::SensitiveClipboard> clipboard_;
  std::shared_ptr<DialogRpcRegistry> rpc_;
  std::shared_ptr<SensitiveWindowState> sensitive_;
  // How many secret-entry dialogs wait now; the protection is lifted only
  // when the last of them is answered.
  std::mutex protection_mutex_;
  std::size_t secret_dialogs_ = 0;
};

}  // namespace quorin::desktop
