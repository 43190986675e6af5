/*
 * Brings the host up, decides when it listens, admits connections and tears sessions down.
 * Listening starts once sharing is on, the access list is loaded and a tailnet address is known;
 * whichever comes last triggers it through `startListening`. The clock's `tick` refreshes the
 * address and drives the session's periodic work. A connection passes `route`, waits in `pending_`
 * as a link, and leaves that list when it closes. `stopListening` and `endSession` undo this in a
 * fixed order, so goodbyes can still travel over the old listener's relays.
 */
#include "host/host_model.h"

#include <algorithm>

#include "wire/pairing.h"

namespace pavo {
namespace {

// Adapts a shared `TailListener` to `Ingress`. It overrides `finish` because this listener has
// relays that may outlast the stop; the base version would stop at once.
class TailIngress final : public Ingress {
 public:
  explicit TailIngress(std::shared_ptr<TailListener> listener) : listener_(std::move(listener)) {}
  void stop() override { listener_->stop(); }
  void finish(double farewell, std::function<void()> stopped) override {
    listener_->finish(farewell, std::move(stopped));
  }

 private:
  std::shared_ptr<TailListener> listener_;
};

}  // namespace

Result<std::shared_ptr<Ingress>> listenOnTailnet(MainLoop& loop, TransportContext& transport,
                                                 const std::string& address, std::uint16_t port,
                                                 TailListener::Route route) {
  auto made = TailListener::create(loop, transport, address, port, std::move(route));
  if (!made) return made.error();
  return std::shared_ptr<Ingress>(std::make_shared<TailIngress>(std::move(*made)));
}

std::shared_ptr<HostModel> HostModel::create(HostServices services, bool testHost) {
  // Two steps, because `weak_from_this` yields nothing until a `shared_ptr` owns the object, so
  // `initialise` can't run inside the constructor.
  std::shared_ptr<HostModel> host(new HostModel(std::move(services)));
  host->initialise(testHost);
  return host;
}

HostModel::HostModel(HostServices services)
    : services_(std::move(services)), loop_(services_.loop) {
  HostSettings settings = services_.defaults.settings();
  allowResize_ = settings.allowResize;
  preferPavoMain_ = settings.preferPavoMain;
  allowPavoDisplay_ = settings.allowPavoDisplay;
  allowPavoPrimary_ = settings.allowPavoPrimary;
  hasScreen_ = services_.screen.hasScreen();
  hasControl_ = services_.trust.isTrusted();
  hasAudio_ = services_.devices.hasLoopback();
}

HostModel::~HostModel() {
  // Weak callbacks can no longer lock the host here, so it stops the clock, both listeners and the
  // pipeline directly, without sending a goodbye.
  clock_.invalidate();
  if (ingress_) ingress_->stop();
  if (leaving_) leaving_->stop();
  if (session_.desktop) session_.desktop->stop();
}

void HostModel::initialise(bool testHost) {
  services_.devices.restorePrevious();
  auto key = generateKey();
  if (key) {
    secret_ = *key;
    // Set before the first read, so an access edit made meanwhile has a reason to return from
    // `saveAccess`. Without a key, loading doesn't start, `loaded_` stays false and the host does
    // not listen.
    loading_.unread = readFailure(-1).message;
  } else {
    loading_.unread = key.error().message;
    notice_ = loading_.unread;
  }
  sharing_ = services_.defaults.settings().hosting;
  if (key) startLoading();
  refresh();
  std::weak_ptr<HostModel> weak = weak_from_this();
  clock_ = loop_.every(clockInterval, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
  if (testHost) {
    loop_.post([weak] {
      if (auto self = weak.lock()) self->runCheck(60);
    });
  }
  changed();
}

std::string HostModel::hostName() const {
  return services_.hostName.empty() ? unnamedHost : services_.hostName;
}

void HostModel::refresh() {
  hasScreen_ = services_.screen.hasScreen();
  hasControl_ = services_.trust.isTrusted();
  hasAudio_ = services_.devices.hasLoopback();
  if (address_ && services_.tailnet.isLocalTailnetAddress(*address_)) {
    // The address is still good but listening failed or was not yet possible, so each refresh
    // tries again.
    if (!listening_) startListening();
    return;
  }
  if (address_) {
    stopListening();
    address_.reset();
  }
  if (checking_) return;
  // Held through both the lookup and the diagnosis after it, so refreshes in between don't start a
  // second lookup.
  checking_ = true;
  lookUpAddress();
}

void HostModel::lookUpAddress() {
  std::weak_ptr<HostModel> weak = weak_from_this();
  services_.tailnet.lookUpAddress([weak](std::optional<std::string> found) {
    auto self = weak.lock();
    if (!self) return;
    self->address_ = std::move(found);
    if (self->address_) {
      self->checking_ = false;
      self->explainTailnet(TailnetProblem::none);
      self->startListening();
      return self->changed();
    }
    // "Waiting for Tailscale" alone does not say what to do: ask the client why.
    self->services_.tailnet.diagnose([weak](TailnetProblem problem) {
      auto host = weak.lock();
      if (!host) return;
      host->checking_ = false;
      if (!host->address_) host->explainTailnet(problem);
      host->changed();
    });
    self->changed();
  });
}

void HostModel::startListening() {
  // Callers needn't check anything first: a missing condition or a running listener makes this a
  // no-op.
  if (ingress_ || !loaded_ || !sharing_ || !address_) return;
  std::weak_ptr<HostModel> weak = weak_from_this();
  auto made = services_.listen(loop_, services_.transport, *address_, services_.port,
                               [weak](const std::string& peer) {
                                 auto self = weak.lock();
                                 return self ? self->route(peer) : std::nullopt;
                               });
  if (!made) {
    setNotice(made.error().message);
    return;
  }
  ingress_ = std::move(*made);
  listening_ = true;
  setNotice(std::nullopt);
}

void HostModel::stopListening(std::function<void()> stopped) {
  // Queued before anything stops, so `listenerGone` finds it however soon the listener finishes.
  if (stopped) afterStop_.push_back(std::move(stopped));
  std::weak_ptr<HostModel> weak = weak_from_this();
  if (auto ingress = std::exchange(ingress_, nullptr)) {
    // The session's relay stays up for its `end`, sent just below.
    if (leaving_) leaving_->stop();
    // If an earlier listener was still leaving, this replaces it. Its late completion then fails
    // the `which` comparison, and the queued callbacks wait for the new one.
    leaving_ = ingress;
    ingress->finish(farewellLimit, [weak, which = ingress.get(), &loop = loop_] {
      // `finish` may call back at once, as the base `Ingress` does. Posting lets the session
      // teardown below run before `listenerGone`.
      loop.post([weak, which] {
        auto self = weak.lock();
        if (self && self->leaving_.get() == which) self->listenerGone();
      });
    });
  } else if (!leaving_) {
    // With no listener to wait for, waiting callbacks still run, but from the loop, as in the
    // other case. If one is still leaving, its completion runs them instead.
    loop_.post([weak] {
      if (auto self = weak.lock(); self && !self->leaving_) self->listenerGone();
    });
  }
  listening_ = false;
  invitation_.reset();
  closePending();
  endSession(endedByHost);
  changed();
}

void HostModel::listenerGone() {
  leaving_.reset();
  // The list is emptied first, so a callback that calls `stopListening` again adds to a fresh
  // list, not the one being walked.
  for (auto& done : std::exchange(afterStop_, {})) done();
}

void HostModel::setSharing(bool on) {
  sharing_ = on;
  saved(services_.defaults.setHosting(on));
  if (on) {
    startListening();
  } else {
    stopListening();
  }
  changed();
}

void HostModel::tick() {
  double now = loop_.uptime();
  // Strictly greater: after a check at 10.0 s, a tick at 13.0 s does not refresh, but one at 13.5
  // s does.
  if (!lastCheck_ || now - *lastCheck_ > refreshInterval) {
    lastCheck_ = now;
    refresh();
  }
  if (invitation_ && !invitation_->isValid(now)) {
    invitation_.reset();
    setNotice("Code expired. Show a new code to pair.");
  }
  watchDisplays();
  watchScreenSize();
  sendReport();
  if (session_.voice.forwarding) checkVoice();
  changed();
}

std::optional<TailListener::Admission> HostModel::route(const std::string& peer) {
  if (!listening_ || session_.link) return std::nullopt;
  auto key = keyFor(peer);
  // The key is checked first because `makeRoom` may close another pending link, which a peer
  // without a key must not cause.
  if (!key || !makeRoom(peer)) return std::nullopt;
  std::weak_ptr<HostModel> weak = weak_from_this();
  return TailListener::Admission{
      *key, [weak, peer, key](std::shared_ptr<TlsConnection> connection) {
        auto self = weak.lock();
        // Time passes between offering the key and getting the connection. Another peer may have
        // become the session, or the key may have been revoked, so everything is checked again.
        if (!self || !self->listening_ || self->session_.link ||
            !keysEqual(self->keyFor(peer), key) || !self->makeRoom(peer)) {
          connection->cancel();
          return;
        }
        self->acceptConnection(std::move(connection), peer, key);
      }};
}

void HostModel::acceptConnection(std::shared_ptr<TlsConnection> connection,
                                 const std::string& address, const std::optional<Bytes>& key) {
  auto link = std::make_shared<Link>(loop_, std::move(connection));
  std::weak_ptr<HostModel> weak = weak_from_this();
  std::weak_ptr<Link> weakLink = link;
  // The link owns this handler; capturing it strongly would make a cycle that keeps it alive.
  link->onClose = [weak, weakLink](const std::string&) {
    auto self = weak.lock();
    auto closing = weakLink.lock();
    if (self && closing) self->linkClosed(closing);
  };
  link->onPacket = [weak, weakLink, address, key](const Packet& packet) {
    auto self = weak.lock();
    auto receiving = weakLink.lock();
    if (self && receiving) self->handlePendingPacket(receiving, address, key, packet);
  };
  PendingLink entry{link, address, key, {}};
  entry.limit = loop_.after(pendingLimitSeconds, [weak, weakLink] {
    auto self = weak.lock();
    auto waiting = weakLink.lock();
    // A link that became the session outlives the limit; others are closed, even when the host is
    // gone.
    if (waiting && !(self && self->isSession(waiting))) waiting->close(Link::defaultReason);
  });
  pending_.push_back(std::move(entry));
  link->start();
}

void HostModel::removePending(const std::shared_ptr<Link>& link) {
  std::erase_if(pending_, [&](const PendingLink& entry) { return entry.link == link; });
}

void HostModel::linkClosed(const std::shared_ptr<Link>& link) {
  removePending(link);
  if (isSession(link)) endSession(endedByHost);
  changed();
}

void HostModel::closePending() {
  // Moved out first, since closing a link can reach `removePending` and change `pending_` during
  // the loop.
  auto taken = std::move(pending_);
  pending_.clear();
  for (auto& entry : taken) entry.link->close(Link::defaultReason);
}

// Held weakly: a link nobody else holds goes at once, and going still delivers what it queued.
void HostModel::closeLater(const std::shared_ptr<Link>& link, double seconds) {
  Link* key = link.get();
  std::weak_ptr<HostModel> weak = weak_from_this();
  std::weak_ptr<Link> weakLink = link;
  farewells_[key] = loop_.after(seconds, [weak, weakLink, key] {
    if (auto closing = weakLink.lock()) closing->close(Link::defaultReason);
    if (auto self = weak.lock()) self->farewells_.erase(key);
  });
}

void HostModel::endSession(const std::string& reason) {
  // The link is told goodbye last, once everything the session ran has stopped.
  auto old = std::exchange(session_.link, nullptr);
  // Read before the session is reset: a viewer whose preferences never arrived gets `Error`,
  // others get `End`.
  const bool withoutPreferences = !session_.viewer.has_value();
  ++generation_;
  session_.switching.cancel();
  session_.capture.cancel();
  stopForwarding();  // its shortcut press still has the session's input
  if (session_.input) session_.input->releaseHeld();
  if (session_.desktop) session_.desktop->stop();
  session_ = Session{};
  restoreSizing();
  services_.monitors.reset();
  if (old) {
    if (old->ready()) {
      old->onClose = [](const std::string&) {};
      Control goodbye =
          withoutPreferences ? Control{Control::Error{reason}} : Control{Control::End{reason}};
      std::weak_ptr<Link> weakOld = old;
      // Closes as soon as the goodbye is sent; the timer below covers a send that doesn't
      // complete.
      old->send(goodbye, [weakOld] {
        if (auto link = weakOld.lock()) link->close(Link::defaultReason);
      });
      closeLater(old, 1.0);
    } else {
      old->close(Link::defaultReason);
    }
  }
  changed();
}

void HostModel::send(const Control& message, std::function<void()> completion) {
  // Without a session the message is dropped and `completion` is not called.
  if (session_.link) session_.link->send(message, std::move(completion));
}

}  // namespace pavo
