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
  std::optional<Read> answer;
  auto mainThread = std::this_thread::get_id();
  vault.readLater(loop, account, [&](Read read) {
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    answer = std::move(read);
  });
  loop.runUntil([&] { return answer.has_value(); }, 10.0);
  return answer;
}

std::string describe(const std::optional<Read>& read) {
  if (!read) return "no answer";
  if (!*read) return (*read).error().message;
  return **read ? "bytes" : "none";
}

class SecretServiceReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr ||
        std::getenv("PAVO_TEST_KEYRING") == nullptr) {
      PAVO_SKIP_OR_FAIL("needs a throwaway keyring: run through scripts/with-keyring.sh");
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  // A directory for a private bus, one per test and process.
  static std::filesystem::path scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::temp_directory_path() /
           ("pavo-reads-" + std::string(info->name()) + "-" + std::to_string(getpid()));
  }

  VirtualMainLoop loop;
};

TEST_F(SecretServiceReadsTest, ReadLaterAnswersOnTheLoopAsReadDoes) {
  SecretServiceVault vault;
  const std::string saved = "saved-" + std::to_string(getpid());
  ASSERT_TRUE(vault.save(bytesOf("a value"), saved));
  for (const std::string& account : {saved, "never-" + std::to_string(getpid())}) {
    auto answer = readOnLoop(loop, vault, account);
    ASSERT_TRUE(answer && *answer) << describe(answer);
    Read direct = vault.read(account);
    ASSERT_TRUE(direct);
    EXPECT_EQ(**answer, *direct) << account;
  }
}

TEST_F(SecretServiceReadsTest, TheWatchTellsAtOnceThatTheServiceIsThere) {
  SecretServiceVault vault;
  int appeared = 0;
  vault.watchService(loop, [&] { ++appeared; });
  EXPECT_TRUE(loop.runUntil([&] { return appeared == 1; }, 10.0));
}

// Each in a process of its own, since libsecret and GDBus keep the first session bus they
// connect to; the helpers below return so that the bus and keyring they started are ended.
bool readsFailThenSeeTheServiceComeUp(VirtualMainLoop& loop, const std::filesystem::path& dir) {
  PrivateSecretService secrets(dir);
  SecretServiceVault vault;
  int appeared = 0;
  vault.watchService(loop, [&] { ++appeared; });
  auto before = readOnLoop(loop, vault, hostAccount);
  bool upSeen = secrets.startKeyring() && loop.runUntil([&] { return appeared == 1; }, 10.0);
  auto after = readOnLoop(loop, vault, hostAccount);
  std::fprintf(stderr, "before: %s, seen: %d, after: %s\n", describe(before).c_str(), upSeen,
               describe(after).c_str());
  return describe(before) == "Couldn’t read Keychain (-1)." && upSeen && describe(after) == "none";
}

// A locked item reads as none through libsecret's lookup when its unlock prompt goes away.
bool aLockedItemIsNoMissingOne(VirtualMainLoop& loop, const std::filesystem::path& dir) {
  PrivateSecretService secrets(dir);
  bool stored = secrets.startKeyring() && secrets.store("paired devices");
  secrets.stopKeyring();
  bool locked = secrets.startKeyring(false);
  SecretServiceVault vault;
  auto read = readOnLoop(loop, vault, hostAccount);
  std::fprintf(stderr, "stored: %d, locked: %d, read: %s\n", stored, locked,
               describe(read).c_str());
  return stored && locked && describe(read) == "Couldn’t read Keychain (2).";
}

bool droppingDuringAnUnansweredRead(VirtualMainLoop& loop, const std::filesystem::path& dir) {
  PrivateSecretService secrets(dir);
  bool started = secrets.startKeyring();
  secrets.freeze();
  auto vault = std::make_unique<SecretServiceVault>();
  bool answered = false;
  vault->readLater(loop, hostAccount, [&](Read) { answered = true; });
  loop.runUntil([&] { return answered; }, 0.5);
  auto start = std::chrono::steady_clock::now();
  vault.reset();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  loop.runUntil([&] { return answered; }, 0.3);
  std::fprintf(stderr, "started: %d, took: %.3f s, answered: %d\n", started, took, answered);
  return started && took < 0.6 && !answered;
}

TEST_F(SecretServiceReadsTest, WithoutAServiceTheReadFailsAndTheWatchSeesOneComeUp) {
  auto dir = scratch();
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
