#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/asio_main_loop.h"
#include "selftest/frame_reader.h"
#include "selftest/sample_decoder.h"
#include "support/sandbox_net.h"
#include "transport/link.h"
#include "transport/transport_context.h"

namespace pavo::testing {

// The viewer address paired in the tests.
inline const std::string viewerAddress = "100.101.102.104";

// What a viewer saw on one connection, in arrival order.
struct ViewerLog {
  bool ready = false;
  std::vector<std::string> controls;  // case names
  std::optional<Control::Welcome> welcome;
  std::optional<Control::Negotiate> negotiate;
  std::optional<std::string> endReason;
  std::optional<Bytes> enrolledKey;  // what `enrolled` gave this viewer
  std::vector<LinkReport> reports;
  std::vector<bool> forwarding;  // each `forwarding` message's value
  std::vector<std::string> issues;
  int formats = 0;
  int videos = 0;
  std::optional<double> firstVideoAt;
  double lastVideoAt = 0;
  // The first frame after the first format, decoded: its size text or the decoder's error.
  std::optional<Result<std::string>> picture;
  std::optional<std::string> closed;
  // Each `cursor` with the loop's uptime when it came.
  std::vector<std::pair<double, Control::Cursor>> cursors;
};

// A viewer-like client over the project's own Link: connects from a chosen tailnet address,
// sends one first message, acknowledges every video packet at once and records the rest.
// Main loop only.
class TestViewer : public std::enable_shared_from_this<TestViewer> {
 public:
  // Without `decoders` no frame is decoded.
  static std::shared_ptr<TestViewer> create(MainLoop& loop, TransportContext& transport, Bytes key,
                                            std::string source, SampleDecoders decoders = {});
  ~TestViewer();
  TestViewer(const TestViewer&) = delete;
  TestViewer& operator=(const TestViewer&) = delete;

  // `then` follows `first` at once, before anything from the host is read.
  void connect(const Control& first, std::vector<Control> then = {});
  // Once connected.
  void send(Kind kind, Bytes data);
  void close();
  void send(const Control& message);
  const ViewerLog& log() const { return log_; }

  // Called for every control message, once it is in the log.
  std::function<void(const Control&)> onControl = [](const Control&) {};

 private:
  TestViewer(MainLoop& loop, TransportContext& transport, Bytes key, std::string source,
             SampleDecoders decoders);
  void handlePacket(const Packet& packet);
  void handleControl(const Packet& packet);
  void handleVideo(const Packet& packet);

  MainLoop& loop_;
  TransportContext& transport_;
  Bytes key_;
  std::string source_;
  SampleDecoders decoders_;
  FrameReader reader_;
  std::shared_ptr<Link> link_;
  ViewerLog log_;
};

// Runs `loop` until `done` holds (looked at every 20 ms) or `seconds` pass; returns `done()`.
bool runUntil(AsioMainLoop& loop, const std::function<bool()>& done, double seconds);

// Whether the host accepts TCP on its address and service port within `seconds`.
bool hostAccepts(double seconds);

}  // namespace pavo::testing
