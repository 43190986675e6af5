// The Tailscale client's output as the host reads it. Every accepted peer must keep the
// limits, and the list must reach a viewer: one `directory` message that encodes, fits one
// control packet and decodes back equal.
#include <cstdlib>

#include "transport/tailnet.h"
#include "wire/pairing.h"

namespace {

void checkPeers(const std::vector<pavo::Peer>& peers) {
  if (peers.size() > pavo::Tailnet::peerLimit) std::abort();
  for (const pavo::Peer& peer : peers) {
    if (peer.name.size() > pavo::Tailnet::hostNameLimit) std::abort();
    if (!pavo::isTailnetAddress(peer.address)) std::abort();
  }
  pavo::Control directory{pavo::Control::Directory{peers}};
  pavo::Result<pavo::Bytes> encoded = pavo::encodeControl(directory);
  if (!encoded || !pavo::isValidLength(encoded->size(), pavo::Kind::control)) std::abort();
  pavo::Result<pavo::Control> again = pavo::decodeControl(*encoded);
  if (!again || !(*again == directory)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  checkPeers(pavo::Tailnet::peersIn(input));
  if (std::optional<std::string> address = pavo::Tailnet::tailnetAddressIn(input)) {
    if (!pavo::isTailnetAddress(*address)) std::abort();
  }
  return 0;
}
