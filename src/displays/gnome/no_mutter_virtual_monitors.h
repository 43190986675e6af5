#pragma once

#include <memory>

#include "displays/pavo_monitor.h"

namespace pavo {

// GNOME's virtual display (RecordVirtual) is not built yet: none is available.
class NoMutterVirtualMonitors final : public VirtualMonitors {
 public:
  bool available() override { return false; }
  std::unique_ptr<PavoMonitor> create(int, int) override { return nullptr; }
};

}  // namespace pavo
