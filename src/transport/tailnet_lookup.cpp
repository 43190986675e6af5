#include "transport/tailnet_lookup.h"

#include <thread>

#include "runtime/work_queue.h"
#include "transport/tailnet.h"

namespace pavo {

// A question may outlive the lookup and the loop, so its thread holds only the sender and the
// answer's callback, which holds its controller weakly.
void TailscaleLookup::lookUpAddress(std::function<void(std::optional<std::string>)> done) {
  std::thread([mailbox = mailbox_.sender(), done = std::move(done)]() mutable {
    nameCurrentThread("Pavo.tailscale");
    auto address = Tailnet::address();
    mailbox.post([done = std::move(done), address = std::move(address)] { done(address); });
  }).detach();
}

void TailscaleLookup::diagnose(std::function<void(TailnetProblem)> done) {
  std::thread([mailbox = mailbox_.sender(), done = std::move(done)]() mutable {
    nameCurrentThread("Pavo.tailscale");
    auto problem = Tailnet::problem();
    mailbox.post([done = std::move(done), problem] { done(problem); });
  }).detach();
}

void TailscaleLookup::listPeers(std::function<void(std::vector<Peer>)> done) {
  std::thread([mailbox = mailbox_.sender(), done = std::move(done)]() mutable {
    nameCurrentThread("Pavo.tailscale");
    auto peers = Tailnet::peers();
    mailbox.post([done = std::move(done), peers = std::move(peers)] { done(peers); });
  }).detach();
}

bool TailscaleLookup::isLocalTailnetAddress(const std::string& address) {
  return Tailnet::isLocalTailnetAddress(address);
}

}  // namespace pavo
