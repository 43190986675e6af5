#pragma once

namespace pavo {

// Whether GNOME's compositor offers what the host works through on the session bus: Mutter's
// ScreenCast, RemoteDesktop and DisplayConfig. False without a session bus. Blocks for at most
// a round trip to the bus daemon.
bool mutterOnSessionBus();

}  // namespace pavo
