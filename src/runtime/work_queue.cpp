/*
 * Runs posted tasks on a thread the queue owns. post() adds a task to a ring buffer under the
 * mutex and wakes drain(), which takes it out and runs it with the mutex released. The destructor
 * sets a stop flag that drain() obeys once the ring is empty.
 */
#include "runtime/work_queue.h"

#include <pthread.h>

#include <algorithm>

namespace pavo {

void nameCurrentThread(const std::string& label) {
  // Linux refuses names over 15 bytes, so a longer label is cut.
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
    push(std::move(task));
  }
  wake_.notify_one();
}

void WorkQueue::push(Task task) {
  if (count_ == ring_.size()) {
    std::vector<Task> grown(std::max<std::size_t>(16, ring_.size() * 2));
    const std::size_t held = count_;
    // pop() starts at head_, so the oldest task lands at index 0; it also lowers count_, hence the
    // saved copy.
    for (std::size_t i = 0; i < held; ++i) grown[i] = pop();
    count_ = held;
    head_ = 0;
    ring_ = std::move(grown);
  }
  // With 16 slots, head_ 14 and count_ 3, the new task goes to slot 1.
  ring_[(head_ + count_) % ring_.size()] = std::move(task);
  ++count_;
}

WorkQueue::Task WorkQueue::pop() {
  Task task = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --count_;
  return task;
}

bool WorkQueue::isCurrent() const {
  return std::this_thread::get_id() == thread_.get_id();
}

void WorkQueue::drain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || count_ > 0; });
    if (count_ == 0) return;
    Task task = pop();
    // Unlocked so that a running task can itself post here.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace pavo
