#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host_services.h"
#include "runtime/main_loop.h"
#include "transport/tail_listener.h"
#include "transport/transport_context.h"

namespace pavo::testing {

// The tailnet address 100.b.c.d as its loopback twin 127.b.c.d, and back.
std::string loopbackTwin(const std::string& tailnetAddress);
std::string tailnetTwin(const std::string& loopbackAddress);

// The controller's listener for tests whose subject is not admission: plain TLS on the
// loopback twin of the host's address, so it needs neither the network namespace nor root.
// A connection from 127.b.c.d is routed as one from the tailnet peer 100.b.c.d, so a test
// still picks its viewer by the source address it binds. No relays, no limits: those are
// TailListener's own and tested with it.
class StandInListener final : public Ingress {
 public:
  static Result<std::shared_ptr<StandInListener>> create(MainLoop& loop,
                                                         TransportContext& transport,
                                                         const std::string& address,
                                                         std::uint16_t port,
                                                         TailListener::Route route);
  ~StandInListener() override;
  StandInListener(const StandInListener&) = delete;
  StandInListener& operator=(const StandInListener&) = delete;

  void stop() override;
  std::uint16_t port() const { return port_; }

 private:
  StandInListener(TransportContext& transport, int fd, std::uint16_t port,
                  TailListener::Route route);
  void acceptOne();

  TransportContext& transport_;
  int fd_;
  std::uint16_t port_;
  TailListener::Route route_;
  Timer watch_;
};

}  // namespace pavo::testing
