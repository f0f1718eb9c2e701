/*
 * Fills a result with nothing but the SyncUnavailable text; `failed` stays false and the notice is
 * kept.
 */
#include "desktop/controller/sync_run_result.hpp"

#include "core/error.hpp"

namespace quorin::desktop {

SyncRunResult SyncRunResult::default_unavailable() {
  SyncRunResult result;
  result.message = core::CoreError(core::CoreError::Kind::SyncUnavailable).message();
  return result;
}

}  // namespace quorin::desktop
