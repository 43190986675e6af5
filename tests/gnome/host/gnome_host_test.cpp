#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/desktop_session.h"
#include "e2e/support/host_process.h"
#include "gnome/support/gnome_session.h"
#include "support/scoped_environment.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;

// A scratch folder that goes with the test.
struct Scratch {
  fs::path path = fs::path(::testing::TempDir()) / ("pavo-gnome-" + std::to_string(getpid()));
  Scratch() { fs::create_directories(path); }
  ~Scratch() { fs::remove_all(path); }
};

// A listening Wayland socket nobody serves: a compositor other than GNOME's, as far as the
// host can tell from outside.
class PlainWaylandSocket {
 public:
  explicit PlainWaylandSocket(const fs::path& runtime) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string where = (runtime / "wayland-plain").string();
    where.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             listen(fd_, 4) == 0;
  }
  ~PlainWaylandSocket() { close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(DesktopSession, WaylandWithoutMuttersInterfacesGetsOneLineAndFails) {
  Scratch scratch;
  PlainWaylandSocket wayland(scratch.path);
  ASSERT_TRUE(wayland.bound());
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", scratch.path.string());
  ScopedEnvironment socketName("WAYLAND_DISPLAY", "wayland-plain");
  ScopedEnvironment display("DISPLAY", std::nullopt);
  for (std::string mode : {"--headless", "--test-host"}) {
    testing::HostProcess host({mode}, scratch.path / "config");
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.wait(10.0), unsupportedSessionStatus) << mode;
    EXPECT_EQ(host.errors(), std::string(unsupportedDesktopLine) + "\n") << mode;
    EXPECT_EQ(host.output(), "") << mode;
  }
}

TEST(DesktopSession, TheSessionDecidesTheBackend) {
  struct Case {
    std::optional<std::string> wayland;
    std::optional<std::string> display;
    std::optional<std::string> type;
    DesktopSession expected;
  };
  // The test's own bus has no Mutter on it.
  const Case cases[] = {
      {std::nullopt, ":5", std::nullopt, DesktopSession::x11},
      {std::nullopt, ":5", "x11", DesktopSession::x11},
      // A session type inherited by a program that was given an X display of its own.
      {std::nullopt, ":5", "wayland", DesktopSession::x11},
      {"wayland-0", ":5", "wayland", DesktopSession::unsupported},
      {"wayland-0", std::nullopt, std::nullopt, DesktopSession::unsupported},
      {std::nullopt, std::nullopt, "wayland", DesktopSession::unsupported},
      {std::nullopt, std::nullopt, std::nullopt, DesktopSession::unsupported},
  };
  for (const Case& c : cases) {
    ScopedEnvironment wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedEnvironment display("DISPLAY", c.display);
    ScopedEnvironment type("XDG_SESSION_TYPE", c.type);
    EXPECT_EQ(detectDesktopSession(), c.expected)
        << c.wayland.value_or("-") << " " << c.display.value_or("-") << " " << c.type.value_or("-");
  }
}

TEST(DesktopSession, GnomeOnWaylandIsGnomesEvenBesideXWayland) {
  testing::GnomeSession session;
  ASSERT_TRUE(session.running()) << session.problem();
  EXPECT_EQ(detectDesktopSession(), DesktopSession::gnome);
  ScopedEnvironment xwayland("DISPLAY", ":0");
  EXPECT_EQ(detectDesktopSession(), DesktopSession::gnome);
}

// The whole host on GNOME: its self-check captures the compositor's screen, encodes, and
// decodes its own stream twice over the sandbox's tailnet.
TEST(GnomeHost, TheSelfCheckPassesOnGnome) {
  testing::GnomeSession session(false);
  ASSERT_TRUE(session.running()) << session.problem();
  Scratch scratch;
  testing::HostProcess host({"--headless", "--test-host"}, scratch.path / "config");
  ASSERT_TRUE(host.started());
  EXPECT_TRUE(host.waitForOutput("Pavo check: Test passed · 1920 × 1080", 30.0))
      << host.output() << host.errors();
  host.terminate();
  EXPECT_EQ(host.wait(10.0), 0) << host.errors();
}

}  // namespace
}  // namespace pavo
