#include "runtime/mailbox.h"

#include <utility>

namespace pavo {

struct Mailbox::Sender::State {
  std::mutex mutex;
  MainLoop* loop = nullptr;  // none once closed
};

// A dropped task is a parameter, so it goes after the lock is released: its captures may hold
// the last reference to something that posts again.
void Mailbox::Sender::post(MainLoop::Task task) const {
  std::lock_guard lock(state_->mutex);
  if (state_->loop) state_->loop->post(std::move(task));
}

Mailbox::Mailbox(MainLoop& loop) : state_(std::make_shared<Sender::State>()) {
  state_->loop = &loop;
}

void Mailbox::close() {
  std::lock_guard lock(state_->mutex);
  state_->loop = nullptr;
}

}  // namespace pavo
