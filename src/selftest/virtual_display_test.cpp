/*
 * Creates a temporary virtual display, captures it until one encoded frame arrives, then removes
 * it. Control runs through callbacks: start() selects the display, selected() checks it,
 * startCapture() starts the desktop, and look() polls on a timer for a frame or an error. The
 * output callback only records what it saw in gotFrame_ and error_, and look() acts on it. Success
 * passes through release() and removed(), failures through fail(), and both finish in end().
 * Callbacks hold the test weakly, so its owner must keep it alive.
 */
#include "selftest/virtual_display_test.h"

#include <utility>

#include "video/stream_sizing.h"

namespace pavo {

void VirtualDisplayTest::start(std::function<void(int status)> done) {
  done_ = std::move(done);
  std::weak_ptr<VirtualDisplayTest> weak = weak_from_this();
  // Nothing else runs until the switch ends, so it is never cancelled.
  services_.monitors.select(DisplayTarget::extended(), requestWidth, requestHeight, true, false,
                            [weak](Result<void> result) {
                              if (auto self = weak.lock()) self->selected(result);
                            });
}

void VirtualDisplayTest::selected(const Result<void>& result) {
  if (!result) return fail(result.error().message);
  auto& monitors = services_.monitors;
  DisplayID display = monitors.currentDisplay();
  auto virtualID = monitors.virtualID();
  auto expected = logicalSize(requestWidth, requestHeight);
  auto bounds = services_.displays.bounds(display);
  // The current display must be the virtual one, with exactly the logical size computed for the
  // request; otherwise the capture could pass on some other screen.
  if (!virtualID || display != *virtualID || !expected || !bounds ||
      bounds->width != expected->width || bounds->height != expected->height) {
    return fail("Unexpected Pavo display size.");
  }
  // Kept for release(), which waits for this display to go offline after the reset.
  display_ = display;
  startCapture(display);
}

void VirtualDisplayTest::startCapture(DisplayID display) {
  std::weak_ptr<VirtualDisplayTest> weak = weak_from_this();
  PacketOutput output = [weak](Packet packet, std::function<void()> completion) {
    auto self = weak.lock();
    // One good frame is enough, so later packets are not read.
    if (self && !self->gotFrame_) {
      if (packet.kind == Kind::format) {
        if (auto read = self->reader_.readFormat(packet.data); !read) {
          self->error_ = read.error().message;
        }
      } else if (packet.kind == Kind::video) {
        auto sample = self->reader_.sampleBuffer(packet.data);
        if (sample) {
          self->gotFrame_ = true;
        } else {
          self->error_ = sample.error().message;
        }
      }
    }
    // Called for ignored packets too, and when the test is already gone, so the sender gets its
    // completion either way.
    if (completion) completion();
  };
  FailureCallback failure = [weak](const std::string& message) {
    if (auto self = weak.lock()) self->error_ = message;
  };
  DesktopSettings settings{display, StreamScale::high, StreamCodec::hevc, true, false};
  auto built = services_.makeDesktop(settings, std::move(output), std::move(failure));
  if (!built) return fail(built.error().message);
  desktop_ = std::move(*built);
  starting_ = desktop_->start(display, [weak](Result<void> result) {
    if (auto self = weak.lock()) self->captureStarted(result);
  });
}

void VirtualDisplayTest::captureStarted(const Result<void>& result) {
  if (!result) {
    stopDesktop();
    return fail(result.error().message);
  }
  looks_ = 0;
  look();
}

// An error wins over a frame if both were recorded since the last look.
void VirtualDisplayTest::look() {
  if (error_) {
    stopDesktop();
    return fail(*error_);
  }
  if (gotFrame_) {
    // HEVC was requested, but the line names the codec the encoder reports. Codec and size are
    // read before the desktop is stopped.
    const char* codec = desktop_->encoder().codec() == StreamCodec::hevc ? "HEVC" : "H.264";
    services_.print(std::string("PASS  Captured and encoded a virtual display frame ") + codec +
                    " " + std::to_string(desktop_->width()) + " × " +
                    std::to_string(desktop_->height()));
    stopDesktop();
    return release();
  }
  // The first look is immediate and each later one follows a wait. If frameLooks were 2, looks
  // would come after 0, 1 and 2 intervals, and the third would give up.
  if (looks_ == frameLooks) {
    stopDesktop();
    return fail("No frame arrived from the temporary display.");
  }
  ++looks_;
  std::weak_ptr<VirtualDisplayTest> weak = weak_from_this();
  timer_ = services_.loop.after(lookInterval, [weak] {
    if (auto self = weak.lock()) self->look();
  });
}

// The test passes only once the display is really gone, so the final status waits for removed().
void VirtualDisplayTest::release() {
  services_.monitors.reset();
  std::weak_ptr<VirtualDisplayTest> weak = weak_from_this();
  offline_ = services_.monitors.waitUntilOffline(display_, [weak](Result<void> result) {
    if (auto self = weak.lock()) self->removed(result);
  });
}

void VirtualDisplayTest::removed(const Result<void>& result) {
  if (!result) return fail(result.error().message);
  services_.print("PASS  Temporary display removed");
  end(0);
}

// Resets the monitors whichever step failed, but reports at once without waiting for the display
// to go offline.
void VirtualDisplayTest::fail(const std::string& text) {
  services_.monitors.reset();
  services_.print("FAIL  " + text);
  end(1);
}

void VirtualDisplayTest::end(int status) {
  timer_.invalidate();
  offline_.cancel();
  // Taking done_ out first means the status is delivered at most once, even if end() is reached
  // again.
  if (auto done = std::exchange(done_, nullptr)) done(status);
}

void VirtualDisplayTest::stopDesktop() {
  // Cancelling first keeps a late start completion from reaching captureStarted(). If the start
  // has already completed, this does nothing.
  starting_.cancel();
  if (desktop_) desktop_->stop();
}

}  // namespace pavo
