// The launch draft: the editor page's start data (bootstrap_editor) and the
// command editor_open_library, which opens a vault when the user leaves the
// draft, merges the draft note into it, installs it and reloads the editor.
#include "core/bounded_task_pool.hpp"
#include "core/crypto.hpp"
#include "core/sanitize.hpp"
#include "core/sanitize_note.hpp"
#include "core/shared_attachments.hpp"
#include "core/sync/note_sync.hpp"
#include "core/vault_usage.hpp"
#include "desktop/controller/payload_shapes.hpp"
#include "desktop/editor/listed_notebook.hpp"
#include "desktop/media/desktop_prefs.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop {
namespace {

// The notebook the editor starts from, in the first shape the payload has:
// a large notebook listed for the handoff `handoff` when there is one (the
// page takes the bodies later), else as a value; nothing for a payload of no
// JSON shape at all.
// The notes a listing's first answer left to be made: every note, and what
// that answer promised of them.
struct LaterParts {
  core::NotebookState state;
  ListingPlan plan;
};

struct InitialNotes {
  std::optional<nlohmann::json> value;
  std::optional<core::SecretBytes> listing;
  std::optional<LaterParts> later;
};

// The notes not listed in the first answer sanitised, and the parts made.
// Blocking.
std::vector<core::SecretBytes> make_later_parts(LaterParts later) {
  std::vector<core::Note>& notes = later.state.notes;
  const std::vector<std::size_t>& indices = later.plan.later;
  core::share_runs(
      indices.size(), [&](std::size_t i) { return notes[indices[i]].body.size(); }, {},
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) core::sanitize_note(notes[indices[i]]);
      });
  return list_later_parts(std::move(later.state), later.plan);
}

std::optional<nlohmann::json> initial_notes_of(core::SecretBytes payload, const core::Uuid& vault_id,
                                               std::optional<std::uint64_t> handoff,
                                               const std::optional<std::string>& selected_note_id,
                                               InitialNotes& initial) {
  if (auto state = core::sync::NoteSync::state(payload.span(), vault_id)) {
    payload = core::SecretBytes();  // the decoded notes are all that is needed now
    state->sync.reset();            // the sync position is the back end's own affair
    if (handoff && worth_listing(*state)) {
      // The first answer lists the rows the page shows first: only their
      // notes are sanitised before it, every other note after it.
      const ListingShape shape{.selected_id = selected_note_id};
      const std::vector<std::size_t> first = first_listed_rows(*state, shape);
      if (first.empty()) core::sanitize_notes(state->notes);
      for (const std::size_t i : first) core::sanitize_note(state->notes[i]);
      FirstListing listing = list_first_rows(*state, *handoff, shape);
      initial.listing = std::move(listing.listing);
      initial.later = LaterParts{std::move(*state), std::move(listing.plan)};
      return std::nullopt;
    }
    core::sanitize_notes(state->notes);
    return core::to_json_value(*state);
  }
  if (auto notes = vault_flows::read_string_list(payload.span())) {
    for (auto& note : *notes) note = core::sanitize_note_html(note);
    return LegacyNotesPayload{std::move(*notes), core::current_time_millis()}.to_json_value();
  }
  if (auto value = core::parse_json_text(payload.view())) return std::move(*value);
  return std::nullopt;
}

// Seals the merged notebook into the vault and writes the role's vault file:
// the updated vault and the notebook JSON. The draft is what its owner typed
// before any vault was open: it joins the vault even when that takes the
// vault past the size limit (up to what the program still opens), and the
// vault then opens over the limit, to be made smaller. Blocking.
std::expected<std::pair<core::NotebookVault, core::SecretBytes>, std::string> write_merged_notebook(
    const VaultStore& store, core::VaultRole role, core::NotebookState state, const core::NotebookVault& vault,
    const core::VaultKey& key) {
  for (auto& note : state.notes) core::sanitize_note(note);
  core::SecretBytes json = core::to_vault_payload(state);
  auto updated = store.write_payload(role, vault, key, json.span(),
                                     {.seal = "Could not encrypt draft into vault: ",
                                      .encode = "Could not serialize vault: ",
                                      .write = "Could not write updated vault: "},
                                     true);
  if (!updated) return std::unexpected(std::move(updated.error().message));
  return std::pair{std::move(*updated), std::move(json)};
}

// The notice of a vault that fills its limit nearly (core/vault_usage.hpp),
// or nothing; only such a vault is read to say what takes its room.
std::optional<std::string> nearly_full_text(const VaultStore& store, const core::NotebookVault& vault,
                                            const std::optional<core::VaultKey>& key) {
  const auto nearly = [&](std::uint64_t size) {
    return static_cast<double>(size) >= core::kVaultNearlyFullFraction * static_cast<double>(store.limit_for(size));
  };
  if (!key || !nearly(vault.canonical_json_size_at_most())) return std::nullopt;
  const std::uint64_t size = vault.canonical_json_size();
  if (!nearly(size)) return std::nullopt;
  auto state = VaultStore::decode(vault, *key, vault.id);
  if (!state) return std::nullopt;
  return core::vault_nearly_full_text(core::measure_vault_usage(*state, size, store.limit_for(size)));
}

// Runs the flow's clean-up on every way out, the answer given or the task
// ended, with the opening-library claim the flow took.
class OpenLibraryCleanup {
 public:
  OpenLibraryCleanup(std::function<void(WindowState::FlagClaim&)> cleanup, WindowState::FlagClaim opening)
      : cleanup_(std::move(cleanup)), opening_(std::move(opening)) {}
  OpenLibraryCleanup(const OpenLibraryCleanup&) = delete;
  OpenLibraryCleanup& operator=(const OpenLibraryCleanup&) = delete;
  ~OpenLibraryCleanup() { cleanup_(opening_); }

 private:
  std::function<void(WindowState::FlagClaim&)> cleanup_;
  WindowState::FlagClaim opening_;
};

}  // namespace

Task<BootstrapPayload> VaultFlows::bootstrap_editor(bool bodies_later) {
  // A page that takes its bodies later puts back the references its parts
  // carry; the notes a sync hands it later are sent the same way.
  if (deps_.editor) deps_.editor->set_page_takes_references(bodies_later);
  // 1. The page starts from the vault as it is now: every save queued before
  //    it asked (by the page it replaces, say) is written first, and the notes
  //    are read from the vault file's current contents. A page that started
  //    from the notes as they were at unlock would post that old list with
  //    its next whole-notebook save and undo every save made since.
  const bool composing = session_.composing_at_launch();
  if (!composing) {
    auto waiting = host_.wait_for_saves(false);
    (void)co_await std::move(waiting);  // a failed save leaves the vault as last written
  }
  BootstrapPayload payload;
  std::optional<UnlockedVaultCopy> open;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    payload.launch_draft = session->composing_at_launch();
    payload.selected_note_id = window->selected_note_id();
    payload.initial_syncing = session->role() == core::VaultRole::Main && sync->initial_syncing();
    payload.has_sync = sync_configured(*session, *sync);
    open = session->open_vault();
  }
  if (deps_.system_environment) {
    payload.date_locale = deps_.system_environment->date_locale_config();
    payload.locale = payload.date_locale.locale;
    payload.device_name = deps_.system_environment->device_name();
  }
  if (open) {
    std::optional<std::uint64_t> handoff;
    if (bodies_later) handoff = note_bodies_.open();
    auto read = [vault = std::move(open->vault), key = std::move(open->key), handoff,
                 selected = payload.selected_note_id]() -> InitialNotes {
      // Decoded once and dropped before the list is built.
      auto opened = vault.open_once(key);
      if (!opened || opened->empty()) return {};
      InitialNotes notes;
      notes.value = initial_notes_of(std::move(*opened), vault.id, handoff, selected, notes);
      return notes;
    };
    auto reading = run_blocking(runtime_.blocking(), std::move(read));
    auto notes = co_await std::move(reading);
    if (notes && notes->listing) {
      payload.listed_notes = std::move(*notes->listing);
      // The parts are made after the answer; the page's requests for them wait.
      asio::post(runtime_.blocking(), [self = this->self(), handoff = *handoff,
                                       later = std::make_shared<LaterParts>(std::move(*notes->later))] {
        std::vector<core::SecretBytes> parts;
        try {
          parts = make_later_parts(std::move(*later));
        } catch (...) {
          // Out of memory, say: the page is told the notes are gone.
          parts.clear();
        }
        self->note_bodies_.fill(handoff, std::move(parts));
      });
    } else {
      if (notes && notes->value) payload.initial_notes = std::move(*notes->value);
      if (handoff) note_bodies_.fill(*handoff, {});  // no part follows
    }
  }
  if (deps_.editor) deps_.editor->sync_menu_states(host_.menu_enable_state());
  payload.show_video_previews = DesktopPrefs::load(paths_.root()).show_video_previews;
  payload.can_record_video = deps_.recorder && deps_.recorder->is_supported();
  co_return payload;
}

Task<std::expected<bool, std::string>> VaultFlows::open_library(nlohmann::json payload) {
  // 1. One opening at a time, and only from the launch draft.
  WindowState::FlagClaim opening;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    if (!session->composing_at_launch() || window->opening_library()) co_return false;
    opening = window_.claim(window, WindowFlag::OpeningLibrary);
  }
  OpenLibraryCleanup cleanup([this](WindowState::FlagClaim& claim) { end_open_library(claim); }, std::move(opening));
  // The launch draft's videos belong to no vault: nothing of them carries over.
  host_.clear_media();
  auto steps = open_library_steps(std::move(payload));
  std::expected<bool, std::string> outcome = co_await std::move(steps);
  // The page only gives the draft its focus back: the reason stands on the status line.
  if (!outcome) host_.set_status_message(outcome.error());
  co_return outcome;
}

Task<std::expected<bool, std::string>> VaultFlows::open_library_steps(nlohmann::json payload) {
  // 2. and 3.
  auto draft = read_launch_draft_payload(payload);
  if (!draft) co_return std::unexpected("Invalid openLibrary payload: " + draft.error());
  if (draft->note) core::sanitize_note(*draft->note);

  // 4. Open a vault: the self-test opens or creates it without dialogs.
  VaultFlowResult opened_vault = std::optional<OpenedVault>();
  if (deps_.self_test) {
    opened_vault = prepare_existing_or_new_vault();
  } else {
    auto interactive = prepare_vault_interactive();
    opened_vault = co_await std::move(interactive);
  }
  if (!opened_vault) co_return std::unexpected(std::move(opened_vault.error()));
  if (!*opened_vault) {
    if (deps_.self_test && deps_.editor) {
      deps_.editor->emit_dialog_notice("unlock_required", "Vault unlock requires recovery phrase or PIN.");
    }
    co_return false;
  }
  OpenedVault opened = std::move(**opened_vault);

  // 5. The main vault's sync settings.
  bool removed_folder_sync = false;
  if (opened.role == core::VaultRole::Main) {
    const bool have_settings = sync_.settings().has_value();
    if (!have_settings) removed_folder_sync = sync_driver(sync_control_).load_sync_settings();
  }

  // 6. to 8. Merge the draft, then install: under the vault-writer lock, as the save loop writes.
  std::optional<std::string> selected_note_id;
  {
    auto locking = host_.lock_vault_writer();
    AsyncMutex::Guard writer = co_await std::move(locking);
    std::expected<OpenedVault, std::string> merged = std::move(opened);
    if (draft->note) {
      selected_note_id = draft->note->id;
      auto merging = merge_launch_draft(std::move(*merged), std::move(*draft->note));
      merged = co_await std::move(merging);
    }
    if (!merged) co_return std::unexpected(std::move(merged.error()));
    install_opened_library(std::move(*merged), selected_note_id);
    host_.forget_saved_notebook();
  }

  // A vault over the size limit (an older build wrote it so) opens, and says
  // how to make it smaller: until then only changes that shrink it are
  // saved. A nearly full one says how full it is and what takes the room.
  auto measuring = run_blocking(runtime_.blocking(), [self = this->self()]() -> std::optional<std::string> {
    auto vault = self->session_.vault();
    if (!vault) return std::nullopt;
    if (auto over = self->store_.size_over_limit(*vault)) return vault_over_limit_text(*over);
    return nearly_full_text(self->store_, *vault, self->session_.key());
  });
  auto size_text = co_await std::move(measuring);
  if (size_text && *size_text) host_.set_status_message(**size_text);

  // 9. to 11.
  sync_control_.sync_menus_and_progress();
  if (deps_.editor) deps_.editor->reload_editor();
  bool decoy = false;
  bool start_sync = false;
  {
    auto session = session_.lock();
    auto sync = sync_.lock();
    decoy = session->role() == core::VaultRole::Decoy;
    start_sync = sync->initial_syncing();
  }
  if (decoy) {
    sync_control_.stop_sync_polling();
    if (deps_.relay) deps_.relay->stop();
  } else {
    sync_control_.restart_sync_polling_if_needed();
    if (start_sync) (void)sync_control_.request_sync({.pull = true, .opening = true});
  }
  if (removed_folder_sync && deps_.editor) {
    deps_.editor->emit_dialog_notice("folder_sync_removed",
                                     "Folder Sync has been removed. Your notes are safe on this device.");
  }
  co_return true;
}

Task<std::expected<OpenedVault, std::string>> VaultFlows::merge_launch_draft(OpenedVault opened, core::Note draft) {
  // 1. The notebook the draft joins: legacy notes are migrated by the page first.
  std::expected<core::NotebookState, std::string> notebook = std::unexpected(std::string());
  if (auto legacy = LegacyNotesPayload::from_json_bytes(opened.payload.span())) {
    auto migrating = deps_.editor->migrate_legacy(std::move(legacy->legacy_notes), legacy->legacy_date);
    notebook = co_await std::move(migrating);
  } else if (auto notes = vault_flows::read_string_list(opened.payload.span())) {
    auto migrating = deps_.editor->migrate_legacy(std::move(*notes), core::current_time_millis());
    notebook = co_await std::move(migrating);
  } else if (auto state = core::sync::NoteSync::state(opened.payload.span(), opened.vault.id)) {
    notebook = std::move(*state);
  } else {
    notebook = std::unexpected("Could not decode vault state: " + state.error().message());
  }
  if (!notebook) co_return std::unexpected(std::move(notebook.error()));

  // 3. The decoy vault never syncs. A main notebook never synced here takes
  //    the bucket's notes in the opening pull that follows its install,
  //    merged around the draft like any edit: no sync run holds the
  //    library's opening (a slow bucket would hold it for minutes).
  if (opened.role == core::VaultRole::Decoy) notebook->sync.reset();

  // 4. to 9. The draft goes last; sealing and writing run on the blocking pool.
  notebook->notes.push_back(std::move(draft));
  auto work = [self = this->self(), role = opened.role, state = std::move(*notebook), vault = opened.vault,
               key = opened.key]() mutable {
    return write_merged_notebook(self->store_, role, std::move(state), vault, key);
  };
  auto pending = run_blocking(runtime_.blocking(), std::move(work));
  auto written = co_await std::move(pending);
  if (!written) co_return std::unexpected(std::move(written.error()));
  if (!*written) co_return std::unexpected(std::move(written->error()));
  // 10.
  opened.vault = std::move((*written)->first);
  opened.payload = std::move((*written)->second);
  co_return std::move(opened);
}

void VaultFlows::install_opened_library(OpenedVault opened, const std::optional<std::string>& selected_note_id) {
  auto window = window_.lock();
  auto session = session_.lock();
  auto sync = sync_.lock();
  window->select_after_opening(selected_note_id);
  sync->vault_opened(opened.role, opened.vault.id);
  session->install(opened.role, std::move(opened.vault), std::move(opened.key));
}

void VaultFlows::end_open_library(WindowState::FlagClaim& opening) {
  bool still_composing = false;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    opening.end_in(window);
    still_composing = session->composing_at_launch();
    if (still_composing) session->forget_uninstalled_vault();
  }
  // Nothing was installed: the user is back in the launch draft with its text.
  if (still_composing && deps_.editor) deps_.editor->restore_draft_focus();
}

}  // namespace quorin::desktop
