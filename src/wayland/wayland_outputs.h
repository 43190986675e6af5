#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wayland/wayland_connection.h"

struct wl_output;
struct zxdg_output_manager_v1;

namespace pavo {

struct OutputEvents;

// One output as wl_output and xdg-output describe it. wl_output's own position is 0,0 for every
// output on wlroots, so the place and logical size are xdg-output's.
struct WaylandOutput {
  std::uint32_t global = 0;
  std::string name;  // "HEADLESS-1", "DP-2"
  std::string description;
  int x = 0;  // logical, in the compositor's layout
  int y = 0;
  int width = 0;
  int height = 0;
  int pixelWidth = 0;  // the current mode
  int pixelHeight = 0;
  int refreshMilliHertz = 0;
  bool operator==(const WaylandOutput&) const = default;
};

// The compositor's outputs, followed for the connection's life: each wl_output global is bound
// with an xdg-output of its own, and an output is listed once both have said `done`. Reads are
// any thread's; the proxies are the connection thread's.
class WaylandOutputs {
 public:
  // Told on the connection's thread after the list changed.
  using Changed = std::function<void()>;

  // Binds the outputs on the connection's thread and waits until they are described.
  explicit WaylandOutputs(WaylandConnection& connection, Changed changed = nullptr);
  ~WaylandOutputs();
  WaylandOutputs(const WaylandOutputs&) = delete;
  WaylandOutputs& operator=(const WaylandOutputs&) = delete;

  // Any thread.
  std::vector<WaylandOutput> list() const;
  // Connection thread only: the proxy of the output named `name`, or null.
  wl_output* proxyNamed(const std::string& name) const;

  struct Bound;

 private:
  friend struct OutputEvents;
  void watch(const WaylandGlobal& global, bool added);
  void publish();

  WaylandConnection& connection_;
  Changed changed_;
  zxdg_output_manager_v1* manager_ = nullptr;
  int watch_ = 0;
  std::vector<std::unique_ptr<Bound>> bound_;  // connection thread
  mutable std::mutex mutex_;
  std::vector<WaylandOutput> list_;  // guarded by mutex_
};

}  // namespace pavo
