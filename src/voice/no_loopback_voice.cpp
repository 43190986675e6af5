/*
 * Refuses every start with the same text as voice_messages::unavailable.
 */
#include "voice/no_loopback_voice.h"

namespace pavo {

Result<void> NoLoopbackVoice::start() {
  return PavoError{"BlackHole 2ch isn’t available. Install it on your Mac and restart if needed."};
}

}  // namespace pavo
