/*
 * Answers control clients from the state of the host model. Each request arrives through the
 * handler given to the listener: most get their lines and a final "ok" or "error" at once, and the
 * client is closed. A `pair` request instead leaves its client open under a PairWatch, which
 * follows the shared pairing code through the model's change listener and a countdown timer until
 * the invitation ends. Sending may cut a client off and run its close callback on the spot, so the
 * watch looks at `done` again after it sends.
 */
#include "control/control_service.h"

#include <algorithm>

#include "host/host_status_text.h"
#include "wire/json_fields.h"

namespace pavo {
namespace {

// Past the second's boundary, so the count read there is already the next one.
constexpr double tickMargin = 0.001;

}  // namespace

namespace {

std::string deviceText(const Device& device) {
  return device.name + " (" + device.address + ")";
}

const char* yesNo(bool value) {
  return value ? "yes" : "no";
}

// The session's device by name, or yes for a session no device names (the earlier builds'
// key, the self-check).
std::string connectedText(const HostModel& host) {
  if (auto device = host.sessionDevice()) return deviceText(*device);
  return yesNo(host.connected());
}

// Why "Show pairing code" did nothing: the controller's own notice first.
std::string noCodeReason(const HostModel& host) {
  if (host.notice()) return *host.notice();
  if (host.connected()) return "A device is connected; pair another when its session ends.";
  if (host.testing()) return "The self-check is running; pair when it has finished.";
  if (!host.listening()) return "Pavo Host isn’t listening on Tailscale yet.";
  return "Pavo Host can’t show a pairing code now.";
}

}  // namespace

std::vector<std::string> statusLines(const HostModel& host) {
  std::vector<std::string> lines{
      "Status: " + statusText(host), "Address: " + host.address().value_or("none"),
      std::string("Listening: ") + yesNo(host.listening()), "Connected: " + connectedText(host)};
  if (auto problem = host.tailnetProblem(); problem && !host.address()) {
    // Goes between "Address" and "Listening", so the first two lines must stay where they are in
    // the list above.
    lines.insert(lines.begin() + 2, "Tailscale: " + tailnetProblemText(*problem));
  }
  if (host.notice()) lines.push_back("Notice: " + *host.notice());
  if (host.audioHealth()) lines.push_back("Voice: " + *host.audioHealth());
  lines.emplace_back("Readiness:");
  for (const auto& row : readiness(host).rows()) {
    lines.push_back("  " + row.title + ": " + (row.met ? "ready" : "not ready") +
                    (row.detail.empty() ? "" : " (" + row.detail + ")"));
  }
  return lines;
}

std::vector<std::string> deviceLines(const HostModel& host) {
  std::vector<std::string> lines;
  for (const auto& device : host.access().devices) lines.push_back(deviceText(device));
  // Tested before the line about the earlier builds' key is added, or the list would never be
  // empty here.
  if (lines.empty()) lines.emplace_back("No paired devices.");
  lines.push_back(std::string("Earlier builds’ key: ") +
                  (host.access().previousBuild ? "held" : "not held"));
  return lines;
}

namespace {

using Json = jsonwire::Json;

Json optionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json deviceJson(const Device& device) {
  return Json{{"name", device.name}, {"address", device.address}};
}

// Compact, one line; text that is not UTF-8 gets replacement characters rather than failing.
std::string dumped(const Json& document) {
  return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string statusJson(const HostModel& host) {
  Json rows = Json::array();
  for (const auto& row : readiness(host).rows()) {
    rows.push_back({{"title", row.title}, {"ready", row.met}});
  }
  auto device = host.sessionDevice();
  return dumped({{"status", statusText(host)},
                 {"address", optionalText(host.address())},
                 {"listening", host.listening()},
                 {"connected", host.connected()},
                 {"device", device ? deviceJson(*device) : Json(nullptr)},
                 {"tailscaleProblem", host.tailnetProblem() && !host.address()
                                          ? Json(tailnetProblemName(*host.tailnetProblem()))
                                          : Json(nullptr)},
                 {"notice", optionalText(host.notice())},
                 {"voice", optionalText(host.audioHealth())},
                 {"readiness", rows}});
}

std::string devicesJson(const HostModel& host) {
  Json devices = Json::array();
  for (const auto& device : host.access().devices) devices.push_back(deviceJson(device));
  return dumped(
      {{"devices", devices}, {"earlierBuildsKey", host.access().previousBuild.has_value()}});
}

// One `pair` client: shows the code and reports how its invitation ended.
struct ControlService::PairWatch {
  // `before` records the devices paired when the watch begins; finish() compares against it to
  // find the one this invitation added.
  PairWatch(MainLoop& loop, HostModel& host, std::shared_ptr<ControlPeer> client)
      : loop_(loop), host_(host), peer(std::move(client)), before(host.access().devices) {}

  void start() {
    // The callbacks hold `this`, so the watch must stay at one address. ControlService keeps it
    // behind a unique_ptr, which lets its vector grow without moving it.
    peer->onLine = [this](const std::string& line) {
      if (line == hideLine) host_.hideCode();
      // Ends the watch if hiding the code has not already done so through the change listener; in
      // that case `done` makes this call do nothing.
      check();
    };
    // Ctrl-C, or a client gone: its code is not left showing.
    peer->onClosed = [this] {
      // The code is compared so that a client that leaves takes down only the code it was shown,
      // not a different one that has replaced it.
      if (!done && host_.pairingCode() == code) host_.hideCode();
      done = true;
      stopWatching();
    };
    // Pairing, hiding and expiry all reach the controller's listeners; only the countdown's
    // seconds need a timer of their own.
    watch = host_.onChange([this] { check(); });
    // Sends the current code and count straight away instead of waiting for the next change.
    check();
  }

  void stopWatching() {
    watch.end();
    countdown.invalidate();
  }

  // Reached from the change listener, the timer and the client's own lines, so it must bear
  // repeated calls: the code and the count are sent only when they differ from what was last sent.
  void check() {
    if (done) return;
    auto now = host_.pairingCode();
    if (!now) return finish();
    if (*now != code) {
      code = *now;
      deadline = host_.invitation()->deadline;
      peer->send(answerLine("code", code));
      if (done) return;  // the client was cut off, which hid the code
    }
    const double at = loop_.uptime();
    int seconds = host_.invitation()->secondsLeft(at);
    // `left` starts at -1, so the first count is sent whatever it is.
    if (seconds != left) peer->send(answerLine("left", std::to_string(left = seconds)));
    // At zero no further timer is set; the controller's change, once the code is gone, leads to
    // finish(). The test of `done` keeps a client cut off by the send above from starting the
    // timer again after stopWatching().
    if (done || seconds == 0) return;
    // The count goes down a second once `deadline - at` drops to seconds - 1.
    const double untilNext = std::max(0.0, deadline - double(seconds - 1) - at) + tickMargin;
    countdown = loop_.after(untilNext, [this] { check(); });
  }

  void finish() {
    // Set before anything is sent, so a change or a closed client during the sends below neither
    // finishes twice nor hides a code.
    done = true;
    stopWatching();
    const auto& devices = host_.access().devices;
    auto added = std::find_if(devices.begin(), devices.end(), [this](const Device& device) {
      return std::find(before.begin(), before.end(), device) == before.end();
    });
    if (added != devices.end()) {
      peer->send(answerLine("paired", deviceText(*added)));
    } else {
      // With no new device, the clock tells the two endings apart: for a deadline of 100, an end
      // at 100.2 is "expired" and one at 80 is "hidden".
      peer->send(answerLine(loop_.uptime() >= deadline ? "expired" : "hidden"));
    }
    peer->close();
  }

  MainLoop& loop_;
  HostModel& host_;
  std::shared_ptr<ControlPeer> peer;
  std::vector<Device> before;
  std::string code;
  double deadline = 0;
  int left = -1;
  bool done = false;
  ChangeListeners::Subscription watch;
  Timer countdown;
};

Result<std::unique_ptr<ControlService>> ControlService::start(MainLoop& loop, HostModel& host,
                                                              const ControlListen& listen,
                                                              ShowWindow show) {
  std::unique_ptr<ControlService> service(new ControlService(loop, host, std::move(show)));
  // The handler keeps a plain pointer to the service. It stays valid because the service is on the
  // heap and owns the server that calls the handler.
  auto* raw = service.get();
  auto server = listen([raw](std::shared_ptr<ControlPeer> peer, const std::string& request) {
    raw->answer(peer, request);
  });
  if (!server) return server.error();
  service->server_ = std::move(*server);
  return service;
}

ControlService::ControlService(MainLoop& loop, HostModel& host, ShowWindow show)
    : loop_(loop), host_(host), show_(std::move(show)) {}

ControlService::~ControlService() {
  // The server goes first, so no new request can reach a service that is being torn down. The list
  // may still hold finished watches, whose clients are then closed a second time.
  server_.reset();
  for (auto& watch : pairs_) watch->peer->close();
}

void ControlService::answer(const std::shared_ptr<ControlPeer>& peer, const std::string& request) {
  // Finished watches are removed here and not in finish(), which runs inside the watch and would
  // be destroying its own object.
  std::erase_if(pairs_, [](const auto& watch) { return watch->done; });
  auto parsed = parseControlRequest(request);
  if (!parsed) {
    peer->send(answerLine("error", parsed.error().message));
    return peer->close();
  }
  // The client is left open; from here its PairWatch, or startPair() on an error, closes it.
  if (parsed->kind == ControlRequest::Kind::pair) return startPair(peer);
  answerOnce(*peer, *parsed);
  peer->close();
}

void ControlService::startPair(const std::shared_ptr<ControlPeer>& peer) {
  // A second `pair` while a code is live shows that same code.
  if (!host_.pairingCode()) host_.showCode();
  // Asked again because showCode() is not checked for a result: still having no code is the sign
  // that it was refused.
  if (!host_.pairingCode()) {
    peer->send(answerLine("error", noCodeReason(host_)));
    return peer->close();
  }
  // Stored before start(), which may already finish the watch. Clients that share a code each have
  // a watch, so "hide" from one of them ends it for all.
  pairs_.push_back(std::make_unique<PairWatch>(loop_, host_, peer));
  pairs_.back()->start();
}

namespace {

void sendLines(ControlPeer& peer, const std::vector<std::string>& lines) {
  // An empty list sends just "ok", which is how `show` is confirmed.
  for (const auto& line : lines) peer.send(answerLine("line", line));
  peer.send(answerLine("ok"));
}

void sendEdit(ControlPeer& peer, const Result<void>& edit, const std::string& done) {
  if (!edit) return peer.send(answerLine("error", edit.error().message));
  sendLines(peer, {done});
}

}  // namespace

void ControlService::answerOnce(ControlPeer& peer, const ControlRequest& request) {
  using Request = ControlRequest::Kind;
  const auto& devices = host_.access().devices;
  switch (request.kind) {
    case Request::status:
      // The client's exit status tells scripts whether the host listens.
      for (const auto& line : request.json ? std::vector{statusJson(host_)} : statusLines(host_)) {
        peer.send(answerLine("line", line));
      }
      // Empty text gives a bare "ok", since answerLine() then adds no space.
      return peer.send(answerLine("ok", host_.listening() ? "" : notListening));
    case Request::devices:
      return sendLines(peer, request.json ? std::vector{devicesJson(host_)} : deviceLines(host_));
    case Request::forget: {
      auto found = std::find_if(devices.begin(), devices.end(), [&](const Device& device) {
        return device.address == request.address;
      });
      if (found == devices.end()) {
        return peer.send(
            answerLine("error", "No paired device has the address " + request.address + "."));
      }
      // A copy, because `found` points into the host's own list, which forget() changes, and the
      // name is still needed for the message; the order in which the arguments are evaluated is
      // not fixed.
      const Device device = *found;
      return sendEdit(peer, host_.forget(device), "Forgot " + deviceText(device) + ".");
    }
    case Request::forgetEarlier:
      if (!host_.access().previousBuild) {
        return peer.send(answerLine("error", "No earlier builds’ key is held."));
      }
      return sendEdit(peer, host_.forgetPreviousBuild(), "Forgot the earlier builds’ key.");
    case Request::revokeAll:
      return sendEdit(peer, host_.revokeAll(), "Revoked every device.");
    case Request::show:
      // `show_` is empty when the service was started without a window to bring forward.
      if (!show_) return peer.send(answerLine("error", windowlessText));
      show_();
      return sendLines(peer, {});
    case Request::pair:
      // answer() passes `pair` to startPair() before it gets here; the case only completes the
      // switch.
      break;
  }
}

}  // namespace pavo
