/*
 * Checks the desktop entry text helpers and the login item built on them, which works through one
 * file in an autostart folder. The first tests pair an encoder with its decoder: execArgument with
 * execArguments, stringValue with stringText. The fixture then gives XdgAutostart an entry path in
 * a new temporary folder, so the user's real autostart folder stays untouched. Tests switch the
 * item on and off or write the file by hand, then read the outcome back from disk.
 */
#include "settings/linux/xdg_autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "settings/linux/desktop_entry.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntryExec, QuotesAnArgumentSoALauncherReadsItBack) {
  struct Case {
    std::string argument;
    std::string written;
  };
  // The expected texts are raw strings, so a backslash there is one character in the file. Two
  // layers apply: quoting puts a backslash before a dollar sign, backtick or double quote, and the
  // string layer then doubles it. A backslash itself becomes two and then four. A newline is
  // changed by the string layer alone, into a backslash and an n. A percent sign is doubled, since
  // a single one begins a field code.
  const Case cases[] = {
      {"/usr/bin/pavo-host", R"("/usr/bin/pavo-host")"},
      {"/opt/Pavo Host/pavo-host", R"("/opt/Pavo Host/pavo-host")"},
      {"/home/a$b/`c`", R"("/home/a\\$b/\\`c\\`")"},
      {"/home/\"q\"/x", R"("/home/\\"q\\"/x")"},
      {"/home/back\\slash", R"("/home/back\\\\slash")"},
      {"/srv/100%/pavo", R"("/srv/100%%/pavo")"},
      {"/tmp/two\nlines", R"("/tmp/two\nlines")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(execArgument(c.argument), c.written);
    // The way back has to give one word even when the path holds a space, as in /opt/Pavo
    // Host/pavo-host.
    EXPECT_EQ(execArguments(c.written), std::vector<std::string>{c.argument});
  }
}

TEST(DesktopEntryExec, SplitsAnExecValueWithoutItsFieldCodes) {
  using Words = std::optional<std::vector<std::string>>;
  struct Case {
    std::string value;
    Words words;
  };
  // Field codes such as %U and %f vanish, while 100%% comes out as 100%. Runs of spaces and tabs
  // separate words without making empty ones. An open quote gives no value, and so does a text
  // that leaves no word, so neither turns into an empty list.
  const Case cases[] = {
      {"tailscale-systray %U", Words{{"tailscale-systray"}}},
      {R"("/opt/Tail scale/app" --minimized %f)", Words{{"/opt/Tail scale/app", "--minimized"}}},
      {"env  LANG=C\ttrayscale", Words{{"env", "LANG=C", "trayscale"}}},
      {"app 100%%", Words{{"app", "100%"}}},
      {R"("/opt/unfinished)", std::nullopt},
      {"", std::nullopt},
      {"%U", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(execArguments(c.value), c.words);
  }
}

TEST(DesktopEntryString, EscapesWhatAStringValueCannotHoldAndReadsItBack) {
  // A string value has escapes but no quoting: a space stays as it is, a backslash becomes two and
  // not four as in Exec, and newline and tab become a backslash and a letter.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/pavo-host", "/usr/bin/pavo-host"},
      {"/opt/Pavo Host/pavo-host", "/opt/Pavo Host/pavo-host"},
      {"/home/back\\slash", "/home/back\\\\slash"},
      {"/tmp/two\nlines", "/tmp/two\\nlines"},
      {"/tmp/tab\there", "/tmp/tab\\there"},
  };
  for (const auto& [text, written] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(stringValue(text), written);
    EXPECT_EQ(stringText(written), text);
  }
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pavo-autostart-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, hence the writable string. The path is
    // copied after the call, when it names the real folder.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The autostart folder is not made here, so switching on has to create it.
    entry_ = root_ / "autostart" / "pavo-host.desktop";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Lists the direct children in whatever order the system gives, which is enough for a folder
  // expected to hold a single file.
  std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(folder)) found.push_back(item.path());
    return found;
  }

  fs::path root_;
  fs::path entry_;
};

TEST_F(XdgAutostartTest, SwitchingOnWritesAnEntryThatStartsThisProgram) {
  XdgAutostart item(entry_);
  auto status = item.setEnabled(true);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(*status, LoginItem::Status::enabled);
  EXPECT_TRUE(item.enabled());
  auto keys = readDesktopEntry(entry_);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->at("Type"), "Application");
  EXPECT_EQ(keys->at("Name"), "Pavo Host");
  // The running program is this test binary, so its own link tells what Exec and TryExec must
  // name.
  auto program = fs::read_symlink("/proc/self/exe");
  // The values are still escaped as in the file. Exec needs execArguments and TryExec needs
  // stringText, because the two keys follow different rules.
  EXPECT_EQ(execArguments(keys->at("Exec")), std::vector<std::string>{program.string()});
  EXPECT_EQ(stringText(keys->at("TryExec")), program.string());
  // Only the entry: the temporary file it was written through is gone.
  EXPECT_EQ(filesIn(entry_.parent_path()), std::vector<fs::path>{entry_});
  // Mode 0644: the owner may write and everyone may read. The mask leaves the set-ID and sticky
  // bits out of the comparison.
  EXPECT_EQ(fs::status(entry_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(XdgAutostartTest, TheEntryNamesTheInstalledProgramAfterAnUpgradeReplacedIt) {
  fs::create_directories(root_);
  const auto program = root_ / "pavo-host";
  const auto kept = root_ / "kept (deleted)";
  std::ofstream(program.string()) << "new build";
  std::ofstream(kept.string()) << "a file by that very name";
  // Linux adds " (deleted)" to the /proc/self/exe link once the running file is unlinked, as when
  // an upgrade puts a new one in its place. The suffix goes when the path as given is missing but
  // the shorter one exists. A file really named "kept (deleted)" keeps its name, and a missing
  // path without the suffix comes back unchanged.
  const std::pair<fs::path, fs::path> cases[] = {
      {program, program},
      {program.string() + " (deleted)", program},
      {kept, kept},
      {root_ / "gone", root_ / "gone"},
  };
  for (const auto& [running, entered] : cases) {
    EXPECT_EQ(XdgAutostart::installedProgram(running), entered) << running;
  }
}

// Removing the package takes the program away; the entry left behind starts nothing, and the
// toggle says so.
TEST_F(XdgAutostartTest, AnEntryWhoseProgramIsGoneIsNotEnabled) {
  const auto program = root_ / "bin" / "pavo host";
  fs::create_directories(program.parent_path());
  std::ofstream(program.string()) << "#!/bin/sh\n";
  // The Desktop Entry standard has TryExec name a file that is present and executable, so the
  // script gets its execute bit.
  fs::permissions(program, fs::perms::owner_all);
  fs::create_directories(entry_.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // enabled() reads it.
  std::ofstream(entry_) << XdgAutostart::entryText(program);
  XdgAutostart item(entry_);
  EXPECT_TRUE(item.enabled());
  fs::remove(program);
  // The same object gives a new answer, so enabled() has to look at the disk again and not
  // remember its last result.
  EXPECT_FALSE(item.enabled());
  // An entry written by something else, without TryExec, is taken at its word.
  std::ofstream(entry_) << "[Desktop Entry]\nType=Application\nExec=other\n";
  EXPECT_TRUE(item.enabled());
}

TEST_F(XdgAutostartTest, SwitchingOnReplacesAnEntryThatWasSwitchedOff) {
  fs::create_directories(entry_.parent_path());
  // Hidden=true marks an entry as deleted for its user. There is no TryExec here, so that key is
  // what makes the item count as off.
  std::ofstream(entry_) << "[Desktop Entry]\nExec=old\nHidden=true\n";
  XdgAutostart item(entry_);
  ASSERT_FALSE(item.enabled());
  auto status = item.setEnabled(true);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, LoginItem::Status::enabled);
  EXPECT_TRUE(item.enabled());
}

TEST_F(XdgAutostartTest, SwitchingOffRemovesTheEntryAndMayBeRepeated) {
  XdgAutostart item(entry_);
  ASSERT_TRUE(item.setEnabled(true).has_value());
  // The second pass starts with no file and still has to report notRegistered, not an error.
  for (int i = 0; i < 2; ++i) {
    auto status = item.setEnabled(false);
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_EQ(*status, LoginItem::Status::notRegistered);
    EXPECT_FALSE(fs::exists(entry_));
    EXPECT_FALSE(item.enabled());
  }
}

// Root ignores folder permissions, so a plain file where the autostart folder should be is
// what makes the entry impossible to write.
TEST_F(XdgAutostartTest, AFolderThatCannotBeMadeIsAnError) {
  std::ofstream(root_ / "autostart") << "not a folder";
  XdgAutostart item(entry_);
  auto status = item.setEnabled(true);
  ASSERT_FALSE(status.has_value());
  // The words in brackets are the system's text for ENOTDIR.
  EXPECT_EQ(status.error().message, "Couldn’t write the login item (Not a directory).");
  EXPECT_FALSE(item.enabled());
  // The broken place is left as it was.
  EXPECT_TRUE(fs::is_regular_file(root_ / "autostart"));
}

TEST_F(XdgAutostartTest, AnEntryThatCannotBeRemovedIsAnError) {
  fs::create_directories(entry_);  // a folder with content where the entry should be
  // The content makes a plain removal fail with ENOTEMPTY. A recursive one would succeed and
  // delete the content too.
  std::ofstream(entry_ / "inside") << "x";
  auto status = XdgAutostart(entry_).setEnabled(false);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "Couldn’t remove the login item (Directory not empty).");
}

}  // namespace
}  // namespace pavo
