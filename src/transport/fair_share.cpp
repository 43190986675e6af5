#include "transport/fair_share.h"

#include <algorithm>
#include <map>

namespace pavo {
namespace {

std::optional<std::size_t> oldestOf(std::span<const FairShare::Holder> holders,
                                    const std::string& peer) {
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (holders[i].peer == peer) return i;
  }
  return std::nullopt;
}

}  // namespace

FairShare::Decision FairShare::decide(std::span<const Holder> holders, const std::string& peer,
                                      std::size_t limit, std::size_t share) {
  std::map<std::string, std::size_t> counts;
  for (const auto& holder : holders) ++counts[holder.peer];
  std::size_t own = counts[peer];
  if (own >= share) return {true, oldestOf(holders, peer)};
  if (holders.size() < limit) return {true, std::nullopt};

  // The most represented address; on a tie the one whose oldest slot is oldest, which is the
  // first of them met in age order.
  const Holder* most = nullptr;
  for (const auto& holder : holders) {
    if (!most || counts[holder.peer] > counts[most->peer]) most = &holder;
  }
  if (most && counts[most->peer] >= own + 2) return {true, oldestOf(holders, most->peer)};
  if (own == 0) {
    auto unsettled = std::find_if(holders.begin(), holders.end(),
                                  [](const Holder& holder) { return !holder.settled; });
    if (unsettled != holders.end()) {
      return {true, static_cast<std::size_t>(unsettled - holders.begin())};
    }
  }
  return {};
}

}  // namespace pavo
