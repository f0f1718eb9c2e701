// What sync tells the windows: the status line, the settings window's live
// sync status (summary line, usage, instant-sync cards, and the instant-sync
// card the settings state shows) and the main window's lasting notice. Any thread; the state is the sync driver's.
#include "core/json_writer.hpp"
#include "core/sync/notify_relay.hpp"
#include "core/sync/sync_constants.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "desktop/sync/sync_texts.hpp"

namespace quorin::desktop {

// The status is stored before the windows are told, because push_settings_sync_status reads it
// back from the driver. The braces end the lock at once, and that call takes it again itself.
void SyncDriver::set_sync_status(std::string text, bool is_error) {
  { sync_.lock()->set_status(text, is_error); }
  window_.set_status_message(text);
  if (deps_.editor) deps_.editor->set_status_line(text, is_error);
  push_settings_sync_status();
}

void SyncDriver::set_sync_notice(std::optional<std::string> notice) {
  {
    // A false from change_notice ends the call here, so the editor is not told.
    if (!sync_.lock()->change_notice(notice)) return;
  }
  if (deps_.editor) deps_.editor->set_sync_notice(notice);
}

// Sends the stored notice again without going through change_notice. With none stored it does
// nothing, so it cannot clear a notice the editor shows.
void SyncDriver::repeat_sync_notice() {
  std::optional<std::string> notice = sync_.lock()->sync_notice();
  if (notice && deps_.editor) deps_.editor->set_sync_notice(notice);
}

void SyncDriver::push_settings_sync_status() {
  if (!deps_.dialogs) return;
  std::optional<std::string> message;
  bool is_error = false;
  std::optional<core::sync::VaultSyncSettings> settings;
  {
    // Session before sync, the order the settings changes also take these locks in; the opposite
    // order could deadlock with them. Everything needed is copied here, so the JSON is built and
    // sent with neither lock held.
    auto session = session_.lock();
    auto sync = sync_.lock();
    if (session->role() != core::VaultRole::Main || !session->vault()) return;
    message = sync->sync_status();
    is_error = sync->sync_status_is_error();
    // Settings that are not for the open vault are left out, and "usage" and "instantSync" then
    // stay null.
    if (sync->settings_for(session->vault()->id)) settings = sync->vault_sync_settings();
  }
  nlohmann::json status = {{"message", message ? nlohmann::json(*message) : nlohmann::json(nullptr)},
                           {"isError", is_error},
                           {"usage", nullptr},
                           {"instantSync", nullptr}};
  if (settings) {
    const UsageViewDto usage = UsageViewDto::from_bucket_usage(settings->usage);
    // Parsed back so that the window gets a nested object, not a string of JSON. The last argument
    // turns exceptions off: text that does not parse gives a discarded value instead of a throw.
    status["usage"] = nlohmann::json::parse(to_compact_json(usage).view(), nullptr, false);
    const InstantSyncViewDto card = build_instant_sync_view(settings->config);
    core::SecretBytes out;
    core::JsonWriter writer(out);
    write_json(card, writer);
    status["instantSync"] = nlohmann::json::parse(out.view(), nullptr, false);
  }
  deps_.dialogs->update_settings_sync_status(std::move(status));
}

InstantSyncViewDto SyncDriver::build_instant_sync_view(const core::sync::S3SyncConfig& config) {
  using Kind = core::sync::RelaySetting::Kind;
  InstantSyncViewDto card;
  const core::sync::RelaySetting setting = core::sync::NotifyRelay::setting_for(config.notify_url);
  switch (setting.kind) {
    case Kind::Default: card.enabled = true; break;
    case Kind::Off: card.enabled = false; break;
    case Kind::Custom: {
      card.enabled = true;
      // The URL as it would be stored now: validated, without trailing "/".
      auto stored = core::sync::NotifyRelay::stored_value(true, config.notify_url.value_or(std::string()));
      // Two checks: the first that validation succeeded, the second that it gave a value to store.
      // Otherwise custom_url stays unset.
      if (stored && *stored) card.custom_url = **stored;
      break;
    }
    case Kind::Invalid:
      // The stored text is shown unchanged beside the error mark, with the card switched off.
      card.enabled = false;
      card.custom_url = config.notify_url.value_or(std::string());
      card.invalid_url = std::string(kInvalidRelayUrl);
      break;
  }
  card.default_url = std::string(core::sync::kDefaultRelayUrl);
  card.status_text = instant_sync_status_text();
  return card;
}

}  // namespace quorin::desktop
