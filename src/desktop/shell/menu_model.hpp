// The application menu bar as the shell shows it: submenus of items, each
// found by its id, with the accelerators written as text ("CmdOrCtrl+L",
// "CmdOrCtrl+Shift+K"; CmdOrCtrl is the Control key on Linux).
//
// Plain values; build them on any thread and hand them to Shell::set_menu_bar.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::desktop::shell {

// What an item does beyond reporting its id. The standard items are the
// platform's own: About shows the standard About panel, the editing items
// act on the web view that has the focus. Items with a role are not
// reported to the menu handler.
enum class MenuRole { none, about, undo, redo, cut, copy, paste, select_all };

struct MenuItem {
  enum class Kind { action, check, separator, submenu };
  Kind kind = Kind::action;
  std::string id;           // how the menu handler and the shell's setters name it
  std::string label;        // "&File": the letter after "&" is the mnemonic
  std::string accelerator;  // empty: none
  bool enabled = true;
  bool checked = false;  // check items
  MenuRole role = MenuRole::none;
  std::vector<MenuItem> items;  // submenus

  [[nodiscard]] static MenuItem action(std::string id, std::string label, std::string accelerator = {},
                                       bool enabled = true);
  [[nodiscard]] static MenuItem check(std::string id, std::string label, bool checked);
  [[nodiscard]] static MenuItem standard(MenuRole role, std::string label, std::string accelerator = {});
  [[nodiscard]] static MenuItem separator();
  [[nodiscard]] static MenuItem submenu(std::string label, std::vector<MenuItem> items);
};

// The top-level submenus, left to right.
using MenuBar = std::vector<MenuItem>;

// An accelerator read from its text: the modifiers and the key as a Unicode
// character (letters in lower case).
struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  char32_t key = 0;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};
// "CmdOrCtrl+Shift+K" and the like: modifiers CmdOrCtrl, Ctrl, Control,
// Shift and Alt (any letter case) joined by "+", then one printable ASCII
// key; nothing for any other text.
[[nodiscard]] std::optional<Accelerator> parse_accelerator(std::string_view text);

// The item with `id` anywhere in the bar, or nothing.
[[nodiscard]] const MenuItem* find_menu_item(const MenuBar& bar, std::string_view id);
[[nodiscard]] MenuItem* find_menu_item(MenuBar& bar, std::string_view id);

}  // namespace quorin::desktop::shell
