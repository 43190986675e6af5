#pragma once

namespace pavo {

// "--add-voice-device" and "--remove-voice-device": the loopback device on the user's sound
// server, now and at every login, or neither. Prints one line; returns the exit status.
int runVoiceDeviceSetup(bool add);

}  // namespace pavo
