#include "transport/tailnet_lookup.h"

#include <thread>

#include "runtime/work_queue.h"
#include "transport/tailnet.h"

namespace pavo {

// The loop outlives the controller that asks, and the controller's callbacks hold it weakly.
void TailscaleLookup::lookUpAddress(std::function<void(std::optional<std::string>)> done) {
  std::thread([&loop = loop_, done = std::move(done)]() mutable {
    nameCurrentThread("Pavo.tailscale");
    auto address = Tailnet::address();
    loop.post([done = std::move(done), address = std::move(address)] { done(address); });
  }).detach();
}

void TailscaleLookup::listPeers(std::function<void(std::vector<Peer>)> done) {
  std::thread([&loop = loop_, done = std::move(done)]() mutable {
    nameCurrentThread("Pavo.tailscale");
    auto peers = Tailnet::peers();
    loop.post([done = std::move(done), peers = std::move(peers)] { done(peers); });
  }).detach();
}

bool TailscaleLookup::isLocalTailnetAddress(const std::string& address) {
  return Tailnet::isLocalTailnetAddress(address);
}

}  // namespace pavo
