/*
 * Tests FrameWindow, which sends every packet to the link at once but holds back video completions
 * when too many frames are unacknowledged. WindowHarness stands in for the link and the
 * measurement listener, recording what reaches them, and virtual time makes the ages exact. A
 * video send adds its time to the sent list, and its completion runs at once or waits. An
 * acknowledgement takes the oldest send time, reports its age and then releases waiting
 * completions as far as the limit allows.
 */
#include "video/frame_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/virtual_main_loop.h"

namespace pavo {
namespace {

struct SentPacket {
  Kind kind;
  Bytes data;
};

struct Measurement {
  double ageMS;
  int inFlight;
  double now;
};

// A window on virtual time over a recording link.
struct WindowHarness {
  // The link callback stores completions without running them, so a test decides when the link is
  // done. The callbacks capture this, so a harness has to stay where it was built.
  WindowHarness() {
    window_ = std::make_unique<FrameWindow>(
        loop_, [this](Kind kind, Bytes data, FrameWindow::Completion completion) {
          onLink_.push_back({kind, std::move(data)});
          if (completion) linkCompletions_.push_back(std::move(completion));
        });
    window_->setMeasured([this](double ageMS, int inFlight, double now) {
      measurements_.push_back({ageMS, inFlight, now});
    });
  }

  // Sends `count` video packets and records which of their completions have run.
  void sendVideo(int count) {
    for (int i = 0; i < count; ++i) {
      const auto index = completed_.size();
      // The entry must exist before send, because the completion may run inside that call and
      // writes to it.
      completed_.push_back(false);
      window_->send(Kind::video, Bytes{std::uint8_t(index)},
                    [this, index] { completed_[index] = true; });
    }
  }

  std::vector<int> completedIndexes() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < completed_.size(); ++i) {
      if (completed_[i]) out.push_back(static_cast<int>(i));
    }
    return out;
  }

  testing::VirtualMainLoop loop_{500.0};
  std::vector<SentPacket> onLink_;
  std::vector<FrameWindow::Completion> linkCompletions_;
  std::vector<Measurement> measurements_;
  std::vector<bool> completed_;
  // Declared last and so destroyed first, while the loop and the records its callbacks use still
  // exist.
  std::unique_ptr<FrameWindow> window_;
};

class FrameWindowTest : public ::testing::Test, protected WindowHarness {};

TEST_F(FrameWindowTest, StartsEmptyWithWindowOfSix) {
  EXPECT_EQ(window_->limit(), 6);
  EXPECT_EQ(window_->ageMS(), 0);
  EXPECT_TRUE(window_->sent().empty());
  EXPECT_EQ(window_->waitingCount(), 0u);
}

struct HoldCase {
  int limit;
  int sends;
  std::vector<int> completedAtOnce;
};

TEST(FrameWindow, CompletionsBeyondLimitMinusTwoWait) {
  // A completion runs at once while the frames in flight, its own included, number at most the
  // limit minus 2. Limit 6 lets four through, limit 3 one, and limit 2 none.
  const HoldCase cases[] = {
      {6, 7, {0, 1, 2, 3}},
      {3, 3, {0}},
      {4, 3, {0, 1}},
      {2, 2, {}},
  };
  for (const auto& c : cases) {
    WindowHarness fresh;
    fresh.window_->setLimit(c.limit);
    fresh.sendVideo(c.sends);
    EXPECT_EQ(fresh.completedIndexes(), c.completedAtOnce) << "limit " << c.limit;
    EXPECT_EQ(fresh.window_->sent().size(), std::size_t(c.sends));
    EXPECT_EQ(fresh.window_->waitingCount(), std::size_t(c.sends) - c.completedAtOnce.size());
    // Every packet goes out at once whatever happens to its completion.
    EXPECT_EQ(fresh.onLink_.size(), std::size_t(c.sends));
  }
}

TEST_F(FrameWindowTest, VideoPacketsReachTheLinkWithACompletionThatDoesNothing) {
  sendVideo(1);
  ASSERT_EQ(onLink_.size(), 1u);
  EXPECT_EQ(onLink_[0].kind, Kind::video);
  EXPECT_EQ(onLink_[0].data, Bytes{0});
  ASSERT_EQ(linkCompletions_.size(), 1u);
  linkCompletions_[0]();  // the link's completion does nothing to the window
  EXPECT_EQ(window_->sent().size(), 1u);
}

TEST_F(FrameWindowTest, OtherKindsPassStraightThroughWithTheirOwnCompletion) {
  sendVideo(6);  // window full: later video completions would wait
  for (Kind kind : {Kind::format, Kind::control, Kind::audio}) {
    bool called = false;
    window_->send(kind, Bytes{9, 9}, [&called] { called = true; });
    EXPECT_FALSE(called) << "the link owns this completion";
    ASSERT_FALSE(linkCompletions_.empty());
    linkCompletions_.back()();
    EXPECT_TRUE(called);
    EXPECT_EQ(onLink_.back().kind, kind);
    EXPECT_EQ(onLink_.back().data, (Bytes{9, 9}));
  }
  // Other kinds take no place in the window: the six video frames remain, with completions 4 and 5
  // waiting.
  EXPECT_EQ(window_->sent().size(), 6u);
  EXPECT_EQ(window_->waitingCount(), 2u);
}

TEST_F(FrameWindowTest, AcknowledgementMeasuresTheOldestFrame) {
  sendVideo(1);
  // 1/64 s and 1/32 s are exact in binary, so the sum of 46.875 ms can be compared for equality.
  loop_.advance(0.015625);
  sendVideo(1);
  loop_.advance(0.03125);
  window_->acknowledge();
  ASSERT_EQ(measurements_.size(), 1u);
  EXPECT_EQ(measurements_[0].ageMS, 46.875);
  EXPECT_EQ(measurements_[0].inFlight, 2);
  EXPECT_EQ(measurements_[0].now, 500.046875);
  EXPECT_EQ(window_->ageMS(), 46);  // truncated
  ASSERT_EQ(window_->sent().size(), 1u);
  // What remains is the second frame's send time, so the acknowledgement took the older one.
  EXPECT_EQ(window_->sent().front(), 500.015625);
}

TEST_F(FrameWindowTest, InFlightCountIncludesTheAcknowledgedFrame) {
  sendVideo(5);
  window_->acknowledge();
  ASSERT_EQ(measurements_.size(), 1u);
  // The count is taken before the acknowledged frame is removed, which is why it is one more than
  // the size left below.
  EXPECT_EQ(measurements_[0].inFlight, 5);
  EXPECT_EQ(window_->sent().size(), 4u);
}

TEST_F(FrameWindowTest, AcknowledgementWithFiveInFlightReleasesTheOneWaiting) {
  sendVideo(5);
  EXPECT_EQ(completedIndexes(), (std::vector<int>{0, 1, 2, 3}));
  // A waiting completion is released while the frames left, minus those waiting, plus 2 stays
  // below the limit. Here 4 are left and 1 waits, which gives 5.
  window_->acknowledge();  // 4 - 1 + 2 < 6
  EXPECT_EQ(completedIndexes(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(window_->waitingCount(), 0u);
}

TEST_F(FrameWindowTest, AcknowledgementWithTwoWaitingReleasesOnlyTheFirst) {
  sendVideo(6);
  window_->acknowledge();  // 5 - 2 + 2 < 6, then 5 - 1 + 2 is not
  EXPECT_EQ(completedIndexes(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(window_->waitingCount(), 1u);
  // Now 4 are left and 1 waits, so 4 - 1 + 2 = 5 is below 6 and the last one goes.
  window_->acknowledge();
  EXPECT_EQ(completedIndexes(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(FrameWindowTest, StrayAcknowledgementChangesNothing) {
  window_->acknowledge();
  EXPECT_TRUE(measurements_.empty());
  EXPECT_EQ(window_->ageMS(), 0);

  sendVideo(1);
  loop_.advance(0.03125);
  window_->acknowledge();
  // The only frame is already gone, so this one adds no measurement and leaves the last age in
  // place.
  window_->acknowledge();
  EXPECT_EQ(measurements_.size(), 1u);
  EXPECT_EQ(window_->ageMS(), 31);
}

TEST_F(FrameWindowTest, RaisingTheLimitCompletesTheNextSendAtOnce) {
  sendVideo(6);
  // Raising the limit releases nothing by itself. Completions 4 and 5 go on waiting for an
  // acknowledgement while the new send, judged by the new limit, overtakes them.
  window_->setLimit(9);
  sendVideo(1);  // 7 <= 9 - 2
  EXPECT_EQ(completedIndexes(), (std::vector<int>{0, 1, 2, 3, 6}));
  EXPECT_EQ(window_->waitingCount(), 2u);
  window_->acknowledge();  // 6 - 2 + 2 < 9 and 6 - 1 + 2 < 9
  EXPECT_EQ(completedIndexes(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(FrameWindowTest, LoweringTheLimitHoldsCompletionsUntilTheLinkDrains) {
  sendVideo(4);
  window_->setLimit(3);
  sendVideo(1);
  EXPECT_EQ(window_->waitingCount(), 1u);
  // Released only when the waiting frame is the last on the link: 1 - 1 + 2 < 3.
  for (int acks = 1; acks <= 4; ++acks) {
    // With one waiting, the sum goes 4 - 1 + 2 = 5, then 4, then 3, which is still not below 3.
    // The fourth acknowledgement gives 2 and releases it.
    window_->acknowledge();
    EXPECT_EQ(window_->waitingCount(), acks < 4 ? 1u : 0u) << acks << " acknowledgements";
  }
}

TEST_F(FrameWindowTest, LostFrameIsMeasuredFromItsOwnSendTime) {
  sendVideo(1);  // never acknowledged by the viewer
  loop_.advance(0.5);
  sendVideo(1);
  loop_.advance(0.01);
  // An acknowledgement names no frame, so it is matched to the oldest send: 510 ms for the lost
  // frame, then 10 ms for the one that followed.
  window_->acknowledge();  // counted against the lost frame
  window_->acknowledge();
  ASSERT_EQ(measurements_.size(), 2u);
  EXPECT_NEAR(measurements_[0].ageMS, 510, 1e-6);
  EXPECT_NEAR(measurements_[1].ageMS, 10, 1e-6);
}

TEST_F(FrameWindowTest, OwnerMayDropTheWindowFromTheMeasuredCallback) {
  sendVideo(6);
  // The window is destroyed inside its own acknowledge call, which must not touch its members
  // afterwards. With the window alive, 5 - 2 + 2 < 6 would have released completion 4.
  window_->setMeasured([this](double, int, double) { window_.reset(); });
  window_->acknowledge();
  EXPECT_EQ(window_, nullptr);
  EXPECT_EQ(completedIndexes(), (std::vector<int>{0, 1, 2, 3}));  // held ones are never called
}

TEST_F(FrameWindowTest, MeasuredCallbackMaySetTheLimit) {
  sendVideo(6);
  // The new limit already applies to the acknowledgement that is running; under the old limit of 6
  // one completion would have been released.
  window_->setMeasured([this](double, int, double) { window_->setLimit(3); });
  window_->acknowledge();  // 5 - 2 + 2 is not below 3
  EXPECT_EQ(window_->waitingCount(), 2u);
}

}  // namespace
}  // namespace pavo
