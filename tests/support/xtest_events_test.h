#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "input/x11/xtest_events.h"
#include "support/x_server.h"

namespace pavo::testing {

// A test on a private Xvfb of its own with the XTest events open on it. A fixture that sets up
// more calls this `SetUp` first and stops on a failure.
class XTestEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.running()) << x_.problem();
    auto events = XTestEvents::open();
    ASSERT_TRUE(events) << events.error().message;
    events_ = std::move(*events);
  }

  XServer x_;
  std::unique_ptr<XTestEvents> events_;
};

}  // namespace pavo::testing
