#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/unique_fd.h"

namespace pavo {

// A named thread for a connection whose library is not thread-safe (sd-bus, Xlib, Wayland): it
// runs the tasks posted to it, in order, and between them waits on the one descriptor its owner
// names and on a wake-up that `post` sends. Each turn: the tasks, then `serve`, then the wait
// `nextWait` describes. Going away, it runs the tasks already posted, then `finish`, then joins.
class DescriptorWorker {
 public:
  struct Wait {
    int fd = -1;  // none: only a post or the timeout ends the wait
    short events = 0;
    int timeoutMs = -1;  // none: no timeout
  };
  struct Handlers {
    std::function<void()> serve = [] {};
    std::function<Wait()> nextWait = [] { return Wait{}; };
    std::function<void()> finish = [] {};
  };
  using Task = std::function<void()>;

  // None when no wake-up descriptor can be had.
  static std::unique_ptr<DescriptorWorker> start(std::string name, Handlers handlers);
  ~DescriptorWorker();
  DescriptorWorker(const DescriptorWorker&) = delete;
  DescriptorWorker& operator=(const DescriptorWorker&) = delete;

  // Any thread.
  void post(Task task);
  // Whether the caller is this worker's thread.
  bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  DescriptorWorker(std::string name, Handlers handlers, UniqueFd wakeFd);
  void run(const std::string& name);
  void runTasks();
  void wait(const Wait& next);
  void wake();

  Handlers handlers_;
  UniqueFd wakeFd_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::deque<Task> tasks_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace pavo
