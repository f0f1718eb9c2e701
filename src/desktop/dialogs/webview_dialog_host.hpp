// WebviewDialogHost: the DialogHost of the desktop shell. Modal dialogs are
// shown in the main page ("quorin://dialog" with an id from the shared
// DialogRpcRegistry, answered once through dialog_reply, no time limit);
// pickers are the shell's native ones; the settings window is opened,
// refreshed and closed by label; camera frames, detections and errors are
// forwarded to the main page; the sensitive-material window shows one
// session at a time and answers the flow that opened it when the session ends.
// While a dialog in which a secret is typed waits, the main window is kept out
// of screen captures; the sensitive window is kept out of them for its life.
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
#include "desktop/dialogs/sensitive_session.hpp"
#include "desktop/dialogs/sensitive_window_state.hpp"
#include "desktop/pages/window_labels.hpp"
#include "desktop/shell/shell.hpp"

namespace quorin::desktop {

// Events of the dialogs, the settings window and the camera preview.
inline constexpr std::string_view kDialogEvent = "quorin://dialog";
inline constexpr std::string_view kSettingsRefreshEvent = "quorin://settings-refresh";
inline constexpr std::string_view kSyncStatusEvent = "quorin://sync-status";
inline constexpr std::string_view kCameraFrameEvent = "quorin://camera-frame";
inline constexpr std::string_view kCameraDetectedEvent = "quorin://camera-detected";
inline constexpr std::string_view kCameraErrorEvent = "quorin://camera-error";

// The name an exported pairing image is saved under when the chosen one cannot be shown.
inline constexpr std::string_view kPairingQrFileName = "QuorinNote-Pairing-QR.png";

// The settings window as it is built.
[[nodiscard]] shell::WindowOptions settings_window_options();
// The sensitive-material window as it is built, with its session's title.
[[nodiscard]] shell::WindowOptions sensitive_window_options(std::string_view title);

// What the window "sensitive" going away or losing the focus does to its
// session: closed by any means, it ends unverified; a blur ends it when the
// session says so (a revealed key, a full-mode pairing code, never while an
// exported image waits for its save picker). Other events change nothing.
// Call on the main thread with the events of that window.
void handle_sensitive_window_event(SensitiveWindowState& sensitive, const shell::WindowEvent& event);

class WebviewDialogHost final : public DialogHost {
 public:
  // `rpc` and `sensitive` are shared with the IPC commands (dialog_reply and
  // the sensitive window's commands, which copy secrets with the program's
  // sensitive clipboard).
  WebviewDialogHost(shell::Shell& shell, std::shared_ptr<DialogRpcRegistry> rpc,
                    std::shared_ptr<SensitiveWindowState> sensitive);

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
  void update_settings_sync_status(nlohmann::json status) override;
  void emit_camera_frame(const std::string& data_url) override;
  void emit_camera_detected(const std::string& text) override;
  void emit_camera_error(const std::string& message) override;

  // Destroys the window "sensitive" if it exists, then focuses the main window.
  void destroy_sensitive_window();

  // Shows `session` in a new sensitive window (ending the session shown
  // before, as not verified) and waits for its end: true only when the page
  // reported a verified end. False at once when the window cannot be built.
  Task<bool> run_sensitive_window(SensitiveSession session);

 private:
  // One round of opening the sensitive window: the started session, or none
  // when an earlier window had to go first.
  struct SensitiveAttempt {
    std::optional<SensitiveWindowState::Started> started;
  };
  // How many rounds a run waits for an earlier window to go.
  static constexpr int kSensitiveWindowRounds = 4;

  // On the main thread: nothing when the window cannot be built.
  std::optional<SensitiveAttempt> try_open_sensitive_window(std::shared_ptr<SensitiveSession>& session);

  // A dialog request on its way: its id, its answer and, for a secret-entry
  // dialog, the main window's protection; dropping it releases both.
  class ShownDialog;

  void emit_to_main(std::string_view event, nlohmann::json payload);
  void protect_main_window();
  void release_main_window();

  shell::Shell& shell_;
  std::shared_ptr<DialogRpcRegistry> rpc_;
  std::shared_ptr<SensitiveWindowState> sensitive_;
  // How many secret-entry dialogs wait now; the protection is lifted only
  // when the last of them is answered.
  std::mutex protection_mutex_;
  std::size_t secret_dialogs_ = 0;
};

}  // namespace quorin::desktop
