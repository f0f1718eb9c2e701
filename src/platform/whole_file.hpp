// Reading a small file whole into a wiping buffer (configuration files,
// legacy notes), for callers that must not keep a plain copy of what they
// read. Stateless and blocking; safe from any thread.
#pragma once

#include <filesystem>

#include "core/secret.hpp"
#include "platform/platform_error.hpp"

namespace quorin::platform {

// Whether the metadata of `path` can be read (whatever the reason it cannot,
// the file counts as absent).
[[nodiscard]] bool file_metadata_readable(const std::filesystem::path& path);

// The file's bytes, or an Io error carrying the system's error.
[[nodiscard]] PlatformResult<core::SecretBytes> read_whole_file(const std::filesystem::path& path);

}  // namespace quorin::platform
