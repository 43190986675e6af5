#pragma once

namespace pavo {

// The desktops the host has backends for, as the session it starts in shows them.
enum class DesktopSession {
  x11,    // an X session: DISPLAY without Wayland
  gnome,  // GNOME on Wayland: Mutter's interfaces on the session bus
  unsupported,
};

// A Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland without DISPLAY) is
// GNOME's when Mutter answers on the session bus, and unsupported otherwise, even with
// XWayland's DISPLAY: XTest and X capture would reach only XWayland windows there. Without
// Wayland, DISPLAY means X11.
DesktopSession detectDesktopSession();

// The one line for a session the host has no backend for.
inline constexpr char unsupportedDesktopLine[] =
    "pavo-host: this desktop isn’t supported: Pavo Host runs on GNOME (Wayland) or in an X11 "
    "session. Log in to GNOME or to an X11 session and start it again.";
// The exit status after that line (EX_UNAVAILABLE), which the user service does not restart.
inline constexpr int unsupportedSessionStatus = 69;

}  // namespace pavo
