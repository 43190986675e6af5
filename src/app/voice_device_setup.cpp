#include "app/voice_device_setup.h"

#include "runtime/asio_main_loop.h"
#include "runtime/standard_output.h"
#include "settings/defaults_store.h"
#include "voice/linux/loopback_setup.h"
#include "voice/linux/pulse_voice_route.h"

namespace pavo {

int runVoiceDeviceSetup(bool add) {
  DefaultsStore defaults = DefaultsStore::standard();
  // The defaults live in <config home>/pavo-host/, beside the sound server's own files.
  auto configHome = defaults.path().parent_path().parent_path();
  if (!add) {
    // A crashed forwarding may have left the loopback as the default input: give it back.
    AsioMainLoop loop;
    PulseVoiceRoute(loop, defaults).restorePrevious();
  }
  auto done = add ? loopback_setup::add({}, configHome) : loopback_setup::remove({}, configHome);
  writeStandardOutputLine(done ? *done : done.error().message);
  return done ? 0 : 1;
}

}  // namespace pavo
