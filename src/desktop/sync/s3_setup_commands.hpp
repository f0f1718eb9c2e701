// The handlers of the commands that connect a vault to a bucket: the settings
// window's S3 set-up and the connection test of the "configureS3" dialog,
// each named in its command's row of the command table. The router has
// already checked the calling window and, for the set-up, the vault's role.
//
// Threads: both are tasks that own their call until they answer.
#pragma once

#include "desktop/commands/command.hpp"

namespace quorin::desktop::commands {

// Runs the set-up to its end (its failures are shown, never answered), gives
// the calling window the focus back and answers the settings state.
Task<shell::IpcAnswer> settings_configure_s3(Call call, Args args);
// Null when the bucket answers, else the error text.
Task<shell::IpcAnswer> sync_test_s3_connection(Call call, Args args);
// Publishes a fresh checkpoint (its outcome is the sync status) and answers
// the settings state.
Task<shell::IpcAnswer> settings_publish_fresh_checkpoint(Call call, Args args);

}  // namespace quorin::desktop::commands
