#pragma once

#include <memory>

#include "wire/pavo_error.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;

namespace pavo {

// The host's one PipeWire connection, its loop on its own thread ("Pavo.screen"): every
// screencast stream lives there and its frames arrive there. Calls into PipeWire from other
// threads hold `Lock`.
class PipeWireContext {
 public:
  // Holds the loop's lock: PipeWire's objects may be used while it lives.
  class Lock {
   public:
    explicit Lock(PipeWireContext& context);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pw_thread_loop* loop_;
  };

  // Fails with "Couldn’t connect to PipeWire." when no PipeWire daemon answers.
  static Result<std::unique_ptr<PipeWireContext>> open();
  ~PipeWireContext();
  PipeWireContext(const PipeWireContext&) = delete;
  PipeWireContext& operator=(const PipeWireContext&) = delete;

  // Under `Lock`, or on the loop's thread.
  pw_core* core() const { return core_; }
  // Under `Lock`, off the loop's thread: destroys `stream` on the loop's thread once the work
  // PipeWire queued there for it has run; work that outlived the stream would read freed memory.
  // The caller has removed its listener.
  void destroyLater(pw_stream* stream);

 private:
  PipeWireContext(pw_thread_loop* loop, pw_context* context, pw_core* core);

  pw_thread_loop* loop_;
  pw_context* context_;
  pw_core* core_;
};

}  // namespace pavo
