// S3SyncBackend: one vault's folder in an S3-compatible bucket, as the sync
// engine's SyncBackend and the media code's MediaBackend, with the request
// layer underneath it.
//
// The request layer turns a method, a bucket key, query pairs, headers and a
// body into a path-style or virtual-host-style URL, signs it (Signature
// Version 4, the configured region, service "s3", the current time) and hands
// it to the shared transport; it maps the engine's logical names and media
// ids to bucket keys and back, and turns a failed response into the
// user-facing CoreError. Above it: the SyncBackend operations, the paged
// listing, the one-request connection test and the discovery of the vaults
// stored under a prefix.
//
// Everything blocks; run it on a blocking worker. A backend keeps no state
// between calls (no cache, no retry counters), so one may be used from
// several threads at once; backends share only their transport.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/media/media_backend.hpp"
#include "core/media_id.hpp"
#include "core/s3/s3_http.hpp"
#include "core/secret.hpp"
#include "core/sync/sync_backend.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/uuid.hpp"

namespace quorin::core::s3 {

// Query parameters, not yet encoded.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class S3SyncBackend final : public sync::SyncBackend, public MediaBackend {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `secret_access_key` is used as stored (not trimmed). `clock` gives the
  // signing time; the system clock unless a test skews it.
  S3SyncBackend(sync::S3SyncConfig config, SecretString secret_access_key, const Uuid& vault_id,
                std::shared_ptr<S3HttpTransport> transport, Clock clock = {});

  [[nodiscard]] const sync::S3SyncConfig& config() const { return config_; }
  // Every later request carries `flag`; once it is raised no new request is
  // sent (each fails with the cancelled-request error) and the transport may
  // abandon the one under way. Call before the backend is shared.
  void cancel_with(CancelFlag flag) { cancel_ = std::move(flag); }
  // Every request from now on ends at `deadline` (none: no end of its own),
  // so a server that answers slowly cannot hold the work of one run or check
  // longer than the caller allows.
  void end_requests_at(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }
  [[nodiscard]] const Uuid& vault_id() const { return vault_id_; }

  // ---- request layer ----
  // Builds, signs and sends one request; every status is a response (callers
  // look at it). InvalidS3Configuration for missing credentials, a missing or
  // unusable endpoint or bucket; the transport's errors otherwise.
  // `max_response_bytes`: the largest body the caller will accept, handed to
  // the transport so that it stops reading beyond it.
  [[nodiscard]] CoreResult<S3HttpResponse> send(std::string_view method, std::string_view key, const QueryPairs& query,
                                                HeaderMap extra_headers, std::span<const std::uint8_t> body,
                                                std::optional<std::uint64_t> max_response_bytes = std::nullopt) const;
  // The vault folder: prefix part, "quorin-v1/", vault id in lower case, "/".
  [[nodiscard]] std::string base_prefix() const;
  // The folder of the epoch in use: the vault folder itself, or its
  // "epochs/<digest>/".
  [[nodiscard]] std::string epoch_folder() const;
  [[nodiscard]] static std::string vault_base_prefix(std::string_view prefix, const Uuid& vault_id);
  // The bucket key of a logical name; none for a name of no known kind.
  [[nodiscard]] std::optional<std::string> s3_key(std::string_view logical_name) const;
  // The logical name of a bucket key; none unless it is one of this vault's
  // objects: its media, its list of epochs, or the checkpoint, changes and
  // blobs of the epoch in use (`any_epoch`: of any epoch, for the usage).
  [[nodiscard]] std::optional<std::string> logical_name(std::string_view key, bool any_epoch = false) const;
  [[nodiscard]] std::string media_key(const MediaId& id) const;
  // S3Unauthorized for 401/403 (the clock text for RequestTimeTooSkewed),
  // S3BucketNotFound for 404, S3HttpFailure with the S3 message (or code)
  // for any other status.
  [[nodiscard]] static CoreError map_error(const S3HttpResponse& response);

  // ---- SyncBackend ----
  [[nodiscard]] bool is_remote() const override { return true; }
  [[nodiscard]] CoreResult<bool> has_checkpoint() override;
  [[nodiscard]] CoreResult<std::vector<sync::RemoteSyncObject>> list(sync::ListScope scope) override;
  [[nodiscard]] CoreResult<Bytes> read(std::string_view logical_name, std::uint64_t max_size) override;
  [[nodiscard]] CoreResult<sync::WriteOnceOutcome> write_once(std::string_view logical_name,
                                                              std::span<const std::uint8_t> bytes) override;
  void use_epoch(std::optional<std::string> epoch) override { epoch_ = std::move(epoch); }

  // ---- MediaBackend: the object "media/<id>.quorinmedia" of the vault ----
  // HEAD: the Content-Length of a 200 (none when unreadable), none for 404.
  [[nodiscard]] CoreResult<std::optional<std::uint64_t>> media_head(const MediaId& id) override;
  // GET with "Range"; a 206 body as received, a 200 cut to the range
  // (SyncInvalidRevision when shorter); 404 SyncUnavailable, 416
  // SyncInvalidRevision. Length 0 sends nothing.
  [[nodiscard]] CoreResult<Bytes> media_read_range(const MediaId& id, std::uint64_t offset,
                                                   std::uint64_t length) override;
  // Create-only PUT; an object already there is success (it stays as it is).
  [[nodiscard]] CoreResult<void> media_put(const MediaId& id, std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] CoreResult<std::string> media_create_upload(const MediaId& id) override;
  [[nodiscard]] CoreResult<std::string> media_upload_part(const MediaId& id, const std::string& upload_id,
                                                          std::uint32_t part_number,
                                                          std::span<const std::uint8_t> bytes) override;
  // Every page of ListParts; none when the store answers 404 (it no longer
  // knows the upload).
  [[nodiscard]] CoreResult<std::optional<std::vector<UploadedPart>>> media_list_parts(
      const MediaId& id, const std::string& upload_id) override;
  // Create-only completion; a 412 (the object exists) aborts the upload and
  // is success; a 200 carrying an error document is S3HttpFailure.
  [[nodiscard]] CoreResult<void> media_complete_upload(const MediaId& id, const std::string& upload_id,
                                                       const std::vector<UploadedPart>& parts) override;
  // 200, 204 and 404 are success.
  [[nodiscard]] CoreResult<void> media_abort_upload(const MediaId& id, const std::string& upload_id) override;

  // ---- its own operations ----
  // Every object under `prefix` that is one of this vault's objects, page
  // after page. SyncBudgetExceeded past 50,000 listed keys (also those
  // dropped); S3InvalidXml for an unreadable page, or a server whose paging
  // would never end (a token it gave before, a truncated page with no key).
  [[nodiscard]] CoreResult<std::vector<sync::RemoteSyncObject>> list_prefix(std::string_view prefix,
                                                                            bool any_epoch = false) const;
  // One listing request of at most one key; nothing is written.
  [[nodiscard]] CoreResult<void> test_connection() const;
  // The digests naming the epoch folders of the vault ("epochs/<digest>/"),
  // in listing order: where a device without the vault key finds a fresh
  // checkpoint when the vault folder's own is gone.
  [[nodiscard]] CoreResult<std::vector<std::string>> epoch_folders() const;
  // The ids of the vaults stored under the configured prefix, in the order
  // first listed. Needs no vault of its own. The listing always ends: every
  // page must bring something new, all pages hold at most 50,000 entries.
  [[nodiscard]] static CoreResult<std::vector<Uuid>> discover_vault_ids(const sync::S3SyncConfig& config,
                                                                        SecretString secret_access_key,
                                                                        std::shared_ptr<S3HttpTransport> transport);

 private:
  // HEAD of a key: its status mapped to present (with the response), absent, or an error.
  [[nodiscard]] CoreResult<std::optional<S3HttpResponse>> head(const std::string& key) const;
  // One ListObjectsV2 page of the bucket.
  [[nodiscard]] CoreResult<S3HttpResponse> list_request(QueryPairs query) const;

  sync::S3SyncConfig config_;
  SecretString secret_access_key_;
  Uuid vault_id_;
  std::shared_ptr<S3HttpTransport> transport_;
  Clock clock_;
  CancelFlag cancel_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::optional<std::string> epoch_;  // the fresh checkpoint's digest; none: the vault folder's own
};

}  // namespace quorin::core::s3
