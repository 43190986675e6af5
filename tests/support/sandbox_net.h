#pragma once

#include <cstdint>
#include <string>

// The network sandbox as tests see it (scripts/sandbox/run.sh): the host's tailnet address,
// ports that parallel test processes never share, and plain TCP probes.
namespace pavo::testing {

inline const std::string hostAddress = "100.101.102.103";

// A TCP port on 127.0.0.1 that was free a moment ago, outside the ephemeral range.
unsigned short freeLoopbackPort();

// A port for a listener on the sandbox's tailnet address, kept from every other test process
// for the life of this one by a socket bound to it on 100.101.102.107 (a viewer address that
// nothing listens on). Its range lies below freeLoopbackPort's, so neither takes the other's.
unsigned short reservedTailnetPort();

// A blocking TCP connection from `source` (a sandbox address) to the host's address at
// `port`; -1 when it could not be made.
int tcpFrom(const std::string& source, std::uint16_t port);

// One TCP connection attempt to the host's address at `port`, bounded by `timeoutMS`.
bool acceptsConnection(std::uint16_t port, int timeoutMS);

// Whether the peer closed `fd` within `seconds`: a read that ends or fails.
bool closedByPeer(int fd, double seconds);

}  // namespace pavo::testing
