#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace pavo {

// A named serial queue on its own thread ("Pavo.screen", "Pavo.video"...). Tasks run one at a
// time in the order posted. Destruction runs what is already queued, then joins.
class WorkQueue {
 public:
  using Task = std::function<void()>;

  explicit WorkQueue(std::string label);
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Any thread.
  void post(Task task);
  // True on this queue's own thread.
  bool isCurrent() const;

 private:
  void drain();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;  // guarded by mutex_
  bool stopping_ = false;   // guarded by mutex_
  std::thread thread_;
};

// Names the calling thread as `top -H` shows it (at most 15 characters).
void nameCurrentThread(const std::string& label);

}  // namespace pavo
