// The journal in both modes, with a stand-in for journald: standard error on a file that
// JOURNAL_STREAM names, as systemd sets it. One pairing, one session and one error, each line
// with its priority, and never the code or a key.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "e2e/e2e_fixture.h"
#include "support/child_process.h"
#include "support/sandbox_net.h"
#include "support/scoped_environment.h"
#include "wire/base64.h"
#include "wire/pairing.h"

namespace pavo::testing {
namespace {

namespace fs = std::filesystem;

const std::string phoneName = "Journal Test Phone";

// Holds the host's address and port, so its listener cannot start.
class PortTaken {
 public:
  PortTaken() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(servicePort);
    inet_pton(AF_INET, hostAddress.c_str(), &address.sin_addr);
    // The last host's connections linger in TIME_WAIT; a listener still excludes another.
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // On Linux two sockets with SO_REUSEADDR may both bind one address while neither listens, so
    // it is the listen that makes the port truly taken.
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             listen(fd_, 1) == 0;
  }
  ~PortTaken() { close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// The parameter picks the desktop app (true) or the host without windows (false); both must tell
// the same story.
class JournalE2E : public HostE2E, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    HostE2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    runtime = privateRuntimeDirectory(config / "run");
    // HostProcess truncates this file for standard error, so its inode stays.
    std::ofstream(config / "host-errors.log").close();
    struct stat info {};
    ASSERT_EQ(stat((config / "host-errors.log").c_str(), &info), 0);
    // JOURNAL_STREAM holds device and inode, as in "2049:77", for a program to compare with its
    // own standard error. It must be set before the host starts, since the child inherits it.
    journal = std::make_unique<ScopedEnvironment>(
        "JOURNAL_STREAM", std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino));
  }
  void TearDown() override {
    host.reset();
    journal.reset();
    runtime.reset();
    HostE2E::TearDown();
  }

  std::unique_ptr<HostProcess> start() { return GetParam() ? startApp() : startHost(); }
  bool told(const std::string& line) {
    // The added newline lets the first line match like the others, and the closing one demands a
    // finished line: an output line "<6>A" matches "<6>A" but not "<6>".
    return ("\n" + host->errors()).find("\n" + line + "\n") != std::string::npos;
  }

  std::unique_ptr<ScopedEnvironment> runtime, journal;
  std::unique_ptr<HostProcess> host;
};

TEST_P(JournalE2E, APairingASessionAndAnErrorWithTheirPriorities) {
  host = start();
  ASSERT_TRUE(hostAccepts(30.0)) << host->errors();
  // An open network port says nothing about the control socket, so that is awaited too before the
  // pair command is launched.
  ASSERT_TRUE(runUntil(
      loop, [&] { return fs::exists(config / "run" / "pavo-host" / "control"); }, 10));

  ChildProcess pair({HostProcess::binary(), "pair"});
  ASSERT_TRUE(pair.waitForOutput("s left", 15)) << pair.output() << host->errors();
  std::string code;
  std::istringstream printed(pair.output());
  for (std::string line; std::getline(printed, line);) {
    if (line.starts_with("pavo2.")) code = line;
  }
  auto pairing = parsePairingCode(code);
  ASSERT_TRUE(pairing) << pair.output();
  auto enrolling = viewer(pairing->key);
  enrolling->connect(Control{Control::Enroll{phoneName}});
  ASSERT_TRUE(runUntil(
      loop, [&] { return enrolling->log().closed.has_value(); }, 20));
  ASSERT_TRUE(enrolling->log().enrolledKey) << host->errors();
  // pair runs on after printing the code; its exit is checked once the phone has enrolled.
  EXPECT_EQ(pair.wait(10), 0);
  auto phone = viewer(*enrolling->log().enrolledKey);
  phone->connect(Control{Control::Open{automaticH264()}});
  ASSERT_TRUE(runUntil(
      loop, [&] { return phone->log().videos > 0; }, 30))
      << host->errors();
  phone.reset();
  const std::string device = phoneName + " (" + viewerAddress + ")";
  // The end of the session is awaited before the host is terminated, so the line comes from the
  // phone leaving and not from the shutdown.
  ASSERT_TRUE(runUntil(
      loop, [&] { return told("<6>Session ended: " + device); }, 15))
      << host->errors();
  host->terminate();
  host->wait(15);
  // Kept as a copy, since the next start truncates the error file. The wait before it lets the
  // last lines arrive and the port come free for PortTaken.
  const std::string story = host->errors();
  host.reset();

  // Once more with the port taken: the listener's failure is an error.
  PortTaken taken;
  ASSERT_TRUE(taken.bound());
  host = start();
  ASSERT_TRUE(runUntil(
      loop, [&] { return host->errors().find("<3>Notice: ") != std::string::npos; }, 30))
      << host->errors();

  // The prefixes are syslog levels: 3 is an error, 4 a warning, 6 information. Each line must be
  // there whole, in whatever order.
  for (const std::string& line : std::vector<std::string>{
           "<6>Pairing code shown.", "<6>Device added: " + device,
           "<4>Notice: Device paired. Authenticate in Pavo Control to connect.",
           "<6>Session started: " + device, "<6>Session ended: " + device,
           "<6>Status: Listening on Tailscale"}) {
    EXPECT_NE(("\n" + story).find("\n" + line + "\n"), std::string::npos) << line << story;
  }
  // The keys are raw bytes, so it is their base64 text that is searched for.
  for (const auto& secret :
       {code, base64Encode(pairing->key), base64Encode(*enrolling->log().enrolledKey)}) {
    EXPECT_EQ(story.find(secret), std::string::npos) << "never a code or a key";
  }
}

// Bool() yields false and true, one run for each mode, and the lambda turns the value into the
// test's name.
INSTANTIATE_TEST_SUITE_P(Modes, JournalE2E, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                           return std::string(mode.param ? "DesktopApp" : "Headless");
                         });

}  // namespace
}  // namespace pavo::testing
