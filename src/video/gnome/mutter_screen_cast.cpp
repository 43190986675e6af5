#include "video/gnome/mutter_screen_cast.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <tuple>
#include <utility>

#include "gnome/bus_call.h"
#include "gnome/linked_sessions.h"

namespace pavo {

namespace {

constexpr char startFailed[] = "Couldn’t start GNOME’s screen capture.";
constexpr std::uint32_t leftShift = 42;  // evdev KEY_LEFTSHIFT

}  // namespace

struct MutterScreenCast::Session {
  MainLoop& loop;
  std::string connector;
  Cursor cursor;
  Started started;
  Closed closed;
  bool stopped = false;             // main thread
  // Weak, since a shared pointer to itself would keep the session alive for good.
  std::weak_ptr<Session> weakSelf;  // what the bus's handlers post to the main loop
  // Bus thread from here on.
  std::string remotePath;
  std::string streamPath;
  sd_bus_slot* streamAdded = nullptr;
  sd_bus_slot* sessionClosed = nullptr;

  Session(MainLoop& mainLoop, std::string name, Cursor mode, Started onStarted, Closed onClosed)
      : loop(mainLoop),
        connector(std::move(name)),
        cursor(mode),
        started(std::move(onStarted)),
        closed(std::move(onClosed)) {}

  // Main loop: `started` once, unless stopped by then.
  static void report(const std::shared_ptr<Session>& session, Result<Stream> stream) {
    // Emptying `started` before the call makes a second announcement do nothing; the empty
    // callback also tells `remoteClosed` that the start was already answered.
    session->loop.post([session, stream] {
      if (session->stopped) return;
      if (auto started = std::exchange(session->started, nullptr)) started(stream);
    });
  }

  void begin(const std::shared_ptr<Session>& self, sd_bus* bus) {
    // If a later step fails, `remotePath` stays as this call left it, and that is what `end` goes
    // by when it stops the session.
    auto cast = createLinkedSessions(bus, remotePath, startFailed);
    if (!cast) return report(self, cast.error());
    auto stream = recordMonitor(bus, *cast);
    if (!stream) return report(self, stream.error());
    streamPath = *stream;
    // Subscribed before the session starts, so the node's announcement is not missed.
    sd_bus_match_signal(bus, &streamAdded, mutterScreenCast, streamPath.c_str(), castStream,
                        "PipeWireStreamAdded", &Session::nodeAdded, this);
    sd_bus_match_signal(bus, &sessionClosed, mutterRemoteDesktop, remotePath.c_str(), remoteSession,
                        "Closed", &Session::remoteClosed, this);
    // Success reports nothing here: the node is not known until `nodeAdded` runs.
    auto start = callMethod(bus, mutterRemoteDesktop, remotePath, remoteSession, "Start", nullptr,
                            startFailed);
    if (!start) return report(self, start.error());
    prime(bus);
  }

  // Mutter makes a session's virtual keyboard and pointer on first use and loses the events
  // that come before they are ready: these first ones are nobody's.
  void prime(sd_bus* bus) {
    for (int pressed : {1, 0}) {
      std::ignore = callMethod(
          bus, mutterRemoteDesktop, remotePath, remoteSession, "NotifyKeyboardKeycode",
          [pressed](sd_bus_message* m) {
            return sd_bus_message_append(m, "ub", leftShift, pressed);
          },
          "");
    }
    std::ignore = callMethod(
        bus, mutterRemoteDesktop, remotePath, remoteSession, "NotifyPointerMotionRelative",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "dd", 0.0, 0.0); }, "");
  }

  Result<std::string> recordMonitor(sd_bus* bus, const std::string& cast) {
    std::vector<BusOption> options{
        {.key = "cursor-mode", .number = std::uint32_t(cursor), .text = {}}};
    return readObjectPath(callMethod(
                              bus, mutterScreenCast, cast, castSession, "RecordMonitor",
                              [&](sd_bus_message* m) {
                                // A negative result is returned at once, so no options are
                                // appended to a message that already failed.
                                int r = sd_bus_message_append(m, "s", connector.c_str());
                                return r < 0 ? r : appendOptions(m, options);
                              },
                              startFailed),
                          startFailed);
  }

  static int nodeAdded(sd_bus_message* message, void* raw, sd_bus_error*) {
    std::uint32_t node = 0;
    // `raw` is a bare pointer; the post needs a shared one, to keep the session alive until the
    // main loop gets to it.
    auto session = static_cast<Session*>(raw)->weakSelf.lock();
    if (session && sd_bus_message_read(message, "u", &node) >= 0) {
      report(session, Stream{node, session->remotePath, session->streamPath});
    }
    return 0;
  }

  static int remoteClosed(sd_bus_message*, void* raw, sd_bus_error*) {
    auto session = static_cast<Session*>(raw)->weakSelf.lock();
    if (!session) return 0;
    session->loop.post([session] {
      if (session->stopped) return;
      // Closed before a node was reported, the session counts as a failed start; afterwards
      // `closed` runs instead. One signal never triggers both.
      if (auto started = std::exchange(session->started, nullptr)) {
        return started(PavoError{startFailed});
      }
      if (auto closed = std::exchange(session->closed, nullptr)) closed();
    });
    return 0;
  }

  // Bus thread, once the owner has stopped.
  void end(sd_bus* bus) {
    streamAdded = sd_bus_slot_unref(streamAdded);
    sessionClosed = sd_bus_slot_unref(sessionClosed);
    if (bus && !remotePath.empty()) {
      std::ignore =
          callMethod(bus, mutterRemoteDesktop, remotePath, remoteSession, "Stop", nullptr, "");
    }
  }
};

MutterScreenCast::MutterScreenCast(GnomeBus& bus, std::string connector, Cursor cursor,
                                   Started started, Closed closed)
    : bus_(bus),
      session_(std::make_shared<Session>(bus.loop(), std::move(connector), cursor,
                                         std::move(started), std::move(closed))) {
  // Must precede the post: the signal handlers do nothing if `weakSelf` cannot be locked.
  session_->weakSelf = session_;
  bus_.post([session = session_](sd_bus* connection) { session->begin(session, connection); });
}

MutterScreenCast::~MutterScreenCast() {
  stop();
}

void MutterScreenCast::stop() {
  // The destructor calls this again after an explicit stop; the flag keeps `end` from being posted
  // twice.
  if (session_->stopped) return;
  session_->stopped = true;
  // Dropped here, the callbacks release what they captured on the main thread, not wherever the
  // last reference to the session goes.
  session_->started = nullptr;
  session_->closed = nullptr;
  bus_.post([session = session_](sd_bus* connection) { session->end(connection); });
}

}  // namespace pavo
