/*
 * Runs the real host against a private secret service that is frozen, locked, stuck on a prompt or
 * absent, and checks that its port stays closed until the paired list can be read. The tests wait
 * for the host's own error line as proof that it is stuck before they probe the port or act on it.
 * Recovery is checked on the same host process, and the stored item is compared before and after
 * to show that the wait changed nothing.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "access/access_list.h"
#include "e2e/e2e_fixture.h"
#include "support/eventually.h"
#include "support/private_secret_service.h"
#include "support/sandbox_net.h"
#include "transport/tls_parameters.h"

namespace pavo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Matched as a substring of the host's errors, curly apostrophe included. A frozen service, an
// open prompt and a missing service all end in this line; a refused unlock gives (2) instead.
const std::string unanswered = "Couldn’t read Keychain (-1).";

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether the host's listener takes a connection on its tailnet address.
bool listens() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(servicePort);
  inet_pton(AF_INET, hostAddress.c_str(), &target.sin_addr);
  // The kernel completes the handshake for a listening socket, so true means that the port is
  // open, not that a viewer would be served.
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  close(fd);
  return connected;
}

class KeyringStartE2E : public HostE2E {
 protected:
  // A bus and keyring data of their own for each `name`.
  std::unique_ptr<PrivateSecretService> privateService(const std::string& name) {
    auto made = std::make_unique<PrivateSecretService>(config / name);
    // EXPECT rather than ASSERT: gtest's ASSERT macros return void, which a function with a result
    // cannot do.
    EXPECT_TRUE(made->running());
    return made;
  }
  static std::string pairedList() {
    AccessList list;
    EXPECT_TRUE(list.add("Phone", viewerAddress, Bytes(32, 7)).has_value());
    Bytes encoded = *encodeAccessList(list);
    return std::string(encoded.begin(), encoded.end());
  }
  bool noticed(const HostProcess& host) const {
    return host.errors().find(unanswered) != std::string::npos;
  }
};

TEST_F(KeyringStartE2E, SigtermEndsAHostWhoseSecretServiceNeverAnswers) {
  auto secrets = privateService("secrets");
  ASSERT_TRUE(secrets->startKeyring());
  secrets->freeze();
  auto host = startHost();
  // Only after this line is the host known to be waiting on the service, so the signal below
  // cannot land earlier in its start.
  ASSERT_TRUE(eventually([&] { return noticed(*host); }, 15.0)) << host->errors();
  EXPECT_FALSE(listens());
  auto asked = Clock::now();
  host->terminate();
  EXPECT_EQ(host->wait(1.0), std::optional<int>(0)) << host->errors();
  EXPECT_LT(secondsSince(asked), 1.0);
  // Undefined-behaviour reports say "runtime error" and by default let the process go on, so a
  // status of 0 alone would not rule them out.
  EXPECT_EQ(host->errors().find("Sanitizer"), std::string::npos) << host->errors();
  EXPECT_EQ(host->errors().find("runtime error"), std::string::npos) << host->errors();
}

TEST_F(KeyringStartE2E, AHostWaitingOnAFrozenServiceListensOnceItAnswers) {
  auto secrets = privateService("secrets");
  ASSERT_TRUE(secrets->startKeyring());
  ASSERT_TRUE(secrets->store(pairedList()));
  // Read before the freeze, since a frozen service could not answer this lookup either.
  auto before = secrets->lookup();
  secrets->freeze();
  auto host = startHost();
  ASSERT_TRUE(eventually([&] { return noticed(*host); }, 15.0)) << host->errors();
  secrets->resume();
  EXPECT_TRUE(eventually(listens, 5.0)) << host->errors();
  EXPECT_EQ(secrets->lookup(), before);
}

// With no prompter to ask, an unlock is refused at once: the stored item must not read as none.
TEST_F(KeyringStartE2E, ALockedKeyringIsNoEmptyOneAndTheHostListensOnceItIsOpen) {
  auto secrets = privateService("secrets");
  ASSERT_TRUE(secrets->startKeyring());
  ASSERT_TRUE(secrets->store(pairedList()));
  auto before = secrets->lookup();
  secrets->stopKeyring();
  // Started with false, the keyring holds the stored item but stays locked.
  ASSERT_TRUE(secrets->startKeyring(false));
  auto host = startHost();
  ASSERT_TRUE(eventually(
      [&] { return host->errors().find("Couldn’t read Keychain (2).") != std::string::npos; },
      10.0))
      << host->errors();
  EXPECT_FALSE(listens());
  // The host is not told of the restart; it has to find the open keyring by itself.
  secrets->stopKeyring();
  ASSERT_TRUE(secrets->startKeyring());
  EXPECT_TRUE(eventually(listens, 5.0)) << host->errors();
  EXPECT_EQ(secrets->lookup(), before);
}

// A host waiting on an unlock prompt that nobody answers listens once the keyring is unlocked
// another way, or once a new keyring daemon has replaced the one that shows the prompt.
TEST_F(KeyringStartE2E, AHostWaitingOnAnOpenPromptListensOnceTheKeyringIsUnlockedOrReplaced) {
  for (bool replace : {false, true}) {
    // Each round has its own directory, so the second cannot find the first one's keyring.
    auto secrets = privateService(replace ? "replaced" : "unlocked");
    ASSERT_TRUE(secrets->startKeyring());
    ASSERT_TRUE(secrets->store(pairedList()));
    auto before = secrets->lookup();
    secrets->stopKeyring();
    ASSERT_TRUE(secrets->startKeyring(false));
    ASSERT_TRUE(secrets->startPrompter(xServer->display()));
    auto host = startHost();
    ASSERT_TRUE(eventually([&] { return noticed(*host); }, 15.0)) << host->errors();
    EXPECT_FALSE(listens());
    // Taken before the unlock or replacement, so the 5 s below include it: if replacing takes 1 s,
    // the host has 4 s left to listen.
    auto opened = Clock::now();
    ASSERT_TRUE(replace ? secrets->replaceKeyring() : secrets->unlockAnotherWay());
    EXPECT_TRUE(eventually(listens, 5.0)) << host->errors();
    std::printf("%s: listening %.2f s later\n", replace ? "replaced" : "unlocked another way",
                secondsSince(opened));
    EXPECT_LT(secondsSince(opened), 5.0) << replace;
    EXPECT_FALSE(secrets->owner().empty()) << "the keyring daemon went down";
    EXPECT_EQ(secrets->lookup(), before) << replace;
    // The port must be free again, or the next round's check that nothing listens would meet this
    // host.
    host->terminate();
    EXPECT_EQ(host->wait(5.0), std::optional<int>(0)) << host->errors();
  }
}

// Nothing is written before a read succeeded: a stored list comes back byte for byte, and
// where there was none, none is made.
TEST_F(KeyringStartE2E, WithoutASecretServiceTheHostSaysSoThenListensOnceOneComesUp) {
  for (bool stored : {true, false}) {
    auto secrets = privateService(stored ? "stored" : "none");
    // Stays empty in the round without a stored list, where the last comparison then demands that
    // the lookup still finds nothing.
    std::optional<std::string> before;
    if (stored) {
      ASSERT_TRUE(secrets->startKeyring());
      ASSERT_TRUE(secrets->store(pairedList()));
      before = secrets->lookup();
      // Without this, a failed lookup would be empty too, and a lost list would pass as unchanged.
      ASSERT_TRUE(before.has_value());
      secrets->stopKeyring();
    }
    auto host = startHost();
    ASSERT_TRUE(eventually([&] { return noticed(*host); }, 10.0)) << host->errors();
    EXPECT_FALSE(listens());
    ASSERT_TRUE(secrets->startKeyring());
    auto up = Clock::now();
    EXPECT_TRUE(eventually(listens, 5.0)) << host->errors();
    EXPECT_LT(secondsSince(up), 5.0);
    EXPECT_EQ(secrets->lookup(), before) << stored;
    host->terminate();
    EXPECT_EQ(host->wait(5.0), std::optional<int>(0)) << host->errors();
  }
}

}  // namespace
}  // namespace pavo::testing
