// What becomes of a pulling sync run's notes: the decision between keeping
// the local notes, taking the incoming ones, advancing only the cursor and
// offering the incoming notes to the page. The sync driver's operations that
// carry it out are SyncDriver::apply_sync_result and apply_sync_publish
// (apply_sync_results.cpp).
//
// Pure; safe from any thread.
#pragma once

#include <cstdint>

namespace quorin::desktop {

enum class PulledResultAction : std::uint8_t {
  KeepLocal,       // an edit was saved during the run, or the page may not reload
  TakeIncoming,    // foreground: the pulled notes replace the local ones
  TakeCursorOnly,  // background: nothing new, only the cursor moves on
  OfferToPage,     // background: the page takes what it can around its open edit
};

// `local_changed`: the vault's notes differ from those the run started with;
// `incoming_differs`: the pulled notes differ from the vault's;
// `can_reload`: the page may replace what it shows (foreground only).
[[nodiscard]] PulledResultAction decide_pulled_result(bool background, bool local_changed, bool incoming_differs,
                                                      bool can_reload);

}  // namespace quorin::desktop
