#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wayland/wayland_connection.h"
#include "wire/pavo_error.h"

struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;

namespace pavo {

// A seat's clipboard as UTF-8 text over wlr data-control, which wlroots compositors and KWin
// offer to any client: no focused surface is needed. It has its own connection and thread
// ("Pavo.clipboard"), which serves the text this program offers while the main thread is busy.
// Reads wait at most a second for the owner and take at most 1 MiB; reading our own offer
// answers from it directly. A lost compositor fails reads, writes and `connection`.
class DataControlClipboard {
 public:
  static constexpr std::size_t maxTextBytes = std::size_t(1) << 20;

  // Fails when the compositor does not answer or offers no data-control.
  static Result<std::unique_ptr<DataControlClipboard>> open();
  ~DataControlClipboard();
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  // Any thread but the clipboard's: none when the clipboard holds no text or its owner did not
  // answer in time.
  std::optional<std::string> readText();
  // Any thread but the clipboard's.
  bool writeText(const std::string& text);
  Result<void> connection();

  struct Offer;
  struct Events;

 private:
  explicit DataControlClipboard(std::unique_ptr<WaylandConnection> connection);
  bool setUp();
  std::optional<std::string> receive(const Offer& offer);

  std::unique_ptr<WaylandConnection> connection_;
  // Connection thread state.
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::unique_ptr<Offer> pending_;                 // introduced, not yet the selection
  std::unique_ptr<Offer> selection_;               // what the clipboard holds, from another client
  zwlr_data_control_source_v1* source_ = nullptr;  // ours, while it is the selection
  std::string text_;                               // what `source_` offers
};

}  // namespace pavo
