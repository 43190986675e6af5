/*
 * Fixed texts that the voice code copies into the errors it returns.
 */
#pragma once

#include <string_view>

// The sentences the voice route fails with, one per step that can fail.
namespace pavo::voice_messages {

inline constexpr std::string_view unavailable =
    "BlackHole 2ch isn’t available. Install it on your Mac and restart if needed.";
inline constexpr std::string_view cannotCreateStream = "Couldn’t create the voice stream.";
// Covers a refused connection, a stream that never becomes ready and a sink that could not be
// resumed.
inline constexpr std::string_view cannotSelectDevice = "Couldn’t select BlackHole 2ch for audio.";
// Priming got no memory for a whole buffer; cannotPrime means the write itself was refused.
inline constexpr std::string_view bufferUnavailable = "Audio buffer unavailable.";
inline constexpr std::string_view cannotPrime = "Couldn’t prime the virtual microphone.";
inline constexpr std::string_view cannotStart = "Couldn’t start the virtual microphone.";
inline constexpr std::string_view unknownPrevious = "Couldn’t identify the previous microphone.";
inline constexpr std::string_view cannotSwitch = "Couldn’t change the Mac microphone.";
// Returned by receive when the default input is known and is no longer the loopback.
inline constexpr std::string_view microphoneChanged =
    "The Mac’s microphone changed. Forwarding stopped.";
inline constexpr std::string_view outputStopped = "The virtual microphone stopped.";

}  // namespace pavo::voice_messages
