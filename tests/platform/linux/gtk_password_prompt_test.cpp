/*
 * Plays the person at the GTK password prompt: one thread asks for the password, the test thread
 * waits for the dialog, and its labels are read and its answer given on the loop thread. The
 * result comes back through a future and is compared with what was typed or canceled. Widgets are
 * reached only inside GtkLoopThread::run, and the asking call blocks until it is answered, so the
 * two need different threads. Each case ends by waiting for the dialog to vanish, or the next case
 * could find the old one.
 */
#include "platform/linux/gtk_password_prompt.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "support/gtk_loop_thread.hpp"

namespace quorin::platform {
namespace gtk_password_prompt_test {
namespace {

using quorin::testing::GtkLoopThread;
using namespace std::chrono_literals;

// Loop thread only. The prompt's visible dialog, if one is open.
GtkWidget* open_dialog() {
  // The list belongs to the caller but the windows in it do not, so g_list_free below releases
  // only the list nodes.
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    if (GTK_IS_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

struct DialogParts {
  std::vector<std::string> labels;
  // Off the loop thread this is only compared with null, since the widget may be gone once the
  // dialog is answered.
  GtkWidget* entry = nullptr;
};

// Walks the widget tree depth first. Label texts are copied into strings so that they outlive the
// dialog; if there were several entries, the last one visited would be kept.
void collect(GtkWidget* widget, DialogParts& parts) {
  if (GTK_IS_LABEL(widget)) parts.labels.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_ENTRY(widget)) parts.entry = widget;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next) {
      collect(static_cast<GtkWidget*>(child->data), parts);
    }
    g_list_free(children);
  }
}

// Matches part of a label, so the reason or account may stand inside a longer sentence.
bool contains(const std::vector<std::string>& labels, const std::string& text) {
  for (const auto& label : labels) {
    if (label.find(text) != std::string::npos) return true;
  }
  return false;
}

enum class Action { ConfirmButton, EnterInEntry, CancelButton, CloseWindow };

class GtkPasswordPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GtkLoopThread::instance().initialised()) << "needs a display: run under xvfb-run";
    // Built on the loop thread, like all other GTK work here.
    prompt_ = GtkLoopThread::instance().run([] { return std::make_unique<GtkPasswordPrompt>(); });
  }

  std::unique_ptr<GtkPasswordPrompt> prompt_;
};

TEST_F(GtkPasswordPromptTest, ShowsTheReasonAndAnswersAsThePersonDid) {
  struct Case {
    const char* name;
    const char* typed;
    Action action;
    // An empty string is still an answer: confirming with nothing typed must give "", not a
    // cancel.
    std::optional<std::string> password;  // none: canceled
  };
  const Case kCases[] = {
      {"confirm button", "pa55 word", Action::ConfirmButton, "pa55 word"},
      {"enter in the field", "\xC3\xA9t\xC3\xA9!", Action::EnterInEntry, "\xC3\xA9t\xC3\xA9!"},
      {"empty password confirmed", "", Action::ConfirmButton, ""},
      {"cancel button", "typed but dropped", Action::CancelButton, std::nullopt},
      {"window closed", "typed but dropped", Action::CloseWindow, std::nullopt},
  };
  // Waits, not bounds: the first dialog loads GTK's theme and fonts, and
  // beside a busy build the four cases took two seconds.
  constexpr auto kWait = 30s;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The async policy forces a thread of its own; a deferred call would not start before get(),
    // and no dialog would ever appear.
    auto answer = std::async(std::launch::async,
                             [this] { return prompt_->ask_password("View your Notebook recovery phrase", "alice"); });
    ASSERT_TRUE(GtkLoopThread::wait_until(
        [] { return GtkLoopThread::instance().run([] { return open_dialog() != nullptr; }); }, kWait));

    DialogParts parts = GtkLoopThread::instance().run([&] {
      GtkWidget* dialog = open_dialog();
      DialogParts found;
      collect(dialog, found);
      EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
      // Also passes when there is no entry; that case is caught by the null check after this call.
      EXPECT_FALSE(found.entry != nullptr && gtk_entry_get_visibility(GTK_ENTRY(found.entry)));
      // ASSERT macros return void and cannot be used in a lambda that returns a value, hence the
      // plain return.
      if (found.entry == nullptr) return found;
      gtk_entry_set_text(GTK_ENTRY(found.entry), c.typed);
      switch (c.action) {
        case Action::ConfirmButton: gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK); break;
        // Emits the entry's activate signal, as the Enter key does; the prompt has to turn that
        // into a confirmation.
        case Action::EnterInEntry: gtk_widget_activate(found.entry); break;
        case Action::CancelButton: gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); break;
        case Action::CloseWindow: gtk_window_close(GTK_WINDOW(dialog)); break;
      }
      return found;
    });
    ASSERT_NE(parts.entry, nullptr);
    EXPECT_TRUE(contains(parts.labels, "View your Notebook recovery phrase"));
    EXPECT_TRUE(contains(parts.labels, "alice"));

    ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
    auto result = answer.get();
    if (c.password) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(result->view(), *c.password);
    } else {
      // The text typed before canceling must not come back as a password.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), PlatformError::Kind::UserCanceled);
    }
    EXPECT_TRUE(GtkLoopThread::wait_until(
        [] { return GtkLoopThread::instance().run([] { return open_dialog() == nullptr; }); }, kWait));
  }
}

// Waiting on the main thread would block the loop that has to show the dialog.
TEST_F(GtkPasswordPromptTest, RefusesOnTheMainThreadInsteadOfHanging) {
  // run() executes this on the loop thread itself, so the prompt must refuse at once and, as
  // checked below, leave no dialog behind.
  auto result = GtkLoopThread::instance().run([this] { return prompt_->ask_password("reason", "alice"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), PlatformError::Kind::Message);
  EXPECT_TRUE(GtkLoopThread::instance().run([] { return open_dialog() == nullptr; }));
}

}  // namespace
}  // namespace gtk_password_prompt_test
}  // namespace quorin::platform
