// Pairing codes as the program makes them, for the tests of the device that
// reads them: the open vault's code shown through the settings flow (its
// material as the sensitive window receives it), the PIN-sealed PNG that
// window exports, and a player for the PIN dialog that checks PINs through
// the controller as the page does before it answers.
//
// Threads: for the test thread; the player runs on the controller's tasks.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/pairing/pairing_payload.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/dialogs/sensitive_window_state.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "fake_dialog_host.hpp"
#include "run_task.hpp"

namespace quorin::testing {

// A pairing code exported by the sensitive window: its PNG and the PIN it was sealed with.
struct ExportedPairingCode {
  core::Bytes png;
  std::string pin;  // six digits
};

// Seals the material of a pairing window as its export does.
inline ExportedPairingCode export_pairing_png(const FakeDialogHost::PairingMaterial& material) {
  desktop::SensitiveWindowState window;
  auto started = window.start(desktop::SensitiveSession::pairing_qr(material.vault_id, material.key, material.config,
                                                                    material.secret.clone(), material.full_mode));
  auto sealed = window.prepare_sealed_pairing_png();
  EXPECT_TRUE(sealed) << (sealed ? "" : sealed.error());
  window.resolve(false);
  if (!sealed) return {};
  return {std::move(sealed->png), std::string(sealed->pin.view())};
}

// The plain text the window shows on screen for the material.
inline std::string plain_pairing_text(const FakeDialogHost::PairingMaterial& material) {
  const bool full = material.full_mode && material.key;
  auto text = core::pairing::SyncPairingQR::encode_plain(
      full ? core::pairing::PairingMode::Full : core::pairing::PairingMode::Sync, material.vault_id,
      full ? &*material.key : nullptr, material.config, material.secret.view());
  EXPECT_TRUE(text);
  return text ? std::string(text->view()) : std::string();
}

inline void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Plays the PIN dialog: checks each PIN of `tries` with the controller (the
// answers land in `checks`), then answers the last one typed.
inline FakeDialogHost::Responder pin_dialog_player(std::shared_ptr<desktop::AppController> controller,
                                                   std::vector<std::string> tries,
                                                   std::shared_ptr<std::vector<std::string>> checks) {
  return [controller, tries, checks](const desktop::DialogRequest&) -> desktop::Task<desktop::DialogResponse> {
    for (const std::string& pin : tries) {
      auto checking = sync_driver(*controller).validate_pairing_pin(core::SecretString(pin));
      auto checked = co_await std::move(checking);
      checks->push_back(checked ? std::string("ok") : checked.error());
    }
    co_return desktop::DialogResponse{desktop::DialogResponse::Text{core::SecretString(tries.back())}};
  };
}

}  // namespace quorin::testing
