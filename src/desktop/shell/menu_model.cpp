/*
 * Builds menu items of each kind, reads accelerator texts and searches a bar by id. The factories
 * set only the fields their kind uses and leave the rest at the defaults of MenuItem.
 */
#include "desktop/shell/menu_model.hpp"

#include <utility>

#include "core/text.hpp"

namespace quorin::desktop::shell {

MenuItem MenuItem::action(std::string id, std::string label, std::string accelerator, bool enabled) {
  MenuItem item;
  item.id = std::move(id);
  item.label = std::move(label);
  item.accelerator = std::move(accelerator);
  item.enabled = enabled;
  return item;
}

MenuItem MenuItem::check(std::string id, std::string label, bool checked) {
  MenuItem item;
  item.kind = Kind::check;
  item.id = std::move(id);
  item.label = std::move(label);
  item.checked = checked;
  return item;
}

// The id stays empty, so find_menu_item cannot return a standard item.
MenuItem MenuItem::standard(MenuRole role, std::string label, std::string accelerator) {
  MenuItem item;
  item.label = std::move(label);
  item.accelerator = std::move(accelerator);
  item.role = role;
  return item;
}

MenuItem MenuItem::separator() {
  MenuItem item;
  item.kind = Kind::separator;
  return item;
}

MenuItem MenuItem::submenu(std::string label, std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = Kind::submenu;
  item.label = std::move(label);
  item.items = std::move(items);
  return item;
}

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accelerator;
  for (;;) {
    // Searching from index 1 also lets "+" be the key after a modifier: "Ctrl++" splits at 4,
    // leaving "+" as the remaining text.
    const auto plus = text.find('+', 1);  // a lone "+" is the key itself
    if (plus == std::string_view::npos) break;
    const std::string modifier = core::ascii_lower(text.substr(0, plus));
    if (modifier == "cmdorctrl" || modifier == "ctrl" || modifier == "control") {
      accelerator.control = true;
    } else if (modifier == "shift") {
      accelerator.shift = true;
    } else if (modifier == "alt") {
      accelerator.alt = true;
    } else {
      return std::nullopt;
    }
    text.remove_prefix(plus + 1);
  }
  // "Ctrl+" leaves an empty text and fails on size. Space and control characters fail the lower
  // bound, and bytes above ASCII fail one bound or the other, whether char is signed or not.
  if (text.size() != 1 || text[0] <= ' ' || text[0] > '~') return std::nullopt;
  accelerator.key = static_cast<char32_t>(core::ascii_lower(text[0]));
  return accelerator;
}

const MenuItem* find_menu_item(const MenuBar& bar, std::string_view id) {
  for (const auto& item : bar) {
    if (!item.id.empty() && item.id == id) return &item;
    if (const auto* found = find_menu_item(item.items, id)) return found;
  }
  return nullptr;
}

MenuItem* find_menu_item(MenuBar& bar, std::string_view id) {
  // std::as_const selects the const overload; without it this function would call itself forever.
  // Casting const away is sound because the bar came in as non-const.
  return const_cast<MenuItem*>(find_menu_item(std::as_const(bar), id));
}

}  // namespace quorin::desktop::shell
