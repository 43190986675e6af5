/*
 * Takes a link from its first packet to a pairing, a directory answer or a running session. While
 * a link is pending, its key is compared again with the one its address should have now, and its
 * first message decides what it becomes. Pairing and browsing answer once and close the link after
 * the answer is sent; a session moves the link out of `pending_` into `session_` and picks the
 * first display. The invitation behind the pairing code is shared by all of this and is gone once
 * it has been used or a session begins.
 */
#include "host/host_model.h"
#include "transport/fair_share.h"
#include "wire/pairing.h"

namespace pavo {

// The host's own address is accepted only in a test. For other peers a valid invitation comes
// before the access list, so while a code is shown even a paired device is expected to use the
// invitation's key. Once it expires, the list counts again.
std::optional<Bytes> HostModel::keyFor(const std::string& peer) const {
  if (address_ && *address_ == peer) {
    return test_ ? secret_ : std::nullopt;
  }
  if (invitation_ && invitation_->isValid(loop_.uptime())) return invitation_->key;
  return access_.key(peer);
}

bool HostModel::makeRoom(const std::string& peer) {
  std::vector<FairShare::Holder> holders;
  // Kept in the order of `pending_`, so that the index in `decision.displaced` fits both.
  for (const auto& entry : pending_) holders.push_back({entry.address, entry.link->ready()});
  auto decision = FairShare::decide(holders, peer, pendingLimit, pendingShare);
  // Closing removes the link from `pending_` through its close handler.
  if (decision.displaced) {
    // A copy of the pointer, since closing erases the entry it came from.
    auto displaced = pending_[*decision.displaced].link;
    displaced->close(Link::defaultReason);
  }
  return decision.admitted;
}

void HostModel::handlePendingPacket(const std::shared_ptr<Link>& link, std::string address,
                                    std::optional<Bytes> key, const Packet& packet) {
  if (isSession(link)) {
    handleSessionPacket(packet);
    return;
  }
  auto refuse = [&link] { link->close(Link::defaultReason); };
  // The key is looked up anew, so a link made with a code that has since expired, been hidden or
  // been replaced is refused. So is a second link while a session runs.
  if (!sharing_ || !listening_ || session_.link || !keysEqual(keyFor(address), key))
    return refuse();
  if (packet.kind != Kind::control) return refuse();
  auto message = decodeControl(packet.data);
  if (!message) return refuse();
  // The invitation's key is good for pairing only: `enrol` closes the link on any message but
  // `Enroll`.
  if (invitation_ && keysEqual(key, invitation_->key)) {
    enrol(link, address, *message);
  } else if (message->is<Control::Open>()) {
    beginSession(link, key, message->get<Control::Open>()->preferences);
  } else if (message->is<Control::StartDesktop>()) {
    beginSession(link, key, std::nullopt);
  } else if (message->is<Control::Browse>()) {
    browse(link);
  } else {
    refuse();
  }
}

void HostModel::closeOnAnyPacket(const std::shared_ptr<Link>& link) {
  // The handler is stored in the link itself; a shared pointer in it would keep the link alive
  // forever.
  std::weak_ptr<Link> weak = link;
  link->onPacket = [weak](const Packet&) {
    if (auto closing = weak.lock()) closing->close(Link::defaultReason);
  };
}

void HostModel::enrol(const std::shared_ptr<Link>& link, const std::string& address,
                      const Control& message) {
  if (!message.is<Control::Enroll>()) {
    link->close(Link::defaultReason);
    return;
  }
  // Cleared before anything can fail, so a code works for one attempt and a failed pairing needs a
  // new one.
  invitation_.reset();
  closeOnAnyPacket(link);
  auto fail = [&](const PavoError& error) {
    setNotice(error.message);
    link->close(Link::defaultReason);
    changed();
  };
  auto key = generateKey();
  if (!key) return fail(key.error());
  // The new device goes into a copy, so a failed `add` leaves `access_` as it was.
  AccessList list = access_;
  if (auto added = list.add(message.get<Control::Enroll>()->name, address, *key); !added) {
    return fail(added.error());
  }
  if (auto saved = saveAccess(list); !saved) return fail(saved.error());
  setNotice("Device paired. Authenticate in Pavo Control to connect.");
  std::weak_ptr<Link> weak = link;
  // Closed from the completion rather than right away, so that the device gets its key first.
  link->send(Control{Control::Enrolled{*key}}, [weak] {
    if (auto done = weak.lock()) done->close(Link::defaultReason);
  });
  changed();
}

void HostModel::browse(const std::shared_ptr<Link>& link) {
  closeOnAnyPacket(link);
  std::weak_ptr<Link> weak = link;
  // The link may be gone by the time the peers are known, so it is held weakly.
  services_.tailnet.listPeers([weak](std::vector<Peer> peers) {
    auto asking = weak.lock();
    if (!asking) return;
    asking->send(Control{Control::Directory{std::move(peers)}}, [weak] {
      if (auto done = weak.lock()) done->close(Link::defaultReason);
    });
  });
}

// Makes `link` the one session. `preferences` is empty for `StartDesktop`, which then counts as
// controlling rather than observing and gets no cursor timer.
void HostModel::beginSession(const std::shared_ptr<Link>& link, const std::optional<Bytes>& key,
                             const std::optional<ViewerPreferences>& preferences) {
  removePending(link);
  session_.link = link;
  session_.key = key;
  session_.viewer = preferences;
  session_.observing = preferences && preferences->viewOnly.value_or(false);
  invitation_.reset();
  session_.connected = true;
  if (!test_) setNotice(std::nullopt);
  makeInput(services_.displays.mainDisplay());
  if (!services_.screen.hasScreen()) {
    const std::string text = "Allow Screen Recording on the Mac and reopen Pavo Host.";
    setNotice(text);
    endSession(text);
    return;
  }
  session_.adaptive = AdaptiveVideo{};
  std::weak_ptr<Link> weakLink = link;
  session_.window = std::make_unique<FrameWindow>(
      loop_, [weakLink](Kind kind, Bytes data, FrameWindow::Completion completion) {
        // The completion runs even when the link is gone, so that whoever waits for it still hears
        // back.
        if (auto sending = weakLink.lock()) {
          sending->send(kind, std::move(data), std::move(completion));
        } else if (completion) {
          completion();
        }
      });
  std::weak_ptr<HostModel> weak = weak_from_this();
  // Set before a display is chosen, since that may start the video being measured.
  session_.window->setMeasured([weak](double ageMS, int inFlight, double now) {
    if (auto self = weak.lock()) self->measured(ageMS, inFlight, now);
  });
  chooseFirstDisplay();
  // Choosing the display may already have ended the session (no desktop could be made).
  if (preferences && isSession(link)) {
    session_.cursorTimer = loop_.every(cursorInterval, [weak] {
      if (auto self = weak.lock()) self->sendCursor(false);
    });
  }
  changed();
}

// Starts on a virtual display only if the viewer supports monitors, one is available and the host
// allows it. It becomes the main display when that is preferred, allowed and the viewer has
// control, and an extended one when there are no screens. An observing viewer of a host with one
// screen therefore gets the ordinary desktop even if `preferPavoMain_` is set.
void HostModel::chooseFirstDisplay() {
  constexpr int initialWidth = 951;
  constexpr int initialHeight = 669;
  bool asMain = preferPavoMain_ && allowPavoPrimary_ && hasControl_ && !session_.observing;
  if (session_.viewer && session_.viewer->supportsMonitors.value_or(false) &&
      services_.monitors.virtualAvailable()) {
    if (!allowPavoDisplay_) {
      startDesktop(true);
    } else if (asMain) {
      selectDisplay(DisplayTarget::primary(), initialWidth, initialHeight, true);
    } else if (services_.monitors.screens().empty()) {
      selectDisplay(DisplayTarget::extended(), initialWidth, initialHeight, true);
    } else {
      startDesktop(true);
    }
    return;
  }
  startDesktop(true);
}

void HostModel::showCode() {
  if (session_.connected || !listening_ || test_) return;
  auto key = generateKey();
  if (!key) {
    setNotice(key.error().message);
    changed();
    return;
  }
  // Replaces an earlier invitation, whose code stops working at once.
  invitation_.emplace(std::move(*key), loop_.uptime());
  setNotice(std::nullopt);
  changed();
}

void HostModel::hideCode() {
  invitation_.reset();
  changed();
}

std::optional<std::string> HostModel::pairingCode() const {
  // An expired invitation stays stored until it is cleared or replaced, so its validity is tested
  // on each call. Without an address there is nothing for the code to point to.
  if (!invitation_ || !invitation_->isValid(loop_.uptime()) || !address_) return std::nullopt;
  auto code = encodePairing(Pairing{hostName(), *address_, invitation_->key}, invitationCodePrefix);
  if (!code) return std::nullopt;
  return *code;
}

}  // namespace pavo
