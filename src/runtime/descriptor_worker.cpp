/*
 * Runs a thread that takes turns between queued tasks, the owner's handlers and a poll. Other
 * threads reach it through the locked queue and an eventfd, whose counter stays readable until it
 * is read, so a wake-up sent just before the poll is not lost. The destructor sets the stop flag
 * before waking the thread, then joins it.
 */
#include "runtime/descriptor_worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <tuple>
#include <utility>

#include "runtime/work_queue.h"

namespace pavo {

std::unique_ptr<DescriptorWorker> DescriptorWorker::start(std::string name, Handlers handlers) {
  UniqueFd wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wakeFd) return nullptr;
  return std::unique_ptr<DescriptorWorker>(
      new DescriptorWorker(std::move(name), std::move(handlers), std::move(wakeFd)));
}

DescriptorWorker::DescriptorWorker(std::string name, Handlers handlers, UniqueFd wakeFd)
    : handlers_(std::move(handlers)), wakeFd_(std::move(wakeFd)) {
  thread_ = std::thread([this, name = std::move(name)] { run(name); });
}

DescriptorWorker::~DescriptorWorker() {
  stopping_ = true;
  wake();
  thread_.join();
}

void DescriptorWorker::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake();
}

void DescriptorWorker::wake() {
  const std::uint64_t one = 1;
  std::ignore = ::write(wakeFd_.get(), &one, sizeof one);
}

void DescriptorWorker::run(const std::string& name) {
  nameCurrentThread(name);
  while (!stopping_) {
    runTasks();
    handlers_.serve();
    wait(handlers_.nextWait());
  }
  // Picks up tasks posted since the last turn's run, such as during the final wait.
  runTasks();
  handlers_.finish();
}

void DescriptorWorker::runTasks() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Called with the lock released, so a task may itself post.
    task();
  }
}

void DescriptorWorker::wait(const Wait& next) {
  pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {next.fd, next.events, 0}};
  if (::poll(fds, next.fd >= 0 ? 2 : 1, next.timeoutMs) > 0 && (fds[0].revents & POLLIN)) {
    // Reading sets the counter back to zero; left unread, it would end each later poll at once.
    std::uint64_t count = 0;
    std::ignore = ::read(wakeFd_.get(), &count, sizeof count);
  }
}

}  // namespace pavo
