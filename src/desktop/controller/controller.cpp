/*
 * Builds the controller, wires its parts together and answers the calls that need little more than
 * its state owners. The constructor makes the media runtime, the host link, the sync driver, the
 * vault flows and the settings flows in that order, since the later ones are handed references to
 * the earlier. Calls then run both ways: the controller forwards sync work to the driver, and the
 * driver and flows come back through the link. Methods that touch several owners lock them in the
 * order window, session, sync, saves, decide under the guards, and call the editor, dialogs, relay
 * or driver once these are released.
 */
#include "desktop/controller/controller.hpp"

#include <system_error>

#include "core/s3/default_s3_transport.hpp"
#include "core/url.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/pages/page_urls.hpp"
#include "desktop/runtime/memory_hand_back.hpp"

namespace quorin::desktop {

// What the sync driver, the vault flows and the settings window's flows ask
// of the controller (SyncHost, VaultFlowHost, SettingsHost), answered by the
// controller's own operations: one link, so an operation two of them share
// is forwarded once.
class AppController::HostLink final : public SyncHost, public VaultFlowHost, public SettingsHost {
 public:
  explicit HostLink(AppController& controller) : controller_(controller) {}

  // The returned pointer keeps the controller, and this link with it, alive for as long as a task
  // holds it. It works only once create() has put the controller into its shared_ptr: called
  // during the constructor, shared_from_this throws std::bad_weak_ptr.
  std::shared_ptr<void> keep_alive() override { return controller_.shared_from_this(); }
  Task<bool> wait_for_saves(bool kick) override { return controller_.wait_for_saves(kick); }
  Task<std::optional<VaultTransaction>> begin_vault_transaction(VaultChange change) override {
    return controller_.begin_vault_transaction(std::move(change));
  }
  Task<AsyncMutex::Guard> lock_vault_writer() override { return controller_.lock_vault_writer(); }
  Task<AsyncMutex::Guard> drain_saves_and_lock_writer() override { return controller_.drain_saves_and_lock_writer(); }
  std::optional<VaultTransaction> vault_transaction_under(AsyncMutex::Guard writer, VaultChange change) override {
    return controller_.vault_transaction_under(std::move(writer), std::move(change));
  }
  Task<void> show_notice(std::string title, std::string message) override {
    return controller_.show_notice(std::move(title), std::move(message));
  }
  Task<void> show_notice(std::string title, std::string message, bool is_error) override {
    return controller_.show_notice(std::move(title), std::move(message), is_error);
  }
  void set_status_message(std::string text) override { controller_.set_sync_message(std::move(text)); }
  MenuEnableState menu_enable_state() override { return controller_.menu_enable_state(); }
  void forget_saved_notebook() override { controller_.forget_saved_notebook(); }
  void kick_media_uploads() override { controller_.media_->kick_media_uploads(); }
  void recheck_media_uploads() override { controller_.media_->recheck_media_uploads(); }
  void clear_media() override { controller_.media_->clear(); }
  void forget_media_bucket() override { controller_.media_->forget_bucket(); }

 private:
  // A plain reference, because the controller owns the link: a shared_ptr here would form a cycle
  // and neither would ever be destroyed.
  AppController& controller_;
};

std::shared_ptr<AppController> AppController::create(HostDeps deps, bool composing_at_launch, Runtime& runtime) {
  // std::make_shared cannot reach the private constructor, hence the explicit new.
  // shared_from_this starts to work when this shared_ptr takes the object over, which is after the
  // constructor has returned.
  return std::shared_ptr<AppController>(new AppController(std::move(deps), composing_at_launch, runtime));
}

// Members are initialised in the order the header declares them, not the order written here. deps_
// comes first there, so the initialisers after it read the member deps_ and not the moved-from
// parameter; moving deps_ further down the class would break paths_ and store_.
AppController::AppController(HostDeps deps, bool composing_at_launch, Runtime& runtime)
    : deps_(std::move(deps)),
      paths_(deps_.app_root),
      store_(paths_, deps_.write_file, deps_.swap_files, deps_.vault_file_limit),
      runtime_(runtime),
      session_(composing_at_launch),
      sync_transport_(deps_.s3_transport ? deps_.s3_transport : std::make_shared<core::s3::DefaultS3Transport>()),
      unlock_settings_(deps_, paths_, store_, session_),
      pin_backoff_(deps_.clock) {
  // The next line dereferences the clock, and the parts built below are given deps_, so the
  // default has to be in place before either.
  if (!deps_.sync_clock) deps_.sync_clock = std::make_shared<SteadySyncClock>();
  sync_.lock()->note_activity(deps_.sync_clock->now());
  // Both callbacks look things up when they are called, not now: shared_from_this is not usable
  // yet, and sync_driver_ is still null at this point.
  media_ = make_media_runtime(
      MediaRuntimeParts{.session = session_,
                        .sync = sync_,
                        .deps = deps_,
                        .paths = paths_,
                        .keep_alive = [this] { return std::shared_ptr<void>(shared_from_this()); },
                        // The upload thread holds the controller, and the driver is made before any upload.
                        .videos_uploaded = [this] { sync_driver_->measure_bucket_usage_again(); }});
  // The driver and both flows keep to this one link, so it is made before them. While they are
  // being constructed they must not call back through it for anything that ends in sync_driver_,
  // which is only set once make_sync_driver has returned.
  host_link_ = std::make_unique<HostLink>(*this);
  sync_driver_ = make_sync_driver(SyncDriverParts{.window = window_,
                                                  .session = session_,
                                                  .sync = sync_,
                                                  .saves = saves_,
                                                  .deps = deps_,
                                                  .paths = paths_,
                                                  .store = store_,
                                                  .runtime = runtime_,
                                                  .transport = sync_transport_,
                                                  .host = *host_link_});
  // Takes *sync_driver_, so it has to follow the driver; the settings flows below take both.
  vault_flows_ = make_vault_flows(VaultFlowParts{.window = window_,
                                                 .session = session_,
                                                 .sync = sync_,
                                                 .deps = deps_,
                                                 .paths = paths_,
                                                 .store = store_,
                                                 .runtime = runtime_,
                                                 .unlock_settings = unlock_settings_,
                                                 .pin_backoff = pin_backoff_,
                                                 .note_bodies = note_bodies_,
                                                 .sync_control = *sync_driver_,
                                                 .host = *host_link_});
  settings_flows_ = make_settings_flows(SettingsParts{.window = window_,
                                                      .session = session_,
                                                      .sync = sync_,
                                                      .deps = deps_,
                                                      .paths = paths_,
                                                      .store = store_,
                                                      .runtime = runtime_,
                                                      .unlock_settings = unlock_settings_,
                                                      .pin_backoff = pin_backoff_,
                                                      .vault_flows = *vault_flows_,
                                                      .sync_control = *sync_driver_,
                                                      .host = *host_link_});
}

// Each accessor is a snapshot of its own. A vault may be installed or locked between active_role()
// and current_vault(), so code that needs the role, vault and key to match reads them under one
// session_.lock().
core::VaultRole AppController::active_role() {
  return session_.role();
}

std::optional<core::NotebookVault> AppController::current_vault() {
  return session_.vault();
}

std::optional<core::VaultKey> AppController::current_vault_key() {
  return session_.key();
}

bool AppController::is_composing_at_launch() {
  return session_.composing_at_launch();
}

std::optional<std::string> AppController::current_status_message() {
  return window_.status_message();
}

std::optional<core::sync::VaultSyncSettings> AppController::current_sync_settings() {
  return sync_.settings();
}

bool AppController::is_sync_in_flight() {
  return sync_.in_flight();
}

void AppController::install_unlocked_vault_for_role(core::VaultRole role, core::NotebookVault vault, core::VaultKey key,
                                                    std::optional<core::sync::VaultSyncSettings> sync_settings) {
  {
    // Both guards stay until the settings are in, so a section that locks session and sync
    // together never pairs the new vault with the settings of the one before.
    auto session = session_.lock();
    auto sync = sync_.lock();
    session->install(role, std::move(vault), std::move(key));
    // The decoy vault never syncs: settings handed to it are discarded.
    sync->install_settings(role, std::move(sync_settings));
  }
  // Called with the guards released, because it waits for a save batch that is running. Without it
  // the next batch could build on the kept notebook of the earlier vault; with it, that batch
  // decrypts and parses the vault installed here.
  forget_saved_notebook();
  sync_menus_and_progress();
}

VaultWriteResult<core::NotebookVault> AppController::persist_vault_state_for_role(core::VaultRole role,
                                                                                  const core::NotebookVault& vault,
                                                                                  const core::VaultKey& key,
                                                                                  const core::NotebookState& state) {
  // The session keeps its old vault after this write: the caller has to install the returned copy,
  // or the vault in memory falls behind the file.
  return store_.write_notebook(role, vault, key, state, {});
}

void AppController::set_sync_message(std::string text) {
  // Kept before it is sent, so a page that loads between the two steps already finds the new text.
  // Without an editor the text is still kept.
  window_.set_status_message(text);
  if (deps_.editor) deps_.editor->set_status(text);
}

// Takes the strings by value because this is a coroutine: its frame then owns them however long
// the dialog stays open.
Task<void> AppController::show_notice(std::string title, std::string message, bool is_error) {
  DialogRequest request{DialogRequest::Notice{std::move(title), std::move(message), is_error}};
  auto shown = deps_.dialogs->show_dialog(std::move(request));
  (void)co_await std::move(shown);  // any answer dismisses it
}

void AppController::set_window_focused(bool focused) {
  bool start_sync = false;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    window->focus_changed(focused);
    // Regaining focus starts sync only for an open main vault with settings of its own id. In a
    // self-test, on the launch draft or in the decoy role the focus is recorded and nothing else
    // happens.
    if (focused) start_sync = !deps_.self_test && !session->composing_at_launch() && sync_configured(*session, *sync);
  }
  if (!focused) {
    stop_sync_polling();
    if (deps_.relay) deps_.relay->stop();
    return;
  }
  if (!start_sync) return;
  // Activity is noted first, so the polling restarted next finds a fresh activity time.
  note_sync_activity();
  restart_sync_polling_if_needed();
  (void)request_sync({.pull = true, .background = true});
}

void AppController::cancel_closing() {
  bool publish = false;
  {
    auto window = window_.lock();
    auto sync = sync_.lock();
    auto saves = saves_.lock();
    window->cancel_closing();
    // Evaluated in the same hold that clears the closing flag. With sync settings and an empty
    // queue a publish is scheduled below; with even one save still queued it is not.
    publish = !saves->has_pending() && sync->vault_sync_settings().has_value();
  }
  if (deps_.editor) deps_.editor->set_closing(false);
  // Follows the cleared flag, since menu_enable_state refuses a replacement while closing is set.
  sync_menus_and_progress();
  if (publish) schedule_publish();
}

// Only judges the link and opens nothing; an empty success tells the caller it may go on. Text
// that does not parse is refused before its scheme is looked at.
std::expected<void, std::string> AppController::open_external_link(std::string_view link) {
  auto url = core::parse_url(link);
  if (!url) return std::unexpected("Invalid URL.");
  if (!pages::is_allowed_external_url(*url)) return std::unexpected("Blocked unsupported URL scheme.");
  return {};
}

// Leaves the session and the queued saves alone, so drain_saves_before_exit still has a vault and
// key to write them with.
void AppController::shutdown() {
  (void)cancel_evernote_import();
  if (deps_.dialogs) {
    deps_.dialogs->close_settings_window();
    deps_.dialogs->close_sensitive_window();
  }
  sync_driver_->stop_camera_qr_scan();
  // Uploads stop, imports cancel and a recording is thrown away.
  media_->clear();
  // Before the debounce and polling are stopped, so that neither can be
  // started again behind their backs by a save or a cycle ending now.
  sync_.lock()->mark_shut_down();
  stop_sync_polling();
  {
    // Declared outside the locked block so that the task is taken out under the sync lock but
    // aborted after its release. When no publish is pending it stays empty and nothing is aborted.
    std::optional<TaskHandle<void>> publish;
    {
      auto sync = sync_.lock();
      publish = sync->take_publish_task();
      // A run still going (a slow or endless bucket) must not keep the
      // process, with the vault key in memory, from ending.
      sync->cancel_sync_runs();
    }
    if (publish) publish->abort();
  }
  if (deps_.relay) deps_.relay->stop();
  if (deps_.clipboard) deps_.clipboard->clear_if_owned();
}

MenuEnableState AppController::menu_enable_state() {
  // One snapshot of every owner, taken in lock order.
  auto window = window_.lock();
  auto session = session_.lock();
  auto sync = sync_.lock();
  MenuEnableState menu;
  menu.decoy_open = session->role() == core::VaultRole::Decoy;
  menu.composing_at_launch = session->composing_at_launch();
  menu.closing = window->closing();
  menu.vault_open = session->vault().has_value();
  menu.key_present = session->vault_key().has_value();
  menu.replace_in_progress = window->replace_in_progress();
  menu.sensitive_display_in_progress = window->sensitive_display_in_progress();
  // In the decoy role both fields keep their defaults, and the previous vault's file is not even
  // looked up.
  if (!menu.decoy_open) {
    menu.sync_configured = sync_configured(*session, *sync);
    // With an error_code the lookup does not throw while three locks are held. A file whose status
    // cannot be read, for instance for lack of permission, counts as absent; exists() then judges
    // the status already fetched, without a second read.
    std::error_code error;
    auto status = std::filesystem::status(paths_.previous_vault_path(), error);
    menu.previous_vault_exists = !error && std::filesystem::exists(status);
  }
  // Built from the same snapshot as the fields above. An unlocked main vault with a sync cycle
  // running gives false, so the menus need another refresh when the cycle ends.
  menu.replace_allowed = !menu.decoy_open && !menu.composing_at_launch && !menu.closing && !menu.replace_in_progress &&
                         !menu.sensitive_display_in_progress && menu.vault_open && !sync->sync_in_flight() &&
                         menu.key_present;
  return menu;
}

// ---- the sync driver's operations the controller's flows use ----

std::optional<TaskHandle<bool>> AppController::request_sync(SyncRequest request) {
  return sync_driver_->request_sync(request);
}

void AppController::schedule_publish() {
  sync_driver_->schedule_publish();
}

void AppController::stop_sync_polling() {
  sync_driver_->stop_sync_polling();
}

void AppController::restart_sync_polling_if_needed() {
  sync_driver_->restart_sync_polling_if_needed();
}

void AppController::note_sync_activity() {
  sync_driver_->note_sync_activity();
}

void AppController::sync_menus_and_progress() {
  sync_driver_->sync_menus_and_progress();
}

Task<void> AppController::wait_until_sync_idle() {
  // Hands on the driver's task without being a coroutine itself, so nothing here keeps the
  // controller alive during the wait; the caller must.
  return sync_driver_->wait_until_sync_idle();
}

void AppController::repeat_sync_notice() {
  sync_driver_->repeat_sync_notice();
}

void AppController::hand_back_unused_memory_later() {
  // The job captures nothing, so it may still run after the controller is gone, and the caller
  // does not wait for it.
  asio::post(runtime_.blocking(), [] { hand_back_unused_memory(); });
}

Task<std::expected<core::SecretBytes, std::string>> AppController::take_note_bodies(std::uint64_t handoff,
                                                                                    std::uint64_t part) {
  // May suspend until the part has been made. Locking the vault clears note_bodies_, so the error
  // branch below is an ordinary outcome for a page that asks too late.
  auto taking = note_bodies_.take_when_made(handoff, part);
  auto taken = co_await std::move(taking);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  // The listing's parts were the last of what the page's start left behind.
  if (taken->last) hand_back_unused_memory_later();
  // A member of a local is not moved by co_return on its own; the explicit move passes the secret
  // bytes on instead of asking for a second copy.
  co_return std::move(taken->part);
}

}  // namespace quorin::desktop
