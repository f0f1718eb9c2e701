// GtkPasswordPrompt: the account password asked for in a modal GTK dialog that
// shows the reason. Create it on the GTK main thread; call ask_password from
// any other thread: the dialog is queued on the main loop and the caller
// blocks until it is answered. On the main thread itself ask_password refuses
// at once, since blocking there would freeze the very dialog it waits for.
#pragma once

#include "platform/linux/gtk_main_thread.hpp"
#include "platform/linux/password_prompt.hpp"

namespace quorin::platform {

class GtkPasswordPrompt final : public PasswordPrompt {
 public:
  PlatformResult<core::SecretString> ask_password(std::string_view reason, std::string_view account) override;

 private:
  GtkMainThread main_thread_;
};

}  // namespace quorin::platform
