// WindowRegistry: the open windows by label, each owned through a stable
// pointer so that toolkit callbacks can carry it. Labels are unique and never
// empty; a label is free again once its window is removed.
//
// Not synchronised: the shell keeps it on the main thread.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorin::desktop::shell {

template <typename Window>
class WindowRegistry {
 public:
  [[nodiscard]] std::expected<Window*, std::string> add(std::string label, std::unique_ptr<Window> window) {
    if (label.empty()) return std::unexpected(std::string("A window needs a label."));
    if (windows_.contains(label)) return std::unexpected("A window labelled " + label + " already exists.");
    Window* stored = window.get();
    windows_.emplace(std::move(label), std::move(window));
    return stored;
  }

  [[nodiscard]] Window* find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // The label of the first window for which `matches` holds, or nothing.
  [[nodiscard]] std::optional<std::string> label_where(const std::function<bool(const Window&)>& matches) const {
    for (const auto& [label, window] : windows_) {
      if (matches(*window)) return label;
    }
    return std::nullopt;
  }

  // Takes the window out; nothing when the label is unknown.
  std::unique_ptr<Window> remove(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    auto window = std::move(it->second);
    windows_.erase(it);
    return window;
  }

  template <typename F>
  void for_each(F&& visit) const {
    for (const auto& [label, window] : windows_) visit(label, *window);
  }

  [[nodiscard]] bool empty() const { return windows_.empty(); }
  [[nodiscard]] std::size_t size() const { return windows_.size(); }

 private:
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace quorin::desktop::shell
