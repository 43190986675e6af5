/*
 * Opens a connection of its own, collects the interface name of each global the compositor
 * announces, and closes it again. The registry is requested before the sync, and the compositor
 * handles requests in order, so the names are complete once the sync callback fires. The callbacks
 * run inside the dispatch calls and write through pointers to the callers' locals.
 */
#include "wayland/wayland_globals.h"

#include <poll.h>
#include <wayland-client.h>

#include <chrono>

namespace pavo {

namespace {

// A socket that takes the connection but never answers is no compositor.
constexpr auto answerLimit = std::chrono::seconds(2);

void added(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  // One entry per global, so a compositor with two outputs gives "wl_output" twice. The text is
  // copied, as it lasts only for this call.
  static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
}

void removed(void*, wl_registry*, std::uint32_t) {}

void synced(void* data, wl_callback*, std::uint32_t) {
  *static_cast<bool*>(data) = true;
}

// Waits for the compositor's answer to everything sent so far, at most `answerLimit`.
bool answered(wl_display* display) {
  static constexpr wl_callback_listener listener = {.done = synced};
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  wl_callback_add_listener(callback, &listener, &done);
  const auto deadline = std::chrono::steady_clock::now() + answerLimit;
  while (!done) {
    // Refused while events are queued; those must be dispatched first, or poll could sleep on an
    // answer that has already been read.
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) break;
    }
    wl_display_flush(display);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd in{wl_display_get_fd(display), POLLIN, 0};
    if (left.count() <= 0 || poll(&in, 1, int(left.count())) <= 0) {
      // A prepared read must end in a read or a cancel.
      wl_display_cancel_read(display);
      break;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) break;
  }
  wl_callback_destroy(callback);
  return done;
}

}  // namespace

std::optional<std::vector<std::string>> offeredWaylandInterfaces() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  static constexpr wl_registry_listener listener = {.global = added, .global_remove = removed};
  std::vector<std::string> interfaces;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &interfaces);
  const bool ok = answered(display);
  // Torn down on a timeout too, proxies before their display.
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!ok) return std::nullopt;
  return interfaces;
}

}  // namespace pavo
