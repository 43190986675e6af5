/*
 * Changes the settings and paired devices of a host and compares what the host answers, what is
 * stored and, where a viewer is involved, what reaches it. Settings go to the defaults file and
 * devices to the vault, so either can be made to fail on its own. Device tests start from a phone
 * session with a tablet and an earlier key stored beside it, which shows whether an edit touches
 * more than its target. Host state is checked right after a call, whereas effects on the viewer
 * have to be waited for.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/host_fixture.h"
#include "host/host_model.h"

namespace pavo {
namespace {

using testing::keyOf;
using testing::phoneAddress;
using testing::tabletAddress;

class HostSettingsTest : public testing::HostTest {
 protected:
  // A session from the phone, with the tablet paired too.
  testing::LinkViewer& sessionWithTwoDevices() {
    AccessList list;
    EXPECT_TRUE(list.add("Phone", phoneAddress, keyOf(1)).has_value());
    EXPECT_TRUE(list.add("Tablet", tabletAddress, keyOf(2)).has_value());
    // A third key, belonging to neither device, shows whether an edit of the device list also
    // drops the earlier build's key.
    list.previousBuild = keyOf(3);
    vault.item = *encodeAccessList(list);
    start();
    auto& viewer = connect(phoneAddress, keyOf(1));
    viewer.send(Control{Control::Open{}});
    settle([&] { return host->connected(); });
    return viewer;
  }
  const Device& device(const std::string& name) {
    for (const auto& known : host->access().devices) {
      if (known.name == name) return known;
    }
    // gtest reports the exception as a failure of the running test, so a misspelt name cannot pass
    // as some other device.
    throw std::runtime_error("no device " + name);
  }
};

TEST_F(HostSettingsTest, ASettingOverAnUnreadableFileKeepsTheOldFileAndSaysSo) {
  start();
  std::filesystem::create_directories(defaults.path().parent_path());
  // The doubled comma makes this invalid JSON. It is written after start(), so the host first
  // meets the broken file when it saves the setting.
  std::ofstream(defaults.path(), std::ios::binary) << "{\"allowResize\": true,,}";
  host->setPreferPavoMain(true);
  ASSERT_TRUE(host->notice().has_value());
  // rfind with position 0 matches only at the beginning, which makes it a prefix test; whatever
  // follows "unreadable-" in the file name is left open.
  EXPECT_EQ(host->notice()->rfind("Pavo Host couldn’t read its settings file and kept it as "
                                  "defaults.json.unreadable-",
                                  0),
            0u)
      << *host->notice();
  EXPECT_TRUE(host->preferPavoMain());
  // A new store on the same path reads the file again, so this proves that the setting reached the
  // disk and not just the host's memory.
  EXPECT_TRUE(DefaultsStore(defaults.path()).settings().preferPavoMain);
}

TEST_F(HostSettingsTest, ASettingThatCannotBeSavedStaysForThisRunWithANotice) {
  start();
  // A directory where the file belongs: every write fails, even for root.
  std::filesystem::create_directories(defaults.path() / "blocked");
  // The new value applies although the write fails, so the notice is the only sign that it will
  // not survive a restart.
  host->setAllowResize(true);
  EXPECT_EQ(host->notice(), "Couldn’t save the settings.");
  EXPECT_TRUE(host->allowResize());
  EXPECT_TRUE(std::filesystem::is_directory(defaults.path() / "blocked"));
}

TEST_F(HostSettingsTest, ForgettingAnotherDeviceKeepsTheSessionButDropsTheInvitation) {
  auto& viewer = sessionWithTwoDevices();
  ASSERT_TRUE(host->connected());
  EXPECT_TRUE(host->forget(device("Tablet")));
  EXPECT_TRUE(host->connected());
  ASSERT_EQ(host->access().devices.size(), 1u);
  // Decodes the vault's bytes, because the host's list alone would not show that the removal was
  // saved.
  EXPECT_EQ(decodeAccessList(*vault.item)->devices.size(), 1u);
  EXPECT_EQ(host->access().previousBuild, keyOf(3));
  // Gives a close time to arrive; without it the next check could pass simply by looking too
  // early.
  drain();
  EXPECT_FALSE(viewer.closed());
}

TEST_F(HostSettingsTest, ForgettingTheSessionsDeviceEndsIt) {
  auto& viewer = sessionWithTwoDevices();
  EXPECT_TRUE(host->forget(device("Phone")));
  // The session ends within forget() itself. Only the viewer's End and the close of its link take
  // time.
  EXPECT_FALSE(host->connected());
  ASSERT_TRUE(settle([&] { return viewer.closed(); }));
  EXPECT_EQ(viewer.last<Control::End>().reason, HostModel::endedByHost);
}

TEST_F(HostSettingsTest, ForgettingTheEarlierBuildsKeyKeepsDevices) {
  sessionWithTwoDevices();
  EXPECT_TRUE(host->forgetPreviousBuild());
  EXPECT_FALSE(host->access().previousBuild);
  EXPECT_EQ(host->access().devices.size(), 2u);
  EXPECT_TRUE(host->connected());
}

TEST_F(HostSettingsTest, RevokeAllEndsEverything) {
  auto& viewer = sessionWithTwoDevices();
  EXPECT_TRUE(host->revokeAll());
  EXPECT_EQ(host->access(), AccessList{});
  // Revoking stores an encoded empty list and does not remove the item, so the next start finds a
  // readable list with nobody in it.
  EXPECT_EQ(*decodeAccessList(*vault.item), AccessList{});
  EXPECT_FALSE(host->connected());
  EXPECT_TRUE(settle([&] { return viewer.closed(); }));
}

TEST_F(HostSettingsTest, FailedSaveChangesNothing) {
  sessionWithTwoDevices();
  // Copies, taken before the edits, so that the comparisons below see any change to the live list
  // or the stored bytes.
  auto before = host->access();
  auto stored = vault.item;
  vault.failSave = true;
  // The edits say why they did nothing, as the notice does.
  for (const auto& edit : {host->forget(device("Phone")), host->revokeAll()}) {
    ASSERT_FALSE(edit);
    EXPECT_EQ(edit.error().message, "Couldn’t save to Keychain (-1).");
  }
  EXPECT_EQ(host->access(), before);
  EXPECT_EQ(vault.item, stored);
  EXPECT_EQ(host->notice(), "Couldn’t save to Keychain (-1).");
  EXPECT_TRUE(host->connected());
}

// One setter at a time, the others' keys left false: a setter that wrote a neighbour's key, or
// a getter that read one, shows up as a wrong flag.
TEST_F(HostSettingsTest, EachSetterStoresItsOwnKeyAndItAloneIsReadBack) {
  // Ties each stored key to its setter and its settings field through member pointers, so one loop
  // can test all the combinations.
  struct Case {
    const char* name;
    void (HostModel::*set)(bool);
    bool HostSettings::*stored;
  } cases[] = {
      {"allowResize", &HostModel::setAllowResize, &HostSettings::allowResize},
      {"preferPavoMain", &HostModel::setPreferPavoMain, &HostSettings::preferPavoMain},
      {"allowPavoDisplay", &HostModel::setAllowPavoDisplay, &HostSettings::allowPavoDisplay},
      {"allowPavoPrimary", &HostModel::setAllowPavoPrimary, &HostSettings::allowPavoPrimary},
  };
  // The getters are listed in the same order as the cases, since the vectors are compared index by
  // index.
  const auto readFlags = [](const HostModel& model) {
    return std::vector<bool>{model.allowResize(), model.preferPavoMain(), model.allowPavoDisplay(),
                             model.allowPavoPrimary()};
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    host.reset();
    // Every key is written as false, with no host running, so a flag left by the round before or a
    // default cannot hide a mistake.
    for (const Case& each : cases) ASSERT_TRUE(defaults.set(each.name, false));
    start();
    (*host.*c.set)(true);
    const HostSettings settings = defaults.settings();
    std::vector<bool> expected(std::size(cases), false);
    // For i = 1 the expected flags are false, true, false, false: only preferPavoMain may be set.
    expected[i] = true;
    for (std::size_t j = 0; j < std::size(cases); ++j) {
      EXPECT_EQ(settings.*cases[j].stored, expected[j]) << c.name << " stored " << cases[j].name;
    }
    EXPECT_EQ(readFlags(*host), expected) << c.name;
    // A new host has no memory of the call, so its getters can only report what was stored.
    host.reset();
    start();
    EXPECT_EQ(readFlags(*host), expected) << c.name << " read back after a restart";
  }
}

TEST_F(HostSettingsTest, TurningResizeOffRestoresAndTellsTheViewer) {
  ASSERT_TRUE(defaults.setAllowResize(true));
  auto& viewer = openSession();
  ASSERT_TRUE(host->connected());
  // Forgets the calls made while the session opened, so the list below holds just what the setter
  // caused. The restore is then made to fail, which is what brings up the notice.
  sizing.calls.clear();
  sizing.restores = false;
  host->setAllowResize(false);
  EXPECT_EQ(sizing.calls, std::vector<std::string>{"restore"});
  EXPECT_EQ(host->notice(), HostModel::restoreResolution);
  // The viewer has to learn that resizing is no longer allowed even though the old resolution
  // could not be restored.
  ASSERT_TRUE(settle([&] {
    auto options = viewer.all<Control::DisplayOptions>();
    return !options.empty() && !options.back().allowed;
  }));
}

TEST_F(HostSettingsTest, TurningVirtualDisplaysOffSwitchesBackToMain) {
  ASSERT_TRUE(defaults.setAllowPavoDisplay(true));
  ViewerPreferences preferences;
  preferences.supportsMonitors = true;
  openSession(preferences);
  ASSERT_TRUE(host->connected());
  // The session started on a new virtual display; let that first switch finish.
  ASSERT_EQ(monitors.selects.size(), 1u);
  monitors.virtualDisplay = 7;
  monitors.finish();
  monitors.selected = DisplayTarget::extended();
  auto before = monitors.selects.size();
  // The session is on the extended display, so withdrawing the primary choice must not switch
  // anything.
  host->setAllowPavoPrimary(false);
  EXPECT_EQ(monitors.selects.size(), before);
  host->setAllowPavoDisplay(false);
  // Exactly one further switch is asked for, and it leads to the main display, because the
  // selected extended one is no longer permitted.
  ASSERT_EQ(monitors.selects.size(), before + 1);
  EXPECT_EQ(monitors.selects.back()->target, DisplayTarget::main());
}

}  // namespace
}  // namespace pavo
