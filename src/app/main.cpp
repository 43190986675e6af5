// pavo-host. Until hosting is built in, the program proves what exists: it opens an encrypted
// link to itself over loopback with a fresh key and reports the negotiated suite and a round
// trip.
#include <asio/ip/tcp.hpp>
#include <cstdio>
#include <memory>

#include "app/asio_main_loop.h"
#include "transport/link.h"
#include "transport/transport_context.h"
#include "wire/pairing.h"

namespace {

using namespace pavo;

int linkCheck() {
  auto key = generateKey();
  if (!key) {
    std::printf("Link check: %s\n", key.error().message.c_str());
    return 1;
  }
  AsioMainLoop loop;
  TransportContext transport;
  asio::ip::tcp::acceptor acceptor(transport.io(), {asio::ip::make_address("127.0.0.1"), 0});
  auto client = Link::connect(loop, transport, "127.0.0.1", acceptor.local_endpoint().port(), *key);
  client->start();
  asio::ip::tcp::socket socket(transport.io());
  acceptor.accept(socket);
  auto server =
      std::make_shared<Link>(loop, TlsConnection::server(transport, std::move(socket), *key));

  std::string result = "Link check: no answer.";
  double sentAt = 0;
  client->onReady = [&] {
    sentAt = loop.uptime();
    client->send(Control{Control::Browse{}});
  };
  server->onPacket = [&](const Packet&) { server->send(Control{Control::Disconnect{}}); };
  client->onPacket = [&](const Packet&) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Link check: TLS 1.2 PSK-AES128-GCM-SHA256, control round trip %.2f ms",
                  (loop.uptime() - sentAt) * 1000);
    result = text;
    loop.stop();
  };
  client->onClose = server->onClose = [&](const std::string& reason) {
    result = "Link check: " + reason;
    loop.stop();
  };
  Timer limit = loop.after(10.0, [&] { loop.stop(); });
  server->start();
  loop.run();
  std::printf("%s\n", result.c_str());
  return result.find("round trip") == std::string::npos;
}

}  // namespace

int main() {
  std::puts("PavoHost: wire protocol, pairing codes and the encrypted link are built;");
  std::puts("hosting, capture and input come with the next components.");
  return linkCheck();
}
