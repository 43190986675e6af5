/*
 * Opens a PipeWire connection with its own loop thread and closes it again, in an order that keeps
 * the thread away from objects being freed. Loop, context and core are all built before the thread
 * starts, so `open` itself takes no `Lock`.
 */
#include "gnome/pipewire_context.h"

#include <pipewire/pipewire.h>

#include <mutex>

namespace pavo {

PipeWireContext::Lock::Lock(PipeWireContext& context) : loop_(context.loop_) {
  pw_thread_loop_lock(loop_);
}

PipeWireContext::Lock::~Lock() {
  pw_thread_loop_unlock(loop_);
}

Result<std::unique_ptr<PipeWireContext>> PipeWireContext::open() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
  const PavoError failed{"Couldn’t connect to PipeWire."};
  pw_thread_loop* loop = pw_thread_loop_new("Pavo.screen", nullptr);
  if (!loop) return failed;
  pw_context* context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
  pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
  // Without a context the core stays null too, so one test covers both failures. The loop goes
  // last because the context runs on it.
  if (!core || pw_thread_loop_start(loop) < 0) {
    if (core) pw_core_disconnect(core);
    if (context) pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
    return failed;
  }
  return std::unique_ptr<PipeWireContext>(new PipeWireContext(loop, context, core));
}

void PipeWireContext::destroyLater(pw_stream* stream) {
  auto destroy = [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
    pw_stream_destroy(static_cast<pw_stream*>(data));
    return 0;
  };
  // `false` means the call is queued without waiting, so `stream` may still exist when this
  // returns.
  pw_loop_invoke(pw_thread_loop_get_loop(loop_), destroy, 0, nullptr, 0, false, stream);
}

PipeWireContext::PipeWireContext(pw_thread_loop* loop, pw_context* context, pw_core* core)
    : loop_(loop), context_(context), core_(core) {}

PipeWireContext::~PipeWireContext() {
  // Waits for the loop's thread to end, so the caller must not hold `Lock` here.
  pw_thread_loop_stop(loop_);
  pw_core_disconnect(core_);
  pw_context_destroy(context_);
  pw_thread_loop_destroy(loop_);
}

}  // namespace pavo
