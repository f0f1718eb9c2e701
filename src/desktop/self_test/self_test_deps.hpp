// The self-test's services: its data folder, and the HostDeps bundle the
// controller is built from in a self-test run. Every service that would reach
// the keychain, the device owner, the clipboard, the camera, the microphone
// or a real bucket is an in-memory, unsupported or scripted stand-in, so a
// run leaves nothing in the user's data and needs nobody at the machine.
//
// Threads: call from the start-up on the main thread; the services are safe
// from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/s3/self_test_s3_transport.hpp"
#include "desktop/controller/host_deps.hpp"
#include "platform/in_memory_keychain.hpp"

namespace quorin::desktop::self_test {

// A new folder "Notebook-test-<random UUID>-<nanoseconds since the epoch>"
// in the system's temporary folder; the file system's error text otherwise.
[[nodiscard]] std::expected<std::filesystem::path, std::string> new_self_test_dir();

// The bundle: the folder as the data folder, an empty in-memory unlock store
// that offers biometrics, the given secret store and in-memory bucket (as the
// transport of every sync request), unsupported authentication and
// clipboard, the machine's own system environment, the scripted recorder, a
// relay client that is never started, and the self-test flag.
[[nodiscard]] HostDeps build_self_test_deps(std::filesystem::path root, std::shared_ptr<EditorClient> editor,
                                            std::shared_ptr<DialogHost> dialogs,
                                            std::shared_ptr<core::s3::SelfTestS3Transport> s3_transport,
                                            std::shared_ptr<platform::InMemoryS3SecretStore> s3_secrets);

}  // namespace quorin::desktop::self_test
