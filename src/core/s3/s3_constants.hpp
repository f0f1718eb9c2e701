// The bucket layout every device of a vault depends on, the limits of the S3
// client, and the texts its failures show. Changing a layout name makes the
// objects already in buckets invisible. Constants only; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorin::core::s3 {

// ---- Bucket layout -----------------------------------------------------------
// A vault's folder: the prefix part (the trimmed prefix and "/", when there is
// one), this name, the vault id in lower case and "/".
inline constexpr std::string_view kLayoutFolder = "quorin-v1/";
// Bucket key of the checkpoint inside the vault folder (small c, unlike the
// logical name "Checkpoint.quorinvault").
inline constexpr std::string_view kCheckpointKey = "checkpoint.quorinvault";
// Sub-folders of the vault folder, by object kind.
inline constexpr std::string_view kChangesFolder = "changes/";
inline constexpr std::string_view kBlobsFolder = "blobs/";
inline constexpr std::string_view kMediaFolder = "media/";
// The epochs of fresh checkpoints: each in "epochs/<its digest>/", with a
// checkpoint, changes and blobs laid out as in the vault folder.
inline constexpr std::string_view kEpochsFolder = "epochs/";
// The vault's list of fresh checkpoints (entries ".quorinepoch").
inline constexpr std::string_view kEpochListFolder = "checkpoints/";

// ---- Requests ----------------------------------------------------------------
// The service name every request is signed for.
inline constexpr std::string_view kS3Service = "s3";
// Content type of every object this system writes.
inline constexpr std::string_view kObjectContentType = "application/octet-stream";
// Most objects one listing may report (all pages, also names it drops).
inline constexpr std::size_t kMaxListedObjects = 50'000;

// ---- Failure texts -------------------------------------------------------------
inline constexpr std::string_view kMissingCredentials = "Missing S3 access key or secret access key.";
inline constexpr std::string_view kMissingEndpointOrBucket = "Enter a valid S3 / R2 endpoint URL and bucket name.";
inline constexpr std::string_view kInvalidEndpoint = "Invalid S3 endpoint URL.";
inline constexpr std::string_view kCannotBuildUrl = "Could not build S3 request URL.";
inline constexpr std::string_view kClockSkewed =
    "Your device clock is out of sync with the S3 server. Check Date & Time settings.";
// "{}" stands for the S3 error code, or the status when there is none.
inline constexpr std::string_view kAccessDeniedTemplate =
    "Access denied by S3 / R2 ({}). Check your access keys and bucket permissions.";
inline constexpr std::string_view kNotFound =
    "Bucket or object not found on S3 / R2. Check the bucket name and endpoint.";
// The S3 error code of a request signed at a time the server does not accept.
inline constexpr std::string_view kSkewedCode = "RequestTimeTooSkewed";

}  // namespace quorin::core::s3
