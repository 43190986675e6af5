#pragma once

#include <memory>

#include "displays/gnome/mutter_displays.h"
#include "displays/pavo_monitor.h"
#include "gnome/gnome_bus.h"
#include "gnome/pipewire_context.h"

namespace pavo {

// GNOME's virtual displays: a remote-desktop session with a linked screencast that records a
// virtual monitor (RecordVirtual). Mutter sizes the monitor by the format its PipeWire consumer
// agrees to, so a new size reconnects the consumer. The monitor goes when its session stops,
// which Mutter also does when our bus connection drops: none outlives the host, so there is
// never one to adopt, and Mutter gives it no maker numbers anyway.
class MutterVirtualMonitors final : public VirtualMonitors {
 public:
  // All three must outlive every display made here.
  MutterVirtualMonitors(GnomeBus& bus, PipeWireContext& pipewire, MutterDisplayServer& displays)
      : bus_(bus), pipewire_(pipewire), displays_(displays) {}

  bool available() override { return bus_.compositorPresent(); }
  std::unique_ptr<PavoMonitor> create(int width, int height) override;

 private:
  GnomeBus& bus_;
  PipeWireContext& pipewire_;
  MutterDisplayServer& displays_;
};

}  // namespace pavo
