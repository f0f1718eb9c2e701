#include "desktop/app/app_startup.hpp"

#include <pthread.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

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

int run(int argc, const char* const* argv, StartupOptions options) {
  // 1. The command line.
  const SelfTestMode self_test_mode = self_test_mode_from_args(argc, argv);
  const bool self_testing = self_test_mode != SelfTestMode::None;

  // 2. The data folder: the self-test's own fresh one, else the user's, where
  //    nothing may read the vault files before an interrupted exchange is undone.
  std::filesystem::path root;
  if (self_testing) {
    auto dir = self_test::new_self_test_dir();
    if (!dir) {
      std::fprintf(stderr, "Failed to setup app: %s\n", dir.error().c_str());
      return 1;
    }
    root = std::move(*dir);
  } else if (options.app_root) {
    root = *options.app_root;
  } else if (auto dir = platform::LinuxSystemEnvironment().app_data_dir()) {
    root = std::move(*dir);
  } else {
    std::fprintf(stderr, "Failed to setup app: %s\n", dir.error().message().c_str());
    return 1;
  }
  // One program per data folder: a second copy would save the notebook it
  // read at its start over whatever the first saves, and undoing "an
  // interrupted exchange" could undo one the first is making. The self-test
  // has a fresh folder of its own. Where the folder's file system cannot lock
  // at all, the program still starts: refusing would lock the user out.
  std::optional<platform::InstanceLock> instance_lock;
  if (!self_testing) {
    auto lock = platform::InstanceLock::acquire(root);
    if (lock) {
      instance_lock = std::move(*lock);
    } else if (lock.error() == platform::PlatformError::Kind::Unavailable) {
      std::fprintf(stderr, "%s\n", lock.error().message().c_str());
      if (options.show_already_running) {
        options.show_already_running();
      } else {
        shell::show_notice_before_start("QuorinNote",
                                        lock.error().message() + " Switch to its window to go on with your notes.");
      }
      return 1;
    } else {
      std::fprintf(stderr, "Could not lock the data folder, starting anyway: %s\n", lock.error().message().c_str());
    }
  }
  if (!self_testing) recover_interrupted_vault_exchange(root);

  // 3. The application context, on a thread with a large stack.
  if (auto context = build_context_on_large_stack(); !context) {
    std::fprintf(stderr, "The generated application context failed during creation: %s\n", context.error().c_str());
    return kStartupFailureStatus;
  }

  // 4. The shell. The runtime is declared first so it outlives everything that spawns on it.
  Runtime runtime;
  shell::WebKitShellConfig config;
  if (options.pages) config.pages = options.pages;
  config.body_limit = commands::request_body_limit;
  config.byte_list_key = commands::byte_list_key;
  // The self-test runs with nobody at the machine to answer a file picker.
  config.pickers_answer_cancelled = self_testing;
  // The loopback media server, reached by the web view as its http proxy; it
  // serves the controller's videos once the controller exists.
  auto media_controller = std::make_shared<std::shared_ptr<AppController>>();
  auto media_controller_mutex = std::make_shared<std::mutex>();
  auto media_proxy =
      MediaProxy::start([media_controller, media_controller_mutex](std::string_view method, std::string_view path,
                                                                   std::optional<std::string_view> range,
                                                                   const std::optional<std::string>& origin) {
        std::shared_ptr<AppController> controller;
        {
          std::lock_guard lock(*media_controller_mutex);
          controller = *media_controller;
        }
        if (!controller) return media_protocol::plain(403, origin);
        return media_protocol::respond(controller, method, path, range, origin);
      });
  if (media_proxy) {
    config.media_proxy_port = (*media_proxy)->port();
    config.media_proxy_token = [proxy = media_proxy->get()](std::string_view label) { return proxy->token_for(label); };
  } else {
    std::fprintf(stderr, "%s\n", media_proxy.error().c_str());
  }
  auto created = shell::WebKitShell::create(std::move(config));
  if (!created) {
    std::fprintf(stderr, "error while building QuorinNote: %s\n", created.error().c_str());
    return 1;
  }
  std::unique_ptr<shell::WebKitShell> shell = std::move(*created);

  // 5. The setup.
  auto editor_rpc = std::make_shared<EditorRpcRegistry>();
  auto editor = std::make_shared<WebviewEditorClient>(*shell, editor_rpc);
  auto clipboard = std::make_shared<platform::GtkSensitiveClipboard>();
  auto dialog_rpc = std::make_shared<DialogRpcRegistry>();
  auto sensitive = std::make_shared<SensitiveWindowState>();
  auto dialogs = std::make_shared<WebviewDialogHost>(*shell, dialog_rpc, sensitive);
  std::shared_ptr<AppController> controller;
  std::shared_ptr<self_test::SelfTestRunner> self_test_runner;
  if (self_testing) {
    // The self-test's stand-in services share its bucket and secret store
    // with the runner; the full run starts with the vault open, the
    // launch-draft run with the draft.
    auto s3_transport = std::make_shared<core::s3::SelfTestS3Transport>();
    auto s3_secrets = std::make_shared<platform::InMemoryS3SecretStore>();
    controller = AppController::create(self_test::build_self_test_deps(root, editor, dialogs, s3_transport, s3_secrets),
                                       self_test_mode == SelfTestMode::LaunchDraft, runtime);
    if (self_test_mode == SelfTestMode::Full) {
      // A failure here is left to the run's checks to report.
      if (auto prepared = controller->prepare_existing_or_new_vault(); prepared && *prepared) {
        OpenedVault opened = std::move(**prepared);
        controller->install_unlocked_vault_for_role(core::VaultRole::Main, std::move(opened.vault),
                                                    std::move(opened.key), std::nullopt);
      }
    }
    self_test_runner = self_test::SelfTestRunner::create(self_test_mode, root, s3_transport, s3_secrets);
  } else {
    auto deps = build_platform_deps(editor, dialogs, clipboard);
    if (!deps) {
      std::fprintf(stderr, "Failed to setup app: %s\n", deps.error().c_str());
      return 1;
    }
    deps->app_root = root;
    controller = AppController::create(std::move(*deps), true, runtime);
    // Relay notices and connection changes reach the controller as short tasks.
    connect_relay_callbacks(controller);
  }
  {
    std::lock_guard lock(*media_controller_mutex);
    *media_controller = controller;
  }

  auto state = std::make_shared<DesktopState>();
  state->controller = controller;
  state->editor_rpc = editor_rpc;
  state->dialog_host = dialogs;
  state->dialog_rpc = dialog_rpc;
  state->sensitive = sensitive;
  state->clipboard = clipboard;
  state->self_test = self_test_runner;

  // The application menu, with the enable state of this moment and the stored
  // preview preference; the main window shows it once it exists.
  {
    const MenuEnableState enable_state = controller->menu_enable_state();
    AppMenu menu = build_app_menu(MenuMode::Main, enable_state, DesktopPrefs::load(root).show_video_previews);
    editor->attach_menu(menu.handles, enable_state);
    if (auto installed = shell->set_menu_bar(std::string(kMainWindowLabel), std::move(menu.bar)); !installed) {
      std::fprintf(stderr, "Failed to setup app: %s\n", installed.error().c_str());
      return 1;
    }
  }
  shell->set_menu_handler([&shell = *shell, controller, editor](std::string_view id) {
    handle_menu_action(shell, controller, editor, id);
  });

  // Closing the main window goes through the controller's close flow; once a
  // close is approved, the next close request passes.
  auto close_approved = std::make_shared<std::atomic<bool>>(false);
  shell->set_window_event_handler(make_window_event_handler(*shell, state, close_approved));
  auto ipc_router = std::make_shared<IpcRouter>(*shell);
  ipc_router->register_state(state);
  shell::InvokeHandler router = [ipc_router](shell::Invocation& invocation) { return ipc_router->handle(invocation); };
  if (options.invocation_observer) {
    shell->set_invoke_handler(
        [router = std::move(router), observer = options.invocation_observer](shell::Invocation& invocation) {
          observer(invocation);
          return router(invocation);
        });
  } else {
    shell->set_invoke_handler(std::move(router));
  }

  if (auto window = shell->create_window(main_window_options(true)); !window) {
    std::fprintf(stderr, "Failed to setup app: %s\n", window.error().c_str());
    return 1;
  }
  if (options.after_setup) options.after_setup(*shell, *state);

  // 6. The event loop, until the last window has gone.
  shell->run();
  // The handlers hold the shared state, which holds the shell: let go of them.
  shell->set_invoke_handler({});
  shell->set_window_event_handler({});
  shell->set_menu_handler({});

  // 7. The exit handler. No video is served from here on.
  if (media_proxy) (*media_proxy)->stop();
  {
    std::lock_guard lock(*media_controller_mutex);
    media_controller->reset();
  }
  run_exit_steps(*state);
  runtime.shutdown();
  return 0;
}

}  // namespace quorin::desktop
