// The page scripts that the self-test evaluates in the main page, each the
// body of an async function (see `wrap_check_script`). They are written as
// files under self_test/scripts/ and carried in the program byte for byte;
// a script that needs data or helpers is handed them as lines before it.
//
// Threads: constant data, callable from any thread.
#pragma once

#include <string_view>

namespace quorin::desktop::self_test::scripts {

// The editor smoke script of the full run; returns true when all held.
[[nodiscard]] std::string_view editor_smoke();

// The launch draft's two passes.
[[nodiscard]] std::string_view launch_draft_pass_1();
[[nodiscard]] std::string_view launch_draft_pass_2();

// The main page's checks, each after `page_check_helpers`.
[[nodiscard]] std::string_view page_check_helpers();
[[nodiscard]] std::string_view checklist_setup();
[[nodiscard]] std::string_view checklist_reading_keys();
[[nodiscard]] std::string_view checklist_boxes();
[[nodiscard]] std::string_view publish_while_editing();
[[nodiscard]] std::string_view background_sync();
[[nodiscard]] std::string_view modal_dialog_keys();

// The video-note checks, each after `video_prelude`.
[[nodiscard]] std::string_view video_prelude();
[[nodiscard]] std::string_view video_legacy();
[[nodiscard]] std::string_view video_creation();
[[nodiscard]] std::string_view video_poster();
[[nodiscard]] std::string_view video_streaming();
[[nodiscard]] std::string_view video_recorder();

}  // namespace quorin::desktop::self_test::scripts
