#include "displays/gnome/mutter_virtual_monitor.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "displays/gnome/virtual_monitor_stream.h"
#include "gnome/bus_call.h"
#include "gnome/linked_sessions.h"

namespace pavo {

namespace {

constexpr char createFailed[] = "Couldn’t add a GNOME virtual monitor.";

}  // namespace

struct MutterVirtualMonitor::Session {
  PipeWireContext& pipewire;
  std::mutex mutex;
  int width;                                     // guarded by mutex
  int height;                                    // guarded by mutex
  std::uint32_t node = 0;                        // guarded by mutex
  bool ended = false;                            // guarded by mutex
  std::unique_ptr<VirtualMonitorStream> stream;  // guarded by mutex
  // Bus thread.
  std::string remotePath;
  sd_bus_slot* streamAdded = nullptr;

  Session(PipeWireContext& context, int w, int h) : pipewire(context), width(w), height(h) {}

  // With `mutex` held. Until the node is known there is nothing to connect to.
  bool reconnect() {
    stream.reset();
    if (ended || node == 0) return true;
    auto connected = VirtualMonitorStream::connect(pipewire, node, width, height);
    if (!connected) return false;
    stream = std::move(*connected);
    return true;
  }

  Result<void> begin(sd_bus* bus) {
    auto cast = createLinkedSessions(bus, remotePath, createFailed);
    if (!cast) return cast.error();
    auto streamPath = recordVirtual(bus, *cast);
    if (!streamPath) return streamPath.error();
    // Subscribed before the session starts, so the node's announcement is not missed.
    sd_bus_match_signal(bus, &streamAdded, mutterScreenCast, streamPath->c_str(), castStream,
                        "PipeWireStreamAdded", &Session::nodeAdded, this);
    auto start = callMethod(bus, mutterRemoteDesktop, remotePath, remoteSession, "Start", nullptr,
                            createFailed);
    if (!start) return start.error();
    return {};
  }

  Result<std::string> recordVirtual(sd_bus* bus, const std::string& cast) {
    // The capture records this monitor on a stream of its own, with the viewer's cursor mode.
    std::vector<BusOption> hidden{{.key = "cursor-mode", .number = 0, .text = {}}};
    return readObjectPath(
        callMethod(
            bus, mutterScreenCast, cast, castSession, "RecordVirtual",
            [&hidden](sd_bus_message* m) { return appendOptions(m, hidden); }, createFailed),
        createFailed);
  }

  static int nodeAdded(sd_bus_message* message, void* raw, sd_bus_error*) {
    auto* self = static_cast<Session*>(raw);
    std::uint32_t node = 0;
    if (sd_bus_message_read(message, "u", &node) < 0) return 0;
    std::lock_guard lock(self->mutex);
    self->node = node;
    // A consumer that cannot connect leaves no monitor, which the wait for it reports.
    self->reconnect();
    return 0;
  }

  // Bus thread, once the owner has gone.
  void end(sd_bus* bus) {
    streamAdded = sd_bus_slot_unref(streamAdded);
    if (bus && !remotePath.empty()) {
      std::ignore =
          callMethod(bus, mutterRemoteDesktop, remotePath, remoteSession, "Stop", nullptr, "");
    }
  }
};

MutterVirtualMonitor::MutterVirtualMonitor(GnomeBus& bus, PipeWireContext& pipewire,
                                           MutterDisplayServer& displays, int width, int height)
    : bus_(bus),
      displays_(displays),
      id_(displays.awaitNewMonitor()),
      session_(std::make_shared<Session>(pipewire, width, height)) {
  auto begun = bus_.ask<void>(
      [session = session_](sd_bus* connection) { return session->begin(connection); });
  if (begun) return;
  displays_.stopAwaiting(id_);
  id_ = 0;
}

MutterVirtualMonitor::~MutterVirtualMonitor() {
  displays_.stopAwaiting(id_);
  {
    std::lock_guard lock(session_->mutex);
    session_->ended = true;
    session_->stream.reset();
  }
  // The slot points at the session, so it lives until the bus thread lets go of it.
  bus_.post([session = session_](sd_bus* connection) { session->end(connection); });
}

bool MutterVirtualMonitor::resize(int width, int height) {
  if (id_ == 0) return false;
  std::lock_guard lock(session_->mutex);
  session_->width = width;
  session_->height = height;
  displays_.awaitNewMonitor(id_);
  return session_->reconnect();
}

}  // namespace pavo
