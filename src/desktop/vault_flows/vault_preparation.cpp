// Opening or creating the main vault without asking the user anything (the
// self-test's start).
#include "core/vault_file.hpp"
#include "desktop/controller/payload_shapes.hpp"
#include "desktop/controller/unlock_errors.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "platform/whole_file.hpp"

namespace quorin::desktop {
namespace {

// The shortcut key of a new note as the pages name it on this platform.
constexpr std::string_view kNewNoteShortcut = "Ctrl N";

// The notebook a vault created without dialogs starts with: two notes, the
// older one first, with fixed times so runs can be compared.
core::NotebookState fixture_notebook(std::string device_name) {
  core::NotebookState state;
  core::Note older;
  older.title = "Older startup fixture";
  older.body = "<p>Older note</p>";
  older.created = 1;
  older.updated = 1;
  core::Note welcome;
  welcome.title = "Welcome to Notebook";
  welcome.body = "<p>Start a new note with <strong>" + std::string(kNewNoteShortcut) +
                 "</strong>, or press <strong>E</strong> to edit this one.</p>";
  welcome.created = 2;
  welcome.updated = 2;
  welcome.device = std::move(device_name);
  state.notes.push_back(std::move(older));
  state.notes.push_back(std::move(welcome));
  state.sort = std::string(core::kDefaultSort);
  return state;
}

VaultFlowResult create_fixture_vault(const VaultStore& store, std::string device_name) {
  auto key = core::VaultKey::generate();
  if (!key) return std::unexpected("Could not create vault: " + key.error().message());
  auto phrase = core::NotebookVault::generate_code();
  if (!phrase) return std::unexpected("Could not create vault: " + phrase.error().message());
  core::SecretBytes payload = core::to_compact_json(fixture_notebook(std::move(device_name)));
  auto vault = core::NotebookVault::create(payload.span(), *key, phrase->view());
  if (!vault) return std::unexpected("Could not create vault: " + vault.error().message());
  if (auto written = store.write_document(
          core::VaultRole::Main, *vault, {.encode = "Could not serialize vault: ", .write = "Could not write vault: "});
      !written) {
    return std::unexpected(std::move(written.error().message));
  }
  // The phrase is kept nowhere but sealed in the vault; its buffer wipes itself here.
  return OpenedVault{core::VaultRole::Main, std::move(*vault), std::move(*key), std::move(payload)};
}

}  // namespace

VaultFlowResult VaultFlows::prepare_existing_or_new_vault() {
  if (!platform::file_metadata_readable(store_.path_for(core::VaultRole::Main))) {
    std::string device = deps_.system_environment ? deps_.system_environment->device_name() : std::string();
    return create_fixture_vault(store_, std::move(device));
  }

  auto vault = store_.read(core::VaultRole::Main);
  if (!vault) return std::unexpected("Could not read vault: " + vault.error().message());
  if (!deps_.local_unlock_store) return std::optional<OpenedVault>();
  auto key = deps_.local_unlock_store->load_unlock_key(vault->id, vault_flows::kUnlockReason);
  if (!key) return std::optional<OpenedVault>();  // the user must unlock it
  auto payload = vault->open(*key);
  if (!payload) return std::optional<OpenedVault>();
  if (auto valid = validate_initial_vault_data(payload->span()); !valid) return std::unexpected(valid.error());
  return OpenedVault{core::VaultRole::Main, std::move(*vault), std::move(*key), std::move(*payload)};
}

}  // namespace quorin::desktop
