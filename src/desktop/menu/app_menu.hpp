// The application menu's actions: what each item does when chosen (its
// layout is in desktop/editor/app_menu_layout.hpp).
//
// handle_menu_action runs on the main thread and never waits: what it starts
// runs in tasks of the controller's runtime or on a picker's own thread.
#pragma once

#include <memory>
#include <string_view>

#include "desktop/editor/app_menu_layout.hpp"
#include "desktop/editor/editor_client.hpp"
#include "desktop/shell/shell.hpp"

namespace quorin::desktop {

class AppController;

// Texts the menu's actions show.
inline constexpr std::string_view kVaultExported = "Vault exported";
inline constexpr std::string_view kExportPathUnresolved = "Could not resolve export path: ";
inline constexpr std::string_view kPreferenceNotSaved = "Could not save the preference: ";
inline constexpr std::string_view kExportErrorNotice = "export_error";
inline constexpr std::string_view kImportErrorNotice = "import_error";

// What the item `id` does; ids it does not know (the standard items' among
// them) are ignored. Main thread.
void handle_menu_action(shell::Shell& shell, const std::shared_ptr<AppController>& controller,
                        const std::shared_ptr<EditorClient>& editor, std::string_view id);

}  // namespace quorin::desktop
