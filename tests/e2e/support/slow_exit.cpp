// Preloaded into the host by the shutdown test: the process lingers half a second in exit,
// after main returned and the main loop is gone, as a program with slow exit handlers would.
// A background thread that still reaches for the loop then finds it destroyed.
#include <stdlib.h>
#include <time.h>

namespace {

void linger() {
  timespec pause{0, 500'000'000};
  nanosleep(&pause, nullptr);
}

// Registered before the program's own exit handlers, so it runs after them.
__attribute__((constructor)) void install() {
  atexit(linger);
}

}  // namespace
