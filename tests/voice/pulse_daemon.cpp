/*
 * Starts a private PulseAudio or PipeWire server for a test and drives it by running pactl. The
 * constructor makes a temporary directory, spawns the processes with their output in log files
 * there, loads the null sinks and remapped sources, then waits until test_mic is the default
 * source. A step that fails puts its reason in `failure` and ends the start-up, so check running()
 * before using the rest. pids_ takes each process as soon as it is spawned, so a half-started
 * server is ended with the object too.
 */
#include "voice/pulse_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "voice/linux/loopback_setup.h"

extern char** environ;

namespace pavo::testing {
namespace {

// Builds the null-terminated array that posix_spawn expects. The pointers borrow the strings' own
// storage, so `strings` must outlive the result and stay unchanged while it is in use.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> environment,
            const std::filesystem::path& output) {
  // The inherited variables go after the caller's: glibc's getenv returns the first match, so a
  // caller's HOME or XDG_RUNTIME_DIR wins over the one of the user running the tests.
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open of descriptor 1, since the actions run in the order added; stdout and
  // stderr then share one log and one file offset.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  auto args = pointers(argv);
  auto env = pointers(environment);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void reap(pid_t& pid, int signal) {
  // A pid of 0 or -1 would make kill signal the whole process group or every process it may reach.
  // Setting pid to -1 below makes a second call do nothing, rather than hit an unrelated process
  // that got the same number.
  if (pid <= 0) return;
  ::kill(pid, signal);
  // Blocks until the process has really ended, and leaves no zombie behind.
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

Spawned::Spawned(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::filesystem::path& output)
    : pid_(spawn(argv, environment, output)) {}

void Spawned::kill(int signal) {
  reap(pid_, signal);
}

const char* nameOf(SoundServer server) {
  return server == SoundServer::pipeWire ? "PipeWire" : "PulseAudio";
}

void PrintTo(SoundServer server, std::ostream* out) {
  *out << nameOf(server);
}

PulseDaemon::PulseDaemon(SoundServer kind) : kind_(kind) {
  // An array rather than a pointer to a literal, because mkdtemp writes the unique suffix over the
  // X's.
  char name[] = "/tmp/pavo-pulse-XXXXXX";
  directory_ = mkdtemp(name);
  if (kind_ == SoundServer::pipeWire) {
    startPipeWire();
  } else {
    startPulseAudio();
  }
  if (running()) settle();
}

void PulseDaemon::startPulseAudio() {
  server_ = "unix:" + (directory_ / "native").string();
  auto runtime = directory_ / "runtime";
  std::filesystem::create_directories(runtime);
  // With -n the daemon skips its default script, so it has only the modules listed here. They load
  // in order: test_speaker has to exist before test_mic can remap its monitor. The negative idle
  // time keeps the daemon up while no client is connected.
  std::vector<std::string> argv = {
      "pulseaudio",
      "--daemonize=no",
      "-n",
      "--exit-idle-time=-1",
      "--log-target=stderr",
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
          (directory_ / "native").string(),
      "--load=module-null-sink sink_name=test_speaker rate=48000 channels=1",
      "--load=module-remap-source source_name=test_mic master=test_speaker.monitor",
      "--load=module-null-sink " + loopback_setup::sinkArguments(),
      "--load=module-remap-source " + loopback_setup::sourceArguments()};
  auto pid =
      spawn(argv,
            {"XDG_RUNTIME_DIR=" + runtime.string(), "PULSE_RUNTIME_PATH=" + runtime.string(),
             "HOME=" + directory_.string(), "XDG_CONFIG_HOME=" + (directory_ / "config").string(),
             // Daemons side by side would fight over the session bus name.
             "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"},
            directory_ / "daemon.log");
  if (pid <= 0) {
    failure = "pulseaudio could not be started";
    return;
  }
  // Nothing waits for the socket here; the retries in settle cover the time the daemon needs to
  // come up.
  pids_.push_back(pid);
}

// WirePlumber needs a session bus; a private one keeps side-by-side servers apart, as do the
// private runtime, state and configuration directories.
void PulseDaemon::startPipeWire() {
  auto runtime = directory_ / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  server_ = "unix:" + (runtime / "native").string();
  auto bus = directory_ / "bus";
  std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtime.string(),
                                          "PULSE_RUNTIME_PATH=" + runtime.string(),
                                          "HOME=" + directory_.string(),
                                          "XDG_CONFIG_HOME=" + (directory_ / "config").string(),
                                          "XDG_STATE_HOME=" + (directory_ / "state").string(),
                                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string()};
  // Looks up to 100 times, 50 ms apart, so about 5 s. The last check also catches a file that
  // appeared during the final sleep.
  auto waitForFile = [](const std::filesystem::path& path) {
    for (int i = 0; i < 100 && !std::filesystem::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::filesystem::exists(path);
  };
  struct Step {
    std::vector<std::string> argv;
    std::string log;
    // The socket that shows the process is listening; empty when there is none to wait for, as
    // with wireplumber, which settle checks instead.
    std::filesystem::path ready;
  };
  // Each process connects to ones above it, so the order matters: the bus first, then pipewire,
  // then its session manager and the PulseAudio front end.
  const std::vector<Step> steps = {
      {{"dbus-daemon", "--session", "--nofork", "--nopidfile",
        "--address=unix:path=" + bus.string()},
       "dbus.log",
       bus},
      {{"pipewire"}, "pipewire.log", runtime / "pipewire-0"},
      {{"wireplumber"}, "wireplumber.log", {}},
      {{"pipewire-pulse"}, "pipewire-pulse.log", runtime / "native"},
  };
  for (const auto& step : steps) {
    auto pid = spawn(step.argv, environment, directory_ / step.log);
    if (pid <= 0) {
      failure = step.argv[0] + " could not be started";
      return;
    }
    // Recorded before the wait, so a process that never becomes ready is still ended by kill.
    pids_.push_back(pid);
    if (!step.ready.empty() && !waitForFile(step.ready)) {
      failure = step.argv[0] + " did not come up within 5 s";
      return;
    }
  }
  // The same sinks and sources that startPulseAudio passes on the command line, again with each
  // sink ahead of the source that remaps its monitor.
  const std::vector<std::vector<std::string>> modules = {
      {"module-null-sink", "sink_name=test_speaker rate=48000 channels=1"},
      {"module-remap-source", "source_name=test_mic master=test_speaker.monitor"},
      {"module-null-sink", loopback_setup::sinkArguments()},
      {"module-remap-source", loopback_setup::sourceArguments()}};
  for (const auto& module : modules) {
    std::optional<std::string> loaded;
    // A refused load is tried again; the loop stops at the first success, so no module is loaded
    // twice.
    for (int i = 0; i < 100 && !loaded; ++i) {
      loaded = pactl({"load-module", module[0], module[1]});
      if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!loaded) {
      failure = "pipewire-pulse did not load " + module[0];
      return;
    }
  }
}

// Also shows, under PipeWire, that WirePlumber is up and applying defaults.
void PulseDaemon::settle() {
  if (!switchDefaultSource(microphone)) {
    failure = std::string(nameOf(kind_)) + " did not take test_mic as the default within 5 s";
  }
}

PulseDaemon::~PulseDaemon() {
  // The processes must be gone before their directory is removed, or they could still write into
  // it. The error_code form of remove_all keeps a failed removal from throwing out of the
  // destructor.
  kill();
  std::error_code error;
  std::filesystem::remove_all(directory_, error);
}

void PulseDaemon::kill() {
  // Last started goes first, so clients end before the servers they use. The list is empty
  // afterwards, which lets a test call this and the destructor call it again.
  while (!pids_.empty()) {
    reap(pids_.back(), SIGKILL);
    pids_.pop_back();
  }
}

std::optional<std::string> PulseDaemon::pactl(const std::vector<std::string>& arguments) const {
  // Naming the server explicitly keeps the command away from the sound server of the user running
  // the tests.
  std::vector<std::string> argv = {"pactl", "--server=" + server_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess child(argv);
  child.closeInput();
  auto status = child.wait(5);
  if (status != 0) return std::nullopt;
  return child.output();
}

std::optional<std::string> PulseDaemon::defaultSource() const {
  auto name = pactl({"get-default-source"});
  if (!name) return std::nullopt;
  while (!name->empty() && (name->back() == '\n' || name->back() == ' ')) name->pop_back();
  return name;
}

// Under PipeWire the new default takes effect once WirePlumber applies it; until WirePlumber
// is up, the switch is refused.
bool PulseDaemon::switchDefaultSource(const std::string& name) const {
  for (int i = 0; i < 100; ++i) {
    // Acceptance alone is not enough: the server must also report the new name. Each round sends
    // the switch again, which covers a server that refused it while starting.
    if (pactl({"set-default-source", name}) && defaultSource() == name) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool PulseDaemon::hasSource(const std::string& name) const {
  auto list = pactl({"list", "short", "sources"});
  // The short list separates its columns with tabs, so a tab on both sides matches the whole name:
  // "test_mic" does not match a source called "test_mic_2".
  return list && list->find("\t" + name + "\t") != std::string::npos;
}

// The sources list only proves that the source exists; the index comes from the modules list, by
// looking for the source_name argument the module was loaded with. None if either list lacks it.
std::optional<std::string> PulseDaemon::moduleOf(const std::string& source) const {
  auto list = pactl({"list", "short", "sources"});
  if (!list) return std::nullopt;
  std::istringstream lines(*list);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("\t" + source + "\t") == std::string::npos) continue;
    auto modules = pactl({"list", "short", "modules"});
    std::istringstream rows(modules.value_or(""));
    std::string row;
    while (std::getline(rows, row)) {
      // The name must end at a space or at the end of the row, so a longer name that begins the
      // same way is passed over.
      if (row.find("source_name=" + source + " ") != std::string::npos ||
          row.ends_with("source_name=" + source)) {
        // The index is the first column: a row "23, tab, module-remap-source, tab,
        // source_name=test_mic master=..." gives "23", ready for unload-module.
        return row.substr(0, row.find('\t'));
      }
    }
  }
  return std::nullopt;
}

}  // namespace pavo::testing
