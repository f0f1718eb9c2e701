// How a served page file is made from its sources: a line that holds only
// `// @include <path>` (spaces before it allowed) is replaced by the bytes of
// the file at <path>, relative to the web folder. The pages' scripts are
// written as modules (the editor's sections, the helpers several pages
// share) and carried as the single files the pages load. The build's page
// embedder runs this; the tests run it to know what must be served.
//
// Pure functions; callable from any thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::desktop::pages {

// The bytes of the source file at a path relative to the web folder, or
// nothing when it cannot be read.
using ReadPageSource = std::function<std::optional<std::string>(std::string_view relative_path)>;

// `text` with every include line replaced by its file. An included file
// includes nothing further and ends with a line break, so lines never run
// together. Errors name the path and what is wrong with it.
[[nodiscard]] std::expected<std::string, std::string> join_page_source(std::string_view text,
                                                                       const ReadPageSource& read);

}  // namespace quorin::desktop::pages
