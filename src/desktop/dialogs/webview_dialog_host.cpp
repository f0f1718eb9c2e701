#include "desktop/dialogs/webview_dialog_host.hpp"

#include <utility>

#include "core/sync/sync_settings.hpp"
#include "core/text.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/shell/main_thread.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop {
namespace {

using nlohmann::json;

// The dialogs in which a PIN, recovery words, a bucket secret or a pairing PIN is typed.
bool is_secret_entry(const DialogRequest& request) {
  return std::holds_alternative<DialogRequest::Login>(request.kind) ||
         std::holds_alternative<DialogRequest::SetupMainPin>(request.kind) ||
         std::holds_alternative<DialogRequest::SetupDecoyVault>(request.kind) ||
         std::holds_alternative<DialogRequest::RecoveryEntry>(request.kind) ||
         std::holds_alternative<DialogRequest::ConfigureS3>(request.kind) ||
         std::holds_alternative<DialogRequest::EnterPairingPin>(request.kind);
}

// The event payload, or nothing when the request holds text that the page
// could not be sent as it is (text that is not UTF-8).
// The event's payload in its declared key order, or nothing when the request
// holds text that is not UTF-8 and so cannot be sent.
std::optional<std::string> dialog_event_payload(std::uint64_t id, const DialogRequest& request) {
  std::string text(to_compact_json(DialogEmitPayload{id, request}).view());
  if (!json::accept(text)) return std::nullopt;
  return text;
}

shell::FileFilter vault_filter() {
  return {"QuorinNote Vault", {"quorinvault"}};
}
shell::FileFilter image_filter() {
  return {"Image", {"png", "jpg", "jpeg", "gif", "webp", "bmp"}};
}
shell::FileFilter png_filter() {
  return {"PNG Image", {"png"}};
}

// Opens a native picker; the returned receiver gets `convert` of its answer,
// made on the picker's own thread, or nothing when the picker went away unanswered.
template <typename T, typename Convert>
[[nodiscard]] OneShotReceiver<T> start_picker(shell::Shell& shell, bool saving, shell::FileFilter filter,
                                              std::string suggested_name, Convert convert) {
  auto [sender, receiver] = make_one_shot<T>();
  shell::PickedFileCallback done = [sender = std::move(sender), convert = std::move(convert)](
                                       shell::PickedFile picked) mutable { sender.send(convert(std::move(picked))); };
  if (saving) {
    shell.pick_file_to_save(std::move(filter), std::move(suggested_name), std::move(done));
  } else {
    shell.pick_file_to_open(std::move(filter), std::move(done));
  }
  return std::move(receiver);
}

// A cancelled picker and an entry that is not a local file both give nothing.
std::optional<std::filesystem::path> chosen_path(shell::PickedFile picked) {
  if (!picked || !*picked) return std::nullopt;
  return std::move(**picked);
}

Task<std::optional<std::filesystem::path>> pick_path(shell::Shell& shell, bool saving, shell::FileFilter filter,
                                                     std::string suggested_name) {
  auto answer = start_picker<std::optional<std::filesystem::path>>(shell, saving, std::move(filter),
                                                                   std::move(suggested_name), chosen_path);
  auto picked = co_await answer.receive();
  if (!picked) co_return std::nullopt;
  co_return std::move(*picked);
}

std::string shown_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !core::is_valid_utf8(name)) return std::string(kPairingQrFileName);
  return name;
}

using SavedPng = std::expected<std::optional<std::string>, std::string>;

// Runs on the picker's thread, so the write never holds up a task.
SavedPng write_chosen_png(shell::PickedFile picked, const core::Bytes& png) {
  if (!picked) return std::unexpected("Could not resolve selected file path: " + picked.error());
  if (!*picked) return std::optional<std::string>();
  const std::filesystem::path& path = **picked;
  auto written = platform::write_atomic(path, png, false);
  if (!written) return std::unexpected("Could not write QR image: " + written.error().message());
  return std::optional<std::string>(shown_file_name(path));
}

}  // namespace

shell::WindowOptions settings_window_options() {
  shell::WindowOptions options;
  options.label = std::string(kSettingsWindowLabel);
  options.page = "settings.html";
  options.title = "QuorinNote Settings";
  options.inner_size = {640, 600};
  options.min_inner_size = {520, 440};
  options.visible = true;
  // Its forms show bucket settings and security choices.
  options.exclude_from_capture = true;
  return options;
}

class WebviewDialogHost::ShownDialog {
 public:
  ShownDialog(WebviewDialogHost& host, std::uint64_t id, OneShotReceiver<DialogResponse> answer, bool protecting)
      : host_(&host), id_(id), answer_(std::move(answer)), protecting_(protecting) {}
  ShownDialog(ShownDialog&& other) noexcept
      : host_(std::exchange(other.host_, nullptr)),
        id_(other.id_),
        answer_(std::move(other.answer_)),
        protecting_(other.protecting_) {}
  ShownDialog& operator=(ShownDialog&& other) noexcept {
    if (this != &other) {
      release();
      host_ = std::exchange(other.host_, nullptr);
      id_ = other.id_;
      answer_ = std::move(other.answer_);
      protecting_ = other.protecting_;
    }
    return *this;
  }
  ~ShownDialog() { release(); }

  [[nodiscard]] OneShotReceiver<DialogResponse>& answer() { return answer_; }

 private:
  void release() {
    WebviewDialogHost* host = std::exchange(host_, nullptr);
    if (host == nullptr) return;
    host->rpc_->remove(id_);  // nothing is left after an answer or cancel_all
    if (protecting_) host->release_main_window();
  }

  WebviewDialogHost* host_;
  std::uint64_t id_;
  OneShotReceiver<DialogResponse> answer_;
  bool protecting_;
};

WebviewDialogHost::WebviewDialogHost(shell::Shell& shell, std::shared_ptr<DialogRpcRegistry> rpc,
                                     std::shared_ptr<SensitiveWindowState> sensitive)
    : shell_(shell), rpc_(std::move(rpc)), sensitive_(std::move(sensitive)) {}

// ---- dialogs --------------------------------------------------------------

void WebviewDialogHost::protect_main_window() {
  std::lock_guard lock(protection_mutex_);
  ++secret_dialogs_;
  shell_.set_capture_excluded(std::string(kMainWindowLabel), true);
}

void WebviewDialogHost::release_main_window() {
  std::lock_guard lock(protection_mutex_);
  // Another secret-entry dialog may still wait; its text stays protected.
  if (--secret_dialogs_ == 0) shell_.set_capture_excluded(std::string(kMainWindowLabel), false);
}

Task<DialogResponse> WebviewDialogHost::show_dialog(DialogRequest request) {
  auto reply = ask_main_thread(shell_, [this, request = std::move(request)]() -> std::optional<ShownDialog> {
    const std::string main(kMainWindowLabel);
    if (!shell_.has_window(main)) return std::nullopt;
    const bool secret = is_secret_entry(request);
    if (secret) protect_main_window();
    shell_.focus(main);
    auto [id, answer] = rpc_->allocate();
    ShownDialog dialog(*this, id, std::move(answer), secret);
    auto payload = dialog_event_payload(id, request);
    if (!payload) return std::nullopt;  // dropping the dialog takes its id out and lifts the protection
    shell_.emit_json_text_to(main, std::string(kDialogEvent), std::move(*payload));
    return dialog;
  });
  auto shown = co_await reply.receive();
  std::optional<DialogResponse> response;
  if (shown && *shown) response = co_await (*shown)->answer().receive();
  shown.reset();  // the protection ends with the answer
  if (!response) co_return DialogResponse{DialogResponse::Cancelled{}};
  co_return std::move(*response);
}

// ---- the sensitive-material window ----

shell::WindowOptions sensitive_window_options(std::string_view title) {
  shell::WindowOptions options;
  options.label = std::string(kSensitiveWindowLabel);
  options.page = "sensitive.html";
  options.title = std::string(title);
  options.inner_size = {490, 520};
  options.min_inner_size = {420, 380};
  options.visible = true;
  // It shows recovery words and pairing codes for its whole life.
  options.exclude_from_capture = true;
  // Kept above the main window, whose flow waits for it, and opened whole
  // over it.
  options.transient_for = std::string(kMainWindowLabel);
  return options;
}

// One attempt to show a session, on the main thread: the window of an earlier
// session must be gone first, and its destruction is queued behind this work,
// so an attempt that finds it asks to be tried again.
std::optional<WebviewDialogHost::SensitiveAttempt> WebviewDialogHost::try_open_sensitive_window(
    std::shared_ptr<SensitiveSession>& session) {
  const std::string label(kSensitiveWindowLabel);
  sensitive_->resolve(false);
  if (shell_.has_window(label)) {
    shell_.destroy(label);
    return SensitiveAttempt{std::nullopt};
  }
  auto options = sensitive_window_options(session->window_title());
  auto started = sensitive_->start(std::move(*session));
  if (!shell_.create_window(std::move(options))) {
    sensitive_->resolve_session(started.number, false);
    return std::nullopt;
  }
  shell_.focus(label);
  return SensitiveAttempt{std::move(started)};
}

void handle_sensitive_window_event(SensitiveWindowState& sensitive, const shell::WindowEvent& event) {
  if (const auto* focus = std::get_if<shell::FocusChanged>(&event.detail)) {
    if (!focus->focused && sensitive.should_auto_close_on_blur()) sensitive.resolve(false);
  } else if (std::holds_alternative<shell::Destroyed>(event.detail)) {
    sensitive.resolve(false);
  }
}

Task<bool> WebviewDialogHost::run_sensitive_window(SensitiveSession session) {
  auto shared = std::make_shared<SensitiveSession>(std::move(session));
  std::optional<SensitiveWindowState::Started> started;
  // A window of an earlier session goes first; a few rounds are plenty, as
  // each round queues that window's destruction ahead of the next.
  for (int round = 0; round < kSensitiveWindowRounds && !started; ++round) {
    auto attempt = ask_main_thread(shell_, [this, shared]() mutable { return try_open_sensitive_window(shared); });
    auto outcome = co_await attempt.receive();
    if (!outcome || !*outcome) co_return false;
    started = std::move((*outcome)->started);
  }
  if (!started) co_return false;
  const std::uint64_t number = started->number;
  auto ended = co_await started->ended.receive();
  const bool verified = ended.value_or(false);
  sensitive_->resolve_session(number, false);
  // A newer session may have taken the window meanwhile; it is not ours to close.
  on_main_thread(shell_, [this, number] {
    if (sensitive_->latest_session() == number) destroy_sensitive_window();
  });
  co_return verified;
}

Task<bool> WebviewDialogHost::run_save_recovery_phrase(std::vector<std::string> words, std::string fingerprint) {
  std::vector<core::SecretString> secret_words;
  secret_words.reserve(words.size());
  for (std::string& word : words) {
    secret_words.emplace_back(word);
    core::wipe_string(word);
  }
  return run_sensitive_window(SensitiveSession::save_recovery(std::move(secret_words), std::move(fingerprint)));
}

Task<bool> WebviewDialogHost::show_reveal_recovery_key(std::optional<std::vector<std::string>> words,
                                                       std::optional<core::SecretString> legacy_code,
                                                       std::string fingerprint) {
  std::optional<std::vector<core::SecretString>> secret_words;
  if (words) {
    secret_words.emplace();
    for (std::string& word : *words) {
      secret_words->emplace_back(word);
      core::wipe_string(word);
    }
  }
  return run_sensitive_window(
      SensitiveSession::reveal_recovery(std::move(secret_words), std::move(legacy_code), std::move(fingerprint)));
}

Task<bool> WebviewDialogHost::show_pairing_qr(core::Uuid vault_id, std::optional<core::VaultKey> key,
                                              const core::sync::S3SyncConfig& config, core::SecretString secret,
                                              bool full_mode) {
  return run_sensitive_window(
      SensitiveSession::pairing_qr(vault_id, std::move(key), config, std::move(secret), full_mode));
}

void WebviewDialogHost::close_sensitive_window() {
  sensitive_->resolve(false);
  destroy_sensitive_window();
}

void WebviewDialogHost::destroy_sensitive_window() {
  on_main_thread(shell_, [&shell = shell_] {
    const std::string sensitive(kSensitiveWindowLabel);
    const std::string main(kMainWindowLabel);
    if (shell.has_window(sensitive)) shell.destroy(sensitive);
    if (shell.has_window(main)) shell.focus(main);
  });
}

// ---- pickers --------------------------------------------------------------

Task<std::optional<std::filesystem::path>> WebviewDialogHost::pick_vault_file() {
  return pick_path(shell_, false, vault_filter(), {});
}

Task<std::optional<std::filesystem::path>> WebviewDialogHost::save_backup_vault_file(std::string suggested_name) {
  return pick_path(shell_, true, vault_filter(), std::move(suggested_name));
}

Task<std::optional<std::filesystem::path>> WebviewDialogHost::pick_qr_image_file() {
  return pick_path(shell_, false, image_filter(), {});
}

Task<std::expected<std::optional<std::string>, std::string>> WebviewDialogHost::save_pairing_qr_png(
    std::string suggested_name, core::Bytes png) {
  auto answer = start_picker<SavedPng>(
      shell_, true, png_filter(), std::move(suggested_name),
      [png = std::move(png)](shell::PickedFile picked) { return write_chosen_png(std::move(picked), png); });
  auto saved = co_await answer.receive();
  if (!saved) co_return std::optional<std::string>();
  co_return std::move(*saved);
}

// ---- the settings window --------------------------------------------------

void WebviewDialogHost::open_settings_window() {
  on_main_thread(shell_, [&shell = shell_] {
    const std::string label(kSettingsWindowLabel);
    if (shell.has_window(label)) {
      shell.emit_to(label, std::string(kSettingsRefreshEvent), nullptr);
      shell.unminimize(label);
      shell.show(label);
      shell.focus(label);
      return;
    }
    // A new page fetches its state itself, so it gets no refresh event.
    if (!shell.create_window(settings_window_options())) return;
    shell.focus(label);
  });
}

void WebviewDialogHost::refresh_settings_window() {
  on_main_thread(shell_, [&shell = shell_] {
    const std::string label(kSettingsWindowLabel);
    if (shell.has_window(label)) shell.emit_to(label, std::string(kSettingsRefreshEvent), nullptr);
  });
}

void WebviewDialogHost::update_settings_sync_status(nlohmann::json status) {
  on_main_thread(shell_, [&shell = shell_, status = std::move(status)]() mutable {
    const std::string label(kSettingsWindowLabel);
    if (shell.has_window(label)) shell.emit_to(label, std::string(kSyncStatusEvent), std::move(status));
  });
}

void WebviewDialogHost::close_settings_window() {
  on_main_thread(shell_, [&shell = shell_] {
    const std::string settings(kSettingsWindowLabel);
    const std::string main(kMainWindowLabel);
    if (shell.has_window(settings)) shell.destroy(settings);
    if (shell.has_window(main)) shell.focus(main);
  });
}

// ---- the camera preview ---------------------------------------------------

void WebviewDialogHost::emit_to_main(std::string_view event, json payload) {
  on_main_thread(shell_, [&shell = shell_, event = std::string(event), payload = std::move(payload)]() mutable {
    if (shell.has_window(kMainWindowLabel)) {
      shell.emit_to(std::string(kMainWindowLabel), std::move(event), std::move(payload));
    }
  });
}

void WebviewDialogHost::emit_camera_frame(const std::string& data_url) {
  // The CameraFramePayload record, built directly: frames come many times a second.
  emit_to_main(kCameraFrameEvent, json{{"dataUrl", data_url}});
}

void WebviewDialogHost::emit_camera_detected(const std::string& text) {
  emit_to_main(kCameraDetectedEvent, text);
}

void WebviewDialogHost::emit_camera_error(const std::string& message) {
  emit_to_main(kCameraErrorEvent, message);
}

}  // namespace quorin::desktop
