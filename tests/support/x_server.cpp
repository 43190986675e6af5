#include "support/x_server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <thread>
#include <utility>

namespace pavo::testing {

XServer::XServer(int width, int height) : width_(width), height_(height) {
  rememberDisplay();
  if (!start({})) return;
  setenv("DISPLAY", display_.c_str(), 1);
}

XServer::XServer(DummyXorg) : dummy_(true) {
  rememberDisplay();
  std::string pattern = (std::filesystem::temp_directory_path() / "pavo-xorg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    problem_ = "no folder for the Xorg log";
    return;
  }
  scratch_ = pattern;
  // An empty configuration folder, so nothing in /etc/X11/xorg.conf.d joins in.
  std::filesystem::create_directory(scratch_ + "/conf.d");
  if (!start({})) return;
  setenv("DISPLAY", display_.c_str(), 1);
}

void XServer::rememberDisplay() {
  if (const char* current = std::getenv("DISPLAY")) {
    previous_ = current;
    hadPrevious_ = true;
  }
}

bool XServer::dummyAvailable() {
  return geteuid() == 0 && std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so") &&
         (std::filesystem::exists("/usr/lib/xorg/Xorg") ||
          std::filesystem::exists("/usr/bin/Xorg"));
}

// Killed outright, as a crash would leave its clients. The display's lock file first comes to
// name this process, so the Xvfb of a test running beside this one never takes the number; the
// server started again does without the lock.
void XServer::stop() {
  std::string lock = lockPath();
  std::ofstream(lock + ".pavo") << std::setw(10) << getpid() << "\n";
  std::filesystem::rename(lock + ".pavo", lock);
  holdsLock_ = true;
  kill(server_->pid(), SIGKILL);
  server_.reset();
  holdSocket();
}

// Servers that pick a free display go by whether its socket binds, not by the lock, so the
// number's abstract socket is held (never listening: clients are refused) until `restart`.
void XServer::holdSocket() {
  placeholder_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = "/tmp/.X11-unix/X" + display_.substr(1);
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  bind(placeholder_, reinterpret_cast<sockaddr*>(&address), length);
}

// The killed server's listening socket may outlive it for a moment, so a few tries.
bool XServer::restart() {
  if (!holdsLock_) stop();
  if (placeholder_ >= 0) close(std::exchange(placeholder_, -1));
  for (int attempt = 0; attempt < 10; ++attempt) {
    server_.reset();
    if (start({display_, "-nolock"})) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string XServer::lockPath() const {
  return "/tmp/.X" + display_.substr(1) + "-lock";
}

// Xvfb's screen is one fixed mode; RANDR, DAMAGE, XFIXES and XTEST are what the backends use.
std::vector<std::string> XServer::xvfbArguments() const {
  std::string screen = std::to_string(width_) + "x" + std::to_string(height_) + "x24";
  return {"-screen", "0",          screen,   "+extension", "RANDR", "+extension",
          "DAMAGE",  "+extension", "XFIXES", "+extension", "XTEST"};
}

// +xinerama keeps Xorg from adding its built-in VESA modes beside the configured ones (with one
// screen Xinerama then stays out of the way). -sharevts and -novtswitch leave the consoles
// alone, so parallel servers never take a VT from each other.
std::vector<std::string> XServer::xorgArguments() const {
  return {"-config",     PAVO_DUMMY_XORG_CONFIG,
          "-configdir",  scratch_ + "/conf.d",
          "-logfile",    scratch_ + "/xorg.log",
          "+xinerama",   "-sharevts",
          "-novtswitch", "-keeptty",
          "-quiet"};
}

// -displayfd makes the server print its display number once it accepts clients; without a
// display given it also picks a free one.
bool XServer::start(const std::vector<std::string>& where) {
  std::vector<std::string> argv = {dummy_ ? "Xorg" : "Xvfb"};
  argv.insert(argv.end(), where.begin(), where.end());
  argv.insert(argv.end(), {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-ac"});
  std::vector<std::string> own = dummy_ ? xorgArguments() : xvfbArguments();
  argv.insert(argv.end(), own.begin(), own.end());
  server_ = std::make_unique<ChildProcess>(argv);
  // Its warnings share the pipe, so the number is the first line that is only digits.
  std::string number;
  auto numberLine = [&number](const std::string& output) {
    std::size_t begin = 0;
    for (auto end = output.find('\n'); end != std::string::npos;
         begin = end + 1, end = output.find('\n', begin)) {
      std::string line = output.substr(begin, end - begin);
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
        number = line;
        return true;
      }
    }
    return false;
  };
  if (!server_->waitUntil(numberLine, 10.0)) {
    problem_ = argv.front() + " did not start: " + server_->output();
    return false;
  }
  display_ = ":" + number;
  return true;
}

XServer::~XServer() {
  server_.reset();
  if (placeholder_ >= 0) close(placeholder_);
  if (holdsLock_) std::filesystem::remove(lockPath());
  if (!scratch_.empty()) std::filesystem::remove_all(scratch_);
  if (hadPrevious_) {
    setenv("DISPLAY", previous_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace pavo::testing
