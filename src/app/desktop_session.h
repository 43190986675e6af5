#pragma once

namespace pavo {

// The desktops the host has backends for, as the session it starts in shows them.
enum class DesktopSession {
  x11,      // an X session: DISPLAY without Wayland
  gnome,    // GNOME on Wayland: Mutter's interfaces on the session bus
  wlroots,  // a wlroots compositor on Wayland: screencopy and the virtual pointer offered
  unsupported,
};

// A Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland without DISPLAY) is
// GNOME's when Mutter answers on the session bus, a wlroots compositor's (sway, Hyprland,
// labwc, river) when the compositor offers screencopy and the virtual pointer, and
// unsupported otherwise, even with
// XWayland's DISPLAY: XTest and X capture would reach only XWayland windows there. Without
// Wayland, DISPLAY means X11.
DesktopSession detectDesktopSession();

// The one line for a session the host has no backend for.
inline constexpr char unsupportedDesktopLine[] =
    "pavo-host: this desktop isn’t supported: Pavo Host runs on GNOME or a wlroots compositor "
    "(sway, Hyprland, labwc, river) under Wayland, or in an X11 session. Log in to one of them "
    "and start it again.";
// The exit status after that line (EX_UNAVAILABLE), which the user service does not restart.
inline constexpr int unsupportedSessionStatus = 69;

}  // namespace pavo
