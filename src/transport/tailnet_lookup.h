#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/mailbox.h"
#include "runtime/main_loop.h"
#include "transport/tailnet.h"
#include "wire/control.h"

namespace pavo {

// The Tailscale client as the host controller needs it: the slow questions run off the main
// thread and answer on it. An answer that no longer has a loop to go to is dropped on the
// question's own thread, so callbacks hold their owner weakly.
class TailnetLookup {
 public:
  virtual ~TailnetLookup() = default;

  virtual void lookUpAddress(std::function<void(std::optional<std::string>)> done) = 0;
  // Why the last lookup found no address.
  virtual void diagnose(std::function<void(TailnetProblem)> done) = 0;
  virtual void listPeers(std::function<void(std::vector<Peer>)> done) = 0;
  virtual bool isLocalTailnetAddress(const std::string& address) = 0;
};

// The real client, each question on a short detached thread. A question still running when
// the lookup goes ends unanswered.
class TailscaleLookup final : public TailnetLookup {
 public:
  explicit TailscaleLookup(MainLoop& loop) : mailbox_(loop) {}

  void lookUpAddress(std::function<void(std::optional<std::string>)> done) override;
  void diagnose(std::function<void(TailnetProblem)> done) override;
  void listPeers(std::function<void(std::vector<Peer>)> done) override;
  bool isLocalTailnetAddress(const std::string& address) override;

 private:
  Mailbox mailbox_;
};

}  // namespace pavo
