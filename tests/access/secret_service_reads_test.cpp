// The vault's reads off the main loop and its watch on the service, against real gnome-keyring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "access/linux/secret_service_vault.h"
#include "support/private_secret_service.h"
#include "support/skip_or_fail.h"
#include "support/virtual_main_loop.h"
#include "support/x_server.h"

namespace pavo {
namespace {

using testing::PrivateSecretService;
using testing::VirtualMainLoop;
using Read = Result<std::optional<Bytes>>;

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Reads `account` through `readLater` and waits for the answer on the loop.
std::optional<Read> readOnLoop(VirtualMainLoop& loop, SecretStore& vault,
                               std::string_view account) {
  // Stays empty until the callback runs, which lets callers tell an answer that never came from
  // one that reports an error.
  std::optional<Read> answer;
  auto mainThread = std::this_thread::get_id();
  vault.readLater(loop, account, [&](Read read) {
    // The read may be done elsewhere, but its answer has to arrive on the thread that runs the
    // loop.
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    answer = std::move(read);
  });
  loop.runUntil([&] { return answer.has_value(); }, 10.0);
  return answer;
}

// Flattens the three layers into one string: no answer yet, a failed read's message, or a
// successful read with or without a value. The order matters, as each dereference is valid only
// after the test before it.
std::string describe(const std::optional<Read>& read) {
  if (!read) return "no answer";
  if (!*read) return (*read).error().message;
  return **read ? "bytes" : "none";
}

class SecretServiceReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables must be set: one gives the session bus, the other marks its keyring as a
    // throwaway, so a plain run does not write into the user's own.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr ||
        std::getenv("PAVO_TEST_KEYRING") == nullptr) {
      PAVO_SKIP_OR_FAIL("needs a throwaway keyring: run through scripts/with-keyring.sh");
    }
    // In this style the child of a death test runs the binary afresh instead of continuing from a
    // fork, so it starts without any bus connection made by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  // A directory for a private bus, one per test and process.
  static std::filesystem::path scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::temp_directory_path() /
           ("pavo-reads-" + std::string(info->name()) + "-" + std::to_string(getpid()));
  }

  // Outlives the vaults, which are locals of the tests and helpers and answer on this loop.
  VirtualMainLoop loop;
};

TEST_F(SecretServiceReadsTest, ReadLaterAnswersOnTheLoopAsReadDoes) {
  SecretServiceVault vault;
  const std::string saved = "saved-" + std::to_string(getpid());
  ASSERT_TRUE(vault.save(bytesOf("a value"), saved));
  // One account that was saved and one that was not, so both a value and its absence pass through
  // readLater.
  for (const std::string& account : {saved, "never-" + std::to_string(getpid())}) {
    auto answer = readOnLoop(loop, vault, account);
    ASSERT_TRUE(answer && *answer) << describe(answer);
    Read direct = vault.read(account);
    ASSERT_TRUE(direct);
    // Compares the inner optionals: equal bytes for the saved account, and empty on both sides for
    // the other.
    EXPECT_EQ(**answer, *direct) << account;
  }
}

TEST_F(SecretServiceReadsTest, TheWatchTellsAtOnceThatTheServiceIsThere) {
  SecretServiceVault vault;
  int appeared = 0;
  // The keyring is already running here, so the callback has to come from the service's presence
  // alone, without any change on the bus.
  vault.watchService(loop, [&] { ++appeared; });
  EXPECT_TRUE(loop.runUntil([&] { return appeared == 1; }, 10.0));
}

// Each in a process of its own, since libsecret and GDBus keep the first session bus they
// connect to; the helpers below return so that the bus and keyring they started are ended.
bool readsFailThenSeeTheServiceComeUp(VirtualMainLoop& loop, const std::filesystem::path& dir) {
  // The bus is set up before the vault so that the first connection goes to it. No keyring runs on
  // it yet, which is what the first read has to report.
  PrivateSecretService secrets(dir);
  SecretServiceVault vault;
  int appeared = 0;
  vault.watchService(loop, [&] { ++appeared; });
  auto before = readOnLoop(loop, vault, hostAccount);
  // Waits for the watch only if the keyring started; the callback, not a repeated read, is what
  // shows that the service came up.
  bool upSeen = secrets.startKeyring() && loop.runUntil([&] { return appeared == 1; }, 10.0);
  auto after = readOnLoop(loop, vault, hostAccount);
  // Only an exit status leaves the child process, so this line on stderr is what tells a failed
  // run's story.
  std::fprintf(stderr, "before: %s, seen: %d, after: %s\n", describe(before).c_str(), upSeen,
               describe(after).c_str());
  // The new keyring holds no item, so "none" is a successful read and shows that the vault
  // recovered from the earlier failure.
  return describe(before) == "Couldn’t read Keychain (-1)." && upSeen && describe(after) == "none";
}

// A locked item reads as none through libsecret's lookup when its unlock prompt goes away.
bool aLockedItemIsNoMissingOne(VirtualMainLoop& loop, const std::filesystem::path& dir) {
  PrivateSecretService secrets(dir);
  bool stored = secrets.startKeyring() && secrets.store("paired devices");
  // The item is stored while the keyring is open; stopping it and starting it again with false
  // leaves the same item locked.
  secrets.stopKeyring();
  bool locked = secrets.startKeyring(false);
  SecretServiceVault vault;
  auto read = readOnLoop(loop, vault, hostAccount);
  std::fprintf(stderr, "stored: %d, locked: %d, read: %s\n", stored, locked,
               describe(read).c_str());
  // The answer has to be an error: "none" would make a locked item look like one that was never
  // saved.
  return stored && locked && describe(read) == "Couldn’t read Keychain (2).";
}

bool droppingDuringAnUnansweredRead(VirtualMainLoop& loop, const std::filesystem::path& dir) {
  PrivateSecretService secrets(dir);
  bool started = secrets.startKeyring();
  // The service is started first and then frozen, so the read finds somebody to ask but gets no
  // reply.
  secrets.freeze();
  auto vault = std::make_unique<SecretServiceVault>();
  bool answered = false;
  vault->readLater(loop, hostAccount, [&](Read) { answered = true; });
  // Gives the read half a second to get under way; an answer in this time makes the final check
  // fail.
  loop.runUntil([&] { return answered; }, 0.5);
  auto start = std::chrono::steady_clock::now();
  // Only the destruction is timed. A destructor that waited for the pending read would go past the
  // 0.6 s bound.
  vault.reset();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Runs the loop on after the vault is gone, so that a late callback would have the chance to set
  // answered.
  loop.runUntil([&] { return answered; }, 0.3);
  std::fprintf(stderr, "started: %d, took: %.3f s, answered: %d\n", started, took, answered);
  return started && took < 0.6 && !answered;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A keyring holding the "host" item, locked, whose unlock prompt opens on `x` and stays open.
bool lockedBehindAPrompt(PrivateSecretService& secrets, const testing::XServer& x) {
  bool stored = secrets.startKeyring() && secrets.store("paired devices");
  secrets.stopKeyring();
  // The order counts: the X server has to be running before the prompter is given its display. The
  // chain stops at the first step that fails, and the caller then returns false.
  bool ready =
      stored && x.running() && secrets.startKeyring(false) && secrets.startPrompter(x.display());
  if (!ready) std::fprintf(stderr, "no locked keyring with a prompter: %s\n", x.problem().c_str());
  return ready;
}

bool aPromptLeftOpenGivesWayToAnUnlock(VirtualMainLoop& loop, const std::filesystem::path& dir) {
  // Declared before secrets so that it is destroyed after it: the prompter needs its display until
  // it is ended.
  testing::XServer x;
  PrivateSecretService secrets(dir);
  if (!lockedBehindAPrompt(secrets, x)) return false;
  SecretServiceVault vault;
  std::optional<Read> answer;
  vault.readLater(loop, hostAccount, [&](Read read) { answer = std::move(read); });
  // This wait is expected to run out. An answer within it would mean that the read did not stay
  // behind the open prompt.
  loop.runUntil([&] { return answer.has_value(); }, 3.0);
  bool waited = !answer;
  auto unlocked = std::chrono::steady_clock::now();
  // Unlocks the keyring while the prompt is still open, so the read cannot rely on the prompt
  // being answered.
  bool unlock = secrets.unlockAnotherWay();
  loop.runUntil([&] { return answer.has_value(); }, 10.0);
  double took = secondsSince(unlocked);
  std::fprintf(stderr, "waited: %d, unlocked: %d, read: %s after %.2f s\n", waited, unlock,
               describe(answer).c_str(), took);
  // The tests on answer come before its dereferences, and an empty inner optional compares unequal
  // to the bytes. The wait above allows 10 s, so an answer after 4 s is still printed but fails
  // the 3 s bound. An owner at the end shows that the service survived.
  return waited && unlock && answer && *answer && **answer == bytesOf("paired devices") &&
         took < 3.0 && !secrets.owner().empty();
}

// The prompt of a service that has been replaced never answers; the new one has the item.
bool aReplacedServiceFailsTheReadWaitingOnIt(VirtualMainLoop& loop,
                                             const std::filesystem::path& dir) {
  testing::XServer x;
  PrivateSecretService secrets(dir);
  if (!lockedBehindAPrompt(secrets, x)) return false;
  SecretServiceVault vault;
  int appeared = 0;
  vault.watchService(loop, [&] { ++appeared; });
  std::optional<Read> answer;
  vault.readLater(loop, hostAccount, [&](Read read) { answer = std::move(read); });
  loop.runUntil([&] { return answer.has_value(); }, 3.0);
  // The count of 1 is the service that was there from the start, so a second call can be put down
  // to the replacement.
  bool waited = !answer && appeared == 1;
  auto replacing = std::chrono::steady_clock::now();
  bool replaced = secrets.replaceKeyring();
  // Waits for both the read's end and the second appearance, in whichever order they come.
  loop.runUntil([&] { return answer.has_value() && appeared >= 2; }, 10.0);
  double took = secondsSince(replacing);
  auto again = readOnLoop(loop, vault, hostAccount);
  std::fprintf(stderr, "waited: %d, replaced: %d, read: %s after %.2f s, appeared: %d, again: %s\n",
               waited, replaced, describe(answer).c_str(), took, appeared, describe(again).c_str());
  // The pending read has to fail rather than carry over to the new service; only the read asked
  // for afterwards returns the bytes.
  return waited && replaced && describe(answer) == "Couldn’t read Keychain (-1)." && took < 5.0 &&
         again && *again && **again == bytesOf("paired devices");
}

// A read given up answers nothing, and the one asked for next waits on the same prompt: the
// prompt is never dismissed, which gnome-keyring does not survive.
bool aGivenUpReadMakesWayForTheNext(VirtualMainLoop& loop, const std::filesystem::path& dir) {
  testing::XServer x;
  PrivateSecretService secrets(dir);
  if (!lockedBehindAPrompt(secrets, x)) return false;
  SecretServiceVault vault;
  int first = 0;
  vault.readLater(loop, hostAccount, [&](Read) { ++first; });
  loop.runUntil([&] { return first > 0; }, 1.0);
  // Gives up the first read while its prompt is open. The vault itself stays usable, and the
  // second read goes through the same one.
  vault.cancelReads();
  std::optional<Read> second;
  vault.readLater(loop, hostAccount, [&](Read read) { second = std::move(read); });
  loop.runUntil([&] { return second.has_value(); }, 1.0);
  bool waiting = !second;
  bool unlock = secrets.unlockAnotherWay();
  loop.runUntil([&] { return second.has_value(); }, 10.0);
  // The condition is never true, so the loop runs for the whole 0.3 s and a late callback of the
  // first read would still raise its count.
  loop.runUntil([] { return false; }, 0.3);
  std::fprintf(stderr, "first: %d, waiting: %d, unlocked: %d, second: %s, owner: %s\n", first,
               waiting, unlock, describe(second).c_str(), secrets.owner().c_str());
  // The first callback must not have run at all, the second read must deliver the item, and the
  // service must still own its name on the bus.
  return first == 0 && waiting && unlock && second && *second &&
         **second == bytesOf("paired devices") && !secrets.owner().empty();
}

TEST_F(SecretServiceReadsTest, AReadWaitingOnAPromptEndsOnceTheKeyringIsUnlockedAnotherWay) {
  auto dir = scratch();
  // The helper's verdict becomes the exit status, 0 for true. It has to return before std::exit,
  // which does not destroy locals and so would not end the bus and keyring they hold.
  EXPECT_EXIT(std::exit(aPromptLeftOpenGivesWayToAnUnlock(loop, dir) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(dir);
}

TEST_F(SecretServiceReadsTest, AReadWaitingOnAReplacedServiceFailsAndTheNextOneReads) {
  auto dir = scratch();
  EXPECT_EXIT(std::exit(aReplacedServiceFailsTheReadWaitingOnIt(loop, dir) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(dir);
}

TEST_F(SecretServiceReadsTest, AGivenUpReadIsSilentAndTheNextOneWaitsOnTheSamePrompt) {
  auto dir = scratch();
  EXPECT_EXIT(std::exit(aGivenUpReadMakesWayForTheNext(loop, dir) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(dir);
}

TEST_F(SecretServiceReadsTest, WithoutAServiceTheReadFailsAndTheWatchSeesOneComeUp) {
  auto dir = scratch();
  // The empty pattern matches whatever the helper prints to stderr, so the exit code alone
  // decides.
  EXPECT_EXIT(std::exit(readsFailThenSeeTheServiceComeUp(loop, dir) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(dir);
}

TEST_F(SecretServiceReadsTest, ALockedItemFailsToReadRatherThanReadingAsNone) {
  auto dir = scratch();
  EXPECT_EXIT(std::exit(aLockedItemIsNoMissingOne(loop, dir) ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
  std::filesystem::remove_all(dir);
}

// A read waiting on a service that never answers neither holds up the vault's end nor calls
// back afterwards.
TEST_F(SecretServiceReadsTest, DroppingTheVaultDuringAnUnansweredReadIsPromptAndSilent) {
  auto dir = scratch();
  EXPECT_EXIT(std::exit(droppingDuringAnUnansweredRead(loop, dir) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pavo
