// The full self-test's checks that drive the main page (steps 4 to 9): the
// editor smoke script and what it saved, checklist toggles in reading mode,
// a save that fails and is retried, editing while a publish uploads, a
// background merge beside the open editor, and a modal dialog's keys.
//
// Threads: each check is a task of the full run, run one after another;
// nothing here is called from elsewhere.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/vault.hpp"
#include "desktop/runtime/task_runtime.hpp"
#include "desktop/shell/shell.hpp"

namespace quorin::desktop {
class AppController;
class DialogHost;
}  // namespace quorin::desktop

namespace quorin::desktop::self_test {

class SelfTestRunner;

// What the checks of one run share.
struct CheckContext {
  SelfTestRunner& runner;
  shell::Shell& shell;
  std::shared_ptr<AppController> controller;
  std::shared_ptr<DialogHost> dialogs;
};

// Each check: nothing when it passed, else its failure text.
using CheckResult = std::optional<std::string>;

// Step 4: the editor smoke script must return true; then the saves and the notes they left in the vault file.
Task<CheckResult> check_editor_smoke(CheckContext& context);
// Step 5: checklist items toggled in reading mode reach the vault file.
Task<CheckResult> check_checklist_interaction_and_persistence(CheckContext& context, core::VaultKey key);
// Step 6: a save that fails while the vault path is a folder stays queued and is written afterwards.
Task<CheckResult> check_editor_save_retry(CheckContext& context, core::VaultKey key);
// Step 7: typing goes on while a publish uploads, and the edit reaches the bucket.
Task<CheckResult> check_editing_during_publish(CheckContext& context, core::VaultKey key);
// Step 8: notes merged in the background leave the open editor alone.
Task<CheckResult> check_background_non_blocking_sync(CheckContext& context, core::VaultKey key);
// Step 9: a modal dialog's arrow keys and focus, and its answer when it is closed.
Task<CheckResult> check_modal_dialog_keyboard_parity(CheckContext& context);

}  // namespace quorin::desktop::self_test
