/*
 * Keeps the shared state behind video reading, importing and recording, and takes it back to idle.
 * The chunk cache relies on its caller's lock, while the segment channel and MediaState's own
 * operations lock for themselves. Recorded segments pass from send() to receive() through a
 * bounded queue that either side can end. clear() ties the parts together: it signals running work
 * first, then empties the caches one lock at a time.
 */
#include "desktop/media/media_state.hpp"

#include <algorithm>

namespace quorin::desktop {

SharedChunk ChunkCache::get(const Key& key) {
  auto found = map_.find(key);
  if (found == map_.end()) return nullptr;
  // A linear search is enough, as insert keeps at most kCapacity keys. order_ and map_ must hold
  // the same keys, or eviction would miss entries.
  auto place = std::ranges::find(order_, key);
  if (place != order_.end()) order_.erase(place);
  order_.push_back(key);
  return found->second;
}

void ChunkCache::insert(const Key& key, SharedChunk chunk) {
  auto [place, inserted] = map_.insert_or_assign(key, std::move(chunk));
  if (inserted) order_.push_back(key);
  while (order_.size() > kCapacity) {
    map_.erase(order_.front());
    order_.pop_front();
  }
}

void ChunkCache::reset() {
  order_.clear();
  map_.clear();
}

bool ActiveRecording::SegmentChannel::send(core::Bytes segment) {
  std::unique_lock lock(mutex_);
  // All three conditions must end the wait: a full queue whose receiver has gone would otherwise
  // block the recorder's thread for good.
  changed_.wait(lock, [&] { return queue_.size() < kCapacity || abandoned_ || closed_; });
  if (abandoned_ || closed_) return false;
  queue_.push_back(std::move(segment));
  changed_.notify_all();
  return true;
}

void ActiveRecording::SegmentChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::optional<core::Bytes> ActiveRecording::SegmentChannel::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
  // Looked at before closed_, so segments queued ahead of close() are still delivered; only an
  // empty queue ends the stream.
  if (queue_.empty()) return std::nullopt;
  core::Bytes segment = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return segment;
}

void ActiveRecording::SegmentChannel::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  // Segments still queued hold recorded video: wiped, not just dropped.
  for (auto& segment : queue_) std::fill(segment.begin(), segment.end(), std::uint8_t{0});
  queue_.clear();
  changed_.notify_all();
}

std::uint64_t MediaState::stage_paths(std::vector<std::filesystem::path> paths) {
  // fetch_add answers the old value, so the first token is 1. Imports draw from the same counter,
  // so a batch and an import do not share a number.
  const std::uint64_t token = next_token.fetch_add(1) + 1;
  staged.stage(token, std::move(paths));
  return token;
}

std::optional<std::vector<std::filesystem::path>> MediaState::take_staged(std::uint64_t token) {
  return staged.take_staged(token);
}

std::pair<std::uint64_t, std::shared_ptr<std::atomic<bool>>> MediaState::new_ingest_token() {
  const std::uint64_t id = next_token.fetch_add(1) + 1;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(ingest_mutex);
  ingests.emplace(id, flag);
  return {id, flag};
}

void MediaState::finish_ingest(std::uint64_t id) {
  std::lock_guard lock(ingest_mutex);
  ingests.erase(id);
}

void MediaState::cancel_ingests() {
  std::lock_guard lock(ingest_mutex);
  // Only raises the flags; each import stays registered until its finish_ingest.
  for (auto& [id, flag] : ingests) flag->store(true);
}

void MediaState::set_playing(const core::MediaId& id, bool is_playing) {
  std::lock_guard lock(playing_mutex);
  if (is_playing) {
    playing.insert(id);
  } else {
    playing.erase(id);
  }
}

std::set<core::MediaId> MediaState::playing_copy() {
  std::lock_guard lock(playing_mutex);
  return playing;
}

void stop_recording(ActiveRecording recording, bool keep) {
  if (!keep) {
    // Set before the channel closes: to the receiver a closed channel looks like a normal end, and
    // this flag is what tells it apart.
    recording.discarded->store(true);
    std::shared_ptr<ActiveRecording::SegmentChannel> channel;
    {
      std::lock_guard lock(recording.segments->mutex);
      channel = std::exchange(recording.segments->channel, nullptr);
    }
    if (channel) channel->close();
  }
  if (recording.handle) recording.handle->stop(keep);
}

void MediaState::discard_recording() {
  std::optional<ActiveRecording> active;
  {
    std::lock_guard lock(recording_mutex);
    // Taken out under the lock and stopped after it, so that of two callers only one stops the
    // recording and recording_mutex is not held meanwhile.
    active = std::exchange(recording, std::nullopt);
  }
  if (active) stop_recording(std::move(*active), false);
}

void MediaState::clear() {
  stopped.store(true);
  cancel_ingests();
  discard_recording();
  {
    std::lock_guard lock(context_mutex);
    context.reset();
  }
  {
    std::lock_guard lock(reader_mutex);
    reader_cache.clear();
    damaged.clear();
    served.clear();
  }
  {
    std::lock_guard lock(chunk_mutex);
    chunks.reset();
  }
  {
    std::lock_guard lock(probe_mutex);
    probe_cache.clear();
  }
  forget_bucket();
  staged.clear();
}

void MediaState::forget_bucket() {
  std::lock_guard lock(bucket_mutex);
  bucket.reset();
  // Raised even when no bucket is kept, since media_backend may be building one from the old
  // secret right now.
  ++bucket_generation;
}

}  // namespace quorin::desktop
