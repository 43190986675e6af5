#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video/video_frame.h"
#include "wire/control.h"
#include "wire/pavo_error.h"

struct AVCodecContext;
struct AVBufferRef;
struct AVFrame;
struct AVPacket;

namespace pavo {

// One encoded frame as libavcodec gives it.
struct EncodedUnit {
  Bytes annexB;
  bool keyframe = false;
};

// libx264's slice threads for a stream: one per started 0.7 megapixel, at most four, and one
// core left for the capture and the X server. Measured (bench_video, bench_latency), with the
// capture and the link as they are now: at 1080p three threads take about a tenth less CPU per
// frame than four, for half a millisecond more from a change to the viewer on a still screen
// (about 4 ms) and about 3 ms more at p99 under motion (about 14 ms); two cost as much CPU as
// three and encode 2 ms slower. 4K needs four to come near 60 frames/s. On two cores a second
// thread only competes with the capture: one encodes as fast for less CPU.
int sliceThreadsFor(int width, int height, int cores);

// The cores this process may run on.
int usableCores();

// An open libavcodec encoder for NV12 frames of one size, set up for real time: no frame
// reordering, low latency, average bitrate. Candidates are tried in order: HEVC only on
// hardware (VAAPI, NVENC); H.264 on hardware first, then libx264. Used on one thread.
class CodecSession {
 public:
  // `threads` is libx264's slice-thread count; hardware encoders ignore it.
  static Result<std::unique_ptr<CodecSession>> open(int width, int height, StreamCodec codec,
                                                    std::int64_t bitrate, int threads);
  ~CodecSession();
  CodecSession(const CodecSession&) = delete;
  CodecSession& operator=(const CodecSession&) = delete;

  StreamCodec codec() const { return codec_; }
  // The encoder's name ("libx264", "h264_vaapi"...).
  const std::string& name() const { return name_; }

  // Submits one frame and returns what the encoder has ready (usually that frame).
  Result<std::vector<EncodedUnit>> compress(const SharedFrame& frame, bool keyframe);
  Result<void> setBitrate(std::int64_t bitsPerSecond);

 private:
  CodecSession() = default;
  bool tryOpen(const char* name, StreamCodec codec, int width, int height, std::int64_t bitrate,
               int threads);
  AVFrame* hardwareFrame(AVFrame* software);

  AVCodecContext* context_ = nullptr;
  AVBufferRef* device_ = nullptr;  // hardware device, when the encoder needs one
  AVPacket* packet_ = nullptr;
  StreamCodec codec_ = StreamCodec::h264;
  std::string name_;
  std::int64_t firstPTS_ = -1;
  std::int64_t lastPTS_ = -1;
};

}  // namespace pavo
