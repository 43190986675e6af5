/*
 * Runs the admission decision over a table of holder lists and compares both the verdict and the
 * holder to be displaced. Each row is independent: the decision gets the whole list, the asking
 * peer and the two limits as arguments.
 */
#include "transport/fair_share.h"

#include <gtest/gtest.h>

#include <vector>

namespace pavo {
namespace {

using Holder = FairShare::Holder;

struct Case {
  const char* name;
  std::vector<Holder> holders;  // oldest first
  std::string peer;
  bool admitted;
  // An index into `holders`. It is empty both for a refusal and for an admission into a free slot,
  // so `admitted` has to be checked as well.
  std::optional<std::size_t> displaced;
};

// Four slots, two of them at most for one address.
TEST(FairShare, KeepsEveryAddressWithinItsShare) {
  // In the third row a slot is free, yet "a" already holds two, so its older entry at index 1
  // goes, although that one is settled and the newer is not. In the sixth, taking a slot from "a"
  // for "b" would merely swap which of them holds two, so "b" is refused.
  const std::vector<Case> cases = {
      {"room left", {{"a", true}}, "b", true, std::nullopt},
      {"room left, second of its own", {{"a", true}}, "a", true, std::nullopt},
      {"at its share: trades its oldest", {{"b", true}, {"a", true}, {"a", false}}, "a", true, 1},
      {"full of two addresses: a newcomer takes the oldest of the first most represented",
       {{"a", true}, {"b", true}, {"b", true}, {"a", true}},
       "c",
       true,
       0},
      {"full, one address over the others",
       {{"c", true}, {"a", true}, {"a", true}, {"b", true}},
       "d",
       true,
       1},
      {"full, but the most represented holds only one more",
       {{"c", true}, {"a", true}, {"a", true}, {"b", true}},
       "b",
       false,
       std::nullopt},
      {"full of single holders: the oldest one still in its handshake goes",
       {{"a", true}, {"b", false}, {"c", false}, {"d", true}},
       "e",
       true,
       1},
      {"full of single settled holders: refused",
       {{"a", true}, {"b", true}, {"c", true}, {"d", true}},
       "e",
       false,
       std::nullopt},
      {"full of single holders, a holder asks again: refused",
       {{"a", false}, {"b", true}, {"c", true}, {"d", true}},
       "b",
       false,
       std::nullopt},
  };
  for (const auto& item : cases) {
    auto decision = FairShare::decide(item.holders, item.peer, 4, 2);
    EXPECT_EQ(decision.admitted, item.admitted) << item.name;
    EXPECT_EQ(decision.displaced, item.displaced) << item.name;
  }
}

}  // namespace
}  // namespace pavo
