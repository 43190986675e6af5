#include "wayland/wayland_globals.h"

#include <wayland-client.h>

namespace pavo {

namespace {

void added(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
}

void removed(void*, wl_registry*, std::uint32_t) {}

}  // namespace

std::optional<std::vector<std::string>> offeredWaylandInterfaces() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  static constexpr wl_registry_listener listener = {.global = added, .global_remove = removed};
  std::vector<std::string> interfaces;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &interfaces);
  bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!answered) return std::nullopt;
  return interfaces;
}

}  // namespace pavo
