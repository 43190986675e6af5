/*
 * Decodes self-test frames with libavcodec into tightly packed planes. open() sets up a codec
 * context from the stream's configuration record, and decode() then copies a sample into a packet,
 * sends it and lets receive() fetch the picture. The context, frame and packet are reused between
 * calls, so calls must not overlap. The returned picture owns its pixels and does not depend on
 * the decoder.
 */
#include "selftest/linux/frame_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include <cstring>

namespace pavo {

namespace {

// Copies row by row because linesize may exceed the width. With width 1470 and linesize 1536, row
// 2 is read from offset 3072 and written at 2940.
Bytes plane(const AVFrame* frame, int index, int width, int height) {
  Bytes out(std::size_t(width) * std::size_t(height));
  for (int y = 0; y < height; ++y) {
    std::memcpy(out.data() + std::size_t(y) * std::size_t(width),
                frame->data[index] + std::ptrdiff_t(y) * frame->linesize[index],
                std::size_t(width));
  }
  return out;
}

}  // namespace

// The coordinates are not range-checked; the caller keeps them inside the picture. Each chroma
// sample covers 2 × 2 pixels: in a 1920-wide picture, pixel (5, 3) reads luma index 5765 and
// chroma index 962.
std::array<std::uint8_t, 3> DecodedPicture::sample(int x, int y) const {
  auto at = [](const Bytes& bytes, int stride, int px, int py) {
    return bytes[std::size_t(py) * std::size_t(stride) + std::size_t(px)];
  };
  return {at(luma, width, x, y), at(chromaCb, width / 2, x / 2, y / 2),
          at(chromaCr, width / 2, x / 2, y / 2)};
}

std::string DecodedPicture::sizeText() const {
  return std::to_string(width) + " × " + std::to_string(height);
}

Result<std::unique_ptr<FrameDecoder>> FrameDecoder::open(const DecoderFormat& format) {
  const PavoError failed{"Couldn’t start test decoder."};
  av_log_set_level(AV_LOG_QUIET);
  const AVCodec* codec =
      avcodec_find_decoder(format.codec == StreamCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (codec == nullptr) return failed;
  // From here on, an early return frees whatever was allocated, through the destructor.
  std::unique_ptr<FrameDecoder> decoder(new FrameDecoder());
  decoder->context_ = avcodec_alloc_context3(codec);
  decoder->frame_ = av_frame_alloc();
  decoder->packet_ = av_packet_alloc();
  AVCodecContext* context = decoder->context_;
  auto size = format.configuration.size();
  // libavcodec may read past the end of extradata, so it needs zeroed padding. The buffer must
  // come from the av_malloc family because avcodec_free_context() frees it.
  context->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(context->extradata, format.configuration.data(), size);
  context->extradata_size = int(size);
  // One picture out for each sample in: no frame threads holding pictures back.
  context->thread_count = 1;
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(context, codec, nullptr) < 0) return failed;
  return decoder;
}

FrameDecoder::~FrameDecoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

bool FrameDecoder::receive() {
  int status = avcodec_receive_frame(context_, frame_);
  if (status == AVERROR(EAGAIN)) {
    // A stream that announces reordering keeps its picture back until drained; the decoder
    // then starts afresh, as it does for every sample of the self-test.
    avcodec_send_packet(context_, nullptr);
    status = avcodec_receive_frame(context_, frame_);
    // After the null packet the codec accepts no more input until it is flushed.
    avcodec_flush_buffers(context_);
  }
  // plane() copies one byte per sample from three planes, so another layout, such as 10-bit,
  // counts as no picture.
  return status == 0 && frame_->format == AV_PIX_FMT_YUV420P;
}

Result<DecodedPicture> FrameDecoder::decode(const FrameSample& sample) {
  if (av_new_packet(packet_, int(sample.data.size())) < 0) {
    return PavoError{"Couldn’t decode the test frame."};
  }
  std::memcpy(packet_->data, sample.data.data(), sample.data.size());
  packet_->pts = sample.time;
  int status = avcodec_send_packet(context_, packet_);
  // The codec keeps its own reference to the data, so the packet can be released here, ahead of
  // the status check, and is empty for the next call on either path.
  av_packet_unref(packet_);
  if (status < 0) return PavoError{"Test decoder failed (" + std::to_string(status) + ")."};
  if (!receive()) return PavoError{"Couldn’t decode the test frame."};
  DecodedPicture picture;
  picture.width = frame_->width;
  picture.height = frame_->height;
  picture.luma = plane(frame_, 0, picture.width, picture.height);
  picture.chromaCb = plane(frame_, 1, picture.width / 2, picture.height / 2);
  picture.chromaCr = plane(frame_, 2, picture.width / 2, picture.height / 2);
  // The planes were copied above, so the codec can have its frame buffer back.
  av_frame_unref(frame_);
  return picture;
}

}  // namespace pavo
