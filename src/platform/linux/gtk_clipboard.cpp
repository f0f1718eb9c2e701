#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/secret.hpp"
#include "platform/linux/thread_name.hpp"

namespace quorin::platform {

// Shared with the clearing thread, only under `mutex`.
struct GtkSensitiveClipboard::Timer {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<std::uint64_t> pending;  // the copy to clear when the deadline passes
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool stop = false;
};

// Which of our copies the clipboard holds. GTK tells us when a copy stops
// being the clipboard's contents (another program or another copy took it),
// so "still ours" needs no comparison of contents.
struct GtkSensitiveClipboard::Ownership {
  std::uint64_t next_copy = 0;
  std::uint64_t owned_copy = 0;  // 0: none of ours
};

namespace {

using Ownership = GtkSensitiveClipboard::Ownership;
using Timer = GtkSensitiveClipboard::Timer;

// Clipboard managers (Klipper and those that follow it) leave a copy offering
// this target with "secret" out of their history.
constexpr const char* kPasswordManagerHintTarget = "x-kde-passwordManagerHint";
constexpr std::string_view kPasswordManagerHintValue = "secret";
constexpr const char* kPngTarget = "image/png";
constexpr const char* kWorkerName = "quorin-clipboard-clear";  // the kernel keeps the first 15 bytes

constexpr guint kTextInfo = 0;
constexpr guint kHintInfo = 1;

// How long a caller waits for the main loop to take up clipboard work; past
// that the loop is taken to be gone and the work is dropped.
constexpr std::chrono::seconds kMainLoopWait{10};

// Longer periods are cut to this, so the deadline cannot overflow the clock.
constexpr std::chrono::hours kLongestClearAfter{24 * 365};

constexpr std::string_view kCopyFailed = "Could not write string to the clipboard.";

// One copy while it is the clipboard's contents; GTK owns it from
// gtk_clipboard_set_with_data until it calls clear_copy.
struct SensitiveCopy {
  std::shared_ptr<Ownership> ownership;
  std::uint64_t id;
  core::SecretString text;
};

GtkClipboard* system_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

void provide_copy(GtkClipboard* /*clipboard*/, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* copy = static_cast<const SensitiveCopy*>(data);
  if (info == kHintInfo) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(kPasswordManagerHintValue.data()),
                           static_cast<gint>(kPasswordManagerHintValue.size()));
    return;
  }
  std::string_view text = copy->text.view();
  gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
}

void clear_copy(GtkClipboard* /*clipboard*/, gpointer data) {
  auto* copy = static_cast<SensitiveCopy*>(data);
  if (copy->ownership->owned_copy == copy->id) copy->ownership->owned_copy = 0;
  delete copy;
}

// Main thread. Puts `text` on the clipboard beside the marker; the copy's id,
// or nothing when GTK refuses.
std::optional<std::uint64_t> put_on_clipboard(const std::shared_ptr<Ownership>& ownership, core::SecretString text) {
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return std::nullopt;

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(targets, kTextInfo);
  gtk_target_list_add(targets, gdk_atom_intern_static_string(kPasswordManagerHintTarget), 0, kHintInfo);
  gint count = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(targets, &count);
  gtk_target_list_unref(targets);

  std::uint64_t id = ++ownership->next_copy;
  auto* copy = new SensitiveCopy{ownership, id, std::move(text)};
  // The clipboard is deliberately not marked storable: a clipboard manager
  // must not keep the secret after we exit.
  gboolean stored =
      gtk_clipboard_set_with_data(clipboard, entries, static_cast<guint>(count), provide_copy, clear_copy, copy);
  gtk_target_table_free(entries, count);
  if (!stored) {
    delete copy;
    return std::nullopt;
  }
  ownership->owned_copy = id;
  return id;
}

// Main thread. Empties the clipboard if it still holds copy `id`; anything
// copied since stays.
void clear_if_matching(const std::shared_ptr<Ownership>& ownership, std::uint64_t id) {
  if (ownership->owned_copy != id) return;
  if (GtkClipboard* clipboard = system_clipboard()) gtk_clipboard_clear(clipboard);
  ownership->owned_copy = 0;
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds clear_after) {
  auto period =
      std::clamp<std::chrono::milliseconds>(clear_after, std::chrono::milliseconds::zero(), kLongestClearAfter);
  return std::chrono::steady_clock::now() + period;
}

void run_clearing_thread(const std::shared_ptr<Timer>& timer, const std::shared_ptr<Ownership>& ownership) {
  name_current_thread(kWorkerName);
  std::unique_lock lock(timer->mutex);
  while (true) {
    if (timer->stop) return;
    if (!timer->deadline) {
      timer->wake.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < *timer->deadline) {
      timer->wake.wait_until(lock, *timer->deadline);
      continue;
    }
    timer->deadline.reset();
    std::optional<std::uint64_t> due = std::exchange(timer->pending, std::nullopt);
    lock.unlock();
    // Queued, not waited for: the main thread may be waiting for this thread
    // to end.
    if (due) GtkMainThread::post([ownership, id = *due] { clear_if_matching(ownership, id); });
    lock.lock();
  }
}

}  // namespace

GtkSensitiveClipboard::GtkSensitiveClipboard()
    : timer_(std::make_shared<Timer>()), ownership_(std::make_shared<Ownership>()) {
  try {
    worker_ = std::thread([timer = timer_, ownership = ownership_] { run_clearing_thread(timer, ownership); });
  } catch (const std::system_error&) {
    // No clearing thread: copies still work.
  }
}

GtkSensitiveClipboard::~GtkSensitiveClipboard() {
  {
    std::lock_guard lock(timer_->mutex);
    timer_->stop = true;
  }
  timer_->wake.notify_all();
  if (worker_.joinable()) worker_.join();
}

PlatformResult<void> GtkSensitiveClipboard::copy_sensitive(std::string_view text,
                                                           std::chrono::milliseconds clear_after) {
  // The timer is set on the main thread right after the write, so copies
  // made from several threads are timed in the order the clipboard saw them.
  auto copied = main_thread_.call<bool>(
      [ownership = ownership_, timer = timer_, secret = core::SecretString(text), clear_after]() mutable {
        std::optional<std::uint64_t> id = put_on_clipboard(ownership, std::move(secret));
        if (!id) return false;
        {
          std::lock_guard lock(timer->mutex);
          timer->pending = id;
          timer->deadline = deadline_after(clear_after);
        }
        timer->wake.notify_all();
        return true;
      },
      kMainLoopWait);
  if (!copied || !*copied) return std::unexpected(PlatformError::message(std::string(kCopyFailed)));
  return {};
}

void GtkSensitiveClipboard::clear_if_owned() {
  std::optional<std::uint64_t> pending;
  {
    std::lock_guard lock(timer_->mutex);
    timer_->deadline.reset();
    pending = std::exchange(timer_->pending, std::nullopt);
  }
  if (!pending) return;
  (void)main_thread_.call<bool>(
      [ownership = ownership_, id = *pending] {
        clear_if_matching(ownership, id);
        return true;
      },
      kMainLoopWait);
}

std::optional<std::string> GtkSensitiveClipboard::read_text() {
  auto text = main_thread_.call<std::optional<std::string>>(
      []() -> std::optional<std::string> {
        GtkClipboard* clipboard = system_clipboard();
        if (clipboard == nullptr) return std::nullopt;
        gchar* found = gtk_clipboard_wait_for_text(clipboard);
        if (found == nullptr) return std::nullopt;
        std::string result(found);
        g_free(found);
        return result;
      },
      kMainLoopWait);
  return text ? std::move(*text) : std::nullopt;
}

std::optional<core::Bytes> GtkSensitiveClipboard::read_image_bytes() {
  auto image = main_thread_.call<std::optional<core::Bytes>>(
      []() -> std::optional<core::Bytes> {
        GtkClipboard* clipboard = system_clipboard();
        if (clipboard == nullptr) return std::nullopt;
        GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string(kPngTarget));
        if (data == nullptr) return std::nullopt;
        std::optional<core::Bytes> bytes;
        gint length = gtk_selection_data_get_length(data);
        const guchar* raw = gtk_selection_data_get_data(data);
        if (length > 0 && raw != nullptr) bytes.emplace(raw, raw + length);
        gtk_selection_data_free(data);
        return bytes;
      },
      kMainLoopWait);
  return image ? std::move(*image) : std::nullopt;
}

std::vector<std::string> GtkSensitiveClipboard::read_file_paths() {
  auto first_uri = main_thread_.call<std::optional<std::string>>(
      []() -> std::optional<std::string> {
        GtkClipboard* clipboard = system_clipboard();
        if (clipboard == nullptr) return std::nullopt;
        gchar** uris = gtk_clipboard_wait_for_uris(clipboard);
        if (uris == nullptr) return std::nullopt;
        std::optional<std::string> first;
        if (uris[0] != nullptr) first = std::string(uris[0]);
        g_strfreev(uris);
        return first;
      },
      kMainLoopWait);
  if (!first_uri || !*first_uri) return {};
  std::optional<std::string> path = local_path_from_file_uri(**first_uri);
  if (!path) return {};
  return {std::move(*path)};
}

std::optional<std::string> local_path_from_file_uri(std::string_view uri) {
  std::string owned(uri);
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(owned.c_str(), &host, nullptr);
  std::optional<std::string> result;
  bool local_host = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
  if (path != nullptr && local_host) result = std::string(path);
  g_free(path);
  g_free(host);
  return result;
}

}  // namespace quorin::platform
