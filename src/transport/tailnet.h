#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/control.h"
#include "wire/packet.h"

namespace pavo {

// Why the client gave no address: not installed, its daemon not running, logged out (or
// waiting for a login or an admin's approval), turned off ("tailscale down"), or running
// without an IPv4 address yet. `none` when nothing is wrong that the client can tell.
enum class TailnetProblem { none, notInstalled, notRunning, needsLogin, stopped, noAddress };

// What the host knows of the Tailscale network, all from the client's output and the
// interface list. Nothing here keeps state; everything but isLocalTailnetAddress blocks for up
// to 1.5 s per client location and must stay off the main thread.
class Tailnet {
 public:
  static constexpr double runLimitSeconds = 1.5;
  static constexpr std::size_t outputLimit = 4194304;
  static constexpr std::size_t readChunkBytes = 16384;
  static constexpr std::size_t peerLimit = 64;
  static constexpr std::size_t hostNameLimit = 96;

  // $PAVO_TAILSCALE when it holds an absolute path, then /usr/bin/tailscale and
  // /usr/local/bin/tailscale.
  static std::vector<std::string> clientLocations();
  // The first non-empty output of a successful run, trying the locations in order.
  static std::optional<Bytes> run(const std::vector<std::string>& arguments);
  static std::optional<Bytes> run(const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& locations);

  static std::optional<std::string> address();
  // Asks `tailscale status --json` why there is no address.
  static TailnetProblem problem();
  static TailnetProblem problem(const std::vector<std::string>& locations);
  // True when an interface named "tailscale…" carries `address` as IPv4.
  static bool isLocalTailnetAddress(std::string_view address);
  static std::vector<Peer> peers();

  // The pure halves of address() and peers(), for callers that already hold the output.
  static std::optional<std::string> tailnetAddressIn(std::span<const std::uint8_t> output);
  static std::vector<Peer> peersIn(std::span<const std::uint8_t> status);
  // From the output of a successful `tailscale status --json`.
  static TailnetProblem problemIn(std::span<const std::uint8_t> status);
};

}  // namespace pavo
