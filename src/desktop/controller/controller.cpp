#include "desktop/controller/controller.hpp"

#include <system_error>

#include "core/s3/default_s3_transport.hpp"
#include "core/url.hpp"
#include "desktop/pages/page_urls.hpp"

namespace quorin::desktop {

bool ControllerState::sync_configured() const {
  return role == core::VaultRole::Main && vault && vault_sync_settings && vault_sync_settings->vault_id == vault->id;
}

std::shared_ptr<AppController> AppController::create(HostDeps deps, bool composing_at_launch, Runtime& runtime) {
  return std::shared_ptr<AppController>(new AppController(std::move(deps), composing_at_launch, runtime));
}

AppController::AppController(HostDeps deps, bool composing_at_launch, Runtime& runtime)
    : deps_(std::move(deps)),
      paths_(deps_.app_root),
      store_(paths_, deps_.write_file, deps_.swap_files),
      runtime_(runtime),
      sync_transport_(deps_.s3_transport ? deps_.s3_transport : std::make_shared<core::s3::DefaultS3Transport>()),
      pin_backoff_(deps_.clock) {
  if (!deps_.sync_clock) deps_.sync_clock = std::make_shared<SteadySyncClock>();
  state_.composing_at_launch = composing_at_launch;
  state_.last_sync_activity = deps_.sync_clock->now();
}

core::VaultRole AppController::active_role() {
  std::lock_guard lock(mutex_);
  return state_.role;
}

std::optional<core::NotebookVault> AppController::current_vault() {
  std::lock_guard lock(mutex_);
  return state_.vault;
}

std::optional<core::VaultKey> AppController::current_vault_key() {
  std::lock_guard lock(mutex_);
  return state_.vault_key;
}

bool AppController::is_composing_at_launch() {
  std::lock_guard lock(mutex_);
  return state_.composing_at_launch;
}

std::optional<std::string> AppController::current_status_message() {
  std::lock_guard lock(mutex_);
  return state_.status_message;
}

std::string AppController::settings_section() {
  std::lock_guard lock(settings_section_mutex_);
  return settings_section_;
}

void AppController::install_unlocked_vault_for_role(core::VaultRole role, core::NotebookVault vault, core::VaultKey key,
                                                    std::optional<core::sync::VaultSyncSettings> sync_settings) {
  {
    std::lock_guard lock(mutex_);
    state_.composing_at_launch = false;
    state_.role = role;
    state_.vault = std::move(vault);
    state_.vault_key = std::move(key);  // the replaced key wipes itself
    // The decoy vault never syncs: settings handed to it are discarded.
    state_.vault_sync_settings = role == core::VaultRole::Main ? std::move(sync_settings) : std::nullopt;
  }
  forget_saved_notebook();
  sync_menus_and_progress();
}

std::expected<core::NotebookVault, std::string> AppController::persist_vault_state_for_role(
    core::VaultRole role, const core::NotebookVault& vault, const core::VaultKey& key,
    const core::NotebookState& state) {
  return store_.write_notebook(role, vault, key, state, {});
}

void AppController::set_sync_message(std::string text) {
  {
    std::lock_guard lock(mutex_);
    state_.status_message = text;
  }
  if (deps_.editor) deps_.editor->set_status(text);
}

void AppController::set_window_focused(bool focused) {
  bool start_sync = false;
  {
    std::lock_guard lock(mutex_);
    state_.window_focused = focused;
    if (focused) start_sync = !state_.composing_at_launch && state_.sync_configured();
  }
  if (!focused) {
    stop_sync_polling();
    if (deps_.relay) deps_.relay->stop();
    return;
  }
  if (!start_sync) return;
  note_sync_activity();
  restart_sync_polling_if_needed();
  (void)request_sync({.pull = true, .background = true});
}

void AppController::cancel_closing() {
  bool publish = false;
  {
    std::lock_guard lock(mutex_);
    state_.closing = false;
    publish = state_.pending_saves.empty() && state_.vault_sync_settings.has_value();
  }
  if (deps_.editor) deps_.editor->set_closing(false);
  sync_menus_and_progress();
  if (publish) schedule_publish();
}

std::expected<void, std::string> AppController::open_external_link(std::string_view link) {
  auto url = core::parse_url(link);
  if (!url) return std::unexpected("Invalid URL.");
  if (!pages::is_allowed_external_url(*url)) return std::unexpected("Blocked unsupported URL scheme.");
  return {};
}

void AppController::shutdown() {
  if (deps_.dialogs) {
    deps_.dialogs->close_settings_window();
    deps_.dialogs->close_sensitive_window();
  }
  // The camera QR scan's commands and the media runtime are not built yet;
  // neither can be running.
  stop_sync_polling();
  {
    std::optional<TaskHandle<void>> publish;
    {
      std::lock_guard lock(mutex_);
      publish = std::exchange(state_.publish_task, std::nullopt);
      // A run still going (a slow or endless bucket) must not keep the
      // process, with the vault key in memory, from ending.
      cancel_sync_runs_locked();
    }
    if (publish) publish->abort();
  }
  if (deps_.relay) deps_.relay->stop();
  if (deps_.clipboard) deps_.clipboard->clear_if_owned();
}

MenuEnableState AppController::menu_enable_state() {
  std::lock_guard lock(mutex_);
  MenuEnableState menu;
  menu.decoy_open = state_.role == core::VaultRole::Decoy;
  menu.composing_at_launch = state_.composing_at_launch;
  menu.closing = state_.closing;
  menu.vault_open = state_.vault.has_value();
  menu.key_present = state_.vault_key.has_value();
  menu.replace_in_progress = state_.replace_in_progress;
  menu.sensitive_display_in_progress = state_.sensitive_display_in_progress;
  if (!menu.decoy_open) {
    menu.sync_configured = state_.sync_configured();
    std::error_code error;
    auto status = std::filesystem::status(paths_.previous_vault_path(), error);
    menu.previous_vault_exists = !error && std::filesystem::exists(status);
  }
  menu.replace_allowed = !menu.decoy_open && !menu.composing_at_launch && !menu.closing && !menu.replace_in_progress &&
                         !menu.sensitive_display_in_progress && menu.vault_open && !state_.sync_in_flight &&
                         menu.key_present;
  return menu;
}

}  // namespace quorin::desktop
