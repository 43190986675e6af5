#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/host_fakes.h"
#include "host/host_model.h"
#include "host/stand_in_listener.h"
#include "support/child_process.h"
#include "support/sandbox_net.h"
#include "support/skip_or_fail.h"
#include "support/test_key.h"
#include "support/virtual_main_loop.h"
#include "transport/link.h"
#include "transport/tailnet.h"

namespace pavo::testing {

inline const std::string phoneAddress = "100.101.102.104";
inline const std::string tabletAddress = "100.101.102.105";

// A viewer-like client over the real listener: a Link from one of the sandbox's addresses.
struct LinkViewer {
  std::shared_ptr<Link> link;
  bool ready = false;
  std::vector<Packet> packets;
  std::vector<Control> controls;
  std::vector<std::string> closes;

  bool closed() const { return !closes.empty(); }
  void send(const Control& message) { link->send(message); }
  // The decoded control messages of one case, in order.
  template <typename T>
  std::vector<T> all() const {
    std::vector<T> found;
    for (const auto& control : controls) {
      if (control.is<T>()) found.push_back(*control.get<T>());
    }
    return found;
  }
  // The last message of one case; a failure (and a default value) when none arrived.
  template <typename T>
  T last() const {
    auto found = all<T>();
    if (found.empty()) {
      ADD_FAILURE() << "no such message arrived";
      return T{};
    }
    return found.back();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& control : controls) out.emplace_back(caseName(control));
    return out;
  }
};

// First among the fixture's bases, so the fakes can be given the loop.
struct LoopAndTransport {
  VirtualMainLoop loop;
  TransportContext transport;
};

// Which listener the controller gets: the real one, relays and all, needs the network sandbox;
// the stand-in runs anywhere, for fixtures whose subject is not admission.
enum class Listener { tailnet, standIn };

// The host controller on the virtual-time loop with every platform service faked, but with real
// links through a real listener.
class HostTest : public ::testing::Test, public LoopAndTransport, public FakePlatform {
 protected:
  explicit HostTest(Listener listener = Listener::standIn)
      : FakePlatform(loop),
        defaultsDirectory_(std::filesystem::temp_directory_path() /
                           ("pavo-host-test-" + std::to_string(getpid()))),
        defaults(defaultsDirectory_ / "defaults.json"),
        listener_(listener) {}

  ~HostTest() override {
    viewers_.clear();
    host.reset();
    std::filesystem::remove_all(defaultsDirectory_);
  }

  void SetUp() override {
    if (listener_ == Listener::standIn) return;
    if (!Tailnet::isLocalTailnetAddress(hostAddress)) {
      PAVO_SKIP_OR_FAIL("needs the network sandbox: run through scripts/sandbox/run.sh");
    }
    port = reservedTailnetPort();
  }

  HostServices services() {
    auto made =
        FakePlatform::services(loop, transport, defaults, port,
                               [this](const std::string& line) { printed.push_back(line); });
    if (listener_ == Listener::standIn) made.listen = standInFactory();
    return made;
  }

  // Creates the controller and lets its first address lookup and listener start.
  void start(bool testHost = false) {
    host = HostModel::create(services(), testHost);
    loop.runPending();
  }

  // A viewer connecting from `source` with `key`; waits until it is ready or closed.
  LinkViewer& connect(const std::string& source, const Bytes& key) {
    auto viewer = std::make_unique<LinkViewer>();
    auto* raw = viewer.get();
    bool real = listener_ == Listener::tailnet;
    raw->link = std::make_shared<Link>(
        loop, TlsConnection::client(transport, real ? hostAddress : loopbackTwin(hostAddress), port,
                                    key, real ? source : loopbackTwin(source)));
    raw->link->onReady = [raw] { raw->ready = true; };
    raw->link->onPacket = [raw](const Packet& packet) {
      raw->packets.push_back(packet);
      if (packet.kind == Kind::control) {
        if (auto control = decodeControl(packet.data)) raw->controls.push_back(*control);
      }
    };
    raw->link->onClose = [raw](const std::string& reason) { raw->closes.push_back(reason); };
    raw->link->start();
    viewers_.push_back(std::move(viewer));
    settle([raw] { return raw->ready || raw->closed(); });
    return *raw;
  }

  // A paired device at `source` holding `key`.
  void pair(const std::string& source, const Bytes& key, const std::string& name = "Phone") {
    AccessList list;
    ASSERT_TRUE(list.add(name, source, key).has_value());
    auto encoded = encodeAccessList(list);
    ASSERT_TRUE(encoded.has_value());
    vault.item = *encoded;
  }

  // A ready session with preferences from a paired phone.
  LinkViewer& openSession(ViewerPreferences preferences = {}) {
    pair(phoneAddress, keyOf(1));
    start();
    auto& viewer = connect(phoneAddress, keyOf(1));
    viewer.send(Control{Control::Open{preferences}});
    settle([&] { return host->connected() || viewer.closed(); });
    return viewer;
  }

  bool settle(const std::function<bool()>& done, double seconds = 10.0) {
    return loop.runUntil(done, seconds);
  }
  // Lets traffic in flight arrive, without a condition to wait for.
  void drain(double seconds = 0.05) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    loop.runUntil([&] { return std::chrono::steady_clock::now() >= until; }, seconds + 1);
  }

  std::filesystem::path defaultsDirectory_;
  DefaultsStore defaults;
  std::vector<std::string> printed;
  // Reserved in SetUp on the tailnet, once the sandbox is known to be there; the stand-in's
  // is whatever it last bound.
  std::uint16_t port = 0;
  std::shared_ptr<HostModel> host;

 private:
  ListenerFactory standInFactory() {
    return [this](MainLoop& on, TransportContext& over, const std::string& address,
                  std::uint16_t wanted,
                  TailListener::Route route) -> Result<std::shared_ptr<Ingress>> {
      auto made = StandInListener::create(on, over, address, wanted, std::move(route));
      if (!made) return made.error();
      port = (*made)->port();
      return std::shared_ptr<Ingress>(std::move(*made));
    };
  }

  Listener listener_;
  std::vector<std::unique_ptr<LinkViewer>> viewers_;
};

}  // namespace pavo::testing
