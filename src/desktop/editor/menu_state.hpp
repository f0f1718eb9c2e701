// The application menu's variant and the enable state of its items, as the
// controller computes them and the menu applies them.
#pragma once

namespace quorin::desktop {

// The decoy menu has no import, export, restore, sync or recovery-key items.
enum class MenuMode { Main, Decoy };

struct MenuEnableState {
  bool decoy_open = false;
  bool composing_at_launch = false;
  bool closing = false;
  bool vault_open = false;
  bool key_present = false;
  bool sync_configured = false;
  bool replace_in_progress = false;
  bool sensitive_display_in_progress = false;
  bool replace_allowed = false;
  bool previous_vault_exists = false;

  friend bool operator==(const MenuEnableState&, const MenuEnableState&) = default;
};

}  // namespace quorin::desktop
