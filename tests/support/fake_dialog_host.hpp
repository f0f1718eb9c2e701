// A scriptable DialogHost for controller tests: dialogs are answered from a
// queue the test fills (cancelled when it runs dry), pickers from their own
// queues, and every request and window call is recorded. Notices are
// dismissed at once unless the test asks otherwise. A queued answer may
// be a responder that plays the page while the dialog is open (calling the
// commands the page would call) before it answers.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/sync/sync_settings.hpp"
#include "desktop/dialogs/dialog_host.hpp"
#include "desktop/dialogs/dialog_records.hpp"

namespace quorin::testing {

class FakeDialogHost final : public desktop::DialogHost {
 public:
  // Plays the page while its dialog is open; answers the dialog.
  using Responder = std::function<desktop::Task<desktop::DialogResponse>(const desktop::DialogRequest&)>;
  using Answer = std::variant<desktop::DialogResponse, Responder>;

  desktop::Task<desktop::DialogResponse> show_dialog(desktop::DialogRequest request) override {
    std::optional<Answer> answer;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      const bool notice = std::holds_alternative<desktop::DialogRequest::Notice>(request.kind);
      if (notice && dismiss_notices) co_return desktop::DialogResponse{desktop::DialogResponse::Confirmed{true}};
      if (!responses.empty()) {
        answer = std::move(responses.front());
        responses.pop_front();
      }
    }
    if (!answer) co_return desktop::DialogResponse{desktop::DialogResponse::Cancelled{}};
    if (auto* response = std::get_if<desktop::DialogResponse>(&*answer)) co_return std::move(*response);
    auto playing = std::get<Responder>(*answer)(request);
    desktop::DialogResponse response = co_await std::move(playing);
    co_return response;
  }
  desktop::Task<bool> run_save_recovery_phrase(std::vector<std::string> words, std::string fingerprint) override {
    std::lock_guard lock(mutex);
    saved_phrases.push_back(std::move(words));
    phrase_fingerprints.push_back(std::move(fingerprint));
    co_return save_phrase_answer;
  }
  desktop::Task<bool> show_reveal_recovery_key(std::optional<std::vector<std::string>> words,
                                               std::optional<core::SecretString> legacy_code,
                                               std::string fingerprint) override {
    std::function<desktop::Task<void>()> hook;
    {
      std::lock_guard lock(mutex);
      ++reveals;
      revealed.push_back(
          {std::move(words), legacy_code ? std::string(legacy_code->view()) : std::string(), std::move(fingerprint)});
      hook = while_revealing;
    }
    // What the test does while the material is on screen.
    if (hook) {
      auto running = hook();
      co_await std::move(running);
    }
    co_return true;
  }
  desktop::Task<bool> show_pairing_qr(core::Uuid vault_id, std::optional<core::VaultKey> key,
                                      const core::sync::S3SyncConfig& config, core::SecretString secret,
                                      bool full_mode) override {
    std::function<desktop::Task<void>()> hook;
    {
      std::lock_guard lock(mutex);
      ++pairing_shows;
      pairing_material.push_back({vault_id, std::move(key), config, std::move(secret), full_mode});
      hook = while_showing_pairing;
    }
    // What the test does while the code is on screen.
    if (hook) {
      auto running = hook();
      co_await std::move(running);
    }
    co_return true;
  }
  desktop::Task<std::optional<std::filesystem::path>> pick_vault_file() override { co_return take(picked_files); }
  desktop::Task<std::optional<std::filesystem::path>> save_backup_vault_file(std::string suggested_name) override {
    {
      std::lock_guard lock(mutex);
      backup_names.push_back(std::move(suggested_name));
    }
    co_return take(saved_files);
  }
  desktop::Task<std::optional<std::filesystem::path>> pick_qr_image_file() override { co_return take(picked_images); }
  desktop::Task<std::expected<std::optional<std::string>, std::string>> save_pairing_qr_png(std::string name,
                                                                                            core::Bytes) override {
    co_return std::optional<std::string>(std::move(name));
  }
  void open_settings_window() override { count(settings_opens); }
  void close_settings_window() override { count(settings_closes); }
  void close_sensitive_window() override { count(sensitive_closes); }
  void refresh_settings_window() override { count(settings_refreshes); }
  void update_settings_sync_status(nlohmann::json status) override {
    std::lock_guard lock(mutex);
    settings_sync_status = std::move(status);
  }
  // The usage card the settings window was last sent (null when none).
  nlohmann::json last_usage_card() {
    std::lock_guard lock(mutex);
    return settings_sync_status.is_object() ? settings_sync_status.value("usage", nlohmann::json()) : nlohmann::json();
  }
  void emit_camera_frame(const std::string& url) override { record(camera_events, "frame:" + url); }
  void emit_camera_detected(const std::string& text) override { record(camera_events, "detected:" + text); }
  void emit_camera_error(const std::string& message) override { record(camera_events, "error:" + message); }

  std::mutex mutex;
  std::deque<Answer> responses;
  std::vector<desktop::DialogRequest> requests;
  std::vector<std::string> phrase_fingerprints, backup_names;
  std::deque<std::optional<std::filesystem::path>> picked_files, saved_files, picked_images;
  std::vector<std::vector<std::string>> saved_phrases;
  std::vector<std::string> camera_events;
  nlohmann::json settings_sync_status;  // the last one sent
  bool save_phrase_answer = true;
  // Notices are dismissed at once, without taking a queued answer.
  bool dismiss_notices = true;
  int reveals = 0, pairing_shows = 0;
  struct Revealed {
    std::optional<std::vector<std::string>> words;
    std::string legacy_code;  // empty when none was shown
    std::string fingerprint;
  };
  std::vector<Revealed> revealed;
  // What each pairing window was given to draw its codes from.
  struct PairingMaterial {
    core::Uuid vault_id;
    std::optional<core::VaultKey> key;
    core::sync::S3SyncConfig config;
    core::SecretString secret;
    bool full_mode = false;
  };
  std::vector<PairingMaterial> pairing_material;
  std::function<desktop::Task<void>()> while_revealing;
  std::function<desktop::Task<void>()> while_showing_pairing;
  int settings_opens = 0, settings_closes = 0, sensitive_closes = 0, settings_refreshes = 0;

 private:
  std::optional<std::filesystem::path> take(std::deque<std::optional<std::filesystem::path>>& queue) {
    std::lock_guard lock(mutex);
    if (queue.empty()) return std::nullopt;
    auto value = std::move(queue.front());
    queue.pop_front();
    return value;
  }
  void count(int& counter) {
    std::lock_guard lock(mutex);
    ++counter;
  }
  void record(std::vector<std::string>& list, std::string entry) {
    std::lock_guard lock(mutex);
    list.push_back(std::move(entry));
  }
};

}  // namespace quorin::testing
