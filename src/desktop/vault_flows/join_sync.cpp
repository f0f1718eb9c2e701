// Joining, at first run, a vault that another device syncs through an
// S3-compatible bucket: finding the vault in the bucket the user named,
// reading its checkpoint, and finishing the join with the vault's recovery
// phrase (the secret, the vault file and the sync settings are stored only
// once the phrase has opened the vault); or through a pairing QR code, which
// names the bucket and the vault and may carry the vault's key.
#include "core/s3/s3_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "core/text.hpp"
#include "desktop/controller/payload_shapes.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/sync/s3_bucket_setup.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop {
namespace {

// Both ways of joining meet in store_joined_vault. The bucket route lists vault ids, fetches the
// chosen vault's seed and lets complete_joined_vault_interactive ask for the phrase; the pairing
// route decodes a payload, fetches the seed it names and asks for the phrase only when the payload
// carries no key. In either route the key must open the seed and the content must pass validation
// before anything is stored. Three outcomes run through the code: an opened vault, which
// first_run_interactive hands on to the setup wizard; an empty optional when the user backs out or
// has already seen a notice; and an error text, which open_library puts on the status line.
constexpr std::string_view kReadFailed = "Could not read pairing QR";
constexpr std::string_view kLoadFailed = "Could not load synced vault";

}  // namespace

// The typed secret is cloned for each of the two blocking jobs, because the original has to
// survive both: it is handed on at the end to be stored with the vault.
Task<VaultFlowResult> VaultFlows::join_s3_sync_vault_interactive(core::sync::S3SyncConfig config,
                                                                 core::SecretString typed_secret) {
  // 1. and 2. The vaults in the bucket under the prefix.
  auto list_job = [config, secret = typed_secret.clone(), transport = sync_transport()]() mutable {
    return core::s3::S3SyncBackend::discover_vault_ids(config, std::move(secret), std::move(transport));
  };
  auto listing = run_blocking(runtime_.blocking(), std::move(list_job));
  auto listed = co_await std::move(listing);
  // Two results are nested here. The outer one fails when the blocking job itself did not finish,
  // and ends the flow with an error; the inner one is the bucket's own answer, and its failure is
  // shown as a notice that leaves the user free to try again.
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  if (!*listed) {
    auto notice = host_.show_notice("Could not connect S3 / R2 bucket", listed->error().message());
    co_await std::move(notice);
    co_return std::optional<OpenedVault>();
  }
  const std::vector<core::Uuid>& ids = **listed;
  if (ids.empty()) {
    auto notice =
        host_.show_notice("No vault found", "No QuorinNote vault was found in this S3 / R2 bucket and prefix.");
    co_await std::move(notice);
    co_return std::optional<OpenedVault>();
  }
  // A single id is taken without asking. With three ids, say, the dialog lists three lower-case
  // texts and the answer replaces this first one.
  core::Uuid vault_id = ids.front();
  if (ids.size() > 1) {
    std::vector<std::string> texts;
    for (const auto& id : ids) texts.push_back(id.lower());
    auto shown = deps_.dialogs->show_dialog(DialogRequest{DialogRequest::ChooseVaultId{std::move(texts)}});
    DialogResponse response = co_await std::move(shown);
    const auto* chosen = std::get_if<DialogResponse::Text>(&response.kind);
    if (chosen == nullptr) co_return std::optional<OpenedVault>();
    auto parsed = core::Uuid::parse(chosen->value.view());  // trims white space itself
    // A text that does not parse as an id counts as backing out, without a notice.
    if (!parsed) co_return std::optional<OpenedVault>();
    vault_id = *parsed;
  }

  // 3. Its checkpoint.
  auto fetch_job = [config, secret = typed_secret.clone(), vault_id, transport = sync_transport()]() mutable {
    return sync_flows::fetch_remote_vault_seed(config, std::move(secret), vault_id, std::move(transport));
  };
  auto fetching = run_blocking(runtime_.blocking(), std::move(fetch_job));
  auto fetched = co_await std::move(fetching);
  // The same two layers as for the listing: a failed job is an error, a failed fetch is a notice
  // and an empty result.
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  if (!*fetched) {
    auto notice = host_.show_notice("Could not load synced vault", fetched->error().message());
    co_await std::move(notice);
    co_return std::optional<OpenedVault>();
  }

  // 4.
  auto completing = complete_joined_vault_interactive(std::move((*fetched)->vault), std::move((*fetched)->digest),
                                                      std::move((*fetched)->epoch), std::move(config),
                                                      std::move((*fetched)->usage), std::move(typed_secret));
  VaultFlowResult joined = co_await std::move(completing);
  co_return joined;
}

// Takes the seed by value because it is replaced on the way: first it is the checkpoint as
// fetched, then the vault as it will be stored on this device. The digest and epoch serve only to
// make that second form.
Task<VaultFlowResult> VaultFlows::complete_joined_vault_interactive(core::NotebookVault seed, std::string digest,
                                                                    std::optional<std::string> epoch,
                                                                    core::sync::S3SyncConfig config,
                                                                    std::optional<core::sync::BucketStorageUsage> usage,
                                                                    core::SecretString typed_secret) {
  // 1. and 2. The phrase must open the synced vault before anything is written.
  auto recovering = recover_with_phrase_interactive(
      seed,
      RecoveryDialogTexts{"Unlock synced vault",
                          "Enter the 12 recovery words (or legacy recovery code) for this synced vault.", "Unlock"},
      std::nullopt);
  auto recovered = co_await std::move(recovering);
  if (!recovered) co_return std::optional<OpenedVault>();
  core::VaultKey key = std::move(recovered->key);
  // The key has been moved out, so the rest of the recovery result is dropped here and not kept
  // through the storing steps.
  recovered.reset();

  // 3. and 4.
  auto opened = seed.open(key);
  if (!opened) co_return std::unexpected("Could not decrypt joined vault: " + opened.error().message());
  if (auto valid = validate_initial_vault_data(opened->span()); !valid) co_return std::unexpected(valid.error());
  // The vault file holds the checkpoint with a cursor rooted in it: its
  // first run then knows these notes are the bucket's, not edits.
  auto joined = core::sync::NoteSync::joined_vault(seed, key, digest, std::move(epoch));
  if (!joined) co_return std::unexpected("Could not decrypt joined vault: " + joined.error().message());
  seed = std::move(*joined);
  // The seed has just been replaced, so it is opened again: the payload returned must belong to
  // the vault that is written, not to the one fetched.
  auto payload = seed.open(key);
  if (!payload) co_return std::unexpected("Could not decrypt joined vault: " + payload.error().message());

  // 5. to 8.
  auto storing = store_joined_vault(seed, std::move(config), std::move(usage), std::move(typed_secret),
                                    {.write = "Could not save joined vault: "});
  // store_joined_vault holds the seed by reference, so it must have finished before the seed is
  // moved into the result below.
  auto stored = co_await std::move(storing);
  if (!stored) co_return std::unexpected(std::move(stored.error()));

  // 9.
  co_return std::optional<OpenedVault>(
      OpenedVault{core::VaultRole::Main, std::move(seed), std::move(key), std::move(*payload)});
}

// The secret goes first so that a failure to store it leaves no vault file behind, and the next
// launch still offers the first run. All three items are tied together by the id of the seed.
Task<std::expected<void, std::string>> VaultFlows::store_joined_vault(
    const core::NotebookVault& seed, core::sync::S3SyncConfig config,
    std::optional<core::sync::BucketStorageUsage> usage, core::SecretString secret, VaultWriteTexts texts) {
  // The secret, the vault file, the sync settings, in this order.
  if (deps_.s3_secret_store) {
    if (auto stored = deps_.s3_secret_store->save_secret(seed.id, secret.view()); !stored) {
      co_return std::unexpected("Could not store S3 secret: " + stored.error().message());
    }
    host_.forget_media_bucket();
  }
  VaultWriteResult<void> written;
  {
    // The writer lock covers the file write alone: the guard ends with this block, before the
    // clean-up and the sync settings, while the result is declared outside to outlast it.
    auto locking = host_.lock_vault_writer();
    AsyncMutex::Guard writer = co_await std::move(locking);
    written = store_.write_document(core::VaultRole::Main, seed, texts);
  }
  if (!written) {
    // No vault file: the keychain keeps no secret for a vault this device does not hold.
    if (deps_.s3_secret_store) deps_.s3_secret_store->delete_secret(seed.id);
    host_.forget_media_bucket();
    co_return std::unexpected(std::move(written.error().message));
  }
  core::sync::VaultSyncSettings settings{seed.id, std::move(config), std::move(usage)};
  // The settings are moved into the job, which runs on the blocking pool and so must own what it
  // reads.
  auto persisting = run_blocking(runtime_.blocking(), [this, settings = std::move(settings)] {
    return sync_driver(sync_control_).persist_sync_state(settings);
  });
  auto persisted = co_await std::move(persisting);
  if (!persisted) co_return std::unexpected(std::move(persisted.error()));
  // The outer result only told whether the job ran; this inner one is the answer of
  // persist_sync_state itself.
  co_return std::move(*persisted);
}

// No list of vaults is needed here, since the decoded payload names the vault as well as the
// bucket settings and the secret.
Task<VaultFlowResult> VaultFlows::join_via_pairing_qr_interactive() {
  // 2.
  auto prompting = sync_driver(sync_control_).prompt_import_pairing_qr();
  std::optional<core::SecretString> text = co_await std::move(prompting);
  if (!text) co_return std::optional<OpenedVault>();
  // 3.
  auto decoding = sync_driver(sync_control_).decode_pairing_qr_with_pin_prompt(std::move(*text));
  auto decoded = co_await std::move(decoding);
  // A failed decoding is told in a notice; a decoding that succeeds with no payload ends the flow
  // silently, like a cancelled prompt.
  if (!decoded) {
    auto notice = host_.show_notice(std::string(kReadFailed), std::move(decoded.error()));
    co_await std::move(notice);
    co_return std::optional<OpenedVault>();
  }
  if (!*decoded) co_return std::optional<OpenedVault>();
  core::pairing::PairingPayload payload = std::move(**decoded);

  // 4.
  auto fetch_job = [config = payload.settings, secret = payload.secret_access_key.clone(), vault_id = payload.vault_id,
                    transport = sync_transport()]() mutable {
    return sync_flows::fetch_remote_vault_seed(config, std::move(secret), vault_id, std::move(transport));
  };
  auto fetching = run_blocking(runtime_.blocking(), std::move(fetch_job));
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  if (!*fetched) {
    auto notice = host_.show_notice(std::string(kLoadFailed), fetched->error().message());
    co_await std::move(notice);
    co_return std::optional<OpenedVault>();
  }
  // The vault and usage are taken out for both branches below; the digest and epoch stay in the
  // fetched result until the branch that runs uses them.
  core::NotebookVault seed = std::move((*fetched)->vault);
  std::optional<core::sync::BucketStorageUsage> usage = std::move((*fetched)->usage);

  // 6. Sync-only: the recovery phrase opens it, as in a join by bucket settings.
  if (!payload.vault_key) {
    auto completing = complete_joined_vault_interactive(std::move(seed), std::move((*fetched)->digest),
                                                        std::move((*fetched)->epoch), std::move(payload.settings),
                                                        std::move(usage), std::move(payload.secret_access_key));
    VaultFlowResult joined = co_await std::move(completing);
    co_return joined;
  }

  // 5.1 and 5.2.
  core::VaultKey key = std::move(*payload.vault_key);
  // A key from the QR code gets the same test as a phrase: if it does not open the checkpoint, the
  // flow ends with an error before anything is written, and no phrase is asked for instead.
  auto checked = seed.open(key);
  if (!checked) co_return std::unexpected("Could not decrypt paired vault: " + checked.error().message());
  if (auto valid = validate_initial_vault_data(checked->span()); !valid) co_return std::unexpected(valid.error());
  // With a cursor rooted in the checkpoint, as every joined vault.
  auto joined_seed = core::sync::NoteSync::joined_vault(seed, key, (*fetched)->digest, std::move((*fetched)->epoch));
  if (!joined_seed) co_return std::unexpected("Could not decrypt paired vault: " + joined_seed.error().message());
  seed = std::move(*joined_seed);
  // Opened again because the seed now carries the cursor, and the returned payload has to match
  // it.
  auto opened = seed.open(key);
  if (!opened) co_return std::unexpected("Could not decrypt paired vault: " + opened.error().message());
  // 5.3 to 5.5: the secret, the vault file, the sync settings, in this order.
  auto stored = store_joined_vault(seed, std::move(payload.settings), std::move(usage),
                                   std::move(payload.secret_access_key), {.write = "Could not write paired vault: "});
  // The seed is lent by reference until this await ends; only then may it be moved into the opened
  // vault.
  auto joined = co_await std::move(stored);
  if (!joined) co_return std::unexpected(std::move(joined.error()));
  // 5.6.
  co_return std::optional<OpenedVault>(
      OpenedVault{core::VaultRole::Main, std::move(seed), std::move(key), std::move(*opened)});
}

}  // namespace quorin::desktop
