/*
 * Asks for a password in a modal GTK dialog while the calling thread blocks on a future.
 * ask_password queues show_dialog on the main loop; there on_response stores a confirmed password
 * and destroys the dialog, and on_destroy fulfils the promise that wakes the caller. The
 * PendingPrompt moves with this path: the queued work owns it first, then the open dialog's
 * handlers share a raw pointer, and on_destroy frees it.
 */
#include "platform/linux/gtk_password_prompt.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <string>
#include <utility>

namespace quorin::platform {
namespace {

using Answer = PlatformResult<core::SecretString>;

constexpr const char* kDialogTitle = "QuorinNote";
constexpr const char* kCancelLabel = "_Cancel";
constexpr const char* kConfirmLabel = "_Authenticate";

// One open dialog; lives from its creation to the dialog's "destroy".
struct PendingPrompt {
  std::promise<Answer> answer;
  std::optional<core::SecretString> password;  // set when the person confirmed
  // Borrowed: the widget belongs to the dialog and goes away with it.
  GtkWidget* entry = nullptr;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingPrompt*>(data);
  // Cancel, Escape and the window's close button arrive as other responses, so password stays
  // empty. The text must be copied before the entry is blanked below, because GTK returns a
  // pointer into the entry's own buffer.
  if (response == GTK_RESPONSE_OK) {
    pending->password.emplace(gtk_entry_get_text(GTK_ENTRY(pending->entry)));
  }
  // The entry's buffer wipes the text it drops.
  gtk_entry_set_text(GTK_ENTRY(pending->entry), "");
  // Emits "destroy" before returning, so on_destroy has already freed pending: nothing may use it
  // after this call.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Every way the dialog goes away ends here, so the waiting caller is always
// answered: a dialog closed without confirming counts as a cancel.
void on_destroy(GtkWidget* /*dialog*/, gpointer data) {
  std::unique_ptr<PendingPrompt> pending(static_cast<PendingPrompt*>(data));
  if (pending->password) {
    pending->answer.set_value(std::move(*pending->password));
  } else {
    pending->answer.set_value(std::unexpected(PlatformError(PlatformError::Kind::UserCanceled)));
  }
}

GtkWidget* wrapped_label(const std::string& text, bool emphasised) {
  GtkWidget* label = gtk_label_new(nullptr);
  if (emphasised) {
    // Escaping shows an ampersand or angle bracket in the text as typed; unescaped, it could make
    // the markup fail to parse.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", text.c_str());
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
  } else {
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
  }
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  return label;
}

void show_dialog(std::unique_ptr<PendingPrompt> pending, const std::string& reason, const std::string& account) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(kDialogTitle, nullptr, GTK_DIALOG_MODAL, kCancelLabel,
                                                  GTK_RESPONSE_CANCEL, kConfirmLabel, GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(box), wrapped_label(reason, true), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), wrapped_label("Enter the password for " + account + ".", false), FALSE, FALSE, 0);
  pending->entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(pending->entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(pending->entry), GTK_INPUT_PURPOSE_PASSWORD);
  // Enter in the entry activates the dialog's default button, so it reaches on_response as
  // GTK_RESPONSE_OK.
  gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
  gtk_box_pack_start(GTK_BOX(box), pending->entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);

  PendingPrompt* raw = pending.release();  // freed by on_destroy
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), raw);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), raw);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(raw->entry);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

PlatformResult<core::SecretString> GtkPasswordPrompt::ask_password(std::string_view reason, std::string_view account) {
  // Waiting here on the main thread would block the very loop that has to show the dialog, and
  // neither could go on.
  if (main_thread_.is_current()) {
    return std::unexpected(PlatformError::message("Device authentication cannot be asked for on the main thread."));
  }
  auto pending = std::make_unique<PendingPrompt>();
  // Taken before pending moves into the queued work, after which this function can no longer reach
  // the promise.
  std::future<Answer> answer = pending->answer.get_future();
  GtkMainThread::post([pending = std::move(pending), reason = std::string(reason),
                       account = std::string(account)]() mutable { show_dialog(std::move(pending), reason, account); });
  try {
    // Waits without a time limit while the dialog is open. If the queued work is destroyed unrun,
    // its promise dies unfulfilled and get() throws a broken-promise future_error.
    return answer.get();
  } catch (const std::future_error&) {
    // The queued dialog was dropped unshown (the main loop went away).
    return std::unexpected(PlatformError::with_text(PlatformError::Kind::AuthenticationFailed,
                                                    "Device authentication response channel closed."));
  }
}

}  // namespace quorin::platform
