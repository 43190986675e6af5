#pragma once

#include <sstream>
#include <string>

#include "displays/display_server.h"
#include "support/child_process.h"

namespace pavo::testing {

// Where xdotool says the pointer is; {-1, -1} when it does not say.
inline DisplayPoint pointerByXdotool() {
  ChildProcess xdotool({"xdotool", "getmouselocation", "--shell"});
  xdotool.wait(5);
  std::istringstream lines(xdotool.output());
  DisplayPoint point{-1, -1};
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("X=", 0) == 0) point.x = std::stod(line.substr(2));
    if (line.rfind("Y=", 0) == 0) point.y = std::stod(line.substr(2));
  }
  return point;
}

}  // namespace pavo::testing
