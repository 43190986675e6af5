#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control/control_peer.h"
#include "control/control_protocol.h"
#include "host/host_model.h"

namespace pavo {

// Answers the control socket's requests with the host controller's fields and operations, the
// same ones the window and Devices & Settings use. Main loop only; goes before the controller.
class ControlService {
 public:
  // Brings the host window to the front, for a later launch's "show".
  using ShowWindow = std::function<void()>;
  // The answer to "show" of a host without windows (no `ShowWindow`).
  static constexpr std::string_view windowlessText =
      "It runs without windows; manage it with pavo-host status and pavo-host pair, or stop it "
      "first to open the app instead.";

  static Result<std::unique_ptr<ControlService>> start(MainLoop& loop, HostModel& host,
                                                       const ControlListen& listen,
                                                       ShowWindow show = {});
  ~ControlService();
  ControlService(const ControlService&) = delete;
  ControlService& operator=(const ControlService&) = delete;

 private:
  struct PairWatch;

  ControlService(MainLoop& loop, HostModel& host, ShowWindow show);
  void answer(const std::shared_ptr<ControlPeer>& peer, const std::string& request);
  void answerOnce(ControlPeer& peer, const ControlRequest& request);
  void startPair(const std::shared_ptr<ControlPeer>& peer);

  MainLoop& loop_;
  HostModel& host_;
  ShowWindow show_;
  std::vector<std::unique_ptr<PairWatch>> pairs_;
  std::unique_ptr<ControlServer> server_;
};

// The answers' text lines, without the protocol's words; for tests and the service.
std::vector<std::string> statusLines(const HostModel& host);
std::vector<std::string> deviceLines(const HostModel& host);

// The same as one line of JSON each, for scripts. `status --json`: "status" (the window's status
// line), "address" (text or null), "tailscaleProblem" (null, or while there is no address
// "not-installed", "not-running", "needs-login", "stopped" or "no-address"), "listening",
// "connected", "device" (the session's paired device, {"name", "address"}, or null), "notice" and
// "voice" (text or null), "readiness"
// ([{"title", "ready"}] in the window's order). `devices --json`: "devices" ([{"name",
// "address"}]) and "earlierBuildsKey". Never a key or a pairing code.
std::string statusJson(const HostModel& host);
std::string devicesJson(const HostModel& host);

}  // namespace pavo
