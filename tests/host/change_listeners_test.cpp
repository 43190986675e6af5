#include "host/change_listeners.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pavo {
namespace {

TEST(ChangeListeners, EveryListenerHearsInOrderUntilItsHandleGoes) {
  auto listeners = std::make_shared<ChangeListeners>();
  std::vector<std::string> heard;
  auto first = listeners->add([&] { heard.push_back("first"); });
  auto second = listeners->add([&] { heard.push_back("second"); });
  listeners->notify();
  {
    auto third = listeners->add([&] { heard.push_back("third"); });
    listeners->notify();
  }
  second.end();
  listeners->notify();
  EXPECT_EQ(heard,
            (std::vector<std::string>{"first", "second", "first", "second", "third", "first"}));
}

// The journal and a pairing client may end their own or each other's subscription when told
// of a change; the controller may go before their handles do.
TEST(ChangeListeners, ListenersMayEndSubscriptionsWhileHearingAndOutliveTheList) {
  auto listeners = std::make_shared<ChangeListeners>();
  std::vector<std::string> heard;
  ChangeListeners::Subscription second;
  auto first = listeners->add([&] {
    heard.push_back("first");
    second.end();
  });
  second = listeners->add([&] { heard.push_back("second"); });
  ChangeListeners::Subscription self;
  self = listeners->add([&] {
    heard.push_back("self");
    self.end();
  });
  listeners->notify();
  listeners->notify();
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "self", "first"}));
  listeners.reset();
  first.end();  // nothing left to end: harmless
}

}  // namespace
}  // namespace pavo
