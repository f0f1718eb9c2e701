#include "desktop/app/app_startup.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.hpp"
#include "core/sync/note_sync.hpp"
#include "core/sync/relay_client.hpp"
#include "desktop/app/window_events.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/dialogs/webview_dialog_host.hpp"
#include "desktop/editor/webview_editor_client.hpp"
#include "desktop/ipc/command_table.hpp"
#include "desktop/ipc/ipc_router.hpp"
#include "desktop/media/desktop_prefs.hpp"
#include "desktop/media/export_journal.hpp"
#include "desktop/media/media_proxy.hpp"
#include "desktop/menu/app_menu.hpp"
#include "desktop/pages/app_context.hpp"
#include "desktop/pages/window_labels.hpp"
#include "desktop/self_test/self_test_deps.hpp"
#include "desktop/self_test/self_test_runner.hpp"
#include "desktop/shell/gtk_native_dialogs.hpp"
#include "desktop/shell/webkit_shell.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "platform/app_paths.hpp"
#include "platform/atomic_file.hpp"
#include "platform/in_memory_keychain.hpp"
#include "platform/linux/gst_camera_qr_scanner.hpp"
#include "platform/linux/gst_video_recorder.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_password_prompt.hpp"
#include "platform/linux/instance_lock.hpp"
#include "platform/linux/linux_system_environment.hpp"
#include "platform/linux/pam_authenticator.hpp"
#include "platform/linux/secret_service_keychain.hpp"
#include "platform/linux/websocket_notify_socket.hpp"
#include "platform/portable_platform.hpp"
#include "platform/std_notify_scheduler.hpp"

namespace quorin::desktop {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// The main window, as the program opens it.
shell::WindowOptions main_window_options(bool visible) {
  shell::WindowOptions options;
  options.label = std::string(kMainWindowLabel);
  options.page = "index.html";
  options.title = std::string(app_context::kProductName);
  options.inner_size = {960, 650};
  options.min_inner_size = {620, 430};
  options.visible = visible;
  return options;
}

// How old a temporary file of the atomic writer must be to count as left
// behind by a killed writer rather than in use.
constexpr std::chrono::minutes kStaleTemporaryAge{10};

// A crash between the renames of a vault exchange can leave the only copy of
// a vault under the staging name; put it back before anything reads the files.
// Then what killed writers left behind goes.
void recover_interrupted_vault_exchange(const std::filesystem::path& root) {
  platform::AppPaths paths(root);
  // Nothing to report here: a file that cannot be moved back stays where it
  // is, and the vault flows see the folder as it is.
  (void)platform::recover_interrupted_swap(paths.vault_path(), paths.previous_vault_path(),
                                           paths.restoring_staging_path());
  // Writers killed mid-write leave whole sealed copies under temporary
  // names; one untouched for this long belongs to no writer still at work.
  (void)platform::remove_stale_atomic_temps(root, kStaleTemporaryAge);
  (void)core::sync::remove_stale_cache_temps(paths.sync_cache_dir(), kStaleTemporaryAge);
  // A video export killed midway leaves a decrypted copy beside its target.
  (void)export_journal::sweep(root);
}

// A random number in [0, 1) for the relay's reconnect jitter: 53 random
// bits scaled down. Without random bytes the jitter is the middle value.
double relay_jitter() {
  std::array<std::uint8_t, 8> bytes{};
  if (!core::random_fill(bytes)) return 0.5;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return static_cast<double>(value >> 11) * 0x1.0p-53;
}

}  // namespace

std::expected<GeneratedContext, std::string> generated_context() {
  GeneratedContext context;
  for (const auto& asset : app_context::assets()) {
    auto plain = app_context::decompress(asset);
    if (!plain) return std::unexpected("page " + std::string(asset.path) + ": " + plain.error());
    if (plain->size() != asset.plain_size) return std::unexpected("page " + std::string(asset.path) + " is damaged");
    ++context.page_count;
  }
  context.content_security_policy = app_context::served_content_security_policy();
  return context;
}

std::expected<GeneratedContext, std::string> build_context_on_large_stack() {
  struct Job {
    std::expected<GeneratedContext, std::string> result = std::unexpected(std::string("not built"));
  } job;
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = pthread_attr_init(&attributes) == 0 &&
                 pthread_attr_setstacksize(&attributes, kContextStackSize) == 0 &&
                 pthread_create(
                     &thread, &attributes,
                     [](void* argument) -> void* {
                       auto* work = static_cast<Job*>(argument);
                       work->result = generated_context();
                       return nullptr;
                     },
                     &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

std::expected<HostDeps, std::string> build_platform_deps(std::shared_ptr<EditorClient> editor,
                                                         std::shared_ptr<DialogHost> dialogs,
                                                         std::shared_ptr<platform::SensitiveClipboard> clipboard) {
  auto environment = std::make_shared<platform::LinuxSystemEnvironment>();
  auto root = environment->app_data_dir();
  if (!root) return std::unexpected(root.error().message());
  HostDeps deps;
  deps.app_root = std::move(*root);
  deps.local_unlock_store = std::make_shared<platform::LinuxLocalUnlockStore>();
  deps.s3_secret_store = std::make_shared<platform::SecretServiceS3SecretStore>();
  deps.device_authenticator =
      std::make_shared<platform::PamAuthenticator>(std::make_shared<platform::GtkPasswordPrompt>());
  deps.clipboard = std::move(clipboard);
  deps.system_environment = std::move(environment);
  deps.editor = std::move(editor);
  deps.dialogs = std::move(dialogs);
  // The camera and microphone through GStreamer.
  deps.recorder = std::make_shared<platform::GstVideoRecorder>();
  deps.camera_scanner = std::make_shared<platform::GstCameraQrScanner>();
  // The relay client: its timer thread starts here and lives with the process.
  deps.relay = core::sync::RelayClient::create(platform::StdNotifyScheduler::create(),
                                               platform::websocket_socket_factory(), relay_jitter);
  return deps;
}

namespace {

// The exit status of a start that could not go on.
constexpr int kSetupFailedStatus = 1;

// Step 2: the data folder: the self-test's own fresh one, else the given or
// the user's one. The exit status when there is none.
std::expected<std::filesystem::path, int> choose_data_folder(bool self_testing, const StartupOptions& options) {
  if (self_testing) {
    auto dir = self_test::new_self_test_dir();
    if (!dir) {
      std::fprintf(stderr, "Failed to setup app: %s\n", dir.error().c_str());
      return std::unexpected(kSetupFailedStatus);
    }
    return std::move(*dir);
  }
  if (options.app_root) return *options.app_root;
  auto dir = platform::LinuxSystemEnvironment().app_data_dir();
  if (!dir) {
    std::fprintf(stderr, "Failed to setup app: %s\n", dir.error().message().c_str());
    return std::unexpected(kSetupFailedStatus);
  }
  return std::move(*dir);
}

// Step 2: one program per data folder. A second copy would save the notebook
// it read at its start over whatever the first saves, and undoing "an
// interrupted exchange" could undo one the first is making. Where the
// folder's file system cannot lock at all, the program still starts:
// refusing would lock the user out. The exit status when another copy has it.
std::expected<std::optional<platform::InstanceLock>, int> lock_data_folder(const std::filesystem::path& root,
                                                                           const StartupOptions& options) {
  auto lock = platform::InstanceLock::acquire(root);
  if (lock) return std::optional<platform::InstanceLock>(std::move(*lock));
  if (lock.error() != platform::PlatformError::Kind::Unavailable) {
    std::fprintf(stderr, "Could not lock the data folder, starting anyway: %s\n", lock.error().message().c_str());
    return std::optional<platform::InstanceLock>();
  }
  std::fprintf(stderr, "%s\n", lock.error().message().c_str());
  if (options.show_already_running) {
    options.show_already_running();
  } else {
    shell::show_notice_before_start("QuorinNote",
                                    lock.error().message() + " Switch to its window to go on with your notes.");
  }
  return std::unexpected(kSetupFailedStatus);
}

// Step 4: the loopback media server, reached by the web view as its http
// proxy; it serves the controller's videos once the controller exists
// (serve) and none after the event loop (stop).
class MediaServing {
 public:
  MediaServing()
      : proxy_(MediaProxy::start([controller = controller_, mutex = mutex_](
                                     std::string_view method, std::string_view path,
                                     std::optional<std::string_view> range, const std::optional<std::string>& origin) {
          std::shared_ptr<AppController> serving;
          {
            std::lock_guard lock(*mutex);
            serving = *controller;
          }
          if (!serving) return media_protocol::plain(403, origin);
          return media_protocol::respond(serving, method, path, range, origin);
        })) {}

  // Points the shell's web views at the server, or says why there is none.
  void configure(shell::WebKitShellConfig& config) const {
    if (proxy_) {
      config.media_proxy_port = (*proxy_)->port();
      config.media_proxy_token = [proxy = proxy_->get()](std::string_view label) { return proxy->token_for(label); };
    } else {
      std::fprintf(stderr, "%s\n", proxy_.error().c_str());
    }
  }
  void serve(std::shared_ptr<AppController> controller) {
    std::lock_guard lock(*mutex_);
    *controller_ = std::move(controller);
  }
  void stop() {
    if (proxy_) (*proxy_)->stop();
    std::lock_guard lock(*mutex_);
    controller_->reset();
  }

 private:
  // Declared before the server, whose responder shares them.
  std::shared_ptr<std::shared_ptr<AppController>> controller_ = std::make_shared<std::shared_ptr<AppController>>();
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();  // guards *controller_
  std::expected<std::unique_ptr<MediaProxy>, std::string> proxy_;
};

// Step 4: the shell, its web views pointed at the media server.
std::expected<std::unique_ptr<shell::WebKitShell>, int> create_shell(const StartupOptions& options, bool self_testing,
                                                                     const MediaServing& media) {
  shell::WebKitShellConfig config;
  if (options.pages) config.pages = options.pages;
  config.body_limit = commands::request_body_limit;
  config.byte_list_key = commands::byte_list_key;
  // The self-test runs with nobody at the machine to answer a file picker.
  config.pickers_answer_cancelled = self_testing;
  media.configure(config);
  auto created = shell::WebKitShell::create(std::move(config));
  if (!created) {
    std::fprintf(stderr, "error while building QuorinNote: %s\n", created.error().c_str());
    return std::unexpected(kSetupFailedStatus);
  }
  return std::move(*created);
}

// Step 5: the controller. The self-test's stand-in services share its bucket
// and secret store with the runner (`runner`); the full run starts with the
// vault open, the launch-draft run with the draft. Otherwise the platform's
// services, the launch draft first.
std::expected<std::shared_ptr<AppController>, int> create_controller(
    SelfTestMode self_test_mode, const std::filesystem::path& root, std::shared_ptr<EditorClient> editor,
    std::shared_ptr<DialogHost> dialogs, std::shared_ptr<platform::SensitiveClipboard> clipboard, Runtime& runtime,
    std::shared_ptr<self_test::SelfTestRunner>& runner) {
  if (self_test_mode != SelfTestMode::None) {
    auto s3_transport = std::make_shared<core::s3::SelfTestS3Transport>();
    auto s3_secrets = std::make_shared<platform::InMemoryS3SecretStore>();
    auto controller =
        AppController::create(self_test::build_self_test_deps(root, editor, dialogs, s3_transport, s3_secrets),
                              self_test_mode == SelfTestMode::LaunchDraft, runtime);
    if (self_test_mode == SelfTestMode::Full) {
      // A failure here is left to the run's checks to report.
      if (auto prepared = vault_flows_of(*controller).prepare_existing_or_new_vault(); prepared && *prepared) {
        OpenedVault opened = std::move(**prepared);
        controller->install_unlocked_vault_for_role(core::VaultRole::Main, std::move(opened.vault),
                                                    std::move(opened.key), std::nullopt);
      }
    }
    runner = self_test::SelfTestRunner::create(self_test_mode, root, s3_transport, s3_secrets);
    return controller;
  }
  auto deps = build_platform_deps(std::move(editor), std::move(dialogs), std::move(clipboard));
  if (!deps) {
    std::fprintf(stderr, "Failed to setup app: %s\n", deps.error().c_str());
    return std::unexpected(kSetupFailedStatus);
  }
  deps->app_root = root;
  auto controller = AppController::create(std::move(*deps), true, runtime);
  // Relay notices and connection changes reach the controller as short tasks.
  connect_relay_callbacks(controller);
  return controller;
}

// Step 5: the application menu, with the enable state of this moment and the
// stored preview preference; the main window shows it once it exists.
std::expected<void, int> install_menu(shell::WebKitShell& shell, const std::shared_ptr<AppController>& controller,
                                      const std::shared_ptr<WebviewEditorClient>& editor,
                                      const std::filesystem::path& root) {
  const MenuEnableState enable_state = controller->menu_enable_state();
  AppMenu menu = build_app_menu(MenuMode::Main, enable_state, DesktopPrefs::load(root).show_video_previews);
  editor->attach_menu(menu.handles, enable_state);
  if (auto installed = shell.set_menu_bar(std::string(kMainWindowLabel), std::move(menu.bar)); !installed) {
    std::fprintf(stderr, "Failed to setup app: %s\n", installed.error().c_str());
    return std::unexpected(kSetupFailedStatus);
  }
  shell.set_menu_handler(
      [&shell, controller, editor](std::string_view id) { handle_menu_action(shell, controller, editor, id); });
  return {};
}

// Step 5: the window events and the page invocations. Closing the main window
// goes through the controller's close flow; once a close is approved, the
// next close request passes.
void install_handlers(shell::WebKitShell& shell, const std::shared_ptr<DesktopState>& state,
                      const StartupOptions& options) {
  auto close_approved = std::make_shared<std::atomic<bool>>(false);
  shell.set_window_event_handler(make_window_event_handler(shell, state, close_approved));
  auto ipc_router = std::make_shared<IpcRouter>(shell);
  ipc_router->register_state(state);
  shell::InvokeHandler router = [ipc_router](shell::Invocation& invocation) { return ipc_router->handle(invocation); };
  if (options.invocation_observer) {
    shell.set_invoke_handler(
        [router = std::move(router), observer = options.invocation_observer](shell::Invocation& invocation) {
          observer(invocation);
          return router(invocation);
        });
  } else {
    shell.set_invoke_handler(std::move(router));
  }
}

}  // namespace

int run(int argc, const char* const* argv, StartupOptions options) {
  // 1. The command line.
  const SelfTestMode self_test_mode = self_test_mode_from_args(argc, argv);
  const bool self_testing = self_test_mode != SelfTestMode::None;

  // 2. The data folder, where nothing may read the vault files before an
  //    interrupted exchange is undone. The self-test has a fresh folder of
  //    its own, which no other copy uses.
  auto root = choose_data_folder(self_testing, options);
  if (!root) return root.error();
  std::optional<platform::InstanceLock> instance_lock;
  if (!self_testing) {
    auto locked = lock_data_folder(*root, options);
    if (!locked) return locked.error();
    instance_lock = std::move(*locked);
    recover_interrupted_vault_exchange(*root);
  }

  // 3. The application context, on a thread with a large stack.
  if (auto context = build_context_on_large_stack(); !context) {
    std::fprintf(stderr, "The generated application context failed during creation: %s\n", context.error().c_str());
    return kStartupFailureStatus;
  }

  // 4. The shell. The runtime is declared first so it outlives everything that spawns on it.
  Runtime runtime;
  MediaServing media;
  auto created = create_shell(options, self_testing, media);
  if (!created) return created.error();
  std::unique_ptr<shell::WebKitShell> shell = std::move(*created);

  // 5. The setup.
  auto editor_rpc = std::make_shared<EditorRpcRegistry>();
  auto editor = std::make_shared<WebviewEditorClient>(*shell, editor_rpc);
  auto clipboard = std::make_shared<platform::GtkSensitiveClipboard>();
  auto dialog_rpc = std::make_shared<DialogRpcRegistry>();
  auto sensitive = std::make_shared<SensitiveWindowState>();
  auto dialogs = std::make_shared<WebviewDialogHost>(*shell, dialog_rpc, sensitive);
  std::shared_ptr<self_test::SelfTestRunner> self_test_runner;
  auto made = create_controller(self_test_mode, *root, editor, dialogs, clipboard, runtime, self_test_runner);
  if (!made) return made.error();
  std::shared_ptr<AppController> controller = std::move(*made);
  media.serve(controller);

  auto state = std::make_shared<DesktopState>();
  state->controller = controller;
  state->editor_rpc = editor_rpc;
  state->dialog_host = dialogs;
  state->dialog_rpc = dialog_rpc;
  state->sensitive = sensitive;
  state->clipboard = clipboard;
  state->self_test = self_test_runner;

  if (auto installed = install_menu(*shell, controller, editor, *root); !installed) return installed.error();
  install_handlers(*shell, state, options);
  if (auto window = shell->create_window(main_window_options(true)); !window) {
    std::fprintf(stderr, "Failed to setup app: %s\n", window.error().c_str());
    return kSetupFailedStatus;
  }
  if (options.after_setup) options.after_setup(*shell, *state);

  // 6. The event loop, until the last window has gone.
  shell->run();
  // The handlers hold the shared state, which holds the shell: let go of them.
  shell->set_invoke_handler({});
  shell->set_window_event_handler({});
  shell->set_menu_handler({});

  // 7. The exit handler. No video is served from here on.
  media.stop();
  run_exit_steps(*state);
  runtime.shutdown();
  return 0;
}

}  // namespace quorin::desktop
