/*
 * Joins three fixed pieces of HTML with the platform's shortcut modifier in the two gaps between
 * them, and wraps the result as the only note of a fresh notebook.
 */
#include "core/welcome.hpp"

#include <utility>

namespace quorin::core {
namespace {

// Ends inside an open strong element that the next piece closes after its key letter, so the
// modifier and key show in bold together, as in "Ctrl K".
constexpr std::string_view kBodyStart =
    "<p>Welcome to <strong>QuorinNote</strong> \u2014 private notes encrypted locally on your device with "
    "AES-256-GCM.</p><h2>Core features</h2><ul><li><strong>Rich formatting:</strong> Bold, italic, underline, "
    "strikethrough, headings, quotes, bullet and numbered lists, checklists, and code blocks.</li><li><strong>"
    "Checklists:</strong> Type <code>[]</code> at the start of a line or click the checklist button to track "
    "tasks.</li><li><strong>Tags &amp; search:</strong> Add <code>#tags</code> anywhere in a note to group ideas "
    "and filter instantly with <strong>";
constexpr std::string_view kBodyMiddle =
    " K</strong>.</li><li><strong>Version history:</strong> QuorinNote keeps snapshots as you edit so you can "
    "review or restore earlier versions with <strong>H</strong>.</li><li><strong>Attachments:</strong> Paste, "
    "drop, or attach images and files directly inside your encrypted notes.</li></ul><p>Start a new note anytime "
    "with <strong>";
constexpr std::string_view kBodyEnd = " N</strong>, or press <strong>E</strong> to edit this note.</p>";

// Sizes count bytes, not characters: the dash in the first piece takes three in UTF-8. An edit
// that changes a piece's length must change its number here, or the build stops.
static_assert(kBodyStart.size() == 554 && kBodyMiddle.size() == 331 && kBodyEnd.size() == 63);

}  // namespace

NotebookState welcome_note_state(bool macos, std::optional<std::string> device, std::int64_t now_millis) {
  const std::string_view modifier = macos ? "\u2318" : "Ctrl";
  std::string body;
  // With "Ctrl" this is 554 + 331 + 63 + 2 * 4 = 956 bytes, so the appends below never reallocate.
  body.reserve(kBodyStart.size() + kBodyMiddle.size() + kBodyEnd.size() + 2 * modifier.size());
  body += kBodyStart;
  body += modifier;
  body += kBodyMiddle;
  body += modifier;
  body += kBodyEnd;

  Note note;
  note.title = std::string(kWelcomeTitle);
  note.body = std::move(body);
  // The time comes from the caller, not a clock read here, so equal arguments give an equal note.
  note.created = now_millis;
  note.updated = now_millis;
  note.device = std::move(device);

  NotebookState state;
  state.notes.push_back(std::move(note));
  state.sort = std::string(kDefaultSort);
  return state;
}

}  // namespace quorin::core
