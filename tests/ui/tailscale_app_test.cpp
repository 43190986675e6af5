/*
 * Checks how the Tailscale desktop entry is found: which file wins among several application
 * folders, and which folders the XDG variables lead to. The search runs on a temporary tree made
 * anew for each test, so entries installed on the machine play no part. The folder test sets the
 * environment itself and only compares paths.
 */
#include "ui/linux/tailscale_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace pavo::ui {
namespace {

namespace fs = std::filesystem;

class TailscaleEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pavo-applications-XXXXXX").string();
    // mkdtemp() creates the folder and writes its final name over the X characters, so pattern
    // holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* name : {"home", "local", "system"}) fs::create_directories(root_ / name);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const char* folder, const char* file, const std::string& text) {
    std::ofstream(root_ / folder / file) << text;
  }
  std::optional<fs::path> found() {
    // The order is the precedence: home before local before system.
    return findTailscaleEntry({root_ / "home", root_ / "local", root_ / "system"});
  }

  fs::path root_;
};

TEST_F(TailscaleEntry, TheFirstUsableEntryInFolderOrderWins) {
  // Folders that exist but hold no entry give no result.
  EXPECT_EQ(found(), std::nullopt);
  write("system", "tailscale-systray.desktop", "[Desktop Entry]\nExec=tailscale-systray\n");
  write("system", "other.desktop", "[Desktop Entry]\nExec=other\n");
  EXPECT_EQ(found(), root_ / "system" / "tailscale-systray.desktop");
  // The user's own copy comes first, whatever the case of its name.
  write("local", "Tailscale.desktop", "[Desktop Entry]\nExec=tailscale-gui\n");
  EXPECT_EQ(found(), root_ / "local" / "Tailscale.desktop");
  // A hidden (deleted) entry or one without a program does not count.
  write("home", "tailscale.desktop", "[Desktop Entry]\nExec=x\nHidden=true\n");
  // Both entries lie in the first folder, so local can win only if each is skipped.
  write("home", "tailscale-broken.desktop", "[Desktop Entry]\nName=Tailscale\n");
  EXPECT_EQ(found(), root_ / "local" / "Tailscale.desktop");
}

TEST(TailscaleApplicationFolders, FollowTheXdgDataVariables) {
  setenv("XDG_DATA_HOME", "/home/u/data", 1);
  // The relative part must be dropped, leaving two folders from three parts.
  setenv("XDG_DATA_DIRS", "/usr/share:relative:/opt/share", 1);
  EXPECT_EQ(applicationFolders(),
            (std::vector<fs::path>{"/home/u/data/applications", "/usr/share/applications",
                                   "/opt/share/applications"}));
  // With neither variable set, the defaults apply and the user's folder is derived from HOME.
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(applicationFolders(),
            (std::vector<fs::path>{"/home/u/.local/share/applications",
                                   "/usr/local/share/applications", "/usr/share/applications"}));
}

}  // namespace
}  // namespace pavo::ui
