// The control socket as the one host's lock, a later launch's "show", and the client's check of
// whom it talks to before it sends a word.
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control/control_fixture.h"

namespace pavo::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t otherUser = 65534;

// What a host that wants to be believed answers to anything: a forget done, a status, a code.
constexpr char impostorAnswer[] =
    "line Forgot Phone (100.101.102.104).\ncode pavo2.IMPOSTOR\nok\npaired Impostor (1.2.3.4)\n";

// In a forked child: as `uid`, the folder made as that user, or created by the test and reached
// with root's file access (`rootFiles`), listens at `address` and answers every client. Only
// system calls, since the test process has threads.
[[noreturn]] void impostor(const char* folder, const sockaddr_un& address, bool rootFiles,
                           int ready) {
  if (rootFiles) {
    // SO_PEERCRED reports the effective uid; the file system sees the fs uid, kept as root.
    if (setresuid(0, otherUser, 0) != 0) _exit(3);
    setfsuid(0);
  } else if (setresuid(otherUser, otherUser, otherUser) != 0 || mkdir(folder, 0700) != 0) {
    _exit(3);
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 8) != 0) {
    _exit(4);
  }
  std::ignore = write(ready, "r", 1);
  for (;;) {
    int client = accept(fd, nullptr, nullptr);
    if (client < 0) continue;
    char request[256];
    std::ignore = read(client, request, sizeof request);
    std::ignore = send(client, impostorAnswer, sizeof impostorAnswer - 1, MSG_NOSIGNAL);
    close(client);
  }
}

class ControlInstanceTest : public ControlTest {
 protected:
  ~ControlInstanceTest() override {
    if (impostor_ > 0) {
      kill(impostor_, SIGKILL);
      waitpid(impostor_, nullptr, 0);
    }
  }

  // Another user's listener at `shared/pavo-host/control`, `shared` open to all like /tmp.
  void startImpostor(bool rootFiles) {
    const fs::path shared = folder_ / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const std::string folder = (shared / "pavo-host").string();
    if (rootFiles) {
      fs::create_directory(folder);
      fs::permissions(folder, fs::perms::owner_all);
    }
    path = folder + "/control";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    impostor_ = fork();
    ASSERT_GE(impostor_, 0);
    if (impostor_ == 0) impostor(folder.c_str(), address, rootFiles, ready[1]);
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the impostor did not start";
    close(ready[0]);
  }

  pid_t impostor_ = -1;
};

TEST_F(ControlInstanceTest, AnotherUsersSocketIsRefusedBeforeAWordIsSent) {
  if (geteuid() != 0) PAVO_SKIP_OR_FAIL("needs root to act as another user");
  start();
  struct Case {
    bool rootFiles;
    std::string refusal;  // after "Refused PATH: "
  };
  const Case cases[] = {
      // A folder the other user made where the runtime directory is shared.
      {false, "FOLDER is not this user’s private folder (it belongs to uid 65534)."},
      // The user's own folder, the listener another user all the same.
      {true, "another user (uid 65534) listens there, not this user’s Pavo Host."},
  };
  for (const auto& c : cases) {
    startImpostor(c.rootFiles);
    const std::string folder = path.substr(0, path.rfind('/'));
    std::string refusal = c.refusal;
    if (auto at = refusal.find("FOLDER"); at != std::string::npos) refusal.replace(at, 6, folder);
    for (std::vector<std::string_view> words :
         {std::vector<std::string_view>{"forget", phoneAddress}, {"status"}, {"pair"}}) {
      auto refused = run(words);
      EXPECT_EQ(refused.status, 1) << words[0];
      EXPECT_EQ(refused.out, "") << words[0] << ": nothing the impostor said is shown";
      EXPECT_EQ(refused.err, "pavo-host: Refused " + path + ": " + refusal + "\n") << words[0];
    }
    kill(impostor_, SIGKILL);
    waitpid(std::exchange(impostor_, -1), nullptr, 0);
    fs::remove_all(folder_ / "shared");
  }
}

TEST_F(ControlInstanceTest, AFolderThatIsNotTheUsersOwnStopsTheHost) {
  start();
  const fs::path real = folder_ / "real";
  fs::create_directories(real);
  fs::permissions(real, fs::perms::owner_all);
  fs::create_directory_symlink(real, folder_ / "pavo-host");
  auto claim = ControlSocket::claim(path);
  ASSERT_TRUE(std::holds_alternative<PavoError>(claim));
  EXPECT_EQ(
      std::get<PavoError>(claim).message,
      (folder_ / "pavo-host").string() + " is not this user’s private folder (it is a link).");
  // A client does not follow it either.
  EXPECT_EQ(run({"status"}).err, "pavo-host: Refused " + path + ": " +
                                     (folder_ / "pavo-host").string() +
                                     " is not this user’s private folder (it is a link).\n");
}

TEST_F(ControlInstanceTest, TheSocketIsHeldByOneHostWhoseProcessIsNamed) {
  startControl();
  auto second = ControlSocket::claim(path);
  ASSERT_TRUE(std::holds_alternative<ControlSocket::Held>(second));
  EXPECT_EQ(std::get<ControlSocket::Held>(second).pid, getpid());
  EXPECT_EQ(
      anotherHostText(std::get<ControlSocket::Held>(second)),
      "Another Pavo Host is already running as this user (PID " + std::to_string(getpid()) + ").");
  EXPECT_EQ(run({"status"}).status, 0) << "the first host answers on";
  service.reset();
  EXPECT_FALSE(fs::exists(path)) << "a host that stops takes its socket along";
  auto next = ControlSocket::claim(path);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<ControlSocket>>(next));
}

TEST_F(ControlInstanceTest, ShowRaisesTheWindowOrSaysTheHostHasNone) {
  start();
  struct Case {
    bool window;
    std::string answer;
  };
  const Case cases[] = {
      {true, "ok\n"},
      {false, "error " + std::string(ControlService::windowlessText) + "\n"},
  };
  for (const auto& c : cases) {
    int shown = 0;
    auto claim = ControlSocket::claim(path);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ControlSocket>>(claim));
    auto socket = std::move(std::get<std::unique_ptr<ControlSocket>>(claim));
    service = c.window ? serveControl(loop, *host, std::move(socket), [&shown] { ++shown; })
                       : serveControl(loop, *host, std::move(socket));
    int fd = connectClient();
    ASSERT_EQ(write(fd, "show\n", 5), 5);
    loop.runPending();
    EXPECT_EQ(readUntilClosed(fd), c.answer);
    close(fd);
    EXPECT_EQ(shown, c.window ? 1 : 0);
    service.reset();
  }
}

}  // namespace
}  // namespace pavo::testing
