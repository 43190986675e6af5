/*
 * Starts a private dbus-daemon, points this process's environment at it, and then runs
 * gnome-keyring-daemon and short-lived client tools as child processes that inherit those
 * variables. The constructor has to bring the bus up before a keyring can be started or an item
 * stored. Readiness is judged from outside, by asking the bus who owns a name, and freezing works
 * by signals to the keyring process.
 */
#include "support/private_secret_service.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace pavo::testing {
namespace {

namespace fs = std::filesystem;

// Polls every 50 ms, checking the condition before the clock, so it is tried at least once even
// with no time allowed. A slow `done` can overrun the limit, since the clock is read only between
// calls.
bool eventually(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// As scripts/with-keyring.sh has it; no service activation, so nothing but the keyring the
// test starts can own a name.
void writeBusConfig(const fs::path& config, const fs::path& socket) {
  std::ofstream(config) << "<busconfig><type>session</type>"
                        << "<listen>unix:path=" << socket.string() << "</listen>"
                        << "<auth>EXTERNAL</auth><policy context=\"default\">"
                        << "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                        << "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                        << "</policy></busconfig>\n";
}

}  // namespace

PrivateSecretService::PrivateSecretService(const fs::path& dir)
    : data_(dir / "data"), runtime_(dir / "run") {
  fs::create_directories(data_);
  fs::create_directories(runtime_);
  fs::permissions(runtime_, fs::perms::owner_all);
  writeBusConfig(dir / "bus.conf", dir / "bus");
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(),
                               "--nofork", "--print-address=1"});
  // Without an address line the constructor ends here: `address_` stays empty, which `running()`
  // reports, and the environment is left untouched.
  if (!bus_->waitForOutput("\n", 5.0)) return;
  address_ = bus_->output().substr(0, bus_->output().find('\n'));
  busEnvironment_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
  dataEnvironment_.emplace("XDG_DATA_HOME", data_.string());
  runtimeEnvironment_.emplace("XDG_RUNTIME_DIR", runtime_.string());
}

PrivateSecretService::~PrivateSecretService() {
  // A stopped process does not act on a signal such as SIGTERM until it is continued, so the
  // keyring is woken before it is let go. The members then unwind in reverse order, restoring the
  // environment before the bus is dropped.
  resume();
  keyring_.reset();
}

bool PrivateSecretService::startKeyring(bool unlocked) {
  std::vector<std::string> argv{"gnome-keyring-daemon", "--foreground", "--components=secrets"};
  if (unlocked) argv.emplace_back("--unlock");
  keyring_ = std::make_unique<ChildProcess>(argv);
  // --unlock reads the login keyring's password from standard input.
  if (unlocked) keyring_->write("throwaway");
  // End of input tells the daemon that the password is complete.
  keyring_->closeInput();
  frozen_ = false;
  // A started process is not yet a usable service; clients can reach it only once it owns its name
  // on the bus.
  return eventually([this] { return owned(); }, 10.0);
}

void PrivateSecretService::freeze() {
  // SIGSTOP cannot be caught and leaves the process's bus connection open, which is why the name
  // stays owned.
  if (keyring_ && kill(keyring_->pid(), SIGSTOP) == 0) frozen_ = true;
}

void PrivateSecretService::resume() {
  if (keyring_ && frozen_ && kill(keyring_->pid(), SIGCONT) == 0) frozen_ = false;
}

bool PrivateSecretService::store(const std::string& value) {
  ChildProcess tool({"secret-tool", "store", "--label=Pavo Host (host)", "service",
                     "app.pavo.host.v1", "account", "host"});
  tool.write(value);
  tool.closeInput();
  // An empty result compares unequal to 0 too, so only a clean exit counts as stored.
  return tool.wait(10.0) == std::optional<int>(0);
}

std::optional<std::string> PrivateSecretService::lookup() {
  ChildProcess tool({"secret-tool", "lookup", "service", "app.pavo.host.v1", "account", "host"});
  tool.closeInput();
  if (tool.wait(10.0) != std::optional<int>(0)) return std::nullopt;
  return tool.output();
}

bool PrivateSecretService::owned() {
  ChildProcess ask({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                    "string:org.freedesktop.secrets"});
  return ask.waitForOutput("boolean true", 2.0);
}

}  // namespace pavo::testing
