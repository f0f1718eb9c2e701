/*
 * Checks a clipboard service for secrets: copies are marked as secret and cleared in time, later
 * copies by the user are left alone, and images and file paths can be read back. The fixture
 * creates the service on a GTK loop thread that plays the main thread, while most tests call it
 * from their own thread. Helpers reach the same system clipboard on the loop thread without the
 * service, so the checks see what another program would see. That clipboard is shared by the
 * tests, so it is emptied after each fixture test.
 */
#include "platform/linux/gtk_clipboard.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/gtk_loop_thread.hpp"

namespace quorin::platform {
namespace gtk_clipboard_test {
namespace {

using quorin::testing::GtkLoopThread;
using namespace std::chrono_literals;

// KDE's clipboard history leaves out a copy that offers this target with the value "secret".
constexpr const char* kHintTarget = "x-kde-passwordManagerHint";

// To be called on the loop thread only, as GTK is not made for use from several threads. The
// callers here wrap it in GtkLoopThread::run.
GtkClipboard* board() {
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// What another program would see, read on the loop thread without the service.
std::optional<std::string> clipboard_text() {
  return GtkLoopThread::instance().run([]() -> std::optional<std::string> {
    // Null when the clipboard is empty or holds no text, for example only an image. The result is
    // therefore "no text", not necessarily "no contents".
    gchar* text = gtk_clipboard_wait_for_text(board());
    if (text == nullptr) return std::nullopt;
    std::string result(text);
    g_free(text);
    return result;
  });
}

std::vector<std::string> clipboard_targets() {
  return GtkLoopThread::instance().run([] {
    std::vector<std::string> names;
    GdkAtom* atoms = nullptr;
    gint count = 0;
    if (gtk_clipboard_wait_for_targets(board(), &atoms, &count)) {
      for (gint i = 0; i < count; ++i) {
        gchar* name = gdk_atom_name(atoms[i]);
        names.emplace_back(name);
        g_free(name);
      }
      // Frees the array only; atoms are interned for the life of the process and are not freed.
      g_free(atoms);
    }
    return names;
  });
}

std::optional<std::string> clipboard_contents(const char* target) {
  return GtkLoopThread::instance().run([target]() -> std::optional<std::string> {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(board(), gdk_atom_intern(target, FALSE));
    if (data == nullptr) return std::nullopt;
    std::optional<std::string> bytes;
    // GTK reports a failed transfer as a negative length. Zero is a valid answer and gives an
    // empty string rather than no value.
    if (gtk_selection_data_get_length(data) >= 0) {
      bytes.emplace(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                    static_cast<std::size_t>(gtk_selection_data_get_length(data)));
    }
    gtk_selection_data_free(data);
    return bytes;
  });
}

// The user copies plain text in some other place.
void user_copies(const std::string& text) {
  // Takes over ownership of the clipboard, which is how the service can tell that its own copy is
  // no longer there. The -1 tells GTK to measure the text up to its terminator.
  GtkLoopThread::instance().run([&] { gtk_clipboard_set_text(board(), text.c_str(), -1); });
}

// Offers `bytes` under one `target`, as a file manager offers "text/uri-list".
void offer_raw(const char* target, std::string bytes) {
  GtkLoopThread::instance().run([&] {
    GtkTargetEntry entry{const_cast<gchar*>(target), 0, 0};
    // GTK asks for the data only when someone pastes, after this function has returned, so the
    // bytes live on the heap. The second callback deletes them when the clipboard is cleared or
    // gets another owner.
    auto* owned = new std::string(std::move(bytes));
    gtk_clipboard_set_with_data(
        board(), &entry, 1,
        [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
          const auto* text = static_cast<const std::string*>(data);
          // The 8 is the number of bits per unit, so the data is passed on as plain bytes without
          // any change of byte order.
          gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                                 reinterpret_cast<const guchar*>(text->data()), static_cast<gint>(text->size()));
        },
        [](GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }, owned);
  });
}

bool clearing_thread_running() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    // Linux keeps at most 15 characters of a thread name, so the thread shows up as
    // "quorin-clipboar". A thread that ends during the listing has no readable name any more and
    // is passed over.
    if (std::getline(comm, name) && name == std::string("quorin-clipboard-clear").substr(0, 15)) found = true;
  }
  closedir(tasks);
  return found;
}

class GtkSensitiveClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GtkLoopThread::instance().initialised()) << "needs a display: run under xvfb-run";
    // Created on the loop thread, which plays the application's main thread.
    clipboard_ = GtkLoopThread::instance().run([] { return std::make_unique<GtkSensitiveClipboard>(); });
  }

  void TearDown() override {
    // Released before the clipboard is emptied, so the service's timer is gone by the time the
    // next test starts.
    clipboard_.reset();
    // TearDown also runs when SetUp has failed for lack of a display, and GTK must not be called
    // then.
    if (GtkLoopThread::instance().initialised()) {
      GtkLoopThread::instance().run([] { gtk_clipboard_clear(board()); });
    }
  }

  // Returns as soon as no text can be read, so a generous limit costs time only when the test
  // fails.
  static bool cleared_within(std::chrono::milliseconds limit) {
    return GtkLoopThread::wait_until([] { return !clipboard_text().has_value(); }, limit);
  }

  std::unique_ptr<GtkSensitiveClipboard> clipboard_;
};

TEST_F(GtkSensitiveClipboardTest, CopyIsReadableAndMarkedAsSecret) {
  ASSERT_TRUE(clipboard_->copy_sensitive("abandon ability able", 60s));
  EXPECT_EQ(clipboard_text(), "abandon ability able");
  EXPECT_EQ(clipboard_->read_text(), "abandon ability able");
  std::vector<std::string> targets = clipboard_targets();
  for (const char* expected : {kHintTarget, "UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
    EXPECT_NE(std::ranges::find(targets, expected), targets.end()) << expected;
  }
  EXPECT_EQ(clipboard_contents(kHintTarget), "secret");
}

TEST_F(GtkSensitiveClipboardTest, ClearsTheCopyWhenItsTimeIsUp) {
  // Taken before the copy, so the time measured at the end covers the whole 300 ms; clearing too
  // early fails the last check, and a late wake-up does not.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(clipboard_->copy_sensitive("0123456789abcdef", 300ms));
  EXPECT_EQ(clipboard_text(), "0123456789abcdef");
  EXPECT_TRUE(cleared_within(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(GtkSensitiveClipboardTest, LeavesWhatWasCopiedAfterwards) {
  ASSERT_TRUE(clipboard_->copy_sensitive("the secret", 300ms));
  user_copies("the user's own text");
  // Well past the 300 ms deadline, so the service has had the chance to clear and must have
  // noticed that the contents are no longer its own.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(clipboard_text(), "the user's own text");
}

TEST_F(GtkSensitiveClipboardTest, SecondCopyRestartsTheTimer) {
  // The second copy's deadline is a minute away, so nothing but the first
  // copy's deadline could clear the clipboard while the test looks: a late
  // wake-up on a loaded machine only makes the test look later.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(clipboard_->copy_sensitive("first", 300ms));
  ASSERT_TRUE(clipboard_->copy_sensitive("second", 60s));
  std::this_thread::sleep_until(start + 1300ms);  // well past the first copy's deadline
  EXPECT_EQ(clipboard_text(), "second");
  // Its own deadline still clears it.
  ASSERT_TRUE(clipboard_->copy_sensitive("third", 300ms));
  // The 30 second limit stays below the 60 seconds given to the second copy, so only the third
  // copy's own deadline can explain a cleared clipboard.
  EXPECT_TRUE(cleared_within(30s));
}

TEST_F(GtkSensitiveClipboardTest, ClearIfOwnedTouchesOnlyItsOwnCopy) {
  struct Case {
    const char* name;
    bool copy;
    std::optional<std::string> user_text_after;  // copied by the user before clear_if_owned
    std::optional<std::string> expected;
  };
  const Case kCases[] = {
      {"own copy is cleared at once", true, std::nullopt, std::nullopt},
      {"a later copy of the user stays", true, "mine", "mine"},
      {"nothing pending leaves the clipboard alone", false, "mine", "mine"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.copy) {
      ASSERT_TRUE(clipboard_->copy_sensitive("secret words", 60s));
    }
    if (c.user_text_after) user_copies(*c.user_text_after);
    clipboard_->clear_if_owned();
    EXPECT_EQ(clipboard_text(), c.expected);
    // The cases share one service and one clipboard; emptying it keeps the text of one case from
    // satisfying the next.
    GtkLoopThread::instance().run([] { gtk_clipboard_clear(board()); });
  }
}

// The close flow runs on the main thread: the same calls work there without
// queueing (and without deadlocking on themselves).
TEST_F(GtkSensitiveClipboardTest, WorksWhenCalledOnTheMainThread) {
  // The loop is busy running this very call, so a copy that queued its work for the loop and
  // waited for it would never return.
  auto copied = GtkLoopThread::instance().run([this] { return clipboard_->copy_sensitive("main thread", 60s); });
  ASSERT_TRUE(copied);
  EXPECT_EQ(GtkLoopThread::instance().run([this] { return clipboard_->read_text(); }), "main thread");
  GtkLoopThread::instance().run([this] { clipboard_->clear_if_owned(); });
  EXPECT_EQ(clipboard_text(), std::nullopt);
}

TEST_F(GtkSensitiveClipboardTest, ReleaseStopsTheThreadPromptlyAndLeavesThePendingCopy) {
  // The thread names itself once it runs.
  EXPECT_TRUE(GtkLoopThread::wait_until(clearing_thread_running, 5s));
  // With the deadline a minute away the clearing thread is in a long wait, so the release below
  // has to wake it instead of sitting the time out.
  ASSERT_TRUE(clipboard_->copy_sensitive("still here", 60s));
  auto start = std::chrono::steady_clock::now();
  clipboard_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // Holds right after the release, which means the destructor waits for the thread to end rather
  // than leaving it to finish by itself.
  EXPECT_FALSE(clearing_thread_running());
  // The text must stay available without the service object, so what GTK calls on a paste may not
  // depend on that object.
  EXPECT_EQ(clipboard_text(), "still here");
}

TEST_F(GtkSensitiveClipboardTest, ReadsOnlyPngImages) {
  EXPECT_EQ(clipboard_->read_image_bytes(), std::nullopt);
  user_copies("just text");
  EXPECT_EQ(clipboard_->read_image_bytes(), std::nullopt);

  GtkLoopThread::instance().run([] {
    // A picture 3 pixels wide and 2 high, with 8 bits per channel and no transparency.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    // GTK offers the picture in the formats it can write, PNG among them, and encodes it when
    // asked. The clipboard keeps its own reference, so the local one can be dropped.
    gtk_clipboard_set_image(board(), pixbuf);
    g_object_unref(pixbuf);
  });
  auto png = clipboard_->read_image_bytes();
  ASSERT_TRUE(png);
  const std::string signature = "\x89PNG\r\n\x1a\n";
  ASSERT_GE(png->size(), signature.size());
  EXPECT_EQ(std::string(png->begin(), png->begin() + static_cast<std::ptrdiff_t>(signature.size())), signature);

  // An image is on offer here, but not under the PNG target, so the answer is nothing rather than
  // a converted picture.
  offer_raw("image/bmp", "BM not a png");
  EXPECT_EQ(clipboard_->read_image_bytes(), std::nullopt);
}

TEST_F(GtkSensitiveClipboardTest, ReadsTheFirstLocalFileOfAUriList) {
  struct Case {
    const char* name;
    const char* target;
    const char* offered;
    // Holds one path or none: of two files in the list only the first is expected back.
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"first of two files",
       "text/uri-list",
       "file:///tmp/pairing%20code.png\r\nfile:///tmp/other.png\r\n",
       {"/tmp/pairing code.png"}},
      {"comment lines skipped", "text/uri-list", "# copied\r\nfile:///home/u/a.png\r\n", {"/home/u/a.png"}},
      {"localhost", "text/uri-list", "file://localhost/srv/x.png\r\n", {"/srv/x.png"}},
      {"another host", "text/uri-list", "file://fileserver/srv/x.png\r\n", {}},
      {"not a file", "text/uri-list", "https://example.com/x.png\r\n", {}},
      {"empty list", "text/uri-list", "", {}},
      {"plain text naming a path", "UTF8_STRING", "/tmp/x.png", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    offer_raw(c.target, c.offered);
    // Covers the whole way from list to path: comment lines are skipped, "%20" becomes a space,
    // and an address on another host or with another scheme gives an empty result. A path offered
    // as mere text is not taken for a file.
    EXPECT_EQ(clipboard_->read_file_paths(), c.expected);
  }
}

// Needs neither the fixture nor a display, since the conversion works on the text alone.
TEST(LocalPathFromFileUriTest, AcceptsOnlyLocalFileUris) {
  struct Case {
    const char* uri;
    std::optional<std::string> expected;
  };
  // The host may be empty or "localhost" in any letter case. Escapes are decoded byte by byte, so
  // "%C3%A9" becomes the two UTF-8 bytes C3 A9. Another host, another scheme, a bare path, a
  // relative path and empty text all give no value.
  const Case kCases[] = {
      {"file:///tmp/a.png", "/tmp/a.png"},
      {"file:///tmp/with%20space/%C3%A9t%C3%A9.png", "/tmp/with space/\xC3\xA9t\xC3\xA9.png"},
      {"file://localhost/tmp/a.png", "/tmp/a.png"},
      {"file://LOCALHOST/tmp/a.png", "/tmp/a.png"},
      {"file://nas.local/tmp/a.png", std::nullopt},
      {"http://localhost/tmp/a.png", std::nullopt},
      {"/tmp/a.png", std::nullopt},
      {"file:relative.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(local_path_from_file_uri(c.uri), c.expected) << c.uri;
  }
}

}  // namespace
}  // namespace gtk_clipboard_test
}  // namespace quorin::platform
