// DesktopState: the shared state registered with the shell at start-up, through
// which the IPC commands, the window-event handler and the exit handler reach
// the controller and the two request registries. Created once on the main
// thread; every member is a shared, thread-safe object. The controller is only
// declared here: the folders below it reach the shell's registries through
// this record, never the controller.
#pragma once

#include <memory>

#include "desktop/commands/self_test_hooks.hpp"
#include "desktop/dialogs/dialog_host.hpp"
#include "desktop/dialogs/dialog_rpc_registry.hpp"
#include "desktop/dialogs/sensitive_window_state.hpp"
#include "desktop/editor/editor_rpc_registry.hpp"
#include "platform/sensitive_clipboard.hpp"

namespace quorin::desktop {

class AppController;

struct DesktopState {
  std::shared_ptr<AppController> controller;
  // The registry the editor client waits on; editor_rpc_reply resolves through it.
  std::shared_ptr<EditorRpcRegistry> editor_rpc;
  // The dialog host, its request registry (dialog_reply), the sensitive
  // window's session and the clipboard it copies secrets with.
  std::shared_ptr<DialogHost> dialog_host;
  std::shared_ptr<DialogRpcRegistry> dialog_rpc;
  std::shared_ptr<SensitiveWindowState> sensitive;
  std::shared_ptr<platform::SensitiveClipboard> clipboard;
  // The running self-test; empty at a normal start.
  std::shared_ptr<SelfTestHooks> self_test;
};

}  // namespace quorin::desktop
