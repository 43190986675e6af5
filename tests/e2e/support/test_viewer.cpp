/*
 * Plays the viewer's side of a connection and keeps what it sees in a log that tests read while
 * runUntil turns the main loop. connect makes a fresh link and hangs callbacks on it; packets then
 * pass through handlePacket to the control and video handlers. Format packets prepare the reader,
 * without which no frame can be decoded. The callbacks hold the viewer weakly, so a viewer that is
 * gone is simply not called.
 */
#include "e2e/support/test_viewer.h"

#include <chrono>
#include <thread>
#include <utility>

#include "support/sandbox_net.h"
#include "transport/tls_parameters.h"

namespace pavo::testing {

std::shared_ptr<TestViewer> TestViewer::create(MainLoop& loop, TransportContext& transport,
                                               Bytes key, std::string source,
                                               SampleDecoders decoders) {
  // make_shared cannot reach the private constructor. The viewer has to be owned by a shared_ptr,
  // because connect takes a weak pointer to it.
  return std::shared_ptr<TestViewer>(
      new TestViewer(loop, transport, std::move(key), std::move(source), std::move(decoders)));
}

TestViewer::TestViewer(MainLoop& loop, TransportContext& transport, Bytes key, std::string source,
                       SampleDecoders decoders)
    : loop_(loop),
      transport_(transport),
      key_(std::move(key)),
      source_(std::move(source)),
      decoders_(std::move(decoders)) {}

TestViewer::~TestViewer() {
  close();
}

void TestViewer::connect(const Control& first, std::vector<Control> then) {
  // Silences the old link before the log is cleared, so its packets and its closing do not end up
  // in the new log.
  close();
  log_ = ViewerLog{};
  reader_.reset();
  link_ = std::make_shared<Link>(
      loop_, TlsConnection::client(transport_, hostAddress, servicePort, key_, source_));
  // The viewer owns the link and the link owns the callbacks; a strong pointer in them would close
  // the circle and keep both alive.
  std::weak_ptr<TestViewer> weak = weak_from_this();
  link_->onReady = [weak, first, then = std::move(then)] {
    auto self = weak.lock();
    if (!self || !self->link_) return;
    self->log_.ready = true;
    self->link_->send(first);
    for (const Control& message : then) self->link_->send(message);
  };
  link_->onPacket = [weak](const Packet& packet) {
    if (auto self = weak.lock()) self->handlePacket(packet);
  };
  link_->onClose = [weak](const std::string& reason) {
    if (auto self = weak.lock()) self->log_.closed = reason;
  };
  // Started only after the callbacks are in place, so no event is missed.
  link_->start();
}

void TestViewer::send(Kind kind, Bytes data) {
  if (link_) link_->send(kind, std::move(data));
}

void TestViewer::close() {
  // Empties link_ first, so a close() called again while the link shuts down finds nothing to do.
  auto link = std::exchange(link_, nullptr);
  if (!link) return;
  // With this, log_.closed stays empty when the viewer itself hangs up; it is set only when the
  // link ends otherwise.
  link->onClose = [](const std::string&) {};
  link->onPacket = [](const Packet&) {};
  link->close();
}

void TestViewer::send(const Control& message) {
  if (link_) link_->send(message);
}

void TestViewer::handlePacket(const Packet& packet) {
  switch (packet.kind) {
    case Kind::control:
      return handleControl(packet);
    case Kind::format:
      ++log_.formats;
      // Only the first failure is kept, and it fills `picture`, so no frame is decoded afterwards.
      if (auto read = reader_.readFormat(packet.data); !read && !log_.picture) {
        log_.picture = Result<std::string>(read.error());
      }
      return;
    case Kind::video:
      // Sent before any decoding, so a slow decoder does not delay the acknowledgement.
      if (link_) link_->send(Kind::videoAck, {});
      return handleVideo(packet);
    default:
      return;
  }
}

void TestViewer::handleControl(const Packet& packet) {
  auto message = decodeControl(packet.data);
  // A message that cannot be decoded leaves no trace in the log and does not reach onControl.
  if (!message) return;
  // Every decoded message is named here, also one with no field of its own. Below, the optional
  // fields keep the latest value, the vectors keep them all.
  log_.controls.emplace_back(caseName(*message));
  if (auto* welcome = message->get<Control::Welcome>()) log_.welcome = *welcome;
  if (auto* negotiate = message->get<Control::Negotiate>()) log_.negotiate = *negotiate;
  if (auto* report = message->get<Control::Report>()) log_.reports.push_back(report->report);
  if (auto* end = message->get<Control::End>()) log_.endReason = end->reason;
  if (auto* enrolled = message->get<Control::Enrolled>()) log_.enrolledKey = enrolled->key;
  if (auto* cursor = message->get<Control::Cursor>())
    log_.cursors.emplace_back(loop_.uptime(), *cursor);
  if (auto* forwarding = message->get<Control::Forwarding>()) {
    log_.forwarding.push_back(forwarding->on);
  }
  if (auto* issue = message->get<Control::Issue>()) log_.issues.push_back(issue->message);
  onControl(*message);
}

void TestViewer::handleVideo(const Packet& packet) {
  double now = loop_.uptime();
  ++log_.videos;
  if (!log_.firstVideoAt) log_.firstVideoAt = now;
  log_.lastVideoAt = now;
  // Frames are counted and timed above whether or not they are decoded. Decoding is tried until
  // `picture` is set, and an error sets it as well, so there is no second try after a failure.
  if (!decoders_ || log_.picture || !reader_.format()) return;
  auto sample = reader_.sampleBuffer(packet.data);
  if (!sample) {
    log_.picture = Result<std::string>(sample.error());
    return;
  }
  auto decoder = decoders_(*sample->format);
  log_.picture = decoder ? (*decoder)->decode(*sample) : Result<std::string>(decoder.error());
}

bool runUntil(AsioMainLoop& loop, const std::function<bool()>& done, double seconds) {
  // Saves waiting for the first tick when the condition already holds.
  if (done()) return true;
  Timer check = loop.every(0.02, [&] {
    if (done()) loop.stop();
  });
  Timer limit = loop.after(seconds, [&] { loop.stop(); });
  loop.run();
  // Asked afresh, so a condition that comes true just at the limit still counts, while one that
  // held only for a moment may not.
  return done();
}

bool hostAccepts(double seconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    if (acceptsConnection(servicePort, 500)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace pavo::testing
