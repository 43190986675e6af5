/*
 * Runs an outside program with its standard streams on pipes and gathers what it prints. The
 * constructor forks and executes it; the waiting methods poll the output pipe in short steps and
 * append to one growing buffer, so nothing is read between calls. The exit status is kept once the
 * program has been reaped, and the destructor uses it to decide whether a signal is still needed.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace pavo::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Built before fork: the child of a threaded process must not allocate, since another thread
  // may have held the allocator's lock at the moment of the fork.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // The copies made by dup2 lose the close-on-exec flag, so the program keeps only these three
    // descriptors of the pipes.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    execvp(args[0], args.data());
    // Reached only if execvp failed. _exit skips the exit handlers and stream buffers copied from
    // the parent, and wait() then reports 127.
    _exit(127);
  }
  close(in[0]);
  // While the parent held this end open, the output pipe could never reach end of file.
  close(out[1]);
  input_ = in[1];
  outputFd_ = out[0];
  // Lets a write to a program that has ended fail with an error instead of killing the test. It
  // applies to the whole process.
  signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  closeInput();
  // A reaped PID may already belong to another process, so it is not signalled.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!wait(2.0)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (outputFd_ >= 0) close(outputFd_);
}

void ChildProcess::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void ChildProcess::closeInput() {
  if (input_ >= 0) close(std::exchange(input_, -1));
}

void ChildProcess::readAvailable(int timeoutMS) {
  pollfd probe{outputFd_, POLLIN, 0};
  if (poll(&probe, 1, timeoutMS) <= 0) return;
  char buffer[4096];
  ssize_t n = read(outputFd_, buffer, sizeof buffer);
  if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
}

bool ChildProcess::waitForOutput(const std::string& text, double seconds) {
  return waitUntil(
      [&text](const std::string& output) { return output.find(text) != std::string::npos; },
      seconds);
}

bool ChildProcess::waitUntil(const std::function<bool(const std::string&)>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the clock, so text that has already arrived counts even with a
  // time-out of zero.
  while (!done(output_)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    readAvailable(20);
  }
  return true;
}

std::optional<int> ChildProcess::wait(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // An end by signal is reported as 128 plus its number, so SIGTERM (15) gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Reading while waiting keeps a talkative program from blocking on a full pipe.
    readAvailable(20);
  }
  // Collects what was still in the pipe at the end, at most 50 reads of 4096 bytes, without
  // waiting.
  for (int i = 0; i < 50; ++i) readAvailable(0);
  return status_;
}

}  // namespace pavo::testing
