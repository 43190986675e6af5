/*
 * Checks how the configuration, data and runtime directories follow from the environment. The
 * first two fall back to folders under the home directory, which itself falls back to the password
 * database; the runtime directory has no fallback.
 */
#include "runtime/xdg_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_environment.h"

namespace pavo {
namespace {

using testing::ScopedEnvironment;

// The home that the password database gives for the current user, or an empty string when there is
// no entry.
std::string passwordHome() {
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// One input row. `variable` is used for both XDG variables, and nullopt means unset. When the
// fallback applies, `expected` is the home alone and the test adds the suffixes: "/home/ann"
// becomes "/home/ann/.config" and "/home/ann/.local/share".
struct XdgCase {
  const char* label;
  std::optional<std::string> variable;
  std::optional<std::string> home;
  std::optional<std::string> expected;  // empty string: the password database's home
};

class XdgDirectoriesTest : public ::testing::TestWithParam<XdgCase> {};

TEST_P(XdgDirectoriesTest, TakeOnlyAbsolutePathsAndFallBackBesideTheHome) {
  const auto& c = GetParam();
  ScopedEnvironment variable("XDG_CONFIG_HOME", c.variable);
  ScopedEnvironment data("XDG_DATA_HOME", c.variable);
  ScopedEnvironment home("HOME", c.home);
  auto expected = c.expected;
  if (expected && expected->empty()) expected = passwordHome();
  const auto config = configHome();
  const auto share = dataHome();
  if (!c.variable || c.variable->front() != '/') {
    ASSERT_TRUE(config && share);
    EXPECT_EQ(config->string(), *expected + "/.config");
    EXPECT_EQ(share->string(), *expected + "/.local/share");
  } else {
    EXPECT_EQ(config->string(), *expected);
    EXPECT_EQ(share->string(), *expected);
  }
}

// A relative HOME is treated like a missing one, so the last two rows both end at the password
// database. The labels become test names, which GoogleTest requires to be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, XdgDirectoriesTest,
    ::testing::Values(XdgCase{"absolute", "/xdg/config", "/home/ann", "/xdg/config"},
                      XdgCase{"relative", "relative/config", "/home/ann", "/home/ann"},
                      XdgCase{"unset", std::nullopt, "/home/ann", "/home/ann"},
                      XdgCase{"empty", "", "/home/ann", "/home/ann"},
                      XdgCase{"relativeHome", std::nullopt, "ann", ""},
                      XdgCase{"noHome", std::nullopt, std::nullopt, ""}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(XdgRuntimeDirectory, HasNoFallback) {
  {
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(runtimeDirectory(), std::filesystem::path("/run/user/1000"));
  }
  // Unset and relative both yield no directory.
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("run")}) {
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", value);
    EXPECT_FALSE(runtimeDirectory());
  }
}

}  // namespace
}  // namespace pavo
