/*
 * Waits for a quiet period after a lost picture and then nudges the compositor over the bus; timer
 * and checks run on the main loop, the call on the bus's own queue.
 */
#include "video/gnome/screen_refresh.h"

#include <systemd/sd-bus.h>

#include <tuple>
#include <utility>

#include "gnome/bus_call.h"
#include "gnome/linked_sessions.h"

namespace pavo {

namespace {

constexpr double quietSeconds = 0.1;

}  // namespace

void ScreenRefresh::attach(std::string remotePath) {
  remotePath_ = std::move(remotePath);
  restart();
}

void ScreenRefresh::pictureMissing() {
  loop_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->restart();
  });
}

void ScreenRefresh::restart() {
  quiet_ = loop_.after(quietSeconds, [weak = weak_from_this(), pictures = pictures_.load()] {
    if (auto self = weak.lock()) self->check(pictures);
  });
}

// `pictures` is the count when the timer was set. If it was 7 and still is, one refresh goes out
// and 7 is remembered, so further losses at 7 send nothing.
void ScreenRefresh::check(std::uint64_t pictures) {
  if (remotePath_.empty() || pictures_.load() != pictures || refreshedAt_ == pictures) return;
  refreshedAt_ = pictures;
  bus_.post([path = remotePath_](sd_bus* bus) {
    std::ignore = callMethod(
        bus, mutterRemoteDesktop, path, remoteSession, "NotifyPointerMotionRelative",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "dd", 0.0, 0.0); }, "");
  });
}

}  // namespace pavo
