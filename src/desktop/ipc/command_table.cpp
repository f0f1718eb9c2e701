/*
 * Holds, as compile-time data, the payload keys that page commands take and one row per command
 * tying its name to those keys, its window and decoy rules, where it runs and its handler. Two
 * assertions check the rows during compilation, so a table that breaks them does not build.
 * Lookups by name scan the rows in order, and byte_list_key builds on that scan. The body limit is
 * not part of a row: request_body_limit compares the name with names of its own, which must be
 * kept in step with the table.
 */
#include "desktop/ipc/command_table.hpp"

#include <algorithm>

#include "core/vault_file.hpp"
#include "desktop/commands/dialog_commands.hpp"
#include "desktop/controller/editor_commands.hpp"
#include "desktop/media/attachment_commands.hpp"
#include "desktop/media/media_commands.hpp"
#include "desktop/self_test/self_test_commands.hpp"
#include "desktop/settings/settings_commands.hpp"
#include "desktop/sync/pairing_commands.hpp"
#include "desktop/sync/s3_setup_commands.hpp"
#include "desktop/vault_flows/vault_flow_commands.hpp"

namespace quorin::desktop::commands {
namespace {

// Shared by editor_save, editor_save_note and editor_open_library, so a new key or type here
// changes what all three accept.
constexpr ArgDecl kPayload[] = {{"payload", ArgType::Any}};
constexpr ArgDecl kBodies[] = {{"bodies", ArgType::TextOrNull}};
constexpr ArgDecl kNoteBodies[] = {{"handoff", ArgType::U64}, {"part", ArgType::U64}};
constexpr ArgDecl kIdResult[] = {{"id", ArgType::U64}, {"result", ArgType::Any}};
constexpr ArgDecl kUrl[] = {{"url", ArgType::Text}};
constexpr ArgDecl kNameUrl[] = {{"name", ArgType::Text}, {"url", ArgType::Text}};
constexpr ArgDecl kToken[] = {{"token", ArgType::U64}};
constexpr ArgDecl kMediaIds[] = {{"ids", ArgType::TextList}};
constexpr ArgDecl kMediaIdPlaying[] = {{"id", ArgType::Text}, {"playing", ArgType::Bool}};
constexpr ArgDecl kMediaId[] = {{"id", ArgType::Text}};
constexpr ArgDecl kKeep[] = {{"keep", ArgType::Bool}};
constexpr ArgDecl kIdResponse[] = {{"id", ArgType::U64}, {"response", ArgType::Response}};
// Three dialog rows use this one declaration: the login, the PIN setup and the pairing PIN. A key
// needed by just one of them calls for an array of its own.
constexpr ArgDecl kPin[] = {{"pin", ArgType::SecretText}};
constexpr ArgDecl kRecoveryInput[] = {{"input", ArgType::SecretText}};
// Both sync_save_instant_sync and settings_save_instant_sync take these keys; their rows differ in
// window, decoy role and handler.
constexpr ArgDecl kInstantSync[] = {{"enabled", ArgType::Bool}, {"customUrl", ArgType::Text}};
constexpr ArgDecl kS3Test[] = {{"config", ArgType::S3Config}, {"typedSecret", ArgType::SecretText}};
// Must stay the only argument of its command: byte_list_key answers only for a single ByteList
// argument, so a second key here would make it return nothing.
constexpr ArgDecl kImageBytes[] = {{"bytes", ArgType::ByteList}};
constexpr ArgDecl kChangePin[] = {{"currentPin", ArgType::SecretText}, {"newPin", ArgType::SecretText}};
constexpr ArgDecl kDecoyPin[] = {{"decoyPin", ArgType::SecretText}};
// Differs from kDecoyPin only in the key: settings_enable_decoy is declared with "decoyPin",
// settings_change_decoy_pin with "newDecoyPin". Swapping the two arrays would still compile.
constexpr ArgDecl kNewDecoyPin[] = {{"newDecoyPin", ArgType::SecretText}};
constexpr ArgDecl kBiometric[] = {{"target", ArgType::Target}, {"allowPasswordFallback", ArgType::Bool}};
constexpr ArgDecl kSpotCheck[] = {{"word1", ArgType::SecretText}, {"word2", ArgType::SecretText}};
constexpr ArgDecl kVerified[] = {{"verified", ArgType::Bool}};
constexpr ArgDecl kSelfTestReply[] = {
    {"id", ArgType::U64}, {"ok", ArgType::Bool}, {"value", ArgType::Any}, {"error", ArgType::TextOrNull}};

constexpr Window kAny = Window::Any;
constexpr Window kSettings = Window::Settings;
constexpr Window kSensitive = Window::Sensitive;
constexpr Decoy kAllowed = Decoy::Allowed;
// Carried only by settings rows. Of those, settings_get_state, settings_close, settings_change_pin
// and settings_import_evernote are allowed instead, so a new settings row needs a deliberate
// choice between the two.
constexpr Decoy kRefused = Decoy::Refused;
// A row may say this only if its handler has no task_handler; the second assertion below enforces
// it.
constexpr Runs kMain = Runs::Main;
constexpr Runs kTask = Runs::Task;

// name, payload keys, window, decoy role, where it runs, handler
constexpr Command kCommands[] = {
    {"bootstrap_editor", kBodies, kAny, kAllowed, kTask, bootstrap_editor},
    {"editor_note_bodies", kNoteBodies, kAny, kAllowed, kTask, editor_note_bodies},
    {"editor_ready", {}, kAny, kAllowed, kMain, editor_ready},
    {"editor_save", kPayload, kAny, kAllowed, kMain, editor_save},
    {"editor_save_note", kPayload, kAny, kAllowed, kMain, editor_save_note},
    {"editor_rpc_reply", kIdResult, kAny, kAllowed, kMain, editor_rpc_reply},
    {"editor_open_link", kUrl, kAny, kAllowed, kMain, editor_open_link},
    {"editor_export_attachment", kNameUrl, kAny, kAllowed, kTask, editor_export_attachment},
    {"editor_open_library", kPayload, kAny, kAllowed, kTask, editor_open_library},
    {"editor_cancel_import", {}, kAny, kAllowed, kMain, editor_cancel_import},

    {"media_pick_attachment", {}, kAny, kAllowed, kTask, media_pick_attachment},
    {"media_pick_video", {}, kAny, kAllowed, kTask, media_pick_video},
    {"media_take_file", kToken, kAny, kAllowed, kTask, media_take_file},
    {"media_ingest_staged", kToken, kAny, kAllowed, kTask, media_ingest_staged},
    {"media_cancel_ingest", {}, kAny, kAllowed, kMain, media_cancel_ingest},
    {"media_stage_clipboard", {}, kAny, kAllowed, kMain, media_stage_clipboard},
    {"media_status", kMediaIds, kAny, kAllowed, kTask, media_status},
    {"media_set_playing", kMediaIdPlaying, kAny, kAllowed, kMain, media_set_playing},
    {"media_export", kMediaId, kAny, kAllowed, kTask, media_export},
    {"record_open", {}, kAny, kAllowed, kMain, record_open},
    {"record_start", {}, kAny, kAllowed, kMain, record_start},
    {"record_stop", kKeep, kAny, kAllowed, kMain, record_stop},

    {"dialog_reply", kIdResponse, kAny, kAllowed, kMain, dialog_reply},
    {"dialog_login_pin", kPin, kAny, kAllowed, kTask, dialog_login_pin},
    {"dialog_validate_pin_setup", kPin, kAny, kAllowed, kTask, dialog_validate_pin_setup},
    {"dialog_validate_recovery", kRecoveryInput, kAny, kAllowed, kMain, dialog_validate_recovery},
    {"dialog_validate_pairing_pin", kPin, kAny, kAllowed, kTask, dialog_validate_pairing_pin},

    {"sync_refresh_usage", {}, kAny, kAllowed, kTask, sync_refresh_usage},
    {"sync_save_instant_sync", kInstantSync, kAny, kAllowed, kMain, sync_save_instant_sync},
    {"sync_instant_status", {}, kAny, kAllowed, kMain, sync_instant_status},
    {"sync_test_s3_connection", kS3Test, kAny, kAllowed, kTask, sync_test_s3_connection},
    {"pairing_decode_image_bytes", kImageBytes, kAny, kAllowed, kTask, pairing_decode_image_bytes},
    {"pairing_paste_clipboard", {}, kAny, kAllowed, kMain, pairing_paste_clipboard},
    {"pairing_choose_qr_image", {}, kAny, kAllowed, kTask, pairing_choose_qr_image},
    {"pairing_camera_start", {}, kAny, kAllowed, kMain, pairing_camera_start},
    {"pairing_camera_stop", {}, kAny, kAllowed, kMain, pairing_camera_stop},

    {"settings_get_state", {}, kSettings, kAllowed, kMain, settings_get_state},
    {"settings_close", {}, kSettings, kAllowed, kMain, settings_close},
    {"settings_change_pin", kChangePin, kSettings, kAllowed, kTask, settings_change_pin},
    {"settings_enable_decoy", kDecoyPin, kSettings, kRefused, kTask, settings_enable_decoy},
    {"settings_change_decoy_pin", kNewDecoyPin, kSettings, kRefused, kTask, settings_change_decoy_pin},
    {"settings_delete_decoy", {}, kSettings, kRefused, kTask, settings_delete_decoy},
    {"settings_set_biometric", kBiometric, kSettings, kRefused, kTask, settings_set_biometric},
    {"settings_reveal_recovery", {}, kSettings, kRefused, kTask, settings_reveal_recovery},
    {"settings_verify_recovery", {}, kSettings, kRefused, kTask, settings_verify_recovery},
    {"settings_import_evernote", {}, kSettings, kAllowed, kTask, settings_import_evernote},
    {"settings_sync_now", {}, kSettings, kRefused, kTask, settings_sync_now},
    {"settings_configure_s3", {}, kSettings, kRefused, kTask, settings_configure_s3},
    {"settings_pair_qr", {}, kSettings, kRefused, kTask, settings_pair_qr},
    {"settings_import_qr", {}, kSettings, kRefused, kTask, settings_import_qr},
    {"settings_disconnect_sync", {}, kSettings, kRefused, kTask, settings_disconnect_sync},
    {"settings_publish_fresh_checkpoint", {}, kSettings, kRefused, kTask, settings_publish_fresh_checkpoint},
    {"settings_refresh_usage", {}, kSettings, kRefused, kTask, settings_refresh_usage},
    {"settings_vault_usage", {}, kSettings, kRefused, kTask, settings_vault_usage},
    {"settings_save_instant_sync", kInstantSync, kSettings, kRefused, kMain, settings_save_instant_sync},

    {"sensitive_get_state", {}, kSensitive, kAllowed, kMain, sensitive_get_state},
    {"sensitive_copy_secret", {}, kSensitive, kAllowed, kMain, sensitive_copy_secret},
    {"sensitive_verify_spot_check", kSpotCheck, kSensitive, kAllowed, kMain, sensitive_verify_spot_check},
    {"sensitive_toggle_pairing_mode", {}, kSensitive, kAllowed, kMain, sensitive_toggle_pairing_mode},
    {"sensitive_export_pairing_png", {}, kSensitive, kAllowed, kTask, sensitive_export_pairing_png},
    {"sensitive_finish", kVerified, kSensitive, kAllowed, kMain, sensitive_finish},

    {"self_test_reply", kSelfTestReply, kAny, kAllowed, kMain, self_test_reply},
};

// A name given twice would leave the second row unreachable.
constexpr bool names_are_unique() {
  // Compares each pair of rows once. Starting j at i + 1 keeps a row from being compared with
  // itself, which would make every table look like it had a duplicate. With three rows the pairs
  // are 0-1, 0-2 and 1-2.
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    for (std::size_t j = i + 1; j < std::size(kCommands); ++j) {
      if (kCommands[i].name == kCommands[j].name) return false;
    }
  }
  return true;
}
// Only names count here: a second "editor_save" row stops the build even if its keys, window or
// handler differ.
static_assert(names_are_unique());

// A command answered inline on the main thread cannot wait for a flow.
constexpr bool main_thread_commands_do_not_wait() {
  // Checks one direction only. A kMain row with a task_handler fails, while kTask rows pass
  // whatever kind of handler they name.
  for (const Command& command : kCommands) {
    if (command.runs == Runs::Main && command.handler.task_handler != nullptr) return false;
  }
  return true;
}
// When this fails after a handler has become a task, the row has to move from kMain to kTask.
static_assert(main_thread_commands_do_not_wait());

// The commands whose bodies carry notes. A note travels whole, each version
// of its history with its own copy of the note's attachments, while the vault
// file keeps such a copy once (core/shared_attachments.hpp): a note the vault
// holds with room to spare can be several times larger than the vault may be
// (a 24 MB file is 32 MB of text in the body and in every version). The limit
// of a vault file would refuse every save of such a note after a few edits,
// so these bodies may be as large as the largest file of the program's own
// data folder that is read as a vault.
constexpr std::string_view kNoteCarryingCommands[] = {"editor_save", "editor_save_note", "editor_rpc_reply",
                                                      "editor_open_library", "editor_export_attachment"};

}  // namespace

// Works from the name alone and never consults the table, so an unknown name gets an answer too.
// Renaming a command that has a larger limit means renaming it here or in kNoteCarryingCommands as
// well; otherwise its bodies silently fall back to the small limit.
std::size_t request_body_limit(std::string_view name) {
  if (name == "pairing_decode_image_bytes") return kPairingImageBodyBytes;
  const bool carries_notes = std::ranges::find(kNoteCarryingCommands, name) != std::end(kNoteCarryingCommands);
  // For example, "editor_save" is in the list and gets kOwnVaultFileMaxBytes, while "editor_ready"
  // is not and gets kSmallBodyBytes, 1 << 20 or 1,048,576 bytes.
  return carries_notes ? static_cast<std::size_t>(core::kOwnVaultFileMaxBytes) : kSmallBodyBytes;
}

// Derives the answer from the command's declared arguments, so a new command with a single
// ByteList argument is picked up without a change here.
std::optional<std::string_view> byte_list_key(std::string_view name) {
  const Command* command = find_command(name);
  // The order of the tests matters: the null test guards the use of command, and the size test
  // guards args[0], which a row declared with {} does not have. "media_status" has one argument
  // but of type TextList, so it gets nothing; "pairing_decode_image_bytes" passes all three and
  // yields "bytes".
  if (command == nullptr || command->args.size() != 1 || command->args[0].type != ArgType::ByteList) {
    return std::nullopt;
  }
  return command->args[0].key;
}

// The span views the static array itself, so it stays valid for the whole run and copies no rows.
std::span<const Command> command_table() {
  return kCommands;
}

// A linear scan that compares whole names, case included; an empty name matches no row.
const Command* find_command(std::string_view name) {
  auto found = std::ranges::find(kCommands, name, &Command::name);
  // The end position must become nullptr before it is dereferenced. A pointer that is returned
  // refers to the static table, so callers may keep it and must not free it.
  return found == std::end(kCommands) ? nullptr : &*found;
}

}  // namespace quorin::desktop::commands
