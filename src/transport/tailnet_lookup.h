#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/main_loop.h"
#include "wire/control.h"

namespace pavo {

// The Tailscale client as the host controller needs it: the slow questions run off the main
// thread and answer on it.
class TailnetLookup {
 public:
  virtual ~TailnetLookup() = default;

  virtual void lookUpAddress(std::function<void(std::optional<std::string>)> done) = 0;
  virtual void listPeers(std::function<void(std::vector<Peer>)> done) = 0;
  virtual bool isLocalTailnetAddress(const std::string& address) = 0;
};

// The real client, each question on a short background thread.
class TailscaleLookup final : public TailnetLookup {
 public:
  explicit TailscaleLookup(MainLoop& loop) : loop_(loop) {}

  void lookUpAddress(std::function<void(std::optional<std::string>)> done) override;
  void listPeers(std::function<void(std::vector<Peer>)> done) override;
  bool isLocalTailnetAddress(const std::string& address) override;

 private:
  MainLoop& loop_;
};

}  // namespace pavo
