// The fixed numbers and names of the media subsystem: the layout of an
// encrypted media file, the names in the local media store and the sizes of
// uploads and remote reads. Stored files and bucket objects depend on them.
// Constants only; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorin::core {

// ---- The media file --------------------------------------------------------

// The first four bytes of every media file.
inline constexpr std::string_view kMediaMagic = "QRMD";
// The one format version written and read.
inline constexpr std::uint8_t kMediaFormatVersion = 1;
// Magic, version, reserved bytes, media id and chunk size: bound into every seal.
inline constexpr std::size_t kMediaPrefixSize = 28;
// Where the plaintext length (unsigned 64-bit big-endian) is stored.
inline constexpr std::size_t kMediaLengthOffset = 28;
// Where the sealed metadata block starts.
inline constexpr std::size_t kMediaMetaOffset = 36;
// The padded metadata: a 16-bit length, the JSON, zeros.
inline constexpr std::size_t kPaddedMetaSize = 1024;
// The longest metadata JSON that fits the padded block.
inline constexpr std::size_t kMaxMetaJsonSize = kPaddedMetaSize - 2;
// The padded metadata sealed, with its tag.
inline constexpr std::size_t kSealedMetaSize = kPaddedMetaSize + 16;
// Everything before the first chunk.
inline constexpr std::size_t kMediaHeaderSize = kMediaMetaOffset + kSealedMetaSize;
static_assert(kMediaHeaderSize == 1076);
// The chunk size that the writer uses.
inline constexpr std::uint32_t kMediaChunkSize = 1'048'576;
// The largest chunk size a reader accepts, for files written with larger chunks.
inline constexpr std::uint32_t kMaxMediaChunkSize = 16'777'216;
// The longest video a media file holds (2 GiB).
inline constexpr std::uint64_t kMaxMediaPlaintext = 2'147'483'648;
// The longest MIME type kept in the metadata; longer ones are cut.
inline constexpr std::size_t kMaxMimeSize = 100;

// ---- The local media store -------------------------------------------------

// The folder of media stores inside the application data folder.
inline constexpr std::string_view kMediaFolderName = "media";
// The store's index, and the name it is written under before the rename.
inline constexpr std::string_view kMediaIndexName = "media-index.json";
inline constexpr std::string_view kMediaIndexTempName = "media-index.json.tmp";
// The extension of a media file while it is being written.
inline constexpr std::string_view kPartialExtension = ".partial";
// How much of an input video one read takes while it is encrypted.
inline constexpr std::size_t kIngestReadSize = 1'048'576;
// The output of an ingest passes through a buffer of this size.
inline constexpr std::size_t kIngestWriteBufferSize = 8 * 1024;

// ---- Uploads and remote reads ---------------------------------------------

// The largest file sent in one request; larger ones go by multipart upload.
inline constexpr std::uint64_t kMaxSinglePutSize = 16'777'216;
// The size of every part of a multipart upload but the last.
inline constexpr std::uint64_t kUploadPartSize = 16'777'216;
// The longest ranged read of a remote media object: eight whole 1 MiB chunks
// fit with room to spare (8 x 1,048,592 = 8,388,736).
inline constexpr std::uint64_t kMaxRemoteReadSize = 8'389'632;

}  // namespace quorin::core
