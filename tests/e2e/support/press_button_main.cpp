// pavo_press_button NAME [SECONDS]: presses the showing push button of that accessible name on
// the accessibility bus in AT_SPI_BUS_ADDRESS, for scripts that drive the real app.
#include <cstdio>
#include <cstdlib>

#include "e2e/support/accessibility.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s button-name [seconds]\n", argv[0]);
    return 2;
  }
  double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  if (pavo::testing::pressButton(argv[1], seconds)) return 0;
  std::fprintf(stderr, "%s: no button \"%s\" within %.0f s\n", argv[0], argv[1], seconds);
  return 1;
}
