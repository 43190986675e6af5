/*
 * Checks a host by acting as a viewer over two connections. The first asks for the directory and
 * counts its computers; the second opens a stream, reads a format and decodes one video frame on a
 * queue. The check then asks for other stream settings on that same connection and decodes one
 * more frame after a new format. Decode results come back through the main loop. Errors, a closed
 * link, the time limit and success all end in `finish`, which reports a single text.
 */
#include "selftest/host_check.h"

#include <utility>

namespace pavo {

std::shared_ptr<HostCheck> HostCheck::create(MainLoop& loop, TransportContext& transport,
                                             std::uint16_t port, Pairing pair,
                                             Completion completion, SampleDecoders decoders) {
  return std::shared_ptr<HostCheck>(new HostCheck(loop, transport, port, std::move(pair),
                                                  std::move(completion), std::move(decoders)));
}

HostCheck::HostCheck(MainLoop& loop, TransportContext& transport, std::uint16_t port, Pairing pair,
                     Completion completion, SampleDecoders decoders)
    : loop_(loop),
      transport_(transport),
      port_(port),
      pair_(std::move(pair)),
      completion_(std::move(completion)),
      decoders_(std::move(decoders)) {}

ViewerPreferences HostCheck::streamStart() {
  return ViewerPreferences{
      VideoQuality::automatic, StreamCodec::hevc, true, true, std::nullopt, std::nullopt};
}

ViewerPreferences HostCheck::restartRequest() {
  return ViewerPreferences{VideoQuality::saver, StreamCodec::h264, true, true, 1, std::nullopt};
}

void HostCheck::start() {
  connect(Control{Control::Browse{}});
  std::weak_ptr<HostCheck> weak = weak_from_this();
  // Armed once, so the limit spans both connections and both decodes; the weak capture lets the
  // check go before it fires.
  limit_ = loop_.after(timeLimit, [weak] {
    if (auto self = weak.lock()) self->finish(timedOut);
  });
}

void HostCheck::connect(const Control& first) {
  // A key of another length cannot be offered; the host would refuse it all the same.
  if (pair_.key.size() != keyLength) {
    // Posted rather than called, so the completion does not run inside `start`, which arms the
    // limit only after this returns.
    loop_.post([weak = weak_from_this()] {
      if (auto self = weak.lock())
        self->finish("Authentication failed. Pair again on this computer.");
    });
    return;
  }
  auto link = Link::connect(loop_, transport_, pair_.address, port_, pair_.key);
  current_ = link;
  std::weak_ptr<HostCheck> weak = weak_from_this();
  // The link stores these callbacks, so a strong capture of it would be a cycle that keeps it
  // alive.
  std::weak_ptr<Link> weakLink = link;
  link->onReady = [weakLink, first] {
    if (auto ready = weakLink.lock()) ready->send(first);
  };
  link->onPacket = [weak, weakLink](const Packet& packet) {
    auto self = weak.lock();
    auto from = weakLink.lock();
    if (self && from) self->handlePacket(from, packet);
  };
  link->onClose = [weak, weakLink](const std::string& reason) {
    if (auto self = weak.lock()) self->linkClosed(weakLink, reason);
  };
  link->start();
}

void HostCheck::linkClosed(const std::weak_ptr<Link>& link, const std::string& reason) {
  auto closed = link.lock();
  // A replaced link that still exists differs from `current_` and is ignored. One already
  // destroyed counts only when no link is current.
  if (closed ? closed == current_ : current_ == nullptr) finish(reason);
}

void HostCheck::handlePacket(const std::shared_ptr<Link>& link, const Packet& packet) {
  if (link != current_) return;
  // Sent before the checks below, so frames that are then skipped are acknowledged as well.
  if (packet.kind == Kind::video) link->send(Kind::videoAck, {});
  if (decoding_) return;
  switch (packet.kind) {
    case Kind::format:
      if (auto read = reader_.readFormat(packet.data); !read) return finish(read.error().message);
      awaitingFormat_ = false;
      return;
    case Kind::video:
      // After the restart request, frames of the old stream may still arrive; they are dropped
      // until a format is read.
      if (!awaitingFormat_) handleVideo(packet);
      return;
    case Kind::control:
      return handleControl(packet);
    default:
      return;
  }
}

void HostCheck::handleControl(const Packet& packet) {
  auto message = decodeControl(packet.data);
  if (!message) return;
  if (auto* end = message->get<Control::End>()) return finish(end->reason);
  if (auto* error = message->get<Control::Error>()) return finish(error->message);
  if (auto* directory = message->get<Control::Directory>()) {
    peers_ = directory->peers.size();
    // `current_` is cleared before closing, so a close callback from this link does not match it
    // and end the check.
    std::exchange(current_, nullptr)->close(Link::defaultReason);
    connect(Control{Control::Open{streamStart()}});
  }
}

void HostCheck::handleVideo(const Packet& packet) {
  auto sample = reader_.sampleBuffer(packet.data);
  if (!sample) return finish(sample.error().message);
  auto opened = decoders_(*sample->format);
  if (!opened) return finish(opened.error().message);
  decoding_ = true;
  std::shared_ptr<SampleDecoder> decoder = std::move(*opened);
  decodeQueue_.post([&loop = loop_, weak = weak_from_this(), decoder = std::move(decoder),
                     sample = std::move(*sample)]() mutable {
    auto picture = decoder->decode(sample);
    // Released here so the decoder is destroyed on the queue's thread, before the result is
    // posted.
    decoder.reset();
    loop.post([weak, picture = std::move(picture)] {
      if (auto self = weak.lock()) self->decoded(picture);
    });
  });
}

void HostCheck::decoded(const Result<std::string>& picture) {
  // The limit or a closed link may have ended the check during the decode.
  if (finished_) return;
  if (!picture) return finish(picture.error().message);
  if (checkingRestart_) {
    return finish("Test passed · " + initialSize_.value_or(*picture) + " · H.264 restart " +
                  *picture + " · " + std::to_string(peers_) + " computers on Tailscale");
  }
  initialSize_ = *picture;
  decoding_ = false;
  checkingRestart_ = true;
  awaitingFormat_ = true;
  reader_.reset();
  if (current_) current_->send(Control{Control::Viewer{restartRequest()}});
}

void HostCheck::finish(const std::string& text) {
  if (finished_) return;
  finished_ = true;
  // The completion may drop the owner's last reference to this check.
  auto keep = shared_from_this();
  limit_.invalidate();
  if (auto link = std::exchange(current_, nullptr)) link->close(Link::defaultReason);
  auto completion = std::move(completion_);
  completion(text);
}

SelfTestFactory hostCheckFactory(MainLoop& loop, TransportContext& transport, std::uint16_t port,
                                 SampleDecoders decoders) {
  // The loop and transport are held by reference and must outlive the factory and its checks;
  // `decoders` is copied for each check, so the factory can be called again.
  return [&loop, &transport, port, decoders = std::move(decoders)](
             const Pairing& pair, std::function<void(const std::string&)> completion) {
    return std::static_pointer_cast<SelfTest>(
        HostCheck::create(loop, transport, port, pair, std::move(completion), decoders));
  };
}

}  // namespace pavo
