#include "desktop/shell/gtk_native_dialogs.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/text.hpp"

namespace quorin::desktop::shell {
namespace {

// Response ids of the two message-box buttons.
constexpr int kFirstButton = 1;
constexpr int kSecondButton = 2;

// Runs `work` on a thread of its own; when no thread can be started it runs
// here, which is late but never loses the answer.
void run_on_own_thread(std::move_only_function<void()> work) {
  auto shared = std::make_shared<std::move_only_function<void()>>(std::move(work));
  try {
    std::thread([shared] { (*shared)(); }).detach();
  } catch (const std::system_error&) {
    (*shared)();
  }
}

struct PickerState {
  GtkFileChooserNative* dialog = nullptr;
  PickedFileCallback done;
};

// The picker on screen, if any; touched on the main thread only. One picker
// at a time: a command given twice (the attach key pressed again before the
// picker showed, a menu item chosen twice) would otherwise stack a second
// picker over the first, and the answers of both would be acted on.
PickerState* shown_picker = nullptr;

// Brings the picker on screen above the other windows: it may have gone
// behind the main window, and a command that seems to do nothing would be
// tried again.
void present_shown_picker() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(window)) gtk_window_present(GTK_WINDOW(window));
  }
  g_list_free(windows);
}

PickedFile chosen_file(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return std::optional<std::filesystem::path>();
  char* path = g_file_get_path(file);
  PickedFile result;
  if (path != nullptr) {
    result = std::optional<std::filesystem::path>(std::filesystem::path(path));
  } else {
    char* uri = g_file_get_uri(file);
    result = std::unexpected("The chosen entry is not a local file: " + std::string(uri != nullptr ? uri : ""));
    g_free(uri);
  }
  g_free(path);
  g_object_unref(file);
  return result;
}

void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PickerState> state(static_cast<PickerState*>(data));
  if (shown_picker == state.get()) shown_picker = nullptr;
  PickedFile result = response == GTK_RESPONSE_ACCEPT ? chosen_file(GTK_FILE_CHOOSER(dialog))
                                                      : PickedFile(std::optional<std::filesystem::path>());
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  run_on_own_thread([done = std::move(state->done), result = std::move(result)]() mutable { done(std::move(result)); });
}

void show_picker(GtkFileChooserAction action, const FileFilter& filter, const std::string* suggested_name,
                 PickedFileCallback done) {
  if (shown_picker != nullptr) {
    present_shown_picker();
    // Answered as if cancelled: the picker already shown gives the answer.
    run_on_own_thread([done = std::move(done)]() mutable { done(std::optional<std::filesystem::path>()); });
    return;
  }
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  // Without a title of its own the window manager lists the picker under the
  // program's name, as if it were a second main window.
  const std::string title =
      std::string(saving ? "Save " : "Open ") + (filter.name.empty() ? std::string("File") : filter.name);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), nullptr, action, saving ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // A filter without extensions would match no file at all: such a picker offers every file.
  if (!filter.extensions.empty()) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& pattern : filter_patterns(filter)) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (saving) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (suggested_name != nullptr) gtk_file_chooser_set_current_name(chooser, suggested_name->c_str());
  }
  auto* state = new PickerState{dialog, std::move(done)};
  shown_picker = state;
  g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::info: return GTK_MESSAGE_INFO;
    case MessageKind::warning: return GTK_MESSAGE_WARNING;
    case MessageKind::error: return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_OTHER;
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageCallback> done(static_cast<MessageCallback*>(data));
  const MessageAnswer answer = response == kFirstButton    ? MessageAnswer::first_button
                               : response == kSecondButton ? MessageAnswer::second_button
                                                           : MessageAnswer::dismissed;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  run_on_own_thread([done = std::move(*done), answer]() mutable { done(answer); });
}

}  // namespace

std::vector<std::string> filter_patterns(const FileFilter& filter) {
  std::vector<std::string> patterns;
  patterns.reserve(filter.extensions.size());
  for (const auto& extension : filter.extensions) {
    std::string pattern = "*.";
    for (char c : extension) {
      if (core::is_ascii_letter(c)) {
        pattern += '[';
        pattern += core::ascii_lower(c);
        pattern += core::ascii_upper(c);
        pattern += ']';
      } else {
        pattern += c;
      }
    }
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

std::vector<std::filesystem::path> local_paths_of(std::span<const std::string> uris) {
  std::vector<std::filesystem::path> paths;
  for (const auto& uri : uris) {
    char* host = nullptr;
    char* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file URI naming another host would otherwise be read as a local path.
    const bool local = host == nullptr || std::string_view(host) == "localhost";
    if (path != nullptr && local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

void show_open_picker(FileFilter filter, PickedFileCallback done) {
  show_picker(GTK_FILE_CHOOSER_ACTION_OPEN, filter, nullptr, std::move(done));
}

void show_save_picker(FileFilter filter, std::string suggested_name, PickedFileCallback done) {
  show_picker(GTK_FILE_CHOOSER_ACTION_SAVE, filter, &suggested_name, std::move(done));
}

void show_message_box(MessageBox box, MessageCallback done) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(box.kind), GTK_BUTTONS_NONE, "%s",
                                             box.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  // GTK lays the buttons out in the order added, the confirming one last.
  gtk_dialog_add_button(GTK_DIALOG(dialog), box.second_button.c_str(), kSecondButton);
  gtk_dialog_add_button(GTK_DIALOG(dialog), box.first_button.c_str(), kFirstButton);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new MessageCallback(std::move(done)));
  gtk_widget_show(dialog);
}

void show_notice_before_start(const std::string& title, const std::string& message) {
  if (gtk_init_check(nullptr, nullptr) == FALSE) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace quorin::desktop::shell
