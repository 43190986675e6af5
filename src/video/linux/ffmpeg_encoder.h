#pragma once

#include <memory>
#include <string>

#include "runtime/work_queue.h"
#include "video/video_encoder.h"

namespace pavo {

// A `VideoEncoder` on libavcodec. All compression work and its bookkeeping (frames in flight,
// the waiting frame, parameter sets last sent) happen on the "Pavo.video" queue; packets,
// failures and `encodeMS` reach the owner on the main thread. Scheduled work holds the encoder
// weakly, so nothing runs for an encoder that is gone.
class FfmpegEncoder final : public VideoEncoder,
                            public std::enable_shared_from_this<FfmpegEncoder> {
 public:
  static Result<std::shared_ptr<FfmpegEncoder>> open(MainLoop& loop, int width, int height,
                                                     StreamCodec codec, PacketOutput output,
                                                     FailureCallback failure);
  ~FfmpegEncoder() override;

  StreamCodec codec() const override { return codec_; }
  int encodeMS() const override { return encodeMS_; }
  void encode(SharedFrame frame) override;
  void setBitrate(std::int64_t bitsPerSecond) override;

  // The libavcodec encoder in use ("libx264", "h264_vaapi"...).
  const std::string& encoderName() const { return encoderName_; }

  struct Work;
  FfmpegEncoder(MainLoop& loop, std::shared_ptr<Work> work, PacketOutput output,
                FailureCallback failure);

 private:
  void deliver(int encodeMS, std::optional<Bytes> format, Bytes video,
               std::function<void()> completion);
  void fail();

  MainLoop& loop_;
  StreamCodec codec_;
  std::string encoderName_;
  int encodeMS_ = 0;
  PacketOutput output_;
  FailureCallback failure_;
  std::shared_ptr<Work> work_;
  std::shared_ptr<WorkQueue> queue_;
};

}  // namespace pavo
