#pragma once

#include <memory>

#include "displays/gnome/mutter_displays.h"
#include "displays/pavo_monitor.h"
#include "gnome/gnome_bus.h"
#include "gnome/pipewire_context.h"

namespace pavo {

// One virtual monitor of Mutter's. Its id is given before Mutter shows it: the first monitor
// Mutter shows after the request is taken to be this one (we ask for one at a time). Dropping
// it stops the session, which removes the monitor.
class MutterVirtualMonitor final : public PavoMonitor {
 public:
  // Main thread.
  MutterVirtualMonitor(GnomeBus& bus, PipeWireContext& pipewire, MutterDisplayServer& displays,
                       int width, int height);
  ~MutterVirtualMonitor() override;
  MutterVirtualMonitor(const MutterVirtualMonitor&) = delete;
  MutterVirtualMonitor& operator=(const MutterVirtualMonitor&) = delete;

  DisplayID displayID() const override { return id_; }
  // Reconnects the consumer with the new size; Mutter then shows the monitor again at it.
  bool resize(int width, int height) override;

 private:
  struct Session;

  GnomeBus& bus_;
  MutterDisplayServer& displays_;
  DisplayID id_;
  std::shared_ptr<Session> session_;
};

}  // namespace pavo
