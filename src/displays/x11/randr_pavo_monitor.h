#pragma once

#include "displays/pavo_monitor.h"
#include "displays/x11/randr_connection.h"

namespace pavo {

// A Pavo display on a virtual RandR output: its own mode, a CRTC, and the identity in its EDID.
// Dropping it switches the output off, takes the mode away and shrinks the screen.
class RandrPavoMonitor final : public PavoMonitor {
 public:
  // `connection` outlives the object; the output is on with `mode` already.
  RandrPavoMonitor(RandrConnection& connection, unsigned long output, unsigned long mode)
      : connection_(connection), output_(output), mode_(mode) {}
  ~RandrPavoMonitor() override;
  RandrPavoMonitor(const RandrPavoMonitor&) = delete;
  RandrPavoMonitor& operator=(const RandrPavoMonitor&) = delete;

  DisplayID displayID() const override { return static_cast<DisplayID>(output_); }
  bool resize(int width, int height) override;

 private:
  RandrConnection& connection_;
  unsigned long output_;
  unsigned long mode_;
};

}  // namespace pavo
