/*
 * Runs HostPreflight against fakes and compares the lines it prints and the status it reports. The
 * fixture keeps the services as plain members that a test changes before run(), which builds a new
 * HostPreflight on them and collects its output in `lines` and `status`. A plain run prints ten
 * checks and a display count; run(true) goes on to a virtual display test. There the derived
 * fixture plays the outside world step by step: the display is made, the capture starts, packets
 * arrive, the display goes offline. Time passes through loop.advance(), so limits of several
 * seconds are reached at once.
 */
#include "selftest/host_preflight.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "host/host_fakes.h"
#include "support/virtual_main_loop.h"
#include "video/stream_sizing.h"

namespace pavo::testing {
namespace {

struct FakeLoginItem final : LoginItem {
  bool on = false;
  bool enabled() override { return on; }
  // Stores the value before choosing the status, so the answer describes the new state: true gives
  // enabled, false gives notRegistered.
  Result<Status> setEnabled(bool value) override {
    on = value;
    return on ? Status::enabled : Status::notRegistered;
  }
};

// The order matters: ReadsEachCheckFromItsOwnSource picks lines by zero-based index, so hosting is
// 1, the Pavo display 5, its use as main display 6 and the voice app 8. The eleventh line is a
// count, with neither PASS nor CHECK.
const std::vector<std::string> allPassing = {
    "PASS Tailscale address on local VPN",
    "PASS Hosting enabled",
    "PASS Screen Recording",
    "PASS Accessibility",
    "PASS Event posting",
    "PASS Pavo display enabled",
    "PASS Pavo main display enabled",
    "PASS Pavo Sky microphone loaded",
    "PASS Voice app running (com.openai.codex or com.openai.sky.dive)",
    "PASS Open Pavo Host at login",
    "Active displays 1",
};

class HostPreflightFakes : public ::testing::Test {
 public:
  // The process ID in the folder name keeps test processes that run at the same time from sharing
  // one defaults.json.
  HostPreflightFakes()
      : directory_(std::filesystem::temp_directory_path() /
                   ("pavo-preflight-test-" + std::to_string(getpid()))),
        defaults(directory_ / "defaults.json") {
    // This one display is what "Active displays 1" counts; a test that clears the list gets 0.
    monitors.list = {{FakeDisplayServer::mainID, "Display 1", 1512, 982, true}};
  }
  ~HostPreflightFakes() override {
    // The preflight works on the defaults store, so it goes before the folder holding that store's
    // file is removed.
    preflight.reset();
    std::filesystem::remove_all(directory_);
  }

  // Everything ready, with the virtual display allowed and available.
  void allReady() {
    ASSERT_TRUE(defaults.set(DefaultsStore::allowPavoDisplayKey, true));
    ASSERT_TRUE(defaults.set(DefaultsStore::allowPavoPrimaryKey, true));
    applications.running = {"com.openai.codex"};
    login.on = true;
  }

  void run(bool virtualDisplay) {
    // The new object is built before the assignment destroys the previous one. The address is
    // passed as a function that reads the member when called, so a test can change it between
    // runs. `flags` appears twice because one fake fills two of the services.
    preflight = std::make_unique<HostPreflight>(
        PreflightServices{loop, [this] { return address; }, defaults, flags, flags, voice,
                          applications, login, monitors, displays, desktops.factory(),
                          [this](const std::string& line) { lines.push_back(line); }});
    preflight->run(virtualDisplay, [this](int result) { status = result; });
  }

  std::vector<std::string> afterChecks() const {
    // The checks take 11 lines, so what follows belongs to the virtual display test. The minimum
    // keeps the start inside the vector: with 4 lines the result is empty instead of beginning
    // past the end.
    return {lines.begin() + std::min<std::ptrdiff_t>(11, std::ssize(lines)), lines.end()};
  }

  // Declared before `defaults`, because members are initialised in declaration order and the
  // store's path is built from this one.
  std::filesystem::path directory_;
  VirtualMainLoop loop;
  DefaultsStore defaults;
  std::optional<std::string> address = "100.101.102.103";
  FakeFlag flags;
  FakeVoice voice;
  FakeApplications applications;
  FakeLoginItem login;
  FakeMonitors monitors;
  FakeDisplayServer displays;
  FakeDesktops desktops;
  // Declared after the fakes it is given, so it would also be destroyed before them.
  std::unique_ptr<HostPreflight> preflight;
  std::vector<std::string> lines;
  // Empty until the preflight reports a result, which lets a test tell a run that is still waiting
  // from one that ended with 0.
  std::optional<int> status;
};

// 0 when every check passed, 3 (not ready) when one did not: scripts need not read the lines.
TEST_F(HostPreflightFakes, PrintsElevenLinesAndItsStatusSaysWhetherAllPassed) {
  allReady();
  run(false);
  EXPECT_EQ(lines, allPassing);
  EXPECT_EQ(status, 0);

  // Both display keys stay allowed from allReady(), so the two Pavo display lines turn to CHECK
  // through monitors.available alone. The two flags between them account for three lines: Screen
  // Recording, Accessibility and Event posting.
  address.reset();
  ASSERT_TRUE(defaults.set(DefaultsStore::hostingKey, false));
  flags.screen = flags.trusted = false;
  monitors.available = false;
  voice.loopbackInstalled = false;
  applications.running.clear();
  login.on = false;
  monitors.list.clear();
  // run() appends to `lines`, so the first run's output has to go before the next exact
  // comparison.
  lines.clear();
  run(false);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "CHECK Tailscale address on local VPN", "CHECK Hosting enabled",
                       "CHECK Screen Recording", "CHECK Accessibility", "CHECK Event posting",
                       "CHECK Pavo display enabled", "CHECK Pavo main display enabled",
                       "CHECK Pavo Sky microphone loaded",
                       "CHECK Voice app running (com.openai.codex or com.openai.sky.dive)",
                       "CHECK Open Pavo Host at login", "Active displays 0"}));
  EXPECT_EQ(status, HostPreflight::notReadyStatus);
}

TEST_F(HostPreflightFakes, ReadsEachCheckFromItsOwnSource) {
  struct Case {
    const char* name;
    std::function<void(HostPreflightFakes&)> change;
    // Zero-based index into the printed lines.
    std::size_t line;
    std::string expected;
  };
  // Hosting is off for a stored false, while a missing key or a value of another type, such as the
  // string "no", counts as on.
  const Case cases[] = {
      {"hosting missing counts as enabled",
       [](auto& t) { static_cast<void>(t.defaults.remove(DefaultsStore::hostingKey)); }, 1,
       "PASS Hosting enabled"},
      {"hosting not a Boolean counts as enabled",
       [](auto& t) { static_cast<void>(t.defaults.set(DefaultsStore::hostingKey, "no")); }, 1,
       "PASS Hosting enabled"},
      {"hosting switched off",
       [](auto& t) { static_cast<void>(t.defaults.set(DefaultsStore::hostingKey, false)); }, 1,
       "CHECK Hosting enabled"},
      {"no virtual display component", [](auto& t) { t.monitors.available = false; }, 5,
       "CHECK Pavo display enabled"},
      {"main display needs the display too", [](auto& t) { t.monitors.available = false; }, 6,
       "CHECK Pavo main display enabled"},
      {"display not allowed",
       [](auto& t) {
         static_cast<void>(t.defaults.set(DefaultsStore::allowPavoDisplayKey, false));
       },
       6, "CHECK Pavo main display enabled"},
      {"main display not allowed",
       [](auto& t) { static_cast<void>(t.defaults.remove(DefaultsStore::allowPavoPrimaryKey)); }, 6,
       "CHECK Pavo main display enabled"},
      {"Skydive alone is enough", [](auto& t) { t.applications.running = {"com.openai.sky.dive"}; },
       8, "PASS Voice app running (com.openai.codex or com.openai.sky.dive)"},
      {"another application is not", [](auto& t) { t.applications.running = {"com.openai.chat"}; },
       8, "CHECK Voice app running (com.openai.codex or com.openai.sky.dive)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    allReady();
    c.change(*this);
    lines.clear();
    run(false);
    // Fatal, since the index in the next check would run past the end of a shorter vector.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[c.line], c.expected);
    // The expected status is worked out from the printed lines and not listed per case. A change
    // such as hosting set to false outlasts allReady(), so a case that expects a PASS line can
    // still end with notReadyStatus.
    const bool allPassed = std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("CHECK ");
    });
    EXPECT_EQ(status, allPassed ? 0 : HostPreflight::notReadyStatus);
  }
}

// A refusal comes after the eleven checks, as a single line, and before a display is selected. Its
// status is 1, which a script can tell from notReadyStatus.
TEST_F(HostPreflightFakes, VirtualTestNeedsTheDisplayAndScreenRecording) {
  struct Case {
    const char* name;
    std::function<void(HostPreflightFakes&)> change;
  };
  const Case cases[] = {
      {"no virtual display component", [](auto& t) { t.monitors.available = false; }},
      {"the display not allowed",
       [](auto& t) {
         static_cast<void>(t.defaults.set(DefaultsStore::allowPavoDisplayKey, false));
       }},
      {"no screen recording", [](auto& t) { t.flags.screen = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    allReady();
    c.change(*this);
    lines.clear();
    // Emptied per case, so that the final check speaks for this run alone.
    monitors.selects.clear();
    run(true);
    EXPECT_EQ(afterChecks(),
              std::vector<std::string>{"FAIL  Enable Pavo Display and Screen Recording first."});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(monitors.selects.empty());
  }
}

TEST_F(HostPreflightFakes, LeavesAPavoDisplayInUseAlone) {
  allReady();
  monitors.list.push_back({77, "Pavo Display", 951, 669, false});
  run(true);
  EXPECT_EQ(afterChecks(),
            std::vector<std::string>{
                "FAIL  A Pavo display already exists. Leave the active session undisturbed."});
  EXPECT_EQ(status, 1);
  // The run has to stop before selecting or resetting, as either would act on the display of a
  // session under way.
  EXPECT_TRUE(monitors.selects.empty());
  EXPECT_EQ(monitors.resets, 0);
}

// The virtual display test with a fake display controller and desktop.
class HostPreflightVirtual : public HostPreflightFakes {
 public:
  static constexpr DisplayID virtualID = 90;

  void SetUp() override { begin(); }

  // Starts the test afresh on new fakes.
  void begin() {
    lines.clear();
    status.reset();
    // The old preflight was built on these fakes, so it is destroyed before they are assigned
    // over.
    preflight.reset();
    monitors = FakeMonitors{};
    monitors.list = {{FakeDisplayServer::mainID, "Display 1", 1512, 982, true}};
    // The assignment above also cleared the fake's wiring, so its loop and its source of online
    // displays are set again. Reading from displays.screens lets a test take a display offline by
    // erasing its entry.
    monitors.waitLoop = &loop;
    monitors.online = [this] { return displays.activeDisplays(); };
    displays.screens.erase(virtualID);
    desktops = FakeDesktops{};
    allReady();
    desktops.codecInUse = StreamCodec::hevc;
    // Goes through the checks and asks for a display before it returns. The selection then stays
    // pending until a test calls monitors.finish().
    run(true);
    // Fatal because the next line indexes the vector. It leaves begin() alone: gtest skips the
    // test body when that happens inside SetUp(), but a loop that calls begin() itself carries on.
    ASSERT_EQ(monitors.selects.size(), 1u);
    auto& select = *monitors.selects[0];
    EXPECT_EQ(select.target, DisplayTarget::extended());
    // allowPrimary is false although allReady() stored allowPavoPrimaryKey as true: the temporary
    // display is asked to extend the desktop, not to become the main one.
    EXPECT_EQ(std::tie(select.width, select.height, select.allowVirtual, select.allowPrimary),
              std::make_tuple(951, 669, true, false));
  }

  // The controller made the display, at `size` points.
  void displayMade(LogicalSize size) {
    // The new screen starts at x = 1512, the right edge of the 1512-point main display. finish()
    // comes last because it answers the pending selection, and the display has to be on record by
    // then.
    monitors.virtualDisplay = virtualID;
    monitors.current = virtualID;
    displays.screens[virtualID].bounds = {1512, 0, size.width, size.height};
    monitors.finish();
  }
  // The size that begin() saw requested. A different one ends the test with "Unexpected Pavo
  // display size."
  void displayMade() { displayMade(*logicalSize(951, 669)); }

  // Call after displayMade(), which leads to the desktop being built. Answers the start callback
  // with no error and returns the desktop, so that a test can send packets or a failure through
  // it.
  FakeDesktop& captureStarted() {
    EXPECT_EQ(desktops.made.size(), 1u);
    auto& desktop = desktops.last();
    EXPECT_EQ(desktop.startedOn, virtualID);
    desktop.started({});
    return desktop;
  }

  // The format goes first, because a video packet ahead of it makes the test fail. Both
  // completions are due without loop.advance(), as the count is checked right after the second
  // packet.
  void sendFrame(FakeDesktop& desktop) {
    int completions = 0;
    desktop.output({Kind::format, *encodeVideoFormat({{0x67, 0x42, 0xc0, 0x1f, 0xda, 0x01},
                                                      {0x68, 0xce, 0x3c, 0x80},
                                                      std::nullopt})},
                   [&] { ++completions; });
    desktop.output({Kind::video, {0, 0, 0, 1, 0x65}}, [&] { ++completions; });
    EXPECT_EQ(completions, 2) << "every packet's completion is called";
  }
};

TEST_F(HostPreflightVirtual, CapturesAFrameAndRemovesTheDisplay) {
  displayMade();
  auto& desktop = captureStarted();
  EXPECT_EQ(desktop.settings.display, virtualID);
  EXPECT_EQ(desktop.settings.scale, StreamScale::high);
  EXPECT_EQ(desktop.settings.codec, StreamCodec::hevc);
  EXPECT_TRUE(desktop.settings.embeddedCursor);
  EXPECT_FALSE(desktop.settings.detail);
  sendFrame(desktop);
  loop.advance(0.1);
  EXPECT_TRUE(desktop.stopped);
  EXPECT_EQ(monitors.resets, 1);
  EXPECT_FALSE(status) << "waits for the display to go offline";
  // Plays the window system dropping the display. Until then there is no result, although the
  // capture has stopped and the reset was asked for.
  displays.screens.erase(virtualID);
  loop.advance(0.1);
  EXPECT_EQ(afterChecks(),
            (std::vector<std::string>{
                "PASS  Captured and encoded a virtual display frame HEVC 1920 × 1246",
                "PASS  Temporary display removed"}));
  EXPECT_EQ(status, 0);
}

TEST_F(HostPreflightVirtual, FailsWhenNoFrameArrivesWithinTenSeconds) {
  displayMade();
  auto& desktop = captureStarted();
  // 9.9 + 0.2 = 10.1 seconds, so the two checks lie on either side of the ten-second limit.
  loop.advance(9.9);
  EXPECT_FALSE(status);
  loop.advance(0.2);
  EXPECT_EQ(afterChecks(),
            std::vector<std::string>{"FAIL  No frame arrived from the temporary display."});
  // The failure is reported while the virtual screen is still in displays.screens, so this path
  // does not wait for it to go offline as the successful one does.
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(desktop.stopped);
  EXPECT_EQ(monitors.resets, 1);
}

TEST_F(HostPreflightVirtual, FailsWhenTheDisplayStaysOnline) {
  displayMade();
  sendFrame(captureStarted());
  loop.advance(0.1);
  // The screen stays in displays.screens after the frame, so the wait for it to go offline has to
  // run out within these 6.1 seconds.
  loop.advance(6.1);
  EXPECT_EQ(afterChecks().back(), "FAIL  The temporary display is still online after release.");
  EXPECT_EQ(status, 1);
}

TEST_F(HostPreflightVirtual, EveryFailureReleasesTheDisplayAndPrintsItsText) {
  struct Case {
    const char* name;
    std::function<void(HostPreflightVirtual&)> script;
    std::string line;
  };
  const Case cases[] = {
      {"the display cannot be made",
       [](auto& t) { t.monitors.finish(PavoError{"Couldn’t create the Pavo display."}); },
       "FAIL  Couldn’t create the Pavo display."},
      {"the display has another size",
       [](auto& t) {
         t.displayMade({1024, 768});
       },
       "FAIL  Unexpected Pavo display size."},
      {"the desktop cannot be built",
       [](auto& t) {
         // Set before displayMade(), because the finish() in there is what leads to the desktop
         // being built.
         t.desktops.createError = "Display unavailable.";
         t.displayMade();
       },
       "FAIL  Display unavailable."},
      {"the capture does not start",
       [](auto& t) {
         t.displayMade();
         // Not through captureStarted(), which would report a successful start.
         t.desktops.last().started(PavoError{"No active display."});
       },
       "FAIL  No active display."},
      {"the encoder fails",
       [](auto& t) {
         t.displayMade();
         auto& desktop = t.captureStarted();
         desktop.failure("Video encoding failed.");
         t.loop.advance(0.1);
       },
       "FAIL  Video encoding failed."},
      {"the first frame comes before any format",
       [](auto& t) {
         t.displayMade();
         t.captureStarted().output({Kind::video, {0, 0, 0, 1, 0x65}}, [] {});
         t.loop.advance(0.1);
       },
       "FAIL  Expected a video format first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeats what SetUp() did, so that a case does not see the lines, status or display of the
    // one before.
    begin();
    c.script(*this);
    EXPECT_EQ(afterChecks(), std::vector<std::string>{c.line});
    EXPECT_EQ(status, 1);
    // A lower bound: how many resets a failure takes is left open here, unlike the exact 1 in the
    // tests above.
    EXPECT_GE(monitors.resets, 1);
    // An unset `started` means that no capture was asked for on that desktop, so there is nothing
    // to stop.
    for (auto& desktop : desktops.made) EXPECT_TRUE(desktop->stopped || !desktop->started);
  }
}

}  // namespace
}  // namespace pavo::testing
