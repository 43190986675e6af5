#pragma once

#include <memory>

#include "displays/pavo_monitor.h"
#include "displays/x11/randr_connection.h"

namespace pavo {

// Pavo displays on RandR outputs that drivers offer for virtual screens and nobody uses: the
// dummy driver's DUMMY1.., Intel's VIRTUAL1... Where there is none (Xvfb, most GPUs) it is not
// available. A new display goes to the right of the desktop. Outlives the displays it makes.
class RandrPavoMonitors final : public VirtualMonitors {
 public:
  bool available() override;
  std::unique_ptr<PavoMonitor> create(int width, int height) override;

 private:
  RandrConnection connection_;
};

}  // namespace pavo
