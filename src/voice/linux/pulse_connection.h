#pragma once

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "wire/pavo_error.h"

namespace pavo {

// One PulseAudio context on its own threaded main loop, whose thread ("Pavo.audio.output")
// runs every callback of the context and of its streams. Waits on the server are bounded:
// a server that does not answer in time reads as a failed request, never as a hang.
// Methods but `Lock` are for one thread (the main thread); callbacks run on the loop thread.
class PulseConnection {
 public:
  static constexpr double timeoutSeconds = 1.0;
  // The default source's name, and the order of its report among all reports.
  using DefaultSourceReport = std::function<void(std::uint64_t order, std::optional<std::string>)>;

  // An empty server is libpulse's default (PULSE_SERVER, the user's runtime directory).
  static Result<std::shared_ptr<PulseConnection>> open(const std::string& server);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the loop's lock: needed for every call into the context or its streams.
  class Lock {
   public:
    explicit Lock(PulseConnection& connection) : loop_(connection.loop_) {
      pa_threaded_mainloop_lock(loop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // A request the main thread waits for; its callback sets `done` last and wakes the waiter.
  struct Completion {
    PulseConnection* self = nullptr;
    bool success = false;
    std::atomic<bool> done{false};
    void finish();
  };
  // A pa_context_success_cb_t for a Completion.
  static void onSuccess(pa_context* context, int success, void* completion);

  bool alive() const { return alive_.load(); }
  pa_context* context() const { return context_; }

  // Waits, without the lock, until `done()` holds or the time is up; `done` reads only
  // atomics. A dying context ends the wait early.
  bool waitFor(const std::function<bool()>& done);
  // Callbacks: wakes whoever waits.
  void wake();
  // Issues an operation under the lock and waits for `finished`, set by its callback;
  // cancels it when the time is up, so its callback never runs late.
  bool await(const std::atomic<bool>& finished, const std::function<pa_operation*()>& issue);

  // Follows the server's default source: each change, and the end of the connection (as
  // none), is reported on the loop thread. Also the main thread's own reads go through it.
  void watchDefaultSource(DefaultSourceReport report);
  struct DefaultSource {
    std::uint64_t order = 0;
    std::optional<std::string> name;
  };
  // Asks the server now; reports the answer as well. None when no answer came.
  std::optional<DefaultSource> readDefaultSource();

 private:
  struct ServerRead : Completion {
    DefaultSource answer;
  };
  PulseConnection() = default;
  static void onState(pa_context* context, void* self);
  static void onEvent(pa_context* context, pa_subscription_event_type_t event, std::uint32_t,
                      void* self);
  static void onServerInfo(pa_context* context, const pa_server_info* info, void* read);
  // Loop thread, locked: issues a server-info read whose answer is reported.
  pa_operation* issueServerRead(ServerRead* read);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<bool> alive_{false};
  std::atomic<bool> ended_{false};
  std::mutex wakeMutex_;
  std::condition_variable woken_;
  DefaultSourceReport report_;                 // guarded by the loop's lock
  ServerRead background_{{.self = this}, {}};  // the reads nobody waits for
  std::uint64_t reads_ = 0;                    // guarded by the loop's lock
};

}  // namespace pavo
