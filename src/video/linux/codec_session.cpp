/*
 * Opens a libavcodec encoder by trying candidates in order of preference, then turns NV12 frames
 * into encoded units. `open` keeps the first candidate whose context really opens. `compress`
 * wraps the shared pixels in an AVFrame, uploads it if the encoder works on hardware frames, sends
 * it and collects the packets that are ready. Context, packet and timestamps are shared between
 * calls without a lock, so calls must not overlap.
 */
#include "video/linux/codec_session.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <sched.h>

namespace pavo {

namespace {

const PavoError encodingFailed{"Video encoding failed."};

struct Candidate {
  const char* name;
  StreamCodec codec;
};

// HEVC only where hardware does it; H.264 on hardware first, then in software.
std::vector<Candidate> candidatesFor(StreamCodec requested) {
  std::vector<Candidate> h264{{"h264_vaapi", StreamCodec::h264},
                              {"h264_nvenc", StreamCodec::h264},
                              {"libx264", StreamCodec::h264}};
  if (requested == StreamCodec::h264) return h264;
  // An HEVC request can therefore end in H.264: after both HEVC encoders fail, the three H.264
  // ones are tried. Callers must go by `codec()`, not by what they asked for.
  std::vector<Candidate> all{{"hevc_vaapi", StreamCodec::hevc}, {"hevc_nvenc", StreamCodec::hevc}};
  all.insert(all.end(), h264.begin(), h264.end());
  return all;
}

bool isVaapi(const char* name) {
  return std::strstr(name, "_vaapi") != nullptr;
}

void setRate(AVCodecContext* context, std::int64_t bitrate) {
  context->bit_rate = bitrate;
  // x264 changes its rate while running only under a rate cap; a second's worth keeps the
  // average free to follow the picture.
  context->rc_max_rate = bitrate;
  // The field is an int, so a rate of 3,000,000,000 is cut to 2,147,483,647 rather than
  // overflowing.
  context->rc_buffer_size = int(std::min<std::int64_t>(bitrate, INT32_MAX));
}

// The caller frees the result. "forced-idr" turns the I-frames that `compress` forces into IDR
// frames, where a decoder can start afresh.
AVDictionary* lowLatencyOptions(const char* name) {
  AVDictionary* options = nullptr;
  if (std::strcmp(name, "libx264") == 0) {
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
  } else if (isVaapi(name)) {
    av_dict_set(&options, "async_depth", "1", 0);
    av_dict_set(&options, "rc_mode", "VBR", 0);
  } else {
    av_dict_set(&options, "preset", "p1", 0);
    av_dict_set(&options, "tune", "ull", 0);
    av_dict_set(&options, "zerolatency", "1", 0);
    av_dict_set(&options, "delay", "0", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
  }
  return options;
}

// Hardware frames in the device's memory, filled from NV12 uploads.
bool attachHardwareFrames(AVCodecContext* context, AVBufferRef* device) {
  AVBufferRef* frames = av_hwframe_ctx_alloc(device);
  if (frames == nullptr) return false;
  auto* info = reinterpret_cast<AVHWFramesContext*>(frames->data);
  info->format = AV_PIX_FMT_VAAPI;
  info->sw_format = AV_PIX_FMT_NV12;
  info->width = context->width;
  info->height = context->height;
  info->initial_pool_size = 4;
  if (av_hwframe_ctx_init(frames) < 0) {
    av_buffer_unref(&frames);
    return false;
  }
  // The context owns the reference from here on and drops it when it is freed.
  context->hw_frames_ctx = frames;
  return true;
}

// Deletes the heap-held `SharedFrame`, which gives up one share of the frame; the byte pointer is
// ignored because the frame owns the pixels.
void releaseFrame(void* opaque, std::uint8_t*) {
  delete static_cast<SharedFrame*>(opaque);
}

}  // namespace

int sliceThreadsFor(int width, int height, int cores) {
  constexpr double pixelsPerThread = 0.7e6;
  // 1920 x 1080 is 2,073,600 pixels, or 2.96 shares, so 3 threads; 3840 x 2160 gives 12, cut to 4.
  // The inner clamp keeps the upper bound at 1 or more even on a single core, as `std::clamp`
  // needs bounds in order.
  const int wanted = int(std::ceil(double(width) * double(height) / pixelsPerThread));
  return std::clamp(wanted, 1, std::clamp(cores - 1, 1, 4));
}

int usableCores() {
  // The affinity mask counts the cores granted to this process, which may be fewer than the
  // machine has. If it can't be read, one core is assumed.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

Result<std::unique_ptr<CodecSession>> CodecSession::open(int width, int height, StreamCodec codec,
                                                         std::int64_t bitrate, int threads) {
  // Failed hardware probes are expected; the program reports its own errors.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  std::unique_ptr<CodecSession> session(new CodecSession());
  for (const auto& candidate : candidatesFor(codec)) {
    // A failed try leaves the session's fields untouched, so the same object serves for the next
    // candidate.
    if (session->tryOpen(candidate.name, candidate.codec, width, height, bitrate, threads)) {
      session->packet_ = av_packet_alloc();
      return session;
    }
  }
  return PavoError{"Couldn’t start the H.264 encoder."};
}

bool CodecSession::tryOpen(const char* name, StreamCodec codec, int width, int height,
                           std::int64_t bitrate, int threads) {
  const AVCodec* encoder = avcodec_find_encoder_by_name(name);
  if (encoder == nullptr) return false;
  AVBufferRef* device = nullptr;
  // Only VAAPI needs a device here; for the others `device` stays null and NV12 frames are sent
  // from ordinary memory.
  if (isVaapi(name) &&
      av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) {
    return false;
  }
  AVCodecContext* context = avcodec_alloc_context3(encoder);
  context->width = width;
  context->height = height;
  // One tick is a millisecond, the unit in which `compress` writes its timestamps.
  context->time_base = {1, 1000};
  context->framerate = {60, 1};
  context->pix_fmt = isVaapi(name) ? AV_PIX_FMT_VAAPI : AV_PIX_FMT_NV12;
  // A keyframe comes after 120 frames at the latest, two seconds at 60 a second, besides those
  // asked for.
  context->gop_size = 120;
  context->max_b_frames = 0;
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Slices only: frame threads would hold frames back.
  context->thread_count = threads;
  context->thread_type = FF_THREAD_SLICE;
  setRate(context, bitrate);
  AVDictionary* options = lowLatencyOptions(name);
  // The frame pool must be attached before `avcodec_open2`, since a VAAPI encoder reads it while
  // opening.
  bool opened = (device == nullptr || attachHardwareFrames(context, device)) &&
                avcodec_open2(context, encoder, &options) == 0;
  av_dict_free(&options);
  if (!opened) {
    avcodec_free_context(&context);
    av_buffer_unref(&device);
    return false;
  }
  context_ = context;
  device_ = device;
  codec_ = codec;
  name_ = name;
  return true;
}

CodecSession::~CodecSession() {
  av_packet_free(&packet_);
  avcodec_free_context(&context_);
  av_buffer_unref(&device_);
}

// Takes over `software` and frees it in either case. Returns null on failure, as `av_frame_free`
// clears the pointer. Copying the properties matters: they carry the timestamp and the forced
// picture type.
AVFrame* CodecSession::hardwareFrame(AVFrame* software) {
  AVFrame* hardware = av_frame_alloc();
  if (av_hwframe_get_buffer(context_->hw_frames_ctx, hardware, 0) < 0 ||
      av_hwframe_transfer_data(hardware, software, 0) < 0 ||
      av_frame_copy_props(hardware, software) < 0) {
    av_frame_free(&hardware);
  }
  av_frame_free(&software);
  return hardware;
}

Result<std::vector<EncodedUnit>> CodecSession::compress(const SharedFrame& frame, bool keyframe) {
  AVFrame* picture = av_frame_alloc();
  picture->format = AV_PIX_FMT_NV12;
  picture->width = frame->width;
  picture->height = frame->height;
  // The frame is shared, not copied: libavcodec holds a reference until it is done with it.
  auto* data = const_cast<std::uint8_t*>(frame->pixels.data());
  // The heap copy of `SharedFrame` keeps the pixels alive until `releaseFrame` runs. The read-only
  // flag tells libavcodec not to write to memory that others may be reading.
  picture->buf[0] = av_buffer_create(data, frame->pixels.size(), releaseFrame,
                                     new SharedFrame(frame), AV_BUFFER_FLAG_READONLY);
  picture->data[0] = data;
  picture->data[1] = data + frame->lumaSize();
  // NV12 stores U and V interleaved at half width, so a chroma row has as many bytes as a luma
  // row.
  picture->linesize[0] = picture->linesize[1] = frame->width;
  auto ms = static_cast<std::int64_t>(std::llround(frame->time * 1000));
  if (firstPTS_ < 0) firstPTS_ = ms;
  // Timestamps start at 0 and must rise. Frames at 5.0000, 5.0004 and 5.0160 s give 0, 1 and 16:
  // the second rounds to the same millisecond and is pushed one on.
  lastPTS_ = std::max(ms - firstPTS_, lastPTS_ + 1);
  picture->pts = lastPTS_;
  if (keyframe) picture->pict_type = AV_PICTURE_TYPE_I;
  if (context_->hw_frames_ctx != nullptr) picture = hardwareFrame(picture);
  // Sending a null frame would put the encoder into draining, after which it takes no more frames;
  // a failed upload is therefore made an error instead.
  int sent = picture != nullptr ? avcodec_send_frame(context_, picture) : -1;
  av_frame_free(&picture);
  if (sent < 0) return encodingFailed;
  std::vector<EncodedUnit> units;
  while (true) {
    int received = avcodec_receive_packet(context_, packet_);
    // EAGAIN means the encoder wants more input, so the list may be empty without that being a
    // failure.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) return encodingFailed;
    // The bytes are copied out, because `packet_` is emptied and reused for the next one.
    units.push_back({Bytes(packet_->data, packet_->data + packet_->size),
                     (packet_->flags & AV_PKT_FLAG_KEY) != 0});
    av_packet_unref(packet_);
  }
  return units;
}

Result<void> CodecSession::setBitrate(std::int64_t bitsPerSecond) {
  if (bitsPerSecond <= 0) return encodingFailed;
  setRate(context_, bitsPerSecond);
  return {};
}

}  // namespace pavo
