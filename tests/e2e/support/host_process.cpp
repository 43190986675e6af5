/*
 * Runs the host as a child that writes to two files, and answers questions about it from those
 * files and from /proc. The polling methods collect the exit status through reap, which stores it
 * in status_. Once that is set the PID is no longer used, because the system may give the number
 * to another process. The destructor ends a host that has not been reaped yet.
 */
#include "e2e/support/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace pavo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The cast is needed because a duration in fractional seconds does not convert implicitly to the
// clock's whole ticks.
Clock::time_point deadlineAfter(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// This process's environment with XDG_CONFIG_HOME replaced.
std::vector<std::string> childEnvironment(const std::filesystem::path& configHome) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The 16 characters include the equals sign, so a longer name that merely begins the same way
    // is kept. The old entry is left out because with two of them it would be unclear which one
    // the host reads.
    if (std::strncmp(*entry, "XDG_CONFIG_HOME=", 16) != 0) entries.emplace_back(*entry);
  }
  entries.push_back("XDG_CONFIG_HOME=" + configHome.string());
  return entries;
}

// The result points into `texts`, which must outlive it and stay unchanged. The closing null is
// the end mark execve looks for.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// A file that cannot be opened reads as empty text.
std::string contents(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::string HostProcess::binary() {
  return PAVO_HOST_BINARY;
}

HostProcess::HostProcess(const std::vector<std::string>& arguments,
                         const std::filesystem::path& configHome)
    : log_(configHome / "host-output.log"), errorLog_(configHome / "host-errors.log") {
  std::filesystem::create_directories(configHome);
  // Truncating keeps the output of an earlier host in the same directory from satisfying
  // waitForOutput. Close-on-exec covers these descriptors only; the copies dup2 makes in the child
  // stay open across execve.
  int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open(errorLog_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // pid_ stays -1 here, so started() is false and the other methods find nothing to signal or wait
  // for.
  if (out < 0 || err < 0) {
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    return;
  }
  // Built before fork: the child of a threaded process must not allocate.
  std::vector<std::string> argv{binary()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto environment = childEnvironment(configHome);
  // Taken only once both vectors are complete, since adding an entry could move the strings and
  // leave these pointers dangling.
  auto args = pointers(argv);
  auto env = pointers(environment);
  pid_ = fork();
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(args[0], args.data(), env.data());
    // Reached only when execve fails. _exit skips the exit handlers and the buffered output copied
    // from the parent, and wait() then reports 127.
    _exit(127);
  }
  close(out);
  close(err);
}

HostProcess::~HostProcess() {
  if (pid_ <= 0 || status_) return;
  terminate();
  // Tests whether there is a status, not its value, so a host that exited with 0 counts as ended.
  if (!wait(5.0)) {
    kill(pid_, SIGKILL);
    // Blocks until the killed host is collected, so no zombie is left.
    waitpid(pid_, nullptr, 0);
  }
}

std::string HostProcess::output() const {
  return contents(log_);
}

std::string HostProcess::errors() const {
  return contents(errorLog_);
}

// The last entry may be a line the host is still writing, as getline also returns text without a
// newline.
std::vector<std::string> HostProcess::lines() const {
  std::vector<std::string> result;
  std::istringstream text(output());
  for (std::string line; std::getline(text, line);) result.push_back(line);
  return result;
}

bool HostProcess::waitForOutput(const std::string& text, double seconds) {
  auto deadline = deadlineAfter(seconds);
  while (true) {
    if (output().find(text) != std::string::npos) return true;
    // Reads the file once more after the host ended: it may have written the text between the read
    // above and its exit.
    if (reap() || Clock::now() >= deadline) return output().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void HostProcess::terminate() {
  signal(SIGTERM);
}

void HostProcess::signal(int number) {
  if (pid_ > 0 && !status_) kill(pid_, number);
}

std::optional<int> HostProcess::wait(double seconds) {
  auto deadline = deadlineAfter(seconds);
  while (!reap() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

bool HostProcess::reap() {
  if (status_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  // Gives 0 while the host runs and -1 on an error; both count as not ended.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  // An exit with 3 is stored as 3, an end by SIGKILL (9) as 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

std::optional<double> HostProcess::cpuSeconds() const {
  if (pid_ <= 0 || status_) return std::nullopt;
  std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after its closing parenthesis are plain.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the parenthesis and the space after it.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // utime and stime are fields 14 and 15; the text after ')' starts at field 3.
  for (int i = 3; i < 14; ++i) fields >> field;
  long long utime = 0;
  long long stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  // Both counts are in clock ticks: at 100 ticks a second, 250 and 50 make 3.0 seconds.
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace pavo::testing
