#pragma once

#include <string>

#include "gnome/bus_call.h"

namespace pavo {

// Mutter's objects and interfaces for a remote-desktop session and its screen casts.
inline constexpr char remoteDesktopPath[] = "/org/gnome/Mutter/RemoteDesktop";
inline constexpr char screenCastPath[] = "/org/gnome/Mutter/ScreenCast";
inline constexpr char remoteSession[] = "org.gnome.Mutter.RemoteDesktop.Session";
inline constexpr char castSession[] = "org.gnome.Mutter.ScreenCast.Session";
inline constexpr char castStream[] = "org.gnome.Mutter.ScreenCast.Stream";

// The object path a method answered with; `failure` when the answer holds none.
Result<std::string> readObjectPath(Result<BusMessage> reply, const std::string& failure);

// Bus thread: a remote-desktop session and a screen-cast session linked to it, so that input
// and the clipboard go with what is recorded. `remotePath` is set as soon as the remote-desktop
// session exists, so that the caller stops it even when the screen cast could not be made.
// Answers the screen-cast session's path.
Result<std::string> createLinkedSessions(sd_bus* bus, std::string& remotePath,
                                         const std::string& failure);

}  // namespace pavo
