// Background media uploads: one thread at a time sends the videos the bucket
// lacks, in key order, resuming unfinished multipart uploads, then trims the
// local copies of uploaded videos to 2 GiB, sparing those playing.
#include <thread>

#include "core/media/media_upload.hpp"
#include "desktop/media/media_runtime.hpp"
#include "platform/linux/thread_name.hpp"

namespace quorin::desktop {
namespace media_uploads {
namespace {

constexpr std::uint64_t kLocalLimit = 2147483648ULL;
constexpr const char* kPausedPrefix = "Video upload paused: ";
constexpr const char* kUploadUnfinished = "Video upload did not finish.";

}  // namespace
}  // namespace media_uploads

// Starts a pass only when it has something to do: a video to send, or local copies above the
// limit. With nothing pending, exactly 2147483648 local bytes start no thread; one byte more does,
// and that pass only trims.
void MediaRuntime::kick_media_uploads() {
  auto context = media_context();
  if (!context) return;
  const MediaContext& ctx = **context;
  if (ctx.store->pending_uploads().empty() && ctx.store->local_bytes() <= media_uploads::kLocalLimit) return;
  if (!media_backend(ctx.vault_id)) return;
  // Tests and claims the flag in one atomic step, so two callers cannot both start a thread.
  if (media_.upload_busy.exchange(true)) return;
  try {
    // The capture keeps what self() returns for the whole run, because nothing joins a detached
    // thread.
    std::thread([controller = self()] {
      platform::name_current_thread("quorin-media-upload");
      controller->run_media_uploads();
      controller->media_.upload_busy.store(false, std::memory_order_release);
    }).detach();
  } catch (const std::system_error&) {
    // The flag is already claimed when std::thread throws; left set, it would turn every later
    // kick away.
    media_.upload_busy.store(false);
  }
}

void MediaRuntime::recheck_media_uploads() {
  auto context = media_context();
  if (!context) return;
  (void)(*context)->store->recheck_uploads();
  {
    // What the bucket was known to hold may no longer hold.
    std::lock_guard lock(media_.probe_mutex);
    media_.probe_cache.clear();
  }
  kick_media_uploads();
}

void MediaRuntime::run_media_uploads() {
  auto context = media_context();
  if (!context) return;
  const std::shared_ptr<const MediaContext> ctx = *context;
  const auto backend = media_backend(ctx->vault_id);
  if (!backend) return;
  auto editor = deps_.editor;
  bool sent_any = false;
  // Stays true only when the loop was neither stopped nor failed; trimming at the end depends on
  // it.
  bool finished = true;
  for (const core::MediaId& id : ctx->store->pending_uploads()) {
    if (media_.stopped.load()) {
      finished = false;
      break;
    }
    const std::string hex = id.to_hex();
    auto sent =
        core::upload_media(*ctx->store, *backend, id, media_.stopped, [&](std::uint64_t done, std::uint64_t total) {
          // A total of zero counts as complete, which avoids 0/0; 5 of 20 bytes gives 0.25.
          const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
          {
            // Guards only the assignment media_status reads, and is released before the event goes
            // out.
            std::lock_guard lock(media_.upload_mutex);
            media_.current_upload = std::make_pair(id, fraction);
          }
          if (editor) {
            editor->emit_media_event({{"kind", "upload"}, {"id", hex}, {"progress", fraction}});
          }
        });
    {
      std::lock_guard lock(media_.upload_mutex);
      // Cleared before the result is looked at, so a failed video does not go on being reported as
      // the one in transfer.
      media_.current_upload.reset();
    }
    if (!sent) {
      if (editor) {
        editor->emit_media_event({{"kind", "upload-failed"},
                                  {"id", hex},
                                  {"message", media_uploads::kPausedPrefix + sent.error().message()}});
      }
      finished = false;
      break;
    }
    {
      std::lock_guard lock(media_.probe_mutex);
      // Lets media_status answer "remote" without asking the bucket once the local copy is gone.
      media_.probe_cache.insert_or_assign(id, MediaState::Probe{true, MediaState::Clock::now()});
    }
    sent_any = true;
    if (editor) editor->emit_media_event({{"kind", "uploaded"}, {"id", hex}});
  }
  // The usage card follows what this pass put in the bucket, also when it ended early.
  if (sent_any && videos_uploaded_) videos_uploaded_();
  if (!finished) return;
  (void)ctx->store->evict(media_uploads::kLocalLimit, media_.playing_copy());
}

// Runs the pass on the caller's thread. The pass returns nothing, so success is read from the
// pending list being empty afterwards.
std::expected<void, std::string> MediaRuntime::upload_media_now_for_self_test() {
  run_media_uploads();
  auto context = media_context();
  if (!context) return std::unexpected(media_error_text(context.error()));
  if (!(*context)->store->pending_uploads().empty()) return std::unexpected(media_uploads::kUploadUnfinished);
  return {};
}

std::expected<std::size_t, std::string> MediaRuntime::evict_media_for_self_test() {
  auto context = media_context();
  if (!context) return std::unexpected(media_error_text(context.error()));
  {
    // The cached readers and chunks go first, so that later reads cannot be answered from them.
    std::lock_guard lock(media_.reader_mutex);
    media_.reader_cache.clear();
    media_.served.clear();
  }
  {
    std::lock_guard lock(media_.chunk_mutex);
    media_.chunks.reset();
  }
  // A limit of 0 with no playing copy named spares nothing on account of size or playback.
  auto evicted = (*context)->store->evict(0, {});
  if (!evicted) return std::unexpected(evicted.error().message());
  return evicted->size();
}

}  // namespace quorin::desktop
