// DialogHost: the controller's way to everything the user sees besides the
// editor: modal dialogs in the main page, native pickers, the settings and
// sensitive-material windows and the camera preview.
//
// Shared by all threads and tasks for the life of the process. A dialog waits
// for its one answer without a time limit; it is answered "cancelled" when it
// cannot be shown or the main window closes. Failures are absorbed into the
// neutral result, except for save_pairing_qr_png.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/secret.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"
#include "desktop/runtime/task_runtime.hpp"

namespace quorin::core::sync {
struct S3SyncConfig;
}

namespace quorin::desktop {

struct DialogRequest;
struct DialogResponse;

class DialogHost {
 public:
  virtual ~DialogHost() = default;

  virtual Task<DialogResponse> show_dialog(DialogRequest request) = 0;
  // True only when the user saved the new phrase and passed the spot check.
  virtual Task<bool> run_save_recovery_phrase(std::vector<std::string> words, std::string fingerprint) = 0;
  virtual Task<bool> show_reveal_recovery_key(std::optional<std::vector<std::string>> words,
                                              std::optional<core::SecretString> legacy_code,
                                              std::string fingerprint) = 0;
  virtual Task<bool> show_pairing_qr(core::Uuid vault_id, std::optional<core::VaultKey> key,
                                     const core::sync::S3SyncConfig& config, core::SecretString secret,
                                     bool full_mode) = 0;
  virtual Task<std::optional<std::filesystem::path>> pick_vault_file() = 0;
  virtual Task<std::optional<std::filesystem::path>> save_backup_vault_file(std::string suggested_name) = 0;
  virtual Task<std::optional<std::filesystem::path>> pick_qr_image_file() = 0;
  // The saved file's name, nothing when the picker was cancelled, or an error text.
  virtual Task<std::expected<std::optional<std::string>, std::string>> save_pairing_qr_png(std::string suggested_name,
                                                                                           core::Bytes png) = 0;
  virtual void open_settings_window() = 0;
  virtual void close_settings_window() = 0;
  virtual void close_sensitive_window() = 0;
  virtual void refresh_settings_window() = 0;
  // The settings window's live sync status (its summary line, usage and
  // instant-sync cards), sent while it is open; ignored otherwise.
  virtual void update_settings_sync_status(nlohmann::json status) { (void)status; }
  virtual void emit_camera_frame(const std::string& data_url) = 0;
  virtual void emit_camera_detected(const std::string& text) = 0;
  virtual void emit_camera_error(const std::string& message) = 0;
};

}  // namespace quorin::desktop
