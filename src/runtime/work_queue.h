#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/inline_task.h"

namespace pavo {

// A named serial queue on its own thread ("Pavo.screen", "Pavo.video"...). Tasks run one at a
// time in the order posted. Destruction runs what is already queued, then joins. A small task
// is posted without allocating: it is kept inline in a ring that only grows when it is full.
class WorkQueue {
 public:
  using Task = InlineTask;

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
  void push(Task task);  // under mutex_
  Task pop();            // under mutex_, with a task queued

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Task> ring_;  // guarded by mutex_, as the next three
  std::size_t head_ = 0;    // the oldest task
  std::size_t count_ = 0;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

// Names the calling thread as `top -H` shows it (at most 15 characters).
void nameCurrentThread(const std::string& label);

}  // namespace pavo
