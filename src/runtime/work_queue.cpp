#include "runtime/work_queue.h"

#include <pthread.h>

namespace pavo {

void nameCurrentThread(const std::string& label) {
  pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

WorkQueue::WorkQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread([this] {
    nameCurrentThread(label_);
    drain();
  });
}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void WorkQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool WorkQueue::isCurrent() const {
  return std::this_thread::get_id() == thread_.get_id();
}

void WorkQueue::drain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace pavo
