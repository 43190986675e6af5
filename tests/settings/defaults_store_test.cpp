/*
 * Checks that DefaultsStore keeps host settings in a JSON file without losing what is already
 * there. Each test works in a temporary directory of its own, where it plants raw bytes or calls
 * setters, then looks at both the store's getters and the file on disk. Reads fall back to
 * defaults on missing, damaged or mistyped values and leave the file as it is, while a failed
 * write must keep the old content. The second fixture covers the choice of the standard path from
 * environment variables.
 */
#include "settings/defaults_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace pavo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Gives each test a fresh root. The directories between it and the settings file are not created
// here, so tests can see whether the store creates them.
class DefaultsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pavo-defaults-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string holds the real directory name
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    file_ = root_ / "config" / "pavo-host" / "defaults.json";
  }
  void TearDown() override { fs::remove_all(root_); }

  void writeRaw(const std::string& text) {
    fs::create_directories(file_.parent_path());
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before a store reads it.
    std::ofstream(file_, std::ios::binary) << text;
  }
  // A missing file gives an empty string here, which readJson would then fail to parse.
  std::string readRaw() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  Json readJson() const { return Json::parse(readRaw()); }
  // Entries of the settings directory other than the settings file: leftover temporary files.
  int strayFiles() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
      if (entry.path() != file_) ++count;
    }
    return count;
  }

  fs::path root_;
  fs::path file_;
};

TEST_F(DefaultsStoreTest, MissingFileReadsAsDefaultsAndIsNotCreated) {
  const DefaultsStore store(file_);
  EXPECT_EQ(store.settings(), (HostSettings{.hosting = true,
                                            .allowResize = false,
                                            .preferPavoMain = false,
                                            .allowPavoDisplay = false,
                                            .allowPavoPrimary = false}));
  EXPECT_EQ(store.skyMods(), 8);
  EXPECT_EQ(store.previousMic(), std::nullopt);
  // Checking the parent shows that reading creates neither the file nor its directory.
  EXPECT_FALSE(fs::exists(file_.parent_path()));
}

TEST_F(DefaultsStoreTest, EveryValueSurvivesARoundTrip) {
  DefaultsStore store(file_);
  // Every value written here differs from its default, so a setter that stored nothing would show
  // up below.
  ASSERT_TRUE(store.setHosting(false));
  ASSERT_TRUE(store.setAllowResize(true));
  ASSERT_TRUE(store.setPreferPavoMain(true));
  ASSERT_TRUE(store.setAllowPavoDisplay(true));
  ASSERT_TRUE(store.setAllowPavoPrimary(true));
  ASSERT_TRUE(store.setSkyMods(0x0C));
  ASSERT_TRUE(store.setPreviousMic("alsa_input.usb-Mic-00.mono-fallback"));

  // A second store on the same path has to get the values from disk, not from the first one's
  // memory.
  const DefaultsStore again(file_);
  EXPECT_EQ(again.settings(), (HostSettings{false, true, true, true, true}));
  EXPECT_EQ(again.skyMods(), 0x0C);
  EXPECT_EQ(again.previousMic(), "alsa_input.usb-Mic-00.mono-fallback");

  const Json stored = readJson();
  EXPECT_EQ(stored, Json::parse(R"({"hosting": false, "allowResize": true,
      "preferPavoMain": true, "allowPavoDisplay": true, "allowPavoPrimary": true,
      "skyMods": 12, "previousMic": "alsa_input.usb-Mic-00.mono-fallback"})"));
  // The comparison above would also accept 12.0, because the JSON library compares numbers by
  // value; this pins the stored type.
  EXPECT_TRUE(stored["skyMods"].is_number_integer());
}

TEST_F(DefaultsStoreTest, CreatesPrivateDirectoriesAndFile) {
  ASSERT_TRUE(DefaultsStore(file_).setAllowResize(true));
  // Both levels are checked because both were missing: pavo-host and the config directory above
  // it.
  for (const fs::path& directory : {file_.parent_path(), file_.parent_path().parent_path()}) {
    struct stat info {};
    ASSERT_EQ(::stat(directory.c_str(), &info), 0) << directory;
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << directory;
  }
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(strayFiles(), 0);
}

TEST_F(DefaultsStoreTest, RemovingPreviousMicKeepsTheRest) {
  DefaultsStore store(file_);
  ASSERT_TRUE(store.setSkyMods(4));
  ASSERT_TRUE(store.setPreviousMic("builtin"));
  store.removePreviousMic();
  EXPECT_EQ(store.previousMic(), std::nullopt);
  EXPECT_EQ(store.skyMods(), 4);
  // The key is gone altogether rather than stored as null.
  EXPECT_EQ(readJson(), Json::parse(R"({"skyMods": 4})"));
}

// The samples mix text that does not parse, valid JSON whose top level is not an object, and bytes
// that are not UTF-8. In the one with a trailing comma, a lenient parser would show hosting as
// false, not the default true.
TEST_F(DefaultsStoreTest, CorruptFileReadsAsEmptyAndIsLeftAlone) {
  const std::string contents[] = {
      "",
      "{",
      "not json",
      "[true]",
      "\"hosting\"",
      "null",
      "{\"hosting\": false,}",
      "\xff\xfe{}",
      "{\"previousMic\": \"\xc3\x28\"}",
  };
  for (const auto& text : contents) {
    writeRaw(text);
    DefaultsStore store(file_);
    EXPECT_EQ(store.settings(), HostSettings{}) << text;
    EXPECT_EQ(store.skyMods(), 8) << text;
    EXPECT_EQ(store.previousMic(), std::nullopt) << text;
    store.removePreviousMic();  // nothing to remove: no write
    EXPECT_EQ(readRaw(), text);
  }
}

// Values are not converted: 0 does not count as false for hosting, nor 1 as true for allowResize.
// A key of the wrong type falls back to its own default, which is true for hosting and false for
// the others.
TEST_F(DefaultsStoreTest, WrongTypesReadAsAbsent) {
  struct Case {
    const char* json;
    HostSettings settings;
  };
  const Case cases[] = {
      {R"({"hosting": false})", {.hosting = false}},
      {R"({"hosting": "no"})", {.hosting = true}},
      {R"({"hosting": 0})", {.hosting = true}},
      {R"({"hosting": null})", {.hosting = true}},
      {R"({"allowResize": 1, "preferPavoMain": "true", "allowPavoDisplay": [true],
           "allowPavoPrimary": {"on": true}})",
       {}},
      {R"({"allowResize": true, "allowPavoPrimary": true})",
       {.allowResize = true, .allowPavoPrimary = true}},
  };
  for (const auto& c : cases) {
    writeRaw(c.json);
    EXPECT_EQ(DefaultsStore(file_).settings(), c.settings) << c.json;
  }
  writeRaw(R"({"previousMic": 42})");
  EXPECT_EQ(DefaultsStore(file_).previousMic(), std::nullopt);
}

// Only an integer from 0 to 255 is taken as it stands; the rest read as the default 8.
// Out-of-range values are not cut down to a byte, so 300 gives 8 and not 44, and 8.0 or 4.5 is
// refused for being a floating-point number.
TEST_F(DefaultsStoreTest, SkyModsOutsideAByteCountsAsControl) {
  struct Case {
    const char* stored;
    int expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"255", 255},
      {"12", 12},
      {"300", 8},
      {"-1", 8},
      {"256", 8},
      {"8.0", 8},
      {"4.5", 8},
      {"\"4\"", 8},
      {"true", 8},
      {"null", 8},
      {"1e30", 8},
      {"18446744073709551615", 8},
      {"-9223372036854775808", 8},
  };
  for (const auto& c : cases) {
    // The text is joined by hand so that spellings such as 8.0 and 1e30 reach the file exactly as
    // listed.
    writeRaw(std::string(R"({"skyMods": )") + c.stored + "}");
    EXPECT_EQ(DefaultsStore(file_).skyMods(), c.expected) << c.stored;
  }
}

// One bad byte must not cost every other setting: the file moves aside, byte for byte.
TEST_F(DefaultsStoreTest, TheFirstWriteMovesAnUnreadableFileAside) {
  const std::string damaged = "{\"hosting\": false, \"skyMods\": 3,\x01 \"allowResize\": true}";
  writeRaw(damaged);
  DefaultsStore store(file_);
  // Opening the store moves nothing; only a write does.
  EXPECT_EQ(store.takeSetAside(), std::nullopt);
  ASSERT_TRUE(store.setAllowPavoDisplay(true));

  const auto aside = store.takeSetAside();
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(aside->parent_path(), file_.parent_path());
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(aside->filename().string().rfind("defaults.json.unreadable-", 0), 0u) << *aside;
  std::ifstream kept(*aside, std::ios::binary);
  std::stringstream text;
  text << kept.rdbuf();
  EXPECT_EQ(text.str(), damaged);
  // The new file starts from empty: the readable parts of the damaged one are not carried over.
  EXPECT_EQ(readJson(), Json::parse(R"({"allowPavoDisplay": true})"));
  // Taking the path also clears it, so a caller hears of each file once.
  EXPECT_EQ(store.takeSetAside(), std::nullopt);

  // The next write finds a readable file and moves nothing.
  ASSERT_TRUE(store.setHosting(false));
  EXPECT_EQ(store.takeSetAside(), std::nullopt);
  // The one extra entry is the file set aside, which also shows that no temporary file was left
  // behind.
  EXPECT_EQ(strayFiles(), 1);
}

// A second damaged file in the same second gets a name of its own.
TEST_F(DefaultsStoreTest, FilesSetAsideNeverReplaceEachOther) {
  // The store is built before either damaged file exists, so each write has to look at the file as
  // it is on disk at that moment.
  DefaultsStore store(file_);
  writeRaw("first {");
  ASSERT_TRUE(store.setHosting(false));
  writeRaw("second {");
  ASSERT_TRUE(store.setHosting(true));
  EXPECT_EQ(strayFiles(), 2);
}

TEST_F(DefaultsStoreTest, UnknownKeysAreKeptOnWrite) {
  writeRaw(R"({"windowFrame": {"x": 10, "y": [1, 2.5, "z"]}, "hosting": true, "skyMods": 300})");
  DefaultsStore store(file_);
  ASSERT_TRUE(store.setAllowPavoDisplay(true));
  ASSERT_TRUE(store.setHosting(false));
  // The 300 stays too: it reads as 8, but writing other keys does not correct it in the file.
  EXPECT_EQ(readJson(), Json::parse(R"({"windowFrame": {"x": 10, "y": [1, 2.5, "z"]},
      "hosting": false, "skyMods": 300, "allowPavoDisplay": true})"));
}

TEST_F(DefaultsStoreTest, FailedWriteForTooLargeFileLeavesTheOldFile) {
  DefaultsStore store(file_);
  ASSERT_TRUE(store.setHosting(false));
  const std::string before = readRaw();

  // The file size limit makes the temporary file's write fail, even for root.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error instead.
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, because a process without privileges could not raise the hard
  // one again. The 4096-byte value below cannot fit in 256 bytes.
  small.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is judged only after the limit and handler are restored, since a failing ASSERT
  // returns at once and would leave both in force for later tests.
  const Result<void> result = store.set("previousMic", std::string(4096, 'm'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Couldn’t save the settings.");
  EXPECT_EQ(readRaw(), before);
  EXPECT_EQ(strayFiles(), 0);
  EXPECT_FALSE(store.settings().hosting);
}

TEST_F(DefaultsStoreTest, ValueThatCannotBeEncodedLeavesTheOldFile) {
  DefaultsStore store(file_);
  ASSERT_TRUE(store.setPreviousMic("builtin"));
  const std::string before = readRaw();
  // JSON text must be UTF-8, so this string cannot be written out. The failure has to come before
  // the old file is touched.
  EXPECT_FALSE(store.setPreviousMic("\xff\xfe not UTF-8"));
  EXPECT_EQ(readRaw(), before);
  EXPECT_EQ(store.previousMic(), "builtin");
  EXPECT_EQ(strayFiles(), 0);
}

TEST_F(DefaultsStoreTest, UnreadablePathReadsAsEmptyAndIsNotReplaced) {
  fs::create_directories(file_ / "inside");  // a directory where the file should be
  DefaultsStore store(file_);
  EXPECT_EQ(store.settings(), HostSettings{});
  EXPECT_FALSE(store.set("hosting", false));
  EXPECT_TRUE(fs::is_directory(file_ / "inside"));
  // The directory itself sits at the settings path and is not counted, so zero means it was
  // neither moved aside nor joined by a temporary file.
  EXPECT_EQ(strayFiles(), 0);
}

// These tests change environment variables of the whole process, so the fixture saves them first
// and puts them back afterwards. An empty optional stands for an unset variable, which differs
// from one set to an empty string.
class DefaultsStorePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saveVariable("XDG_CONFIG_HOME", xdg_);
    saveVariable("HOME", home_);
  }
  void TearDown() override {
    restoreVariable("XDG_CONFIG_HOME", xdg_);
    restoreVariable("HOME", home_);
  }
  static void saveVariable(const char* name, std::optional<std::string>& out) {
    if (const char* value = std::getenv(name)) out = value;
  }
  static void restoreVariable(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::optional<std::string> xdg_;
  std::optional<std::string> home_;
};

// XDG_CONFIG_HOME counts only when it holds an absolute path. Unset, empty and relative values all
// lead to .config under HOME.
TEST_F(DefaultsStorePathTest, FollowsXdgConfigHomeThenHome) {
  struct Case {
    const char* xdg;  // null: unset
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/srv/config", "/home/ann", "/srv/config/pavo-host/defaults.json"},
      {nullptr, "/home/ann", "/home/ann/.config/pavo-host/defaults.json"},
      {"", "/home/ann", "/home/ann/.config/pavo-host/defaults.json"},
      {"relative/config", "/home/ann", "/home/ann/.config/pavo-host/defaults.json"},
  };
  for (const auto& c : cases) {
    restoreVariable("XDG_CONFIG_HOME", c.xdg ? std::optional<std::string>(c.xdg) : std::nullopt);
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(DefaultsStore::standardPath(), fs::path(c.expected)) << (c.xdg ? c.xdg : "unset");
  }
}

TEST_F(DefaultsStorePathTest, StandardStoreWritesUnderXdgConfigHome) {
  std::string pattern = (fs::temp_directory_path() / "pavo-xdg-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  ASSERT_TRUE(DefaultsStore::standard().setSkyMods(2));
  // Reading through an explicit path proves where standard() put the file.
  EXPECT_EQ(DefaultsStore(root / "pavo-host" / "defaults.json").skyMods(), 2);
  fs::remove_all(root);
}

}  // namespace
}  // namespace pavo
