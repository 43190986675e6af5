// Displays and Match Display on the dummy Xorg's RandR outputs, with xrandr as the witness.
#include "displays/x11/randr_modes.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "displays/match_display.h"
#include "displays/x11/randr_displays.h"
#include "support/randr_test.h"
#include "support/x_server.h"

namespace pavo {
namespace {

using testing::xrandr;

// "1512x982+0+0" for a lit output, empty for one that is off.
std::string geometry(const std::string& output) {
  std::smatch found;
  // Needs a named string: the match holds iterators into it, and str() copies the text out before
  // it goes.
  std::string listing = xrandr();
  // The leading line break ties the name to the start of a line. Group 1 is the optional "primary
  // ", so the geometry is group 2.
  std::regex line("\n" + output + " connected (primary )?([0-9]+x[0-9]+\\+[0-9]+\\+[0-9]+)");
  return std::regex_search(listing, found, line) ? found[2].str() : "";
}

// Joins the two numbers, so "current 2944 x 1200" becomes "2944x1200"; the result is empty when
// the listing has no such line.
std::string screenSize() {
  std::smatch found;
  std::string listing = xrandr();
  std::regex line("current ([0-9]+) x ([0-9]+)");
  return std::regex_search(listing, found, line) ? found[1].str() + "x" + found[2].str() : "";
}

// Adds to the base fixture an X connection of its own for looking up and changing outputs, and the
// mode setter with Match Display on top of it.
class DummyXorgTest : public testing::RandrTest {
 protected:
  DummyXorgTest() : RandrTest(Server::dummyXorg) {}

  void SetUp() override {
    RandrTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that method, so it has to be
    // checked here before anything connects to the server.
    if (IsSkipped() || HasFatalFailure()) return;
    x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    modes = std::make_unique<RandrDisplayModes>();
    sizing = std::make_unique<MatchDisplay>(*modes);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped early, hence the check for a connection that was never
    // opened.
    if (x != nullptr) XCloseDisplay(x);
  }

  // Looks an output up by its RandR name and gives its id, or 0 when there is none. It reads the
  // server's current configuration without probing the hardware again.
  DisplayID output(const std::string& name) {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    DisplayID found = 0;
    for (int i = 0; i < resources->noutput && found == 0; ++i) {
      XRROutputInfo* info = XRRGetOutputInfo(x, resources, resources->outputs[i]);
      if (name == info->name) found = static_cast<DisplayID>(resources->outputs[i]);
      // Freed before the loop condition ends the search, so the matching output's info is released
      // too.
      XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return found;
  }

  // Lights `name` right of DUMMY0 at the first of `sizes`; lit, it offers every mode.
  DisplayID light(const std::string& name, const std::vector<std::string>& sizes) {
    // The modes must be attached before one of them can be set. The list may not be empty, as its
    // first entry is the mode used.
    for (const auto& size : sizes) xrandr({"--addmode", name, size});
    xrandr({"--output", name, "--mode", sizes.front(), "--right-of", "DUMMY0"});
    return output(name);
  }

  Display* x = nullptr;
  std::unique_ptr<RandrDisplayModes> modes;
  // Declared after modes, which it is built on, and so destroyed before it.
  std::unique_ptr<MatchDisplay> sizing;
};

// DUMMY0 offers 1024 × 768 … 1920 × 1200 at 60 Hz, smaller modes, and "2160x1000_50", closer
// to 844 × 390 in shape but at another rate.
TEST_F(DummyXorgTest, TheExampleViewportsGetTheirModesOnARealOutput) {
  DisplayID laptop = output("DUMMY0");
  struct Case {
    double width, height;
    std::string mode;
  };
  // The cases run on one output without a restore in between, so each starts from the mode the
  // last one left. In width over height, 844 x 390 is 2.16: 2160 x 1000 has that shape too but the
  // wrong rate, so 1920 x 1080 at 1.78 is expected.
  for (const auto& [width, height, mode] :
       {Case{1180, 820, "1512x982"}, Case{844, 390, "1920x1080"}, Case{390, 844, "1024x768"},
        Case{1366, 1024, "1024x768"}}) {
    auto applied = sizing->apply(laptop, width, height);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(geometry("DUMMY0"), mode + "+0+0") << width << " x " << height;
  }
  // After four applies, one restore goes back to the mode from before the first.
  EXPECT_TRUE(sizing->restore());
  EXPECT_EQ(geometry("DUMMY0"), "1920x1080+0+0");
}

TEST_F(DummyXorgTest, RatesAreComputedAlikeSoTheyCompareExactly) {
  DisplayID main = output("DUMMY0");
  auto current = modes->currentMode(main);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->width, 1920);
  EXPECT_FALSE(current->highResolution());
  auto all = modes->allModes(main);
  auto sameRate = std::count_if(all.begin(), all.end(), [&](const DisplayMode& mode) {
    // Compares floating-point rates with ==, which works only while currentMode and allModes
    // compute the rate in the same way. A different formula or rounding in one of them would break
    // this count.
    return mode.refreshRate == current->refreshRate;
  });
  EXPECT_EQ(static_cast<std::size_t>(sameRate), all.size() - 1);  // all but "2160x1000_50"
}

TEST_F(DummyXorgTest, TwoAppliesThenRestoreGoBackToTheFirstMode) {
  DisplayID main = output("DUMMY0");
  ASSERT_TRUE(sizing->apply(main, 1180, 820));
  EXPECT_EQ(geometry("DUMMY0"), "1512x982+0+0");
  // The second apply must not take 1512x982 as the mode to go back to; the restore below would
  // then stop there.
  ASSERT_TRUE(sizing->apply(main, 390, 844));
  EXPECT_EQ(geometry("DUMMY0"), "1024x768+0+0");
  EXPECT_EQ(screenSize(), "1024x768");
  EXPECT_TRUE(sizing->restore());
  EXPECT_EQ(geometry("DUMMY0"), "1920x1080+0+0");
  EXPECT_EQ(screenSize(), "1920x1080");
}

TEST_F(DummyXorgTest, AModeChangedWithXrandrPausesMatchingAndStays) {
  DisplayID main = output("DUMMY0");
  ASSERT_TRUE(sizing->apply(main, 1180, 820));
  // Changes the mode behind Match Display's back, so the output no longer has the mode that the
  // first apply set.
  xrandr({"--output", "DUMMY0", "--mode", "1280x800"});
  auto second = sizing->apply(main, 844, 390);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Display changed on the Mac. Match Display paused.");
  EXPECT_EQ(geometry("DUMMY0"), "1280x800+0+0");
  // Succeeds but leaves the mode chosen outside alone: 1280x800 stays, not the earlier 1920x1080.
  EXPECT_TRUE(sizing->restore());
  EXPECT_EQ(geometry("DUMMY0"), "1280x800+0+0");
}

// The screen grows before a larger mode and shrinks to the outputs after a smaller one; an
// output to the right keeps its place.
TEST_F(DummyXorgTest, TheScreenGrowsAndShrinksAroundTheOutputs) {
  DisplayID main = output("DUMMY0");
  light("DUMMY1", {"1024x768"});
  // Finds the first mode of exactly this size. A missing one is recorded as a failure, and an
  // empty mode is returned so that the test can go on to its assertions.
  auto find = [&](double width, double height) {
    for (const auto& mode : modes->allModes(main)) {
      if (mode.width == width && mode.height == height) return mode;
    }
    ADD_FAILURE() << "no " << width << "x" << height;
    return DisplayMode{};
  };
  ASSERT_TRUE(modes->setMode(main, find(1920, 1200)));
  EXPECT_EQ(geometry("DUMMY0"), "1920x1200+0+0");
  // The widths add up, 1920 + 1024 = 2944, and the taller output gives the height of 1200.
  EXPECT_EQ(screenSize(), "2944x1200");
  ASSERT_TRUE(modes->setMode(main, find(1024, 768)));
  // The width stays at 2944 because DUMMY1 still starts at 1920 and ends there, leaving a gap
  // after the now 1024 wide DUMMY0. Only the height shrinks, to 768.
  EXPECT_EQ(screenSize(), "2944x768");
  EXPECT_EQ(geometry("DUMMY1"), "1024x768+1920+0");
}

TEST_F(DummyXorgTest, OutputsThatAreOffHaveNoModeToSet) {
  DisplayID off = output("DUMMY3");
  EXPECT_FALSE(modes->currentMode(off));
  EXPECT_FALSE(modes->setMode(off, DisplayMode{}));
  // Matching fails with the text for having no modes, not with one about the output being off.
  EXPECT_EQ(sizing->apply(off, 844, 390).error().message, "No compatible Mac display modes.");
  EXPECT_FALSE(modes->currentMode(0));
}

// Tests the witness itself: modes and outputs are switched by xrandr alone, so that the other
// tests can rely on the geometry it lists.
TEST_F(DummyXorgTest, XrandrSwitchesModesAndOutputs) {
  EXPECT_EQ(geometry("DUMMY0"), "1920x1080+0+0");
  xrandr({"--output", "DUMMY0", "--mode", "1512x982"});
  EXPECT_EQ(geometry("DUMMY0"), "1512x982+0+0");
  light("DUMMY1", {"1024x768"});
  // Placed right of DUMMY0, which is 1512 wide by now, hence x = 1512.
  EXPECT_EQ(geometry("DUMMY1"), "1024x768+1512+0");
  xrandr({"--output", "DUMMY1", "--off"});
  EXPECT_EQ(geometry("DUMMY1"), "");
}

// Main is the primary output, else the first lit one in the server's order.
TEST_F(DummyXorgTest, ThePrimaryOutputIsMainElseTheFirstLitOne) {
  DisplayID first = output("DUMMY0");
  DisplayID second = light("DUMMY1", {"1024x768"});
  EXPECT_EQ(displays->activeDisplays(), (std::vector<DisplayID>{first, second}));
  EXPECT_EQ(displays->bounds(second), (DisplayRect{1920, 0, 1024, 768}));
  EXPECT_EQ(displays->mainDisplay(), first);
  xrandr({"--output", "DUMMY1", "--primary"});
  EXPECT_EQ(displays->mainDisplay(), second);
  // With no primary output left, main falls back to the first lit one although DUMMY1 is still on.
  xrandr({"--noprimary"});
  EXPECT_EQ(displays->mainDisplay(), first);
  xrandr({"--output", "DUMMY1", "--off"});
  EXPECT_EQ(displays->activeDisplays(), std::vector<DisplayID>{first});
}

// Names as users know them: the EDID's monitor name where the output has one.
TEST_F(DummyXorgTest, ScreensAreNamedByTheirMonitorElseTheirOutput) {
  DisplayID main = output("DUMMY0");
  EXPECT_EQ(displays->name(main), "DUMMY0");
  EXPECT_EQ(displays->name(0x7fffff), "");
  std::vector<unsigned char> edid(128, 0);
  std::vector<unsigned char> header = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(header.begin(), header.end(), edid.begin());
  // The second 18-byte descriptor starts at byte 72. Its tag is at offset 3, which is byte 75, and
  // its text at offset 5, which is byte 77.
  edid[75] = 0xFC;
  // With the line feed and the space this is 13 characters, the full length of a descriptor's
  // text. The name ends before the line feed.
  std::string text = "Studio View\n ";
  std::copy(text.begin(), text.end(), edid.begin() + 77);
  Atom property = XInternAtom(x, RR_PROPERTY_RANDR_EDID, False);
  XRRChangeOutputProperty(x, main, property, XA_INTEGER, 8, PropModeReplace, edid.data(),
                          static_cast<int>(edid.size()));
  // Waits until the server has stored the property, because the reader asks over another
  // connection.
  XSync(x, False);
  EXPECT_EQ(displays->name(main), "Studio View");
}

// Xvfb's screen is its one mode: too small a one is refused, a large enough one is kept.
TEST(RandrModesOnXvfb, TheOneModeIsRefusedWhenSmallAndKeptOtherwise) {
  struct Case {
    int width, height;
    std::string failure;
  };
  // Both sizes have the shape 1.6, so the different outcomes come from the size alone. Each round
  // has its own server, which goes last, after the objects that use it.
  for (const auto& [width, height, failure] :
       {Case{1024, 640, "No compatible Mac display modes."}, Case{1280, 800, ""}}) {
    testing::XServer server(width, height);
    ASSERT_TRUE(server.running()) << server.problem();
    RandrDisplayModes modes;
    MatchDisplay sizing(modes);
    auto displays = RandrDisplayServer::open();
    ASSERT_TRUE(displays) << displays.error().message;
    auto applied = sizing.apply((*displays)->mainDisplay(), 844, 390);
    EXPECT_EQ(applied ? "" : applied.error().message, failure) << width << " x " << height;
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    EXPECT_EQ(geometry("screen"), size + "+0+0");
    // Restoring succeeds in both rounds, even where the apply was refused and changed nothing.
    EXPECT_TRUE(sizing.restore());
  }
}

}  // namespace
}  // namespace pavo
