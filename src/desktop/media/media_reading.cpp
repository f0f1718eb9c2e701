// Reading videos: the media context of the open vault, the bucket behind it,
// and decrypting a byte range with the reader and chunk caches.
#include <algorithm>
#include <cstring>

#include "core/media/mp4_boxes.hpp"
#include "core/media/remote_media_source.hpp"
#include "core/s3/default_s3_transport.hpp"
#include "core/s3/s3_sync_backend.hpp"
#include "desktop/media/media_runtime.hpp"

namespace quorin::desktop {
namespace media_reading {
namespace {

constexpr std::uint64_t kHeaderBytes = 1076;
// Applies only to the DefaultS3Transport made below; a transport handed in through deps_ keeps its
// own limits.
constexpr auto kBucketTimeout = std::chrono::seconds(300);

MediaReadError other(const core::CoreError& error) {
  return MediaReadError{MediaReadError::Kind::Other, error.message()};
}

// A bucket that does not answer for this video reads as "not here".
MediaReadError from_source_error(const core::CoreError& error) {
  const auto kind = error.kind();
  if (kind == core::CoreError::Kind::SyncUnavailable || kind == core::CoreError::Kind::S3BucketNotFound) {
    return MediaReadError{MediaReadError::Kind::NotLocal, {}};
  }
  return other(error);
}

// A header or chunk that fails its check: the stored bytes are damaged (a
// read that failed on the way, a network or disk error, is not).
bool is_damage(const core::CoreError& error) {
  const auto kind = error.kind();
  return kind == core::CoreError::Kind::Crypto || kind == core::CoreError::Kind::SyncInvalidRevision;
}

}  // namespace
}  // namespace media_reading

// Answers the bound context while it still fits the open vault, and otherwise opens that vault's
// store and binds anew. The context is shared and const, so a read that already holds the former
// one finishes against the former store and key.
std::expected<std::shared_ptr<const MediaContext>, MediaReadError> MediaRuntime::media_context() {
  // The vault and its key are read in one hold: a vault locked, replaced or
  // swapped for the decoy meanwhile must not pair one vault's id with
  // another's key (videos would be written where their vault never finds them).
  std::optional<UnlockedVaultCopy> open = session_.lock()->open_vault();
  if (!open) return std::unexpected(MediaReadError{MediaReadError::Kind::Locked, {}});
  const core::Uuid& vault_id = open->vault.id;
  std::lock_guard lock(media_.context_mutex);
  // Both id and key must match: the same vault under another key binds again, because the cached
  // readers were built from keys derived from the old one.
  if (media_.context && media_.context->vault_id == vault_id && media_.context->vault_key == open->key) {
    return media_.context;
  }
  // context_mutex stays held while the store opens, so two first reads at once cannot each bind a
  // context of their own.
  auto store = core::MediaStore::open(paths_.root() / "media", vault_id);
  if (!store) return std::unexpected(media_reading::other(store.error()));
  media_.context =
      std::make_shared<const MediaContext>(MediaContext{std::move(*store), vault_id, std::move(open->key)});
  {
    // Readers and layouts found under the former context must not serve the new one.
    std::lock_guard readers(media_.reader_mutex);
    media_.reader_cache.clear();
    media_.served.clear();
  }
  // clear() sets this flag and also drops the context, so the first call after it comes through
  // here and lifts the stop.
  media_.stopped.store(false);
  return media_.context;
}

// Null means that there is no usable bucket: no settings, settings of another vault, or no stored
// secret. read_media turns that into NotLocal.
std::shared_ptr<core::MediaBackend> MediaRuntime::media_backend(const core::Uuid& vault_id) {
  auto settings = sync_.settings();
  if (!settings || settings->vault_id != vault_id || !deps_.s3_secret_store) return nullptr;
  std::uint64_t generation = 0;
  std::shared_ptr<core::s3::S3HttpTransport> transport;
  {
    std::lock_guard lock(media_.bucket_mutex);
    const auto& kept = media_.bucket;
    if (kept && kept->vault_id == vault_id && kept->config == settings->config) return kept->backend;
    // Read under the same lock as the cache miss, to notice a forget_bucket() during the keychain
    // read. Say it is 4 here and becomes 5 meanwhile: the check at the end fails, so the client
    // made with the old secret serves this caller but is not kept for later ones.
    generation = media_.bucket_generation;
    // Kept apart from the client, so a client rebuilt for new settings still uses the same
    // transport.
    if (!media_.bucket_transport) {
      media_.bucket_transport = deps_.s3_transport
                                    ? deps_.s3_transport
                                    : std::make_shared<core::s3::DefaultS3Transport>(media_reading::kBucketTimeout);
    }
    transport = media_.bucket_transport;
  }
  // The keychain may take its time: read outside the lock.
  std::optional<core::SecretString> secret = deps_.s3_secret_store->load_secret(vault_id);
  if (!secret || secret->empty()) return nullptr;
  auto backend =
      std::make_shared<core::s3::S3SyncBackend>(settings->config, std::move(*secret), vault_id, std::move(transport));
  std::lock_guard lock(media_.bucket_mutex);
  if (media_.bucket_generation == generation) {
    media_.bucket = MediaState::Bucket{vault_id, settings->config, backend};
  }
  return backend;
}

void MediaRuntime::note_if_damaged(const core::MediaId& id, const core::CoreError& error) {
  if (!media_reading::is_damage(error)) return;
  std::lock_guard lock(media_.reader_mutex);
  media_.damaged.insert(id);
}

// Works in four steps and may answer fewer bytes than asked, so callers that need a whole range
// loop. No state lock is held while the source is read or a chunk decrypted; two calls may
// therefore do the same work twice, and the later cache insert just replaces the earlier one.
std::expected<MediaSlice, MediaReadError> MediaRuntime::read_media(const core::MediaId& id, std::uint64_t start,
                                                                   std::optional<std::uint64_t> end) {
  using Kind = MediaReadError::Kind;
  auto context = media_context();
  if (!context) return std::unexpected(context.error());
  // `context` holds a share until the return, so the store and key stay valid even if clear()
  // drops the binding meanwhile.
  const MediaContext& ctx = **context;

  // 1. The bytes: the local file, else the bucket's object.
  std::unique_ptr<core::MediaSource> source;
  // Held in this scope because the source reads through it: forget_bucket() may drop the state's
  // own share during the read.
  std::shared_ptr<core::MediaBackend> backend;
  if (auto local = ctx.store->open_local(id)) {
    source = std::make_unique<core::MediaFile>(std::move(*local));
  } else {
    backend = media_backend(ctx.vault_id);
    if (!backend) return std::unexpected(MediaReadError{Kind::NotLocal, {}});
    source = std::make_unique<core::RemoteMediaSource>(*backend, id);
  }

  // 2. The reader: cached, or built from the header.
  std::shared_ptr<const core::MediaReader> reader;
  {
    std::lock_guard lock(media_.reader_mutex);
    if (auto found = media_.reader_cache.find(id); found != media_.reader_cache.end()) reader = found->second;
  }
  if (!reader) {
    const core::MediaKey key = core::MediaKey::derive(ctx.vault_key, ctx.vault_id, id);
    auto header = source->read_at(0, media_reading::kHeaderBytes);
    if (!header) return std::unexpected(media_reading::from_source_error(header.error()));
    auto built = core::MediaReader::from_header_bytes(*header, key, id);
    // Only a failed check marks the video as damaged, so that a player's failure can later be told
    // from an unsupported format.
    if (!built) {
      note_if_damaged(id, built.error());
      return std::unexpected(media_reading::from_source_error(built.error()));
    }
    reader = std::make_shared<const core::MediaReader>(std::move(*built));
    std::lock_guard lock(media_.reader_mutex);
    media_.reader_cache.insert_or_assign(id, reader);
  }

  // 3. The range, at most one slice long.
  const std::uint64_t total = reader->header().plaintext_length;
  const std::uint64_t chunk = reader->header().chunk_size;
  // The max lets an empty video be read at 0: with total 0, start 0 passes and yields no bytes,
  // while start 1 is InvalidRange. With total 100, start 99 is the last one accepted.
  if (start >= std::max<std::uint64_t>(total, 1)) return std::unexpected(MediaReadError{Kind::InvalidRange, {}});
  const std::uint64_t last = total == 0 ? 0 : total - 1;
  // An `end` past the video is cut to its last byte. It must not lie below `start`, since the
  // length is an unsigned difference; parse_range refuses such a range.
  std::uint64_t stop = end ? std::min(*end, last) : last;
  // `stop` is inclusive, hence the - 1: with slices of 4 MiB, a read from 0 of a longer video
  // stops at byte 4194303.
  stop = std::min(stop, start + MediaSlice::kMaxSliceBytes - 1);
  const std::size_t length = total == 0 ? 0 : static_cast<std::size_t>(stop - start + 1);

  // 4. Each chunk from the cache, or decrypted with the run of missing chunks after it.
  core::SecretBytes data = core::SecretBytes::for_overwrite(length);
  std::size_t filled = 0;
  for (std::uint64_t i = start / chunk; i <= stop / chunk && total > 0; ++i) {
    SharedChunk plain;
    {
      std::lock_guard lock(media_.chunk_mutex);
      plain = media_.chunks.get({id, i});
    }
    if (!plain) {
      // Extends the run to just before the next cached chunk, so that one read_chunks call covers
      // it. With chunks 1 to 5 wanted and only 4 cached, i = 1 gives j = 3; chunk 4 then comes
      // from the cache and 5 is a run of its own. Looking up chunk 4 also makes it recently used,
      // so the inserts below push out older chunks first.
      std::uint64_t j = i;
      while (j < stop / chunk) {
        std::lock_guard lock(media_.chunk_mutex);
        if (media_.chunks.get({id, j + 1})) break;
        ++j;
      }
      auto decrypted = reader->read_chunks(*source, i, j);
      if (!decrypted) {
        note_if_damaged(id, decrypted.error());
        return std::unexpected(media_reading::other(decrypted.error()));
      }
      std::lock_guard lock(media_.chunk_mutex);
      for (std::uint64_t k = 0; k < decrypted->size(); ++k) {
        auto shared = std::make_shared<const core::SecretBytes>(std::move((*decrypted)[k]));
        // Keeps a share of chunk i itself: the inserts that follow may evict it from the cache
        // before it is copied.
        if (k == 0) plain = shared;
        media_.chunks.insert({id, i + k}, std::move(shared));
      }
    }
    // With chunks of 1000 bytes, start 1500 and stop 3200, chunk 1 gives bytes 500 to 999, chunk 2
    // all 1000 and chunk 3 its first 201, together the 1701 bytes of `length`. stop + 1 -
    // chunk_start cannot wrap, as the loop ends at the chunk that holds `stop`.
    const std::uint64_t chunk_start = i * chunk;
    const std::uint64_t from = start > chunk_start ? start - chunk_start : 0;
    const std::uint64_t to = std::min<std::uint64_t>(plain->size(), stop + 1 - chunk_start);
    if (to > from) {
      std::memcpy(data.data() + filled, plain->data() + from, static_cast<std::size_t>(to - from));
      filled += static_cast<std::size_t>(to - from);
    }
  }
  ctx.store->touch(id);
  return MediaSlice{std::move(data), reader->header().meta.mime, start, total};
}

// Works out the layout once per video and keeps the answer, "serve as stored" included: a missing
// map entry means not looked at yet, an entry holding an empty optional means looked at and served
// as stored. Errors from the first read are not kept, so the next call tries again.
std::expected<std::shared_ptr<const std::optional<core::Mp4FrontIndex>>, MediaReadError> MediaRuntime::served_layout(
    const core::MediaId& id) {
  {
    std::lock_guard lock(media_.reader_mutex);
    if (auto found = media_.served.find(id); found != media_.served.end()) return found->second;
  }
  // One byte is enough to learn the mime type and total length, and it also fills the reader
  // cache.
  auto first = read_media(id, 0, 0);
  if (!first) return std::unexpected(first.error());
  std::optional<core::Mp4FrontIndex> view;
  if (first->mime == "video/mp4" || first->mime == "video/quicktime") {
    const core::Mp4ReadAt read = [this, &id](std::uint64_t offset,
                                             std::size_t length) -> core::CoreResult<core::Bytes> {
      core::Bytes bytes;
      bytes.reserve(length);
      // The index reader gets exactly `length` bytes or an error, while read_media may stop short
      // at the slice limit. An empty slice counts as failure, as the loop would otherwise never
      // advance.
      while (bytes.size() < length) {
        auto slice = read_media(id, offset + bytes.size(), offset + length - 1);
        if (!slice || slice->data.empty()) return std::unexpected(core::CoreError::other("Video unavailable."));
        bytes.insert(bytes.end(), slice->data.span().begin(), slice->data.span().end());
      }
      return bytes;
    };
    // A layout that cannot be read is served as stored: the player then
    // fails on it as it would on the file itself.
    if (auto found = core::read_front_index(read, first->total); found) view = std::move(*found);
  }
  auto layout = std::make_shared<const std::optional<core::Mp4FrontIndex>>(std::move(view));
  std::lock_guard lock(media_.reader_mutex);
  media_.served.insert_or_assign(id, layout);
  return layout;
}

std::expected<MediaSlice, MediaReadError> MediaRuntime::read_served(const core::MediaId& id, std::uint64_t start,
                                                                    std::optional<std::uint64_t> end) {
  auto layout = served_layout(id);
  if (!layout) return std::unexpected(layout.error());
  // `*layout` is the shared pointer and `**layout` the optional inside it; empty means the stored
  // bytes are served unchanged.
  if (!**layout) return read_media(id, start, end);
  // Refers into the object that `layout` shares, so it outlives a clear() of the served map during
  // this call.
  const core::Mp4FrontIndex& view = ***layout;
  // The view is as long as the video: its length, mime and range checks are the stored file's.
  auto first = read_media(id, start, start);
  if (!first) return std::unexpected(first.error());
  const std::uint64_t total = first->total;
  std::uint64_t stop = end ? std::min(*end, total - 1) : total - 1;
  stop = std::min(stop, start + MediaSlice::kMaxSliceBytes - 1);
  core::SecretBytes data = core::SecretBytes::for_overwrite(static_cast<std::size_t>(stop - start + 1));
  std::size_t filled = 0;
  // Pieces are appended at `filled`, so they must come in view order and add up to the size of
  // `data`. Those marked from_movie are copied from the index held in memory, the others read from
  // the stored video at their own offset.
  for (const core::Mp4ViewPiece& piece : core::front_index_pieces(view, start, stop - start + 1)) {
    if (piece.from_movie) {
      std::memcpy(data.data() + filled, view.movie.data() + piece.offset, static_cast<std::size_t>(piece.length));
      filled += static_cast<std::size_t>(piece.length);
      continue;
    }
    // The end of the request stays fixed while its start moves on by what arrived, so a short
    // slice is simply continued.
    for (std::uint64_t done = 0; done < piece.length;) {
      auto slice = read_media(id, piece.offset + done, piece.offset + piece.length - 1);
      if (!slice) return std::unexpected(slice.error());
      if (slice->data.empty()) return std::unexpected(MediaReadError{MediaReadError::Kind::InvalidRange, {}});
      std::memcpy(data.data() + filled, slice->data.data(), slice->data.size());
      filled += slice->data.size();
      done += slice->data.size();
    }
  }
  return MediaSlice{std::move(data), std::move(first->mime), start, total};
}

}  // namespace quorin::desktop
