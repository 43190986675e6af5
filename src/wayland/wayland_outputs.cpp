/*
 * Keeps a list of the compositor's outputs that other threads can copy. A new wl_output global
 * gets a `Bound`, whose listeners fill in its state piece by piece on the connection's thread.
 * Each `done` leads to `publish`, which gathers the finished outputs and swaps them into `list_`
 * under the mutex. Removing a global drops its `Bound` and publishes again. The proxies and
 * `bound_` have no lock, so they must stay on the connection's thread.
 */
#include "wayland/wayland_outputs.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

#include <xdg-output-unstable-v1-client-protocol.h>

namespace pavo {

// The listeners hold this object's address as their data, so it must not move while its proxies
// live; the unique_ptr keeps it in place when `bound_` grows.
struct WaylandOutputs::Bound {
  WaylandOutputs* owner = nullptr;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  WaylandOutput state;
  bool outputDone = false;
  bool xdgDone = false;
  bool ready() const { return outputDone && xdgDone; }
};

namespace {

using Bound = WaylandOutputs::Bound;

// Empty, yet needed: libwayland aborts when an event arrives whose listener entry is null.
void outputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, const char*, const char*, std::int32_t) {}

void outputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t refresh) {
  auto* bound = static_cast<Bound*>(data);
  // A compositor may announce modes that are not in use; taking those would overwrite the current
  // size. The refresh rate is in mHz, so 60 Hz arrives as 60000.
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  bound->state.pixelWidth = width;
  bound->state.pixelHeight = height;
  bound->state.refreshMilliHertz = refresh;
}

void outputScale(void*, wl_output*, std::int32_t) {}
void outputName(void*, wl_output*, const char*) {}
void outputDescription(void*, wl_output*, const char*) {}

void xdgPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* bound = static_cast<Bound*>(data);
  bound->state.x = x;
  bound->state.y = y;
}

void xdgSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* bound = static_cast<Bound*>(data);
  bound->state.width = width;
  bound->state.height = height;
}

void xdgName(void* data, zxdg_output_v1*, const char* name) {
  static_cast<Bound*>(data)->state.name = name;
}

void xdgDescription(void* data, zxdg_output_v1*, const char* description) {
  static_cast<Bound*>(data)->state.description = description;
}

}  // namespace

// Both objects end their batches with `done` (xdg-output's own `done` is deprecated from
// version 3, where wl_output's stands for both).
struct OutputEvents {
  // With xdg-output at version 3 this one event completes the output; at version 2 `ready` also
  // waits for `xdgDone`, in either order.
  static void outputDone(void* data, wl_output*) {
    auto* bound = static_cast<Bound*>(data);
    bound->outputDone = true;
    if (zxdg_output_v1_get_version(bound->xdg) >= 3) bound->xdgDone = true;
    bound->owner->publish();
  }
  static void xdgDone(void* data, zxdg_output_v1*) {
    auto* bound = static_cast<Bound*>(data);
    bound->xdgDone = true;
    bound->owner->publish();
  }
};

namespace {

constexpr wl_output_listener outputListener = {
    .geometry = outputGeometry,
    .mode = outputMode,
    .done = OutputEvents::outputDone,
    .scale = outputScale,
    .name = outputName,
    .description = outputDescription,
};

constexpr zxdg_output_v1_listener xdgListener = {
    .logical_position = xdgPosition,
    .logical_size = xdgSize,
    .done = OutputEvents::xdgDone,
    .name = xdgName,
    .description = xdgDescription,
};

}  // namespace

WaylandOutputs::WaylandOutputs(WaylandConnection& connection, Changed changed)
    : connection_(connection), changed_(std::move(changed)) {
  connection_.call([this] {
    manager_ = static_cast<zxdg_output_manager_v1*>(
        connection_.bind(&zxdg_output_manager_v1_interface, 3));
    watch_ = connection_.watchGlobals(
        [this](const WaylandGlobal& global, bool added) { watch(global, added); });
    // Binds sent while the first round trip is dispatched have their events answered only by the
    // second, so the list is filled before the constructor returns.
    connection_.roundtrip();
    connection_.roundtrip();
  });
}

WaylandOutputs::~WaylandOutputs() {
  connection_.finish([this] {
    // Unwatched first, so no global can add a `Bound` during the teardown.
    connection_.unwatchGlobals(watch_);
    for (auto& bound : bound_) {
      if (bound->xdg) zxdg_output_v1_destroy(bound->xdg);
      wl_output_destroy(bound->output);
    }
    bound_.clear();
    if (manager_) zxdg_output_manager_v1_destroy(manager_);
    manager_ = nullptr;
  });
}

void WaylandOutputs::watch(const WaylandGlobal& global, bool added) {
  if (global.interface != wl_output_interface.name) return;
  if (!added) {
    // `global.name` is the registry's number for the global, not the output's text name.
    auto it = std::find_if(bound_.begin(), bound_.end(),
                           [&](const auto& b) { return b->state.global == global.name; });
    if (it == bound_.end()) return;
    // The proxies go before the `Bound` is erased, since their listeners point into it.
    if ((*it)->xdg) zxdg_output_v1_destroy((*it)->xdg);
    wl_output_destroy((*it)->output);
    bound_.erase(it);
    publish();
    return;
  }
  // Without the xdg-output manager no output is bound and the list stays empty.
  if (!manager_) return;
  auto bound = std::make_unique<Bound>();
  bound->owner = this;
  bound->state.global = global.name;
  // Asking for more than the global offers is a protocol error, and the listener covers events up
  // to version 4: an offer of 3 binds 3, an offer of 5 binds 4.
  bound->output = static_cast<wl_output*>(
      connection_.bindName(global.name, &wl_output_interface, std::min(global.version, 4u)));
  wl_output_add_listener(bound->output, &outputListener, bound.get());
  bound->xdg = zxdg_output_manager_v1_get_xdg_output(manager_, bound->output);
  zxdg_output_v1_add_listener(bound->xdg, &xdgListener, bound.get());
  bound_.push_back(std::move(bound));
}

void WaylandOutputs::publish() {
  std::vector<WaylandOutput> list;
  for (const auto& bound : bound_) {
    // The name comes from xdg-output, which sends it from version 2 on; an output without one is
    // left out.
    if (bound->ready() && !bound->state.name.empty()) list.push_back(bound->state);
  }
  {
    std::lock_guard lock(mutex_);
    // A repeated `done` that changes nothing ends here, without a call to `changed_`.
    if (list == list_) return;
    list_ = std::move(list);
  }
  // Called after the lock is released, so the callback may call `list()` without deadlocking.
  if (changed_) changed_();
}

std::vector<WaylandOutput> WaylandOutputs::list() const {
  std::lock_guard lock(mutex_);
  return list_;
}

// Null for an unknown name. The proxy is destroyed when its output goes away, so look it up again
// rather than keep it.
wl_output* WaylandOutputs::proxyNamed(const std::string& name) const {
  for (const auto& bound : bound_) {
    if (bound->state.name == name) return bound->output;
  }
  return nullptr;
}

}  // namespace pavo
