/*
 * Follows a viewer's session from opening to closing while the host streams a display: pipeline
 * settings, switches between real and virtual displays, restarts and failures, and the cursor,
 * screen and link reports. The tests play both ends. They read what the viewer received over the
 * link, and they act for the fake desktops and monitor controller by emitting packets, raising
 * failures and calling monitors.finish(). A requested switch stays open until finish(), so the
 * fakes must show the new screens before that call. Messages arrive asynchronously; barrier() is
 * what makes it possible to check that something was not sent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/host_fixture.h"
#include "host/host_model.h"

namespace pavo {
namespace {

using testing::FakeDesktop;
using testing::FakeDisplayServer;
using testing::keyOf;
using testing::LinkViewer;
using testing::phoneAddress;

constexpr DisplayID virtualID = 2;
// The virtual display starts at x 1512, the right edge of the main screen, so a point on the main
// screen has a negative x relative to it.
const DisplayRect virtualBounds{1512, 0, 1280, 900};
const MonitorInfo mainScreen{FakeDisplayServer::mainID, "Built-in Display", 1512, 982, true};
const MonitorInfo virtualScreen{virtualID, "Pavo Display", 1280, 900, false};

// The tests here that expect a display switch or a Monitors message open their session with these
// preferences.
ViewerPreferences withMonitors() {
  ViewerPreferences preferences;
  preferences.supportsMonitors = true;
  return preferences;
}

class HostVideoTest : public testing::HostTest {
 protected:
  template <typename T>
  std::size_t count(const LinkViewer& viewer) {
    return viewer.all<T>().size();
  }
  template <typename T>
  bool waitFor(const LinkViewer& viewer, std::size_t atLeast = 1) {
    // Counts from the start of the session, not from the call: to wait for a second message of a
    // type, pass 2, since the first one still counts.
    return settle([&] { return count<T>(viewer) >= atLeast; });
  }

  // Everything the host sent before the viewer's `sky` false has arrived once the host's
  // `forwarding` false answer is there; the message is allowed even during a display switch.
  void barrier(LinkViewer& viewer) {
    // Counted before sending, because an answer to an earlier barrier would otherwise end the wait
    // too soon.
    auto before = count<Control::Forwarding>(viewer);
    viewer.send(Control{Control::Sky{false}});
    ASSERT_TRUE(waitFor<Control::Forwarding>(viewer, before + 1));
    loop.runPending();
  }

  void emit(FakeDesktop& desktop, Kind kind) {
    // The completion stands for the host being done with the packet, whether it was sent or
    // dropped.
    desktop.output(Packet{kind, Bytes{1, 2, 3}}, [this] { ++completions; });
  }
  // Each acknowledgement is one empty packet and stands for one frame, so the number sent must
  // match the frames meant to be confirmed.
  void acknowledge(LinkViewer& viewer, int frames) {
    for (int i = 0; i < frames; ++i) viewer.link->send(Kind::videoAck, {});
  }

  // A session whose first display is a new virtual one, as the monitor controller makes it
  // when no other screen is listed and virtual displays are allowed.
  LinkViewer& openOnVirtualDisplay() {
    EXPECT_TRUE(defaults.setAllowPavoDisplay(true));
    EXPECT_TRUE(defaults.setAllowResize(true));
    auto& viewer = openSession(withMonitors());
    EXPECT_TRUE(host->connected());
    EXPECT_EQ(monitors.selects.size(), 1u);
    // The switch is still open here. Bounds, current display and list are set first because the
    // host builds its pipeline and its messages from them once finish() reports the switch as
    // done.
    displays.screens[virtualID].bounds = virtualBounds;
    monitors.current = virtualID;
    monitors.virtualDisplay = virtualID;
    monitors.list = {mainScreen, virtualScreen};
    monitors.finish();
    EXPECT_TRUE(waitFor<Control::Cursor>(viewer));
    return viewer;
  }

  // Lets the host's 1 s goodbye timer of an ended session run, so no link outlives the test.
  void farewell() { loop.advance(1.0); }

  // Names of the host's messages without the barrier's answers.
  static std::vector<std::string> names(const LinkViewer& viewer) {
    auto all = viewer.names();
    std::erase(all, "forwarding");
    return all;
  }

  // Counts over all pipelines of a test, old and new alike.
  int completions = 0;
};

TEST_F(HostVideoTest, OpenSendsTheSessionMessagesThenStreams) {
  desktops.codecInUse = StreamCodec::h264;  // the encoder fell back from HEVC
  monitors.list = {mainScreen};
  ViewerPreferences preferences = withMonitors();
  preferences.codec = StreamCodec::hevc;
  preferences.localCursor = true;
  auto& viewer = openSession(preferences);
  ASSERT_TRUE(waitFor<Control::Cursor>(viewer));

  auto& desktop = desktops.last();
  EXPECT_EQ(desktop.settings.display, FakeDisplayServer::mainID);
  // The pipeline is asked for the viewer's choice, HEVC, while Negotiate below must name H.264,
  // the codec in use. A viewer told the requested codec would set up the wrong decoder.
  EXPECT_EQ(desktop.settings.codec, StreamCodec::hevc);
  // The viewer draws the cursor itself, so it must not also be part of the picture.
  EXPECT_FALSE(desktop.settings.embeddedCursor);
  EXPECT_EQ(desktop.settings.scale, StreamScale::high);
  EXPECT_EQ(desktop.startedOn, FakeDisplayServer::mainID);
  emit(desktop, Kind::format);
  emit(desktop, Kind::video);
  // Seven packets are five control messages, one format and one video frame. Their order matters:
  // the viewer has to know the session's terms before the first media packet.
  ASSERT_TRUE(settle([&] { return viewer.packets.size() >= 7; }));

  std::vector<Kind> kinds;
  for (const auto& packet : viewer.packets) kinds.push_back(packet.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::control, Kind::control, Kind::control, Kind::control,
                                      Kind::control, Kind::format, Kind::video}));
  EXPECT_EQ(names(viewer), (std::vector<std::string>{"welcome", "negotiate", "displayOptions",
                                                     "monitors", "cursor"}));
  // The stream size keeps the shape of the 1512 by 982 screen: 982 × 1920 / 1512 is 1246.98, and
  // 1246 is expected.
  EXPECT_EQ(viewer.all<Control::Welcome>()[0], (Control::Welcome{"Studio", 1920, 1246, true}));
  EXPECT_EQ(viewer.all<Control::Negotiate>()[0],
            (Control::Negotiate{StreamCodec::h264, 1920, 1246, true, 1512, 982}));
  EXPECT_FALSE(viewer.all<Control::DisplayOptions>()[0].allowed);
  EXPECT_EQ(viewer.all<Control::Monitors>()[0].list,
            (MonitorList{{mainScreen}, DisplayTarget::main(), false, false, true, true}));
  // The fake cursor stands at (100, 100). It is sent as a fraction of the displayed screen's
  // logical size, not of the stream size.
  EXPECT_EQ(viewer.all<Control::Cursor>()[0], (Control::Cursor{100.0 / 1512, 100.0 / 982}));
  EXPECT_TRUE(settle([&] { return completions == 2; }));
}

TEST_F(HostVideoTest, PipelineSettingsFollowQualityAndSelection) {
  struct Case {
    std::string label;
    std::optional<VideoQuality> quality;  // none: opened with startDesktop
    bool virtualSelection;
    bool detail;
    std::int64_t bitrate;
  };
  // Bitrate depends on quality alone. Detail is on for the detail preset, and on a virtual display
  // also for automatic and balanced defaults, but saver keeps it off even there. Opening without
  // preferences must give the same result as automatic.
  const std::vector<Case> cases = {
      {"no preferences", std::nullopt, false, false, 10'000'000},
      {"automatic", VideoQuality::automatic, false, false, 10'000'000},
      {"saver", VideoQuality::saver, false, false, 3'000'000},
      {"balanced", VideoQuality::balanced, false, false, 10'000'000},
      {"detail", VideoQuality::detail, false, true, 18'000'000},
      {"automatic, virtual", VideoQuality::automatic, true, true, 10'000'000},
      {"saver, virtual", VideoQuality::saver, true, false, 3'000'000},
      {"detail, virtual", VideoQuality::detail, true, true, 18'000'000},
      {"no preferences, virtual", std::nullopt, true, true, 10'000'000},
  };
  pair(phoneAddress, keyOf(1));
  start();
  for (const auto& c : cases) {
    // Set before the viewer connects, since the pipeline is built from the selection as the
    // session opens.
    monitors.selected = c.virtualSelection ? DisplayTarget::extended() : DisplayTarget::main();
    auto& viewer = connect(phoneAddress, keyOf(1));
    ViewerPreferences preferences;
    if (c.quality) preferences.quality = *c.quality;
    viewer.send(c.quality ? Control{Control::Open{preferences}} : Control{Control::StartDesktop{}});
    ASSERT_TRUE(settle([&] { return host->connected(); })) << c.label;
    auto& desktop = desktops.last();
    EXPECT_EQ(desktop.settings.detail, c.detail) << c.label;
    EXPECT_TRUE(desktop.settings.embeddedCursor) << c.label;
    EXPECT_EQ(desktop.settings.codec, StreamCodec::h264) << c.label;
    ASSERT_FALSE(desktop.fakeEncoder.bitrates.empty()) << c.label;
    // The first bitrate is the starting one; later entries would be adjustments made while
    // streaming.
    EXPECT_EQ(desktop.fakeEncoder.bitrates.front(), c.bitrate) << c.label;
    // All cases share one host, so each session has to be over, goodbye included, before the next
    // viewer connects.
    host->endSession(HostModel::endedByHost);
    ASSERT_TRUE(settle([&] { return viewer.closed(); })) << c.label;
    farewell();
  }
}

TEST_F(HostVideoTest, PipelineFailuresEndTheSessionWithTheirText) {
  struct Case {
    std::string text;
    std::function<void()> before;
    std::function<void()> after;
  };
  // The three cases fail at different moments: while the pipeline is created, when its start
  // reports back, and later while it runs. In each the viewer's End message and the host's notice
  // must carry the same text.
  const std::vector<Case> cases = {
      {"Display unavailable.", [&] { desktops.createError = "Display unavailable."; }, [] {}},
      {"No active display.", [] {},
       [&] { desktops.last().started(PavoError{"No active display."}); }},
      {"Video encoding failed.", [] {}, [&] { desktops.last().failure("Video encoding failed."); }},
  };
  pair(phoneAddress, keyOf(1));
  start();
  for (const auto& c : cases) {
    c.before();
    auto& viewer = connect(phoneAddress, keyOf(1));
    viewer.send(Control{Control::Open{}});
    // When creation fails, the session may be over before it is ever seen as connected, so either
    // state ends the wait.
    ASSERT_TRUE(settle([&] { return host->connected() || viewer.closed(); })) << c.text;
    c.after();
    ASSERT_TRUE(settle([&] { return viewer.closed(); })) << c.text;
    ASSERT_FALSE(viewer.all<Control::End>().empty()) << c.text;
    EXPECT_EQ(viewer.all<Control::End>().back().reason, c.text);
    EXPECT_FALSE(host->connected()) << c.text;
    EXPECT_EQ(host->notice(), c.text);
    // Left in place, the error would also break pipeline creation in the cases that follow.
    desktops.createError.reset();
    farewell();
  }
}

TEST_F(HostVideoTest, ResizedScreenRestartsAndOutdatesTheOldPipeline) {
  auto& viewer = openSession();
  ASSERT_TRUE(waitFor<Control::Cursor>(viewer));
  auto& old = desktops.last();
  // The change of bounds raises no event here; the host finds it at its next clock tick, which the
  // following line brings about.
  displays.screens[FakeDisplayServer::mainID].bounds = {0, 0, 1920, 1080};
  loop.advance(HostModel::clockInterval);
  ASSERT_EQ(desktops.made.size(), 2u);
  EXPECT_TRUE(old.stopped);
  ASSERT_TRUE(waitFor<Control::Negotiate>(viewer, 2));
  EXPECT_EQ(viewer.all<Control::Negotiate>()[1].logicalWidth, 1920);
  EXPECT_EQ(viewer.all<Control::Negotiate>()[1].logicalHeight, 1080);
  // A restart negotiates again with the new size but does not welcome the viewer a second time.
  EXPECT_EQ(count<Control::Welcome>(viewer), 1u);

  // The old pipeline's frames are dropped with their completion run, its failures ignored.
  emit(old, Kind::video);
  // The completion has to run even for a dropped frame, or whoever waits for it would never learn
  // that the packet is finished.
  EXPECT_EQ(completions, 1);
  old.failure("Video encoding failed.");
  old.started(PavoError{"No active display."});
  EXPECT_TRUE(host->connected());
  emit(desktops.last(), Kind::video);
  // Both frames were emitted by now. After the barrier a wrongly forwarded old frame would have
  // arrived too, so a count of one proves that only the new pipeline's frame was sent.
  barrier(viewer);
  auto video = std::count_if(viewer.packets.begin(), viewer.packets.end(),
                             [](const Packet& packet) { return packet.kind == Kind::video; });
  EXPECT_EQ(video, 1);
  EXPECT_FALSE(host->notice());
}

TEST_F(HostVideoTest, InitialSwitchToAVirtualDisplayWelcomesAfterwards) {
  auto& viewer = openOnVirtualDisplay();
  const auto& first = *monitors.selects.front();
  EXPECT_EQ(first.target, DisplayTarget::extended());
  EXPECT_EQ(first.width, 951);
  EXPECT_EQ(first.height, 669);
  EXPECT_TRUE(first.allowVirtual);
  EXPECT_FALSE(first.allowPrimary);

  // One pipeline in all: the host waited for the switch and did not start on the main screen in
  // the meantime.
  ASSERT_EQ(desktops.made.size(), 1u);
  EXPECT_EQ(desktops.last().settings.display, virtualID);
  EXPECT_TRUE(desktops.last().settings.detail);
  EXPECT_EQ(names(viewer), (std::vector<std::string>{"welcome", "negotiate", "displayOptions",
                                                     "monitors", "cursor"}));
  EXPECT_EQ(viewer.all<Control::Negotiate>()[0].logicalWidth, 1280);
  // Match Display is for real screens only.
  EXPECT_FALSE(viewer.all<Control::DisplayOptions>()[0].allowed);
  const auto list = viewer.all<Control::Monitors>()[0].list;
  // The fake lists two screens, but the virtual one is left out of what the viewer gets; the
  // selection tells that it is being shown.
  EXPECT_EQ(list.screens, std::vector<MonitorInfo>{mainScreen});
  EXPECT_EQ(list.selection, DisplayTarget::extended());
  EXPECT_TRUE(list.virtualAllowed);
  EXPECT_FALSE(list.primary);
  // The cursor is placed relative to the virtual display, unclamped.
  EXPECT_EQ(viewer.all<Control::Cursor>()[0],
            (Control::Cursor{(100.0 - 1512) / 1280, 100.0 / 900}));
}

TEST_F(HostVideoTest, UnpluggedScreenSwitchesToMainAndIgnoresTheOldPipeline) {
  auto& viewer = openOnVirtualDisplay();
  auto& old = desktops.last();
  // Only the display server loses the screen; the monitor controller still names it as current.
  // The clock tick must notice the difference and ask for main.
  displays.screens.erase(virtualID);
  loop.advance(HostModel::clockInterval);
  ASSERT_EQ(monitors.selects.size(), 2u);
  EXPECT_EQ(monitors.selects.back()->target, DisplayTarget::main());
  EXPECT_EQ(monitors.selects.back()->width, 0);
  EXPECT_EQ(monitors.selects.back()->height, 0);
  EXPECT_TRUE(old.stopped);

  // This failure falls between the request for main and its completion. It belongs to the stopped
  // pipeline, so it must neither end the session nor leave a notice.
  old.failure("Video encoding failed.");
  EXPECT_TRUE(host->connected());
  monitors.current = FakeDisplayServer::mainID;
  monitors.virtualDisplay.reset();
  monitors.list = {mainScreen};
  monitors.finish();
  ASSERT_EQ(desktops.made.size(), 2u);
  EXPECT_EQ(desktops.last().settings.display, FakeDisplayServer::mainID);
  ASSERT_TRUE(waitFor<Control::Monitors>(viewer, 2));
  EXPECT_EQ(viewer.all<Control::Monitors>()[1].list.selection, DisplayTarget::main());
  // The viewer learns the new size from another Negotiate, while the count of Welcome stays at one
  // for the whole session.
  EXPECT_EQ(viewer.all<Control::Negotiate>().back().logicalWidth, 1512);
  EXPECT_EQ(count<Control::Welcome>(viewer), 1u);
  EXPECT_FALSE(host->notice());
}

// The shown screen goes away while its pipeline is being built or started: whatever fails
// first, the session goes on with main as the display watch would have it, and says nothing.
enum class Failing { start, capture, creation };

class VanishedScreenTest : public HostVideoTest, public ::testing::WithParamInterface<Failing> {};

TEST_P(VanishedScreenTest, APipelineFailingOnAVanishedScreenSwitchesToMain) {
  auto& viewer = openOnVirtualDisplay();
  // The test does not advance the clock to the next display check, so the failure itself has to
  // make the host look whether the screen is still there.
  displays.screens.erase(virtualID);
  switch (GetParam()) {
    case Failing::start:
      desktops.last().started(PavoError{"No active display."});
      break;
    case Failing::capture:
      desktops.last().failure("Couldn’t read the screen.");
      break;
    case Failing::creation: {
      desktops.createError = "Display unavailable.";
      // Going from automatic to saver on a virtual display turns detail off, which takes a new
      // pipeline. That is how createError comes into play in a session that is already open.
      ViewerPreferences saver = withMonitors();
      saver.quality = VideoQuality::saver;
      viewer.send(Control{Control::Viewer{saver}});
      break;
    }
  }
  // The first request came from opening the session; the second is the move to main.
  ASSERT_TRUE(settle([&] { return monitors.selects.size() == 2; }));
  EXPECT_EQ(monitors.selects.back()->target, DisplayTarget::main());
  EXPECT_TRUE(host->connected());
  EXPECT_FALSE(host->notice());
}

INSTANTIATE_TEST_SUITE_P(Failing, VanishedScreenTest,
                         ::testing::Values(Failing::start, Failing::capture, Failing::creation),
                         [](const ::testing::TestParamInfo<Failing>& failing) {
                           // The returned text becomes part of the test's name, so each value
                           // needs its own.
                           switch (failing.param) {
                             case Failing::start:
                               return "Start";
                             case Failing::capture:
                               return "Capture";
                             case Failing::creation:
                               return "Creation";
                           }
                           // Not reached for the three values above; it gives the function a
                           // result on every path.
                           return "";
                         });

TEST_F(HostVideoTest, APipelineFailingWithNoScreenLeftEndsTheSession) {
  auto& viewer = openOnVirtualDisplay();
  // With main gone as well there is nothing to fall back to, so the session ends with the
  // pipeline's own error and no second switch is requested.
  displays.screens.clear();
  desktops.last().started(PavoError{"No active display."});
  ASSERT_TRUE(settle([&] { return viewer.closed(); }));
  EXPECT_EQ(viewer.all<Control::End>().back().reason, "No active display.");
  EXPECT_EQ(monitors.selects.size(), 1u);
  farewell();
}

TEST_F(HostVideoTest, FailedSwitchResetsAndContinuesOnTheMainDisplay) {
  ASSERT_TRUE(defaults.setAllowPavoDisplay(true));
  sizing.restores = false;
  auto& viewer = openSession(withMonitors());
  ASSERT_EQ(monitors.selects.size(), 1u);
  // Match Display could not be undone before the switch; the switch goes on.
  EXPECT_EQ(host->notice(), HostModel::restoreResolution);
  // No pipeline exists while the switch is open, so the viewer gets neither a welcome nor video
  // until finish() is called.
  EXPECT_TRUE(desktops.made.empty());
  // Resets may already have happened while opening, so only the increase is checked.
  int resets = monitors.resets;
  monitors.finish(PavoError{"Couldn’t create the display."});
  EXPECT_EQ(monitors.resets, resets + 1);
  ASSERT_TRUE(waitFor<Control::Cursor>(viewer));
  // The issue comes first, then the usual opening messages, because the welcome was held back
  // until the switch had its outcome.
  EXPECT_EQ(names(viewer), (std::vector<std::string>{"issue", "welcome", "negotiate",
                                                     "displayOptions", "monitors", "cursor"}));
  EXPECT_EQ(viewer.all<Control::Issue>()[0],
            (Control::Issue{IssueScope::display, "Couldn’t create the display."}));
  EXPECT_EQ(desktops.last().settings.display, FakeDisplayServer::mainID);
  EXPECT_TRUE(host->connected());
}

TEST_F(HostVideoTest, ViewerSelectionSkipsOnlyAnUnchangedVirtualTarget) {
  auto& viewer = openOnVirtualDisplay();
  struct Step {
    std::string label;
    DisplayTarget target;
    bool matching;
    bool switches;
  };
  // Only a virtual target that already matches is skipped. Selecting main switches even when
  // repeated and even with matching set, so the match must not be consulted for main alone.
  const std::vector<Step> steps = {
      {"same virtual size", DisplayTarget::extended(), true, false},
      {"new virtual size", DisplayTarget::extended(), false, true},
      {"main", DisplayTarget::main(), true, true},
      {"main again", DisplayTarget::main(), true, true},
  };
  for (const auto& step : steps) {
    monitors.matching = step.matching;
    auto before = monitors.selects.size();
    auto made = desktops.made.size();
    viewer.send(Control{Control::SelectDisplay{step.target, 1280, 900}});
    // A request that is wrongly made or skipped shows up only after the host has handled the
    // message, so the counts are read after the barrier.
    barrier(viewer);
    ASSERT_EQ(monitors.selects.size(), before + (step.switches ? 1 : 0)) << step.label;
    // A skipped selection opened no switch, so there is nothing to finish.
    if (!step.switches) continue;
    // The old pipeline is stopped when the switch begins, before finish() is called.
    EXPECT_TRUE(desktops.last().stopped) << step.label;
    monitors.finish();
    EXPECT_EQ(desktops.made.size(), made + 1) << step.label;
  }
}

TEST_F(HostVideoTest, IdenticalScreenListsAreSentOnce) {
  monitors.list = {mainScreen};
  auto& viewer = openSession(withMonitors());
  ASSERT_TRUE(waitFor<Control::Monitors>(viewer));
  // Three clock ticks with an unchanged list must add nothing to the one list sent at the start.
  loop.advance(3 * HostModel::clockInterval);
  barrier(viewer);
  EXPECT_EQ(count<Control::Monitors>(viewer), 1u);

  const MonitorInfo side{3, "Studio Display", 2560, 1440, false};
  displays.screens[3].bounds = {1512, 0, 2560, 1440};
  monitors.list = {mainScreen, side};
  loop.advance(HostModel::clockInterval);
  ASSERT_TRUE(waitFor<Control::Monitors>(viewer, 2));
  EXPECT_EQ(viewer.all<Control::Monitors>()[1].list.screens,
            (std::vector<MonitorInfo>{mainScreen, side}));

  // Allowing virtual displays is reported by the next list without starting a switch.
  host->setAllowPavoDisplay(true);
  host->setAllowPavoPrimary(true);
  loop.advance(HostModel::clockInterval);
  ASSERT_TRUE(waitFor<Control::Monitors>(viewer, 3));
  auto list = viewer.all<Control::Monitors>()[2].list;
  EXPECT_TRUE(list.virtualAllowed);
  EXPECT_TRUE(list.primary);
  EXPECT_EQ(monitors.selects.size(), 0u);
}

TEST_F(HostVideoTest, CursorIsReportedWhenItMoves) {
  auto& viewer = openSession();
  ASSERT_TRUE(waitFor<Control::Cursor>(viewer));
  loop.advance(3 * HostModel::cursorInterval);
  barrier(viewer);
  EXPECT_EQ(count<Control::Cursor>(viewer), 1u);

  // Relative to the 1512 by 982 screen this gives -151.2 / 1512 = -0.1 and 491 / 982 = 0.5. A
  // cursor outside the screen is reported as it is, not moved to the edge.
  displays.cursor = DisplayPoint{-151.2, 491};  // on a screen left of the displayed one
  loop.advance(HostModel::cursorInterval);
  ASSERT_TRUE(waitFor<Control::Cursor>(viewer, 2));
  auto cursor = viewer.all<Control::Cursor>()[1];
  EXPECT_DOUBLE_EQ(cursor.x, -0.1);
  EXPECT_DOUBLE_EQ(cursor.y, 0.5);
}

TEST_F(HostVideoTest, LinkReportOncePerSecond) {
  auto& viewer = openSession();
  ASSERT_TRUE(waitFor<Control::Cursor>(viewer));
  auto& desktop = desktops.last();
  emit(desktop, Kind::video);
  emit(desktop, Kind::video);
  loop.advance(HostModel::clockInterval);
  ASSERT_TRUE(waitFor<Control::Report>(viewer));
  EXPECT_EQ(viewer.all<Control::Report>()[0].report, (LinkReport{10'000'000, 0, 2, 7, 0, 0, 0}));

  // The frame is confirmed one clock interval after it was emitted, which shows as 500 in the
  // second field below, and the third field falls from 2 to 1 because one frame is still
  // unconfirmed.
  acknowledge(viewer, 1);
  barrier(viewer);
  loop.advance(HostModel::clockInterval);
  barrier(viewer);
  // The report follows every second tick: one came with the first tick, none with this one, and
  // the next tick brings another.
  EXPECT_EQ(count<Control::Report>(viewer), 1u);
  loop.advance(HostModel::clockInterval);
  ASSERT_TRUE(waitFor<Control::Report>(viewer, 2));
  EXPECT_EQ(viewer.all<Control::Report>()[1].report, (LinkReport{10'000'000, 500, 1, 7, 0, 0, 0}));
}

TEST_F(HostVideoTest, ReportCarriesTheVoiceCountersWhileForwarding) {
  // Without a running voice app the host would refuse to forward, and the counters would stay at
  // zero.
  applications.running = {"com.openai.codex"};
  auto& viewer = openSession();
  ASSERT_TRUE(waitFor<Control::Cursor>(viewer));
  viewer.send(Control{Control::Sky{true}});
  ASSERT_TRUE(settle([&] { return host->forwarding(); }));
  // The 960 discarded bytes become 10 ms in the report, at 96 bytes per millisecond. The 3 gaps
  // and the 120 ms buffered pass through unchanged, in a different order.
  voice.buffer = VoiceStatus{120, 3, 960, 0, 0, false};
  loop.advance(HostModel::clockInterval);
  ASSERT_TRUE(waitFor<Control::Report>(viewer));
  EXPECT_EQ(viewer.all<Control::Report>().back().report,
            (LinkReport{10'000'000, 0, 0, 7, 3, 10, 120}));
}

TEST_F(HostVideoTest, OnlyTheAutomaticPresetAdaptsToFrameAges) {
  struct Case {
    VideoQuality quality;
    bool adapts;
  };
  for (const Case& c : {Case{VideoQuality::automatic, true}, Case{VideoQuality::balanced, false}}) {
    ViewerPreferences preferences;
    preferences.quality = c.quality;
    auto& viewer = openSession(preferences);
    ASSERT_TRUE(waitFor<Control::Cursor>(viewer));
    // Keeps the pipeline itself, not just its place in the list, so that a replacement can be told
    // apart from it below.
    auto first = desktops.made.back();
    // One quick frame sets the link's base delay; then every frame waits 200 ms for its
    // acknowledgement, which reads as congestion.
    emit(*first, Kind::video);
    loop.advance(0.01);
    acknowledge(viewer, 1);
    barrier(viewer);
    // The loop stops as soon as a new pipeline appears. The limit of 40 rounds keeps the balanced
    // case, which must never adapt, from running forever.
    for (int round = 0; round < 40 && desktops.made.back() == first; ++round) {
      for (int i = 0; i < 4; ++i) emit(*first, Kind::video);
      loop.advance(0.2);
      acknowledge(viewer, 4);
      barrier(viewer);
    }
    const auto& bitrates = first->fakeEncoder.bitrates;
    if (c.adapts) {
      // Each cut leaves two thirds, rounded down: 10,000,000, 6,666,666, 4,444,444. The next step,
      // 2,962,962, is not set on this encoder; it starts a new pipeline at medium scale.
      EXPECT_EQ(bitrates, (std::vector<std::int64_t>{10'000'000, 6'666'666, 4'444'444}));
      ASSERT_NE(desktops.made.back(), first);
      EXPECT_TRUE(first->stopped);
      EXPECT_EQ(desktops.last().settings.scale, StreamScale::medium);
      EXPECT_EQ(desktops.last().fakeEncoder.bitrates.front(), 2'962'962);
      ASSERT_TRUE(waitFor<Control::Negotiate>(viewer, 2));
    } else {
      EXPECT_EQ(bitrates, std::vector<std::int64_t>{10'000'000});
      EXPECT_EQ(desktops.made.back(), first);
    }
    host->endSession(HostModel::endedByHost);
    ASSERT_TRUE(settle([&] { return viewer.closed(); }));
    farewell();
    // The next round opens its session on a fresh host, so nothing learned about this link carries
    // over.
    host.reset();
  }
}

}  // namespace
}  // namespace pavo
