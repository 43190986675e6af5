#include "transport/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "runtime/unique_fd.h"

namespace pavo {
namespace {

using Clock = std::chrono::steady_clock;

// Owns a launched child until it is reaped; one that is still running at the end is killed.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (reaped_) return;
    // SIGKILL cannot be caught, and without the wait that follows the ended child would stay
    // behind as a zombie.
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The wait status once the child has ended, or none when `deadline` passes first.
  std::optional<int> waitUntil(Clock::time_point deadline) {
    while (true) {
      int status = 0;
      // Looks without blocking, and before the deadline test, so a child that has already ended is
      // still reported when the time is up.
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        reaped_ = true;
        return status;
      }
      if (done < 0 && errno != EINTR) return std::nullopt;
      auto now = Clock::now();
      if (now >= deadline) return std::nullopt;
      std::this_thread::sleep_for(
          std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(2)));
    }
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// A null-terminated vector pointing into `strings`, as exec wants it.
std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  // The pointers are valid only while `strings` lives unchanged, so callers keep the vector until
  // the launch is done.
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Standard output goes to `output`; the child starts with default SIGPIPE handling and an
// empty signal mask whatever the host has set for itself.
std::optional<pid_t> spawn(const std::string& path, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe first: it may sit on descriptor 0 or 2 when the host runs without them.
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  // The attributes take a copy of the set, so the same variable can be reused for the SIGPIPE set.
  // Without the flags below, posix_spawn would ignore both.
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> words{path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = cStrings(words);
  std::vector<char*> envp = cStrings(environment);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (failed != 0) return std::nullopt;
  return pid;
}

int remainingMS(Clock::time_point deadline) {
  // Rounds up, so 0.4 ms left waits 1 ms instead of spinning with a timeout of 0. The floor of 1
  // also rules out a negative timeout, which poll takes as endless.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<decltype(left)>(left, 1));
}

std::optional<Bytes> collect(int input, Child& child, Clock::time_point deadline,
                             const ChildLimits& limits) {
  Bytes output;
  // chunkBytes must be above 0: a read of length 0 returns 0, which below means the end of the
  // output.
  Bytes chunk(limits.chunkBytes);
  while (Clock::now() < deadline) {
    pollfd probe{input, POLLIN, 0};
    int ready = poll(&probe, 1, remainingMS(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // POLLHUP alone is no failure: the write end is closed, and the read below returns 0.
    if (ready <= 0 || (probe.revents & (POLLIN | POLLHUP)) == 0) return std::nullopt;
    ssize_t n = read(input, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    auto count = static_cast<std::size_t>(n);
    // With a limit of 100 and 90 bytes held, 10 more are accepted, while 11 more discard
    // everything.
    if (output.size() + count > limits.outputBytes) return std::nullopt;
    if (count == 0) {
      // A program can close its output before it exits, so the exit is awaited within the time
      // left.
      std::optional<int> status = child.waitUntil(deadline);
      if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return output;
      return std::nullopt;
    }
    output.insert(output.end(), chunk.begin(), chunk.begin() + n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Bytes> runChild(const std::string& path, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              const ChildLimits& limits) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd input(ends[0]);
  UniqueFd output(ends[1]);
  std::optional<pid_t> pid = spawn(path, arguments, environment, output.get());
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(limits.seconds));
  output.reset();  // only the child writes, so its exit ends the output
  if (!pid) return std::nullopt;
  Child child(*pid);
  return collect(input.get(), child, deadline, limits);
}

}  // namespace pavo
