// The launch-draft run of the self-test: pass 1 checks the bare draft editor
// before any vault exists, types a draft and leaves it with Escape; pass 2,
// once the vault has been created and the page has reported ready again,
// checks the untitled draft's place in the page and in the vault file.
#include <cstdio>

#include "core/vault_file.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/self_test/saved_notebook.hpp"
#include "desktop/self_test/self_test_runner.hpp"
#include "desktop/self_test/self_test_scripts.hpp"
#include "platform/whole_file.hpp"

namespace quorin::desktop::self_test {
namespace {

constexpr std::string_view kDraftBody = "<p>Draft contents</p>";

}  // namespace

Task<void> SelfTestRunner::launch_draft_pass_1(std::shared_ptr<SelfTestRunner> self, shell::Shell* shell,
                                               std::shared_ptr<AppController> controller) {
  // 1. No vault yet, in memory or on disk.
  if (controller->current_vault() || platform::file_metadata_readable(controller->paths().vault_path())) {
    self->finish(false, kLaunchDraftPassed, kLaunchDraftFailed, "Expected no vault before Launch-to-Draft unlock");
  }
  // 2. and 3.
  auto evaluating = self->eval_js(*shell, std::string(scripts::launch_draft_pass_1()));
  ScriptReply reply = co_await std::move(evaluating);
  if (!reply) self->finish(false, kLaunchDraftPassed, kLaunchDraftFailed, reply.error());
  if (*reply != nlohmann::json(true)) {
    self->finish(false, kLaunchDraftPassed, kLaunchDraftFailed, "Unexpected pass 1 result: " + reply->dump());
  }
  // 4. The controller opens the vault; pass 2 follows the page's next report.
}

Task<void> SelfTestRunner::launch_draft_pass_2(std::shared_ptr<SelfTestRunner> self, shell::Shell* shell,
                                               std::shared_ptr<AppController> controller) {
  auto fail = [&self](const std::string& text) { self->finish(false, kLaunchDraftPassed, kLaunchDraftFailed, text); };
  // 1. The page.
  auto evaluating = self->eval_js(*shell, std::string(scripts::launch_draft_pass_2()));
  ScriptReply reply = co_await std::move(evaluating);
  if (!reply) fail(reply.error());
  if (*reply != nlohmann::json(true)) fail("Pass 2 DOM check failed: " + reply->dump());
  // 2. and 3. The vault file.
  std::optional<core::VaultKey> key = controller->current_vault_key();
  if (!key) fail("Missing vault key after Launch-to-Draft unlock.");
  auto notebook = read_saved_notebook(controller->paths().vault_path(), *key);
  if (!notebook) fail(notebook.error());
  // 4. to 6. The two seed notes, then the draft, stamped with this device.
  const std::string device = controller->deps().system_environment->device_name();
  if (notebook->notes.size() != 3) {
    fail("Expected 3 notes after launch draft save, got " + std::to_string(notebook->notes.size()));
  }
  const core::Note& draft = notebook->notes.back();
  if (!draft.title.empty() || draft.body != kDraftBody || draft.device != device) {
    fail("Unexpected saved draft note: " + debug_note(draft));
  }
  // 7. The key is wiped as it goes.
  self->finish(true, kLaunchDraftPassed, kLaunchDraftFailed, std::string());
}

}  // namespace quorin::desktop::self_test
