#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "gnome/gnome_bus.h"
#include "runtime/main_loop.h"

namespace pavo {

// Gets a picture of the screen again when one went missing. Mutter 43, recording the cursor as
// metadata, under load sometimes takes a buffer for the picture of a change right before a
// cursor update and never delivers it: only the cursor update comes, and a still screen never
// shows the change. A picture the converter had no frame for is lost the same way. A quiet
// 0.1 s after such a buffer with no picture since, one pointer motion by zero through the
// capture's own session makes Mutter record the screen again; at most once per picture, so a
// refresh never leads to another. The first picture is waited for the same way.
class ScreenRefresh : public std::enable_shared_from_this<ScreenRefresh> {
 public:
  ScreenRefresh(MainLoop& loop, GnomeBus& bus) : loop_(loop), bus_(bus) {}

  // Main thread: the capture's session runs. Its first picture may go missing too, with
  // nothing after it, so that is waited for like any other.
  void attach(std::string remotePath);
  // Any thread: a picture went to the encoder.
  void pictureTaken() { pictures_.fetch_add(1); }
  // Any thread: the newest buffer held no picture, or its picture found no frame.
  void pictureMissing();

 private:
  void restart();
  void check(std::uint64_t pictures);

  MainLoop& loop_;
  GnomeBus& bus_;
  std::atomic<std::uint64_t> pictures_ = 0;
  // Main thread from here on.
  std::string remotePath_;
  Timer quiet_;
  std::uint64_t refreshedAt_ = UINT64_MAX;  // the picture count of the last refresh
};

}  // namespace pavo
