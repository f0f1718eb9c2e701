// Camera recording: the recorder's segments are encrypted into the media
// store while the recording runs, through a queue of at most 64 segments, so
// no plaintext recording is ever written to disk.
#include <cstdio>
#include <ctime>
#include <thread>

#include "core/base64.hpp"
#include "desktop/media/media_runtime.hpp"
#include "platform/linux/thread_name.hpp"

namespace quorin::desktop {
namespace camera_recording {
namespace {

using Channel = ActiveRecording::SegmentChannel;

constexpr std::string_view kCameraNotOpen = "The camera is not open.";

// The segment stream as the store's byte input; segments are wiped once read.
class SegmentReader final : public core::MediaInput {
 public:
  explicit SegmentReader(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  // The reader can go before the stream ends, for instance when the ingest fails. It then wipes
  // the segment in hand and abandons the channel, since nobody will receive from it again.
  ~SegmentReader() override {
    wipe();
    channel_->abandon();
  }
  SegmentReader(const SegmentReader&) = delete;
  SegmentReader& operator=(const SegmentReader&) = delete;

  // Hands out the rest of the current segment and never joins two in one call: a 10-byte segment
  // read through a 4-byte buffer gives 4, 4 and 2 bytes, and the next call waits for a new
  // segment. The loop passes over empty segments, because a result of 0 means the end of the
  // stream.
  std::expected<std::size_t, int> read(std::span<std::uint8_t> out) override {
    while (position_ == segment_.size()) {
      auto next = channel_->receive();
      if (!next) return 0;
      // Has to come before the assignment, after which the old buffer can no longer be reached to
      // clear it.
      wipe();
      segment_ = std::move(*next);
      position_ = 0;
    }
    const std::size_t n = std::min(out.size(), segment_.size() - position_);
    std::memcpy(out.data(), segment_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  void wipe() { std::fill(segment_.begin(), segment_.end(), std::uint8_t{0}); }

  std::shared_ptr<Channel> channel_;
  core::Bytes segment_;
  std::size_t position_ = 0;
};

// "Recording 2026-03-07 09.05.03.mp4", in local time.
std::string recording_name(std::time_t now) {
  std::tm local{};
  // localtime_r gives null when the time cannot be expressed; the name then uses UTC.
  if (::localtime_r(&now, &local) == nullptr) ::gmtime_r(&now, &local);
  char name[64];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 print as "2026-03". With a four-digit
  // year the name takes 33 characters and the terminator, well within the buffer.
  std::snprintf(name, sizeof name, "Recording %04d-%02d-%02d %02d.%02d.%02d.mp4", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return name;
}

}  // namespace
}  // namespace camera_recording

std::expected<void, std::string> MediaRuntime::record_open() {
  auto context = media_context();
  if (!context) return std::unexpected(media_error_text(context.error()));
  // Ends an earlier camera session and discards its recording. record_stop takes recording_mutex
  // itself, so it must run before this method locks it below.
  record_stop(false);
  if (!deps_.recorder) return std::unexpected(std::string("Video recording is not supported on this platform yet."));
  auto segments = std::make_shared<ActiveRecording::Sender>();
  // Shared by the finish callback, the ActiveRecording and the ingest thread; once it is true, the
  // recording is removed instead of announced.
  auto discarded = std::make_shared<std::atomic<bool>>(false);
  platform::RecorderCallbacks callbacks;
  auto editor = deps_.editor;
  callbacks.on_preview = [editor](const platform::CameraPreviewFrame& frame) {
    if (editor) {
      editor->emit_media_event(
          {{"kind", "record-preview"}, {"frame", "data:image/jpeg;base64," + core::base64_encode(frame.jpeg)}});
    }
  };
  // Held while waiting on a full queue, so a discarding stop (which takes
  // the lock to end the stream) waits until the encryption takes a segment.
  callbacks.on_segment = [segments](const core::Bytes& bytes) {
    std::lock_guard lock(segments->mutex);
    // There is no channel before record_start installs one or after on_finished takes it away;
    // segments arriving then are dropped.
    if (segments->channel) (void)segments->channel->send(bytes);
  };
  callbacks.on_finished = [segments, discarded](const std::expected<void, std::string>& outcome) {
    // The flag must be set before the channel closes. Closing lets the ingest thread reach the end
    // of its input, and with the order reversed it could announce a failed recording as a good
    // one.
    if (!outcome) discarded->store(true);
    std::shared_ptr<ActiveRecording::SegmentChannel> channel;
    {
      std::lock_guard lock(segments->mutex);
      channel = std::exchange(segments->channel, nullptr);
    }
    if (channel) channel->close();
  };
  callbacks.on_error = [editor](const std::string& text) {
    if (editor) editor->emit_media_event({{"kind", "record-error"}, {"message", text}});
  };
  auto handle = deps_.recorder->open(std::move(callbacks));
  if (!handle) return std::unexpected(handle.error().message());
  std::lock_guard lock(media_.recording_mutex);
  // The callbacks hold their own shares of `segments` and `discarded`, so they can already fire
  // before this assignment.
  media_.recording = ActiveRecording{std::move(*handle), std::move(segments), std::move(discarded)};
  return {};
}

std::expected<void, std::string> MediaRuntime::record_start() {
  using namespace camera_recording;
  auto context = media_context();
  if (!context) return std::unexpected(media_error_text(context.error()));
  std::shared_ptr<const MediaContext> ctx = *context;
  std::lock_guard lock(media_.recording_mutex);
  if (!media_.recording) return std::unexpected(std::string(kCameraNotOpen));
  ActiveRecording& active = *media_.recording;
  auto channel = std::make_shared<Channel>();
  {
    std::lock_guard segments(active.segments->mutex);
    // Swaps in the new queue under the lock that on_segment takes, then closes any earlier one so
    // that its reader comes to an end.
    if (auto old = std::exchange(active.segments->channel, channel)) old->close();
  }
  auto id = core::MediaId::generate();
  if (!id) return std::unexpected(id.error().message());
  const core::MediaMeta meta{"video/mp4", recording_name(std::time(nullptr))};
  try {
    // The thread is detached and may run on after the session is gone, so it captures what it
    // needs by value; `ctx` keeps the vault key and the store available until the ingest is done.
    std::thread([controller = self(), ctx, channel, discarded = active.discarded, id = *id, meta] {
      platform::name_current_thread("quorin-record-ingest");
      const core::MediaKey key = core::MediaKey::derive(ctx->vault_key, ctx->vault_id, id);
      std::expected<std::uint64_t, core::CoreError> stored = std::unexpected(core::CoreError::Kind::Other);
      {
        // The scope ends the reader, wiping its last segment and abandoning the channel, before
        // the outcome is reported.
        SegmentReader reader(channel);
        stored = ctx->store->ingest(reader, key, id, meta, [&](std::uint64_t) { return !discarded->load(); });
      }
      auto editor = controller->deps_.editor;
      // The flag is read again because a recorder that fails at the end sets it and closes the
      // stream, which the ingest may see as an ordinary end and store successfully.
      if (stored && !discarded->load()) {
        std::error_code error;
        const std::uint64_t size = std::filesystem::file_size(ctx->store->path(id), error);
        controller->kick_media_uploads();
        if (editor) {
          editor->emit_media_event({{"kind", "recorded"},
                                    {"info",
                                     {{"id", id.to_hex()},
                                      {"name", meta.name},
                                      {"mime", meta.mime},
                                      {"size", error ? std::uint64_t{0} : size}}}});
        }
        return;
      }
      (void)ctx->store->remove(id);
      // Also sent when the ingest itself failed, not just when the user discarded the recording.
      if (editor) editor->emit_media_event({{"kind", "record-discarded"}});
    }).detach();
  } catch (const std::system_error& error) {
    // std::thread throws when the system cannot start one; the recorder has not been told to
    // record yet.
    return std::unexpected(std::string(error.what()));
  }
  // Started last: the queue is bounded, so its reader has to exist before segments begin to
  // arrive.
  active.handle->start_recording();
  return {};
}

void MediaRuntime::record_stop(bool keep) {
  std::lock_guard lock(media_.recording_mutex);
  if (!media_.recording) return;
  ActiveRecording active = std::move(*media_.recording);
  // Moving from an optional leaves it engaged; without the reset a second stop would act on the
  // moved-from recording.
  media_.recording.reset();
  stop_recording(std::move(active), keep);
}

}  // namespace quorin::desktop
