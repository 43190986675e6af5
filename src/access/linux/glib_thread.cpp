/*
 * Runs a GLib main loop on a thread of its own and hands it work from other threads. The
 * constructor starts the loop, invoke passes closures to its context, and stop attaches a timer
 * there that polls a condition, quits the loop and lets the join return. Closures and timer state
 * live on the heap until GLib's destroy callbacks free them.
 */
#include "access/linux/glib_thread.h"

#include <memory>

#include "runtime/work_queue.h"

namespace pavo {
namespace {

using Work = std::function<void()>;

gboolean runWork(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void deleteWork(gpointer data) {
  delete static_cast<Work*>(data);
}

// How often a stopping thread looks whether its owner's calls have come back.
constexpr guint settleCheckMS = 5;

struct Settling {
  std::function<bool()> settled;
  gint64 deadline;
  GMainLoop* loop;
};

gboolean checkSettled(gpointer data) {
  auto* settling = static_cast<Settling*>(data);
  // A limit of 0 ends the loop at the first check, about 5 ms after stop.
  if (!settling->settled() && g_get_monotonic_time() < settling->deadline) {
    return G_SOURCE_CONTINUE;
  }
  g_main_loop_quit(settling->loop);
  return G_SOURCE_REMOVE;
}

void deleteSettling(gpointer data) {
  delete static_cast<Settling*>(data);
}

}  // namespace

GlibThread::GlibThread(std::string label)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this, label = std::move(label)] {
    nameCurrentThread(label);
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

GlibThread::~GlibThread() {
  // Still joinable means stop was not called; destroying a joinable std::thread would terminate
  // the process.
  if (thread_.joinable()) stop([] { return true; }, 0);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void GlibThread::invoke(std::function<void()> work) {
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, runWork, new Work(std::move(work)),
                             deleteWork);
}

void GlibThread::stop(std::function<bool()> settled, double limitSeconds) {
  // The monotonic clock counts microseconds, so a limit of 0.5 s adds 500000.
  auto* settling = new Settling{
      std::move(settled), g_get_monotonic_time() + static_cast<gint64>(limitSeconds * 1e6), loop_};
  // A timer fires only once the loop iterates, so the quit cannot come before g_main_loop_run and
  // be lost.
  GSource* source = g_timeout_source_new(settleCheckMS);
  g_source_set_callback(source, checkSettled, settling, deleteSettling);
  g_source_attach(source, context_);
  g_source_unref(source);
  thread_.join();
}

}  // namespace pavo
