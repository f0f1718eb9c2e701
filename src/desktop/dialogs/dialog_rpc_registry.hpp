// DialogRpcRegistry: the dialog requests waiting for the main page's answer.
//
// Each request gets an id (from 1) and a one-shot channel; the page answers
// once through the command dialog_reply (resolve). There is no time limit:
// cancel_all answers every open request "cancelled" when the main window goes
// away or the program exits. Thread-safe: the counter and the table have a
// mutex each, never held together; answers are sent after the table's lock is
// released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/runtime/one_shot.hpp"

namespace quorin::desktop {

class DialogRpcRegistry {
 public:
  [[nodiscard]] std::pair<std::uint64_t, OneShotReceiver<DialogResponse>> allocate();
  // Answers the request `id`; an unknown, answered or cancelled id changes nothing.
  void resolve(std::uint64_t id, DialogResponse response);
  void remove(std::uint64_t id);
  // How many requests wait for their answer now.
  [[nodiscard]] std::size_t waiting();
  // Answers every open request "cancelled" and empties the table; ids go on counting.
  void cancel_all();

 private:
  std::mutex id_mutex_;
  std::uint64_t last_id_ = 0;
  std::mutex waiters_mutex_;
  std::map<std::uint64_t, OneShotSender<DialogResponse>> waiters_;
};

}  // namespace quorin::desktop
