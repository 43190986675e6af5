/*
 * Turns libpulse's callbacks into bounded waits for the main thread. A request is issued under the
 * loop's lock, the lock is released so the loop thread can run the callback, and the callback
 * marks a Completion done and wakes the waiter. Server events take a second path: each one starts
 * a background read whose answer goes to the report function. One counter numbers answers of both
 * kinds and the final report of the connection's end, so a receiver can order them.
 */
#include "voice/linux/pulse_connection.h"

#include <pulse/proplist.h>
#include <pulse/subscribe.h>

#include <chrono>
#include <utility>

namespace pavo {
namespace {

// The kernel keeps 15 bytes of a thread's name; top -H shows "Pavo.audio.outp".
constexpr const char* threadName = "Pavo.audio.output";

// The cast is needed because a time point in fractional seconds does not convert implicitly to the
// clock's own ticks.
std::chrono::steady_clock::time_point deadline() {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(PulseConnection::timeoutSeconds));
}

pa_context* newContext(pa_threaded_mainloop* loop) {
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Pavo Host");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "app.pavo.host");
  pa_context* context =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Pavo Host", properties);
  // The context keeps its own copy of the properties.
  pa_proplist_free(properties);
  return context;
}

}  // namespace

void PulseConnection::Completion::finish() {
  done = true;
  self->wake();
}

void PulseConnection::onSuccess(pa_context*, int success, void* completion) {
  auto& finished = *static_cast<Completion*>(completion);
  finished.success = success != 0;
  finished.finish();
}

Result<std::shared_ptr<PulseConnection>> PulseConnection::open(const std::string& server) {
  const PavoError unreachable{"Couldn’t reach the sound server."};
  std::shared_ptr<PulseConnection> connection(new PulseConnection);
  connection->loop_ = pa_threaded_mainloop_new();
  if (!connection->loop_) return unreachable;
  pa_threaded_mainloop_set_name(connection->loop_, threadName);
  connection->context_ = newContext(connection->loop_);
  if (!connection->context_) return unreachable;
  // Set before connecting and before the thread starts, so no state change is missed. On every
  // early return the destructor frees whatever was made so far.
  pa_context_set_state_callback(connection->context_, onState, connection.get());
  if (pa_context_connect(connection->context_, server.empty() ? nullptr : server.c_str(),
                         PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(connection->loop_) < 0) {
    return unreachable;
  }
  // The wait also succeeds when the context ended, so `alive_` is checked separately.
  if (!connection->waitFor([&c = *connection] { return c.alive_ || c.ended_; }) ||
      !connection->alive_) {
    return unreachable;
  }
  return connection;
}

PulseConnection::~PulseConnection() {
  if (!loop_) return;
  if (context_) {
    Lock lock(*this);
    // With the callbacks cleared first, the disconnect below reports nothing to an owner that is
    // going away.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  // Stopping joins the loop thread and must be done without the lock, which is why the lock's
  // scope has closed.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::waitFor(const std::function<bool()>& done) {
  std::unique_lock lock(wakeMutex_);
  // An end of the context stops the wait, but the result is still what `done` says.
  return woken_.wait_until(lock, deadline(), [&] { return done() || ended_; }) && done();
}

// The flags are set without this mutex. Taking it for a moment means a waiter has either yet to
// check them or is already asleep, so the notification cannot fall between its check and its
// sleep.
void PulseConnection::wake() {
  { std::lock_guard lock(wakeMutex_); }
  woken_.notify_all();
}

bool PulseConnection::await(const std::atomic<bool>& finished,
                            const std::function<pa_operation*()>& issue) {
  pa_operation* operation = nullptr;
  {
    Lock lock(*this);
    if (!alive_) return false;
    operation = issue();
  }
  if (!operation) return false;
  // The outcome is read again below, under the lock, because an answer may arrive just after the
  // time runs out.
  waitFor([&] { return finished.load(); });
  // The caller's Completion is usually on its stack. Callbacks hold this lock, so getting it means
  // a callback that set `finished` has also returned and no longer uses that object.
  Lock lock(*this);
  if (!finished) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return finished;
}

void PulseConnection::watchDefaultSource(DefaultSourceReport report) {
  Completion subscribed{.self = this};
  {
    Lock lock(*this);
    report_ = std::move(report);
    pa_context_set_subscribe_callback(context_, onEvent, this);
  }
  // Subscribing comes before the first read, so a change between the two raises an event and is
  // not lost.
  static_cast<void>(await(subscribed.done, [&] {
    return pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, onSuccess, &subscribed);
  }));
  static_cast<void>(readDefaultSource());
}

std::optional<PulseConnection::DefaultSource> PulseConnection::readDefaultSource() {
  ServerRead read{{.self = this}, {}};
  // True means an answer came, even one without a name; the caller then gets an order and an empty
  // name.
  if (!await(read.done, [&] { return issueServerRead(&read); })) return std::nullopt;
  return read.answer;
}

pa_operation* PulseConnection::issueServerRead(ServerRead* read) {
  return pa_context_get_server_info(context_, onServerInfo, read);
}

void PulseConnection::onState(pa_context* context, void* self) {
  auto& connection = *static_cast<PulseConnection*>(self);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      connection.alive_ = true;
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      connection.alive_ = false;
      connection.ended_ = true;
      // Takes the next number, so the end outranks each earlier report of this connection.
      if (connection.report_) connection.report_(++connection.reads_, std::nullopt);
      break;
    default:
      return;
  }
  connection.wake();
}

void PulseConnection::onEvent(pa_context*, pa_subscription_event_type_t event, std::uint32_t,
                              void* self) {
  if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
  auto& connection = *static_cast<PulseConnection*>(self);
  // The event carries no name, so the server is asked. Overlapping reads can share `background_`,
  // as their answers matter only through the report.
  if (pa_operation* operation = connection.issueServerRead(&connection.background_)) {
    // Drops our reference only; the request stays pending in the context.
    pa_operation_unref(operation);
  }
}

// Answers arrive in the order they were asked for, so numbering them here orders them too.
void PulseConnection::onServerInfo(pa_context*, const pa_server_info* info, void* read) {
  auto& asked = *static_cast<ServerRead*>(read);
  auto& connection = *asked.self;
  std::optional<std::string> name;
  if (info && info->default_source_name) name = info->default_source_name;
  // The name is copied here because the report below moves it away.
  asked.answer = DefaultSource{++connection.reads_, name};
  if (connection.report_) connection.report_(asked.answer.order, std::move(name));
  asked.finish();
}

}  // namespace pavo
