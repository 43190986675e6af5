#pragma once

#include <memory>
#include <optional>
#include <string>

#include "input/pasteboard.h"
#include "wayland/data_control_clipboard.h"

namespace pavo {

// The clipboard on wlroots: the seat's selection over data-control, as UTF-8 text.
class WlrootsClipboard final : public Pasteboard {
 public:
  explicit WlrootsClipboard(std::unique_ptr<DataControlClipboard> clipboard)
      : clipboard_(std::move(clipboard)) {}

  std::optional<std::string> readText() override { return clipboard_->readText(); }
  bool writeText(const std::string& text) override { return clipboard_->writeText(text); }
  Result<void> connection() override { return clipboard_->connection(); }

 private:
  std::unique_ptr<DataControlClipboard> clipboard_;
};

}  // namespace pavo
