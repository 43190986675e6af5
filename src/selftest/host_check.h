#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/self_test.h"
#include "runtime/main_loop.h"
#include "runtime/work_queue.h"
#include "selftest/frame_reader.h"
#include "selftest/sample_decoder.h"
#include "transport/link.h"
#include "transport/transport_context.h"
#include "wire/pairing.h"

namespace pavo {

// The host tested end to end the way a viewer reaches it: browse for the directory, open a
// stream, decode its first frame, ask for an H.264 restart and decode the first frame after it.
// The result is one line of text, delivered once. Everything but decoding runs on the main
// loop; decoding runs on "Pavo.decode" and its result comes back to the main loop.
class HostCheck final : public SelfTest, public std::enable_shared_from_this<HostCheck> {
 public:
  using Completion = std::function<void(const std::string& result)>;

  static constexpr double timeLimit = 15.0;
  static inline const std::string timedOut =
      "Test timed out. Check this computer’s Tailscale connection and permissions.";

  // `port` is the host's service port; tests run their own host on another.
  static std::shared_ptr<HostCheck> create(MainLoop& loop, TransportContext& transport,
                                           std::uint16_t port, Pairing pair, Completion completion,
                                           SampleDecoders decoders);
  HostCheck(const HostCheck&) = delete;
  HostCheck& operator=(const HostCheck&) = delete;

  void start() override;

  // The preferences the stream starts with, and those that ask for the restart.
  static ViewerPreferences streamStart();
  static ViewerPreferences restartRequest();

 private:
  HostCheck(MainLoop& loop, TransportContext& transport, std::uint16_t port, Pairing pair,
            Completion completion, SampleDecoders decoders);

  void connect(const Control& first);
  void linkClosed(const std::weak_ptr<Link>& link, const std::string& reason);
  void handlePacket(const std::shared_ptr<Link>& link, const Packet& packet);
  void handleControl(const Packet& packet);
  void handleVideo(const Packet& packet);
  void decoded(const Result<std::string>& picture);
  void finish(const std::string& text);

  MainLoop& loop_;
  TransportContext& transport_;
  std::uint16_t port_;
  std::shared_ptr<Link> current_;
  FrameReader reader_;
  Pairing pair_;
  Completion completion_;
  SampleDecoders decoders_;
  bool finished_ = false;
  bool decoding_ = false;
  bool checkingRestart_ = false;
  bool awaitingFormat_ = false;
  std::optional<std::string> initialSize_;
  std::size_t peers_ = 0;
  Timer limit_;
  WorkQueue decodeQueue_{"Pavo.decode"};
};

// Builds host checks against `port` on this machine, with `decoders` for the frames.
SelfTestFactory hostCheckFactory(MainLoop& loop, TransportContext& transport, std::uint16_t port,
                                 SampleDecoders decoders);

}  // namespace pavo
