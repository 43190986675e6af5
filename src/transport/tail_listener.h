#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "runtime/mailbox.h"
#include "runtime/main_loop.h"
#include "runtime/unique_fd.h"
#include "transport/pipe_pair.h"
#include "transport/tls_connection.h"
#include "transport/transport_context.h"
#include "wire/packet.h"
#include "wire/pavo_error.h"

namespace pavo {

// The host's only listening socket, on its tailnet address. Each connection is admitted by its
// peer's address: `route` picks the key, the socket is relayed into a loopback TLS listener
// made for that key alone, and the TLS connection it accepts goes to the admission's `accept`.
//
//   viewer -> tailnet:46917 -> outside <-relay-> local -> 127.0.0.1:ephemeral (TLS, key) -> accept
//
// Main loop thread only; the two copy threads of each relay touch nothing but their PipePair
// and the listener's mailbox.
class TailListener : public std::enable_shared_from_this<TailListener> {
 public:
  using Accept = std::function<void(std::shared_ptr<TlsConnection>)>;
  struct Admission {
    Bytes key;
    Accept accept;
  };
  using Route = std::function<std::optional<Admission>(const std::string& peer)>;

  static constexpr int backlog = 8;
  static constexpr std::size_t relayLimit = 6;
  // Relays one peer address may hold at once, so that one peer never takes them all.
  static constexpr std::size_t relayShare = 3;
  static constexpr double setupLimit = 4.0;

  // Listening when it returns.
  static Result<std::shared_ptr<TailListener>> create(MainLoop& loop, TransportContext& transport,
                                                      const std::string& address,
                                                      std::uint16_t port, Route route);
  ~TailListener();
  TailListener(const TailListener&) = delete;
  TailListener& operator=(const TailListener&) = delete;

  void stop();
  // Stops taking connections at once, but lets the relays still carrying one run until they
  // end by themselves or `farewell` seconds pass, so that a last `end` reaches its viewer;
  // then stops, and `stopped` runs on the main loop.
  void finish(double farewell, std::function<void()> stopped);

 private:
  // A per-connection TLS listener on the loopback interface, not yet used.
  struct LoopbackListener {
    UniqueFd fd;
    Timer watch;
    Timer limit;
    Bytes key;
    Accept accept;
    std::uint16_t relayPort = 0;  // the relay's own loopback socket, the only one let in
    ~LoopbackListener();
  };

  TailListener(MainLoop& loop, TransportContext& transport, UniqueFd fd, Route route);
  void acceptOutside();
  void finishNow();
  void admit(UniqueFd outside, const std::string& peer);
  void acceptLoopback(std::uint64_t id);
  void cleanUp(std::uint64_t id);

  MainLoop& loop_;
  TransportContext& transport_;
  UniqueFd fd_;
  Timer source_;
  Route route_;
  // How the relays' copy threads reach the main loop; stop() closes it, so a relay that ends
  // later touches nothing but its own sockets, even once the loop itself is gone.
  Mailbox mailbox_;
  struct Relay {
    std::shared_ptr<PipePair> pair;
    std::string peer;
  };
  std::size_t relaysOf(const std::string& peer) const;

  std::map<std::uint64_t, Relay> pipes_;
  std::map<std::uint64_t, std::unique_ptr<LoopbackListener>> listeners_;
  std::uint64_t nextID_ = 1;
  bool stopped_ = false;
  // While finishing: what runs once the last relay ended, and the limit on that.
  std::function<void()> finished_;
  Timer farewell_;
};

}  // namespace pavo
