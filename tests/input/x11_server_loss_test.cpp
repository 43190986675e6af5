// The XTest and clipboard connections when their X server goes away while in use, and when a
// new one answers at the same display.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "input/x11/x11_clipboard.h"
#include "input/x11/xtest_events.h"
#include "input/x_witnesses.h"
#include "support/child_process.h"
#include "support/xtest_events_test.h"
#include "x11/x_connection.h"

namespace pavo {
namespace {

using testing::ChildProcess;
using testing::pointerByXdotool;

std::string pastedByXclip() {
  ChildProcess xclip({"xclip", "-o", "-selection", "clipboard"});
  xclip.wait(5);
  return xclip.output();
}

// Takes CLIPBOARD and never answers, so a read waits for it; it also says when a request
// for the selection has arrived.
class SilentOwner {
 public:
  SilentOwner() : connection_(std::move(*openXDisplay())) {
    Display* display = connection_->display();
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window_, CurrentTime);
    XSync(display, False);
  }

  bool waitForRequest() {
    Display* display = connection_->display();
    for (int i = 0; i < 250; ++i) {
      XEvent event;
      if (XCheckTypedWindowEvent(display, window_, SelectionRequest, &event)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    return false;
  }

 private:
  std::unique_ptr<XConnection> connection_;
  Window window_ = 0;
};

class InputServerLoss : public testing::XTestEventsTest {
 protected:
  void SetUp() override {
    XTestEventsTest::SetUp();
    if (HasFatalFailure()) return;
    auto clipboard = X11Clipboard::open();
    ASSERT_TRUE(clipboard) << clipboard.error().message;
    clipboard_ = std::move(*clipboard);
  }

  // Both in use when the server goes: a paste served, the pointer moved and a read waiting
  // for an owner that does not answer.
  void loseTheServerInUse() {
    ASSERT_TRUE(clipboard_->writeText("ours"));
    ASSERT_EQ(pastedByXclip(), "ours");
    events_->movePointer({10, 20});
    ASSERT_EQ(events_->pointerPosition(), (DisplayPoint{10, 20}));
    SilentOwner owner;
    auto read = std::async(std::launch::async, [this] { return clipboard_->readText(); });
    ASSERT_TRUE(owner.waitForRequest());
    x_.stop();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(read.get(), std::nullopt);
    events_->movePointer({30, 40});  // meets the loss
  }

  std::unique_ptr<X11Clipboard> clipboard_;
};

// Only calls that never connect again: trusted(), readText() and writeText() would take any
// server that answers at the display, which another test's Xvfb may do for a moment while it
// looks for a free number.
TEST_F(InputServerLoss, EveryCallFailsCleanlyAndTheProcessGoesOn) {
  ASSERT_NO_FATAL_FAILURE(loseTheServerInUse());
  for (const Result<void>& connection : {events_->connection(), clipboard_->connection()}) {
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().message, "The X server connection was lost.");
  }
  events_->button(evdevButtonLeft, true);
  events_->button(evdevButtonLeft, false);
  events_->wheel(WheelDirection::up, 3);
  events_->key(30, true);  // A
  events_->key(30, false);
  events_->typeCluster("é");
  EXPECT_EQ(events_->pointerPosition(), std::nullopt);
  EXPECT_EQ(events_->doubleClickInterval(), 0.4);
  EXPECT_FALSE(events_->connection());
  EXPECT_FALSE(clipboard_->connection());
}

TEST_F(InputServerLoss, ANewServerAtTheSameDisplayServesBothAgain) {
  ASSERT_NO_FATAL_FAILURE(loseTheServerInUse());
  ASSERT_TRUE(x_.restart()) << x_.problem();
  EXPECT_TRUE(events_->trusted());
  EXPECT_TRUE(events_->connection());
  events_->movePointer({50, 60});
  EXPECT_EQ(pointerByXdotool(), (DisplayPoint{50, 60}));
  ASSERT_TRUE(clipboard_->writeText("back again"));
  EXPECT_TRUE(clipboard_->connection());
  EXPECT_EQ(pastedByXclip(), "back again");
  EXPECT_EQ(clipboard_->readText(), "back again");
}

}  // namespace
}  // namespace pavo
