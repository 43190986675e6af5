/*
 * Runs the encoder on a queue of its own and carries the results to the main loop. `encode` posts
 * a frame to the queue, where it is offered to the gate, and `submit` compresses what the gate
 * hands out. The packaged video goes to the owner with a completion; calling that posts `release`,
 * which frees the gate and submits again, so the consumer's pace governs the encoder's. The
 * encoder owns the work state, which refers back to it and to the queue weakly.
 */
#include "video/linux/ffmpeg_encoder.h"

#include <atomic>
#include <deque>
#include <utility>

#include "video/frame_gate.h"
#include "video/linux/codec_session.h"
#include "video/stream_packager.h"

namespace pavo {

// State that lives on the "Pavo.video" queue only.
struct FfmpegEncoder::Work {
  // Kept for a frame while it is in the encoder, oldest first. As frames are not reordered, the
  // front entry belongs to the next unit that comes out.
  struct Submitted {
    double start;      // uptime at submission
    double frameTime;  // the frame's presentation time
  };

  explicit Work(std::unique_ptr<CodecSession> codecSession)
      : session(std::move(codecSession)), packager(session->codec()) {}

  void submit();
  void handle(EncodedUnit& unit);
  void release();
  void reportFailure();
  std::function<void()> releaseOnce();

  std::unique_ptr<CodecSession> session;
  StreamPackager packager;
  FrameGate gate;
  KeyframeClock keyframes;
  std::deque<Submitted> submitted;
  MainLoop* loop = nullptr;
  std::weak_ptr<FfmpegEncoder> owner;
  std::weak_ptr<WorkQueue> queue;
  std::weak_ptr<Work> self;
};

void FfmpegEncoder::Work::submit() {
  SharedFrame frame = gate.take();
  if (!frame) return;
  submitted.push_back({systemUptime(), frame->time});
  auto units = session->compress(frame, keyframes.due(frame->time));
  if (!units) {
    // The failed frame will yield no unit; its entry would otherwise be matched with a later one.
    // The gate is freed without submitting again, so a broken encoder is not retried in a loop.
    submitted.pop_back();
    gate.release();
    return reportFailure();
  }
  for (auto& unit : *units) handle(unit);
}

void FfmpegEncoder::Work::handle(EncodedUnit& unit) {
  // Relies on there being one unit per submitted frame: `front` on an empty deque is undefined.
  Submitted frame = submitted.front();
  submitted.pop_front();
  // Nothing is sent for an empty unit, so no completion would ever free the gate; it is done here.
  if (unit.annexB.empty()) return release();
  keyframes.record(unit.keyframe, frame.frameTime);
  auto packaged = packager.package(unit.annexB);
  if (!packaged) return reportFailure();
  // Covers compression and packaging, cut to whole milliseconds: 0.0048 s gives 4.
  int ms = int((systemUptime() - frame.start) * 1000);
  // The owner is locked on the main loop, not here, so an encoder dropped in the meantime gets no
  // packet.
  loop->post([owner = owner, ms, packaged = std::move(*packaged), done = releaseOnce()]() mutable {
    if (auto encoder = owner.lock()) {
      encoder->deliver(ms, std::move(packaged.format), std::move(packaged.video), std::move(done));
    }
  });
}

void FfmpegEncoder::Work::release() {
  gate.release();
  submit();
}

// The video packet's completion: any thread, effective once, and a no-op once the encoder is
// gone.
std::function<void()> FfmpegEncoder::Work::releaseOnce() {
  // Shared, because a `std::function` can be copied: whichever copy is called first sets the flag
  // for the rest.
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [called, queue = queue, work = self] {
    if (called->exchange(true)) return;
    if (auto target = queue.lock()) {
      // The completion may come from any thread, but the gate belongs to the queue, so the release
      // is posted there.
      target->post([work] {
        if (auto alive = work.lock()) alive->release();
      });
    }
  };
}

void FfmpegEncoder::Work::reportFailure() {
  loop->post([owner = owner] {
    if (auto encoder = owner.lock()) encoder->fail();
  });
}

Result<std::shared_ptr<FfmpegEncoder>> FfmpegEncoder::open(MainLoop& loop, int width, int height,
                                                           StreamCodec codec, PacketOutput output,
                                                           FailureCallback failure) {
  auto session = CodecSession::open(width, height, codec, balancedBitrate,
                                    sliceThreadsFor(width, height, usableCores()));
  if (!session) return session.error();
  auto work = std::make_shared<Work>(std::move(*session));
  auto encoder = std::make_shared<FfmpegEncoder>(loop, work, std::move(output), std::move(failure));
  // Can't be set in the constructor, where no shared pointer to the encoder exists yet. It is in
  // place before a caller can post a frame.
  work->owner = encoder;
  return encoder;
}

FfmpegEncoder::FfmpegEncoder(MainLoop& loop, std::shared_ptr<Work> work, PacketOutput output,
                             FailureCallback failure)
    : loop_(loop),
      codec_(work->session->codec()),
      encoderName_(work->session->name()),
      output_(std::move(output)),
      failure_(std::move(failure)),
      work_(std::move(work)),
      queue_(std::make_shared<WorkQueue>("Pavo.video")) {
  work_->loop = &loop_;
  work_->queue = queue_;
  work_->self = work_;
}

FfmpegEncoder::~FfmpegEncoder() {
  // Work already queued finds the state gone; the queue drains and joins.
  work_.reset();
  queue_.reset();
}

void FfmpegEncoder::encode(SharedFrame frame) {
  queue_->post([work = std::weak_ptr<Work>(work_), frame = std::move(frame)]() mutable {
    if (auto alive = work.lock()) {
      alive->gate.offer(std::move(frame));
      alive->submit();
    }
  });
}

void FfmpegEncoder::setBitrate(std::int64_t bitsPerSecond) {
  queue_->post([work = std::weak_ptr<Work>(work_), bitsPerSecond] {
    auto alive = work.lock();
    // A rate the session rejects, such as 0, is reported like a failed frame.
    if (alive && !alive->session->setBitrate(bitsPerSecond)) alive->reportFailure();
  });
}

void FfmpegEncoder::deliver(int encodeMS, std::optional<Bytes> format, Bytes video,
                            std::function<void()> completion) {
  encodeMS_ = encodeMS;
  // The format goes out ahead of the video that depends on it. Its completion is empty, so the
  // gate is freed by the video packet alone.
  if (format) output_(Packet{Kind::format, std::move(*format)}, [] {});
  output_(Packet{Kind::video, std::move(video)}, std::move(completion));
}

void FfmpegEncoder::fail() {
  failure_("Video encoding failed.");
}

Result<std::shared_ptr<VideoEncoder>> makeVideoEncoder(MainLoop& loop, int width, int height,
                                                       StreamCodec codec, PacketOutput output,
                                                       FailureCallback failure) {
  auto encoder =
      FfmpegEncoder::open(loop, width, height, codec, std::move(output), std::move(failure));
  if (!encoder) return encoder.error();
  return std::shared_ptr<VideoEncoder>(std::move(*encoder));
}

}  // namespace pavo
