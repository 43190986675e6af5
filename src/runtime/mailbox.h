#pragma once

#include <memory>
#include <mutex>

#include "runtime/main_loop.h"

namespace pavo {

// How a background job that may outlive its owner reaches the main loop. The owner, on the
// main thread, makes the mailbox and hands its jobs a `Sender`; closing the mailbox (its
// destructor does) cuts every sender off, after which their posts are dropped. Closing waits
// for a post in progress, so once it returns no job touches the loop again, even if the loop
// is destroyed next.
//
// The rule: a thread that may outlive the object that started it (a detached thread) touches
// nothing but a Sender and what it owns itself; never the loop and never its owner. What it
// posts is dropped on its own thread once the mailbox is closed, so it holds only values and
// weak references. Threads their owner joins before it goes (work queues, the transport) post
// to the loop directly, since owners go before the loop.
class Mailbox {
 public:
  class Sender {
   public:
    // Any thread.
    void post(MainLoop::Task task) const;

   private:
    friend class Mailbox;
    struct State;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit Mailbox(MainLoop& loop);
  ~Mailbox() { close(); }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  Sender sender() const { return Sender(state_); }
  // Idempotent.
  void close();

 private:
  std::shared_ptr<Sender::State> state_;
};

}  // namespace pavo
