#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "displays/display_server.h"
#include "displays/x11/randr_connection.h"
#include "wire/pavo_error.h"

namespace pavo {

// Displays as XRandR sees them, on a connection of its own: a display is a RandR output, active
// while a CRTC drives it, and its bounds are that CRTC's rectangle in root
// coordinates. A lost server leaves no displays; the next question opens the connection again,
// so displays return with the server.
class RandrDisplayServer final : public DisplayServer {
 public:
  // Opens $DISPLAY; fails when there is no X server or it lacks RandR 1.3 or later.
  static Result<std::unique_ptr<RandrDisplayServer>> open();
  ~RandrDisplayServer() override;
  RandrDisplayServer(const RandrDisplayServer&) = delete;
  RandrDisplayServer& operator=(const RandrDisplayServer&) = delete;

  // The primary output, or the first active one when none is primary (Xvfb has none).
  DisplayID mainDisplay() override;
  std::vector<DisplayID> activeDisplays() override;
  bool isActive(DisplayID display) override;
  std::optional<DisplayRect> bounds(DisplayID display) override;
  std::optional<DisplayPoint> cursorPosition() override;
  // The monitor's EDID name, else the output's ("DP-1"); empty for an unknown output.
  std::string name(DisplayID display) override;

 private:
  RandrDisplayServer() = default;

  struct Output {
    DisplayID id = 0;
    DisplayRect bounds;
  };
  // The active outputs in the server's order.
  std::vector<Output> outputs();

  RandrConnection connection_;
};

}  // namespace pavo
