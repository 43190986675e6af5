/*
 * Plays the host's side of the wire against a real HostCheck to cover its whole course. The check
 * browses over a first connection, opens a stream over a second, has one frame decoded, asks for
 * an H.264 restart, has another frame decoded and reports a single result text. ScriptedHost
 * records what arrives and sends the answers, ScriptedDecoders decides what decoding yields, and
 * results collects every report, so a second one would show. Timers run on the virtual loop while
 * the sockets work in real time.
 */
#include "selftest/host_check.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "selfcheck/scripted_host.h"
#include "support/child_process.h"
#include "support/sandbox_net.h"
#include "support/test_key.h"

namespace pavo::testing {
namespace {

// The scripted decoders never look at these bytes, but the format has to get past the check's own
// parsing, which refuses a parameter set cut to three bytes.
const Bytes sps{0x67, 0x42, 0xc0, 0x1f, 0xda, 0x01};
const Bytes pps{0x68, 0xce, 0x3c, 0x80};
const Bytes frame{0, 0, 0, 3, 0x65, 0x88, 0x84};

// Takes the first parameter set as an argument so that a test can send one that is too short.
Bytes formatPayload(Bytes parameterSet = sps) {
  return *encodeVideoFormat({std::move(parameterSet), pps, std::nullopt});
}

// Decoders whose results the test lays out in advance, one per opened decoder.
struct ScriptedDecoders {
  std::deque<Result<std::string>> results;
  // Makes opening fail before anything is recorded in `opened` or taken from `results`.
  bool refuse = false;
  std::vector<DecoderFormat> opened;

  // When valid, decoding waits for it (on the decoder's thread).
  std::shared_future<void> gate;

  struct Decoder final : SampleDecoder {
    Decoder(Result<std::string> outcome, std::shared_future<void> opening)
        : result(std::move(outcome)), gate(std::move(opening)) {}
    Result<std::string> decode(const FrameSample&) override {
      if (gate.valid()) gate.wait();
      return result;
    }
    Result<std::string> result;
    std::shared_future<void> gate;
  };

  // The returned function holds `this`, so this object has to outlive any check that uses it.
  SampleDecoders factory() {
    return [this](const DecoderFormat& format) -> Result<std::unique_ptr<SampleDecoder>> {
      if (refuse) return PavoError{"Couldn’t start test decoder."};
      opened.push_back(format);
      // With nothing laid out the decoder fails, so a decoder the test did not plan for cannot
      // make the check pass.
      Result<std::string> next =
          results.empty() ? Result<std::string>(PavoError{"no result"}) : results.front();
      if (!results.empty()) results.pop_front();
      return std::unique_ptr<SampleDecoder>(new Decoder(std::move(next), gate));
    };
  }
};

// The check against a host whose side of the wire the test plays.
class HostCheckWire : public ::testing::Test {
 protected:
  void startCheck(const Bytes& pairingKey) {
    check = HostCheck::create(
        loop, transport, host.port(), Pairing{"Studio", "127.0.0.1", pairingKey},
        [this](const std::string& result) { results.push_back(result); }, decoders.factory());
    check->start();
  }

  bool settle(const std::function<bool()>& done) {
    return loop.runUntil([&] { return host.hasPeers(0) && done(); }, 10.0);
  }
  bool finished() {
    return settle([&] { return !results.empty(); });
  }

  // Answers the browse with `peers` entries and returns the stream's connection once it sent
  // its `open`.
  ScriptedHost::Peer& stream(std::size_t peers = 2) {
    // The directory answer is what makes the check open its second connection, so peers[0] is the
    // browsing link and peers[1] the stream. Failures here are EXPECTs because ASSERT needs a void
    // function; at(1) throws if the stream never came.
    startCheck(key);
    EXPECT_TRUE(settle([&] { return host.hasPeers(1) && !host.peers[0]->controls.empty(); }));
    host.peers[0]->send(Control{Control::Directory{std::vector<Peer>(peers)}});
    EXPECT_TRUE(settle([&] { return host.hasPeers(2) && !host.peers[1]->controls.empty(); }));
    return *host.peers.at(1);
  }

  VirtualMainLoop loop;
  TransportContext transport;
  Bytes key = keyOf(7);
  ScriptedHost host{loop, transport, key};
  ScriptedDecoders decoders;
  std::vector<std::string> results;
  // Last member, so it is destroyed before the decoders, host, transport and loop it was created
  // with.
  std::shared_ptr<HostCheck> check;
};

TEST_F(HostCheckWire, BrowsesStreamsRestartsWithH264AndPasses) {
  auto& streaming = stream(3);
  auto& browsing = *host.peers[0];
  ASSERT_EQ(browsing.controls.size(), 1u);
  EXPECT_TRUE(browsing.controls[0].is<Control::Browse>());
  EXPECT_TRUE(results.empty()) << "closing the browsing link does not end the check";

  ASSERT_TRUE(streaming.controls[0].is<Control::Open>());
  auto opened = streaming.controls[0].get<Control::Open>()->preferences;
  EXPECT_EQ(opened, (ViewerPreferences{VideoQuality::automatic, StreamCodec::hevc, true, true,
                                       std::nullopt, std::nullopt}));

  // The first result belongs to the decoder of the original stream, the second to the one opened
  // after the restart; the final text names them in that order.
  decoders.results = {std::string("1470 × 956"), std::string("1280 × 720")};
  streaming.send(Kind::format, formatPayload());
  streaming.send(Kind::video, frame);
  // The second control appears only after the first frame has been decoded. It asks for H.264 at
  // saver quality on the same connection.
  ASSERT_TRUE(settle([&] { return streaming.controls.size() == 2; }));
  ASSERT_TRUE(streaming.controls[1].is<Control::Viewer>());
  EXPECT_EQ(
      streaming.controls[1].get<Control::Viewer>()->preferences,
      (ViewerPreferences{VideoQuality::saver, StreamCodec::h264, true, true, 1, std::nullopt}));

  // A frame of the old stream is acknowledged but not decoded.
  streaming.send(Kind::video, frame);
  streaming.send(Kind::format, formatPayload());
  streaming.send(Kind::video, frame);
  ASSERT_TRUE(finished());
  EXPECT_EQ(results,
            std::vector<std::string>{
                "Test passed · 1470 × 956 · H.264 restart 1280 × 720 · 3 computers on Tailscale"});
  EXPECT_EQ(decoders.opened.size(), 2u);
  // Three video packets were sent, including the one left over from the old stream, and each needs
  // its acknowledgement even though two were decoded.
  EXPECT_TRUE(settle([&] { return streaming.count(Kind::videoAck) == 3; }));
  EXPECT_TRUE(settle([&] { return !streaming.closes.empty(); })) << "the check hangs up";
}

TEST_F(HostCheckWire, EndsWithTheTextOfWhatWentWrong) {
  // `script` is what the host sends once the stream is open, `decoded` feeds the decoders and
  // `refuse` stops them from opening. `result` is the full text expected, so decoder and host
  // messages must come through unchanged.
  struct Case {
    const char* name;
    std::vector<Packet> script;
    std::deque<Result<std::string>> decoded;
    bool refuse;
    std::string result;
  };
  auto control = [](const Control& message) {
    return Packet{Kind::control, *encodeControl(message)};
  };
  const Packet format{Kind::format, formatPayload()};
  const Packet video{Kind::video, frame};
  const Case cases[] = {
      {"video before any format", {video}, {}, false, "Expected a video format first."},
      {"a format too short to use",
       {{Kind::format, formatPayload({0x67, 0x42, 0xc0})}},
       {},
       false,
       "Missing video format."},
      {"no decoder for the format", {format, video}, {}, true, "Couldn’t start test decoder."},
      {"the decoder refuses the frame",
       {format, video},
       {PavoError{"Test decoder failed (-1094995529)."}},
       false,
       "Test decoder failed (-1094995529)."},
      {"the decoder gives no picture",
       {format, video},
       {PavoError{"Couldn’t decode the test frame."}},
       false,
       "Couldn’t decode the test frame."},
      {"the host refuses the session",
       {control(
           Control{Control::Error{"Allow Screen Recording on the Mac and reopen Pavo Host."}})},
       {},
       false,
       "Allow Screen Recording on the Mac and reopen Pavo Host."},
      {"the host ends the session",
       {control(Control{Control::End{"The Mac ended this session."}})},
       {},
       false,
       "The Mac ended this session."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // stream() looks at peers[0] and peers[1], which would still be those of the previous case. An
    // old result would likewise make finished() true at once.
    host.peers.clear();
    results.clear();
    decoders.results = c.decoded;
    decoders.refuse = c.refuse;
    auto& streaming = stream();
    for (const auto& packet : c.script) streaming.send(packet.kind, packet.data);
    ASSERT_TRUE(finished());
    EXPECT_EQ(results, std::vector<std::string>{c.result});
  }
}

TEST_F(HostCheckWire, WhileDecodingAcknowledgesVideoAndIgnoresTheRest) {
  std::promise<void> release;
  // Holds decode() on the decoder's thread while the loop goes on handling packets.
  decoders.gate = release.get_future().share();
  decoders.results = {std::string("640 × 360")};
  auto& streaming = stream();
  streaming.send(Kind::format, formatPayload());
  streaming.send(Kind::video, frame);
  streaming.send(Kind::video, frame);
  streaming.send(Kind::control, *encodeControl(Control{Control::End{"ignored"}}));
  // Both frames are acknowledged with the decoder still busy, so acknowledgement does not wait for
  // decoding. Had the End been obeyed, the result would read "ignored" instead of "Connection
  // ended." below.
  ASSERT_TRUE(settle([&] { return streaming.count(Kind::videoAck) == 2; }));
  EXPECT_TRUE(results.empty());
  // The stream is lost while the frame is with the decoder; its late result changes nothing.
  streaming.link->close();
  ASSERT_TRUE(finished());
  // Lets the decoder's thread leave decode(), where it would otherwise stay blocked.
  release.set_value();
  // A condition that is never true keeps the loop running for the full time, which gives the late
  // result its chance to do harm.
  loop.runUntil([] { return false; }, 0.1);
  EXPECT_EQ(results, std::vector<std::string>{"Connection ended."});
  EXPECT_EQ(streaming.controls.size(), 1u) << "no restart request after the end";
}

TEST_F(HostCheckWire, ALostStreamEndsWithTheLinksReason) {
  auto& streaming = stream();
  streaming.link->close();
  ASSERT_TRUE(finished());
  EXPECT_EQ(results, std::vector<std::string>{"Connection ended."});
}

TEST_F(HostCheckWire, RefusedConnectionsEndWithTheConnectionFailure) {
  const std::string failed = "Connection failed. Check Tailscale and pairing. ";
  // `start` is only the beginning of the expected text, since what follows depends on the failure.
  // The host uses keyOf(7), so keyOf(8) has the right length but does not match, while the 16-byte
  // key gets a message of its own.
  struct Case {
    const char* name;
    Bytes key;
    bool listening;
    std::string start;
  };
  const Case cases[] = {
      {"another key", keyOf(8), true, failed},
      {"nothing listening", keyOf(7), false, failed},
      {"a key of the wrong length", Bytes(16, 7), true,
       "Authentication failed. Pair again on this computer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    results.clear();
    // A port with no listener stands for a host that is not running.
    std::uint16_t port = c.listening ? host.port() : freeLoopbackPort();
    check = HostCheck::create(
        loop, transport, port, Pairing{"Studio", "127.0.0.1", c.key},
        [this](const std::string& result) { results.push_back(result); }, decoders.factory());
    check->start();
    ASSERT_TRUE(finished());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].rfind(c.start, 0), 0u) << results[0];
  }
}

TEST_F(HostCheckWire, TimesOutAfterFifteenSecondsAndStaysFinished) {
  startCheck(key);
  ASSERT_TRUE(settle([&] { return host.hasPeers(1) && !host.peers[0]->controls.empty(); }));
  // The host answers pings but never the browse; pongs travel in real time between steps.
  for (int second = 0; second < 15 && results.empty(); ++second) {
    // Fifteen separate steps let the link's pings be answered in between; one jump would leave the
    // pongs no time to arrive.
    loop.advance(1.0);
    loop.runUntil([] { return false; }, 0.05);
  }
  EXPECT_EQ(results, std::vector<std::string>{HostCheck::timedOut});
  auto& browsing = *host.peers[0];
  EXPECT_TRUE(settle([&] { return !browsing.closes.empty(); })) << "the check hangs up";
  // While the check was running, this answer would have made it open the stream. The further 20
  // seconds would set off any timer still pending, yet there must be no second result or
  // connection.
  browsing.send(Control{Control::Directory{}});
  loop.advance(20.0);
  loop.runUntil([] { return false; }, 0.1);
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(host.peers.size(), 1u) << "no second connection after the end";
}

}  // namespace
}  // namespace pavo::testing
