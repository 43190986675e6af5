#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control/control_fixture.h"
#include "control/control_protocol.h"

namespace pavo::testing {
namespace {

using ::testing::HasSubstr;

// The test acts as root, so this only has to differ from uid 0.
constexpr uid_t otherUser = 65534;

// How a child running as another user fared at the socket (its exit status).
enum Outcome { answered = 0, cutOff = 1, unreachable = 2 };

// The structure starts zeroed, and `snprintf` keeps the path within `sun_path` including its final
// zero.
sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  return address;
}

// In a forked child: as `uid` (the files still opened as root when `rootFiles`), asks for the
// status. Only system calls, since the test process has threads.
[[noreturn]] void askAs(const sockaddr_un& address, uid_t uid, bool rootFiles) {
  if (rootFiles) {
    // SO_PEERCRED reports the effective uid; the file system sees the fs uid, kept as root.
    if (setresuid(0, uid, 0) != 0) _exit(3);
    setfsuid(0);
  } else if (setresuid(uid, uid, uid) != 0) {
    _exit(3);
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    _exit(unreachable);
  }
  std::ignore = write(fd, "status\n", 7);
  char byte;
  _exit(read(fd, &byte, 1) > 0 ? answered : cutOff);
}

// The fixture creates only `folder_`, so `pavo-host` and its mode come from the service. The mask
// 0777 drops the file type bits and leaves the permissions.
TEST_F(ControlTest, FolderAndSocketAreTheUsersOnly) {
  startControl();
  struct stat folder {
  }, socket{};
  ASSERT_EQ(stat((folder_ / "pavo-host").c_str(), &folder), 0);
  ASSERT_EQ(stat(path.c_str(), &socket), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(socket.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
}

TEST_F(ControlTest, AnotherUserIsRefused) {
  if (geteuid() != 0) PAVO_SKIP_OR_FAIL("needs root to act as another user");
  startControl();
  // Built before the fork, so the child does not have to allocate.
  const sockaddr_un address = addressOf(path);
  for (bool rootFiles : {true, false}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) askAs(address, otherUser, rootFiles);
    int status = -1;
    // Polls with WNOHANG so that the loop keeps running; a blocking wait would stall the service
    // the child is waiting for.
    ASSERT_TRUE(settle([&] { return waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    // Past the folder, the uid check cuts it off; without root's files it cannot even get there.
    EXPECT_EQ(WEXITSTATUS(status), rootFiles ? cutOff : unreachable) << rootFiles;
  }
  EXPECT_EQ(run({"status"}).status, 0);
}

TEST_F(ControlTest, AMegabyteRequestIsCutOffAndTheHostAnswersOn) {
  startControl();
  int fd = connectClient();
  std::string answer;
  std::atomic<bool> done = false;
  std::thread client([&] {
    std::string huge(1 << 20, 'a');
    huge.back() = '\n';
    std::ignore = send(fd, huge.data(), huge.size(), MSG_NOSIGNAL);
    answer = readUntilClosed(fd);
    done = true;
  });
  loop.runUntil([&] { return done.load(); }, 8.0);
  client.join();
  close(fd);
  EXPECT_EQ(answer, "");
  auto status = run({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
}

TEST_F(ControlTest, ASilentClientIsCutOffAfterTheLimit) {
  startControl();
  int fd = connectClient();
  loop.advance(ControlSocket::requestSeconds - 0.1);
  pollfd probe{fd, POLLIN, 0};
  // A closed connection would poll as readable, so 0 means it is still open 0.1 seconds before the
  // limit. The next step lands 0.1 seconds past it.
  EXPECT_EQ(poll(&probe, 1, 0), 0);  // not yet
  loop.advance(0.2);
  EXPECT_EQ(readUntilClosed(fd, 2), "");
  close(fd);
  EXPECT_EQ(run({"devices"}).status, 0);
}

// Reads what is there without waiting: whether the host has cut the client off.
bool wasCutOff(int fd) {
  char chunk[4096];
  for (;;) {
    ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0) return errno != EAGAIN;
  }
}

TEST_F(ControlTest, HalfSentLinesNeverKeepARequestOut) {
  startControl();
  for (std::size_t count : {std::size_t{8}, std::size_t{64}}) {
    // A client that asked is served on whatever comes after it.
    int asked = connectClient();
    ASSERT_EQ(write(asked, "pair\n", 5), 5);
    loop.runPending();
    std::vector<int> idle;
    for (std::size_t i = 0; i < count; ++i) {
      idle.push_back(connectClient());
      ASSERT_EQ(write(idle.back(), "stat", 4), 4);
    }
    loop.runPending();
    const double before = loop.uptime();
    auto status = run({"status"});
    EXPECT_EQ(status.status, 0) << count << ": " << status.err;
    EXPECT_LT(loop.uptime() - before, 1.0) << count;
    // Past the limit the oldest idle clients made room: the one that asked, the status client
    // and the newest idle ones fill it.
    const std::size_t pushedOut =
        count + 2 > ControlSocket::peerLimit ? count + 2 - ControlSocket::peerLimit : 0;
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(wasCutOff(idle[i]), i < pushedOut) << i;
    EXPECT_FALSE(wasCutOff(asked)) << count;
    // Each idle one goes at its own deadline.
    loop.advance(ControlSocket::requestSeconds);
    for (int fd : idle) EXPECT_TRUE(wasCutOff(fd)) << count;
    EXPECT_FALSE(wasCutOff(asked)) << count;
    for (int fd : idle) close(fd);
    close(asked);
    loop.runPending();
  }
}

TEST_F(ControlTest, AClientThatHasSentNothingYetGoesAfterHalfSentLines) {
  startControl();
  // Oldest of all, but most likely a client that only just connected.
  int silent = connectClient();
  std::vector<int> idle;
  while (idle.size() + 1 < ControlSocket::peerLimit) {
    idle.push_back(connectClient());
    ASSERT_EQ(write(idle.back(), "stat", 4), 4);
  }
  loop.runPending();
  int newest = connectClient();
  EXPECT_FALSE(wasCutOff(silent));
  EXPECT_TRUE(wasCutOff(idle.front()));
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(wasCutOff(idle[i])) << i;
  EXPECT_FALSE(wasCutOff(newest));
  for (int fd : idle) close(fd);
  close(silent);
  close(newest);
}

TEST_F(ControlTest, GarbageGetsOneErrorLine) {
  startControl();
  int fd = connectClient();
  std::string answer;
  std::atomic<bool> done = false;
  std::thread client([&] {
    std::ignore = write(fd, "make coffee\n", 12);
    answer = readUntilClosed(fd);
    done = true;
  });
  loop.runUntil([&] { return done.load(); }, 8.0);
  client.join();
  close(fd);
  EXPECT_EQ(answer, "error Unknown request.\n");
}

TEST_F(ControlTest, ACrashedRunsSocketIsTakenOverAndALiveOneIsNot) {
  startControl();
  auto second = serveControlSocket(loop, *host, path);
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().message, HasSubstr("Another Pavo Host is already running"));
  // A socket file nobody listens on, as a killed run leaves it.
  service.reset();
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = addressOf(path);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(stale);
  auto again = serveControlSocket(loop, *host, path);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  service = std::move(*again);
  EXPECT_EQ(run({"status"}).status, 0);
}

TEST(ControlProtocol, RequestsRoundTripAndAnswersStayOneLine) {
  for (const char* line : {"status", "devices", "status json", "devices json", "forget 100.64.0.1",
                           "forget-earlier", "revoke-all", "pair"}) {
    auto parsed = parseControlRequest(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_EQ(requestLine(*parsed), line);
  }
  EXPECT_FALSE(parseControlRequest("forget ").has_value());
  EXPECT_FALSE(parseControlRequest("pair json").has_value());
  EXPECT_FALSE(parseControlRequest("").has_value());
  EXPECT_EQ(answerLine("line", "a\nb\rc"), "line a b c");
  auto parsed = parseAnswerLine("paired Anna’s iPhone (100.64.0.1)");
  EXPECT_EQ(parsed.word, "paired");
  EXPECT_EQ(parsed.text, "Anna’s iPhone (100.64.0.1)");
}

}  // namespace
}  // namespace pavo::testing
