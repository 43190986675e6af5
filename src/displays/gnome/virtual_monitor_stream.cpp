#include "displays/gnome/virtual_monitor_stream.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace pavo {

namespace {

// Raw BGRx or BGRA of exactly `width` x `height`, up to 60 a second.
const spa_pod* formatParam(spa_pod_builder& b, int width, int height) {
  spa_pod_frame object{};
  spa_pod_frame choice{};
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
  spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
  spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
  spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
  for (std::uint32_t format :
       {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA}) {
    spa_pod_builder_id(&b, format);
  }
  spa_pod_builder_pop(&b, &choice);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
  spa_pod_builder_rectangle(&b, std::uint32_t(width), std::uint32_t(height));
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
  spa_pod_builder_fraction(&b, 0, 1);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_maxFramerate, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_fraction(&b, 60, 1);
  spa_pod_builder_fraction(&b, 1, 1);
  spa_pod_builder_fraction(&b, 60, 1);
  spa_pod_builder_pop(&b, &choice);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// Shared memory, never DMA-BUF, which needs a GPU to hand back.
const spa_pod* buffersParam(spa_pod_builder& b) {
  spa_pod_frame object{};
  spa_pod_frame choice{};
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
  spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Flags, 0);
  spa_pod_builder_int(&b, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
  spa_pod_builder_pop(&b, &choice);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

}  // namespace

struct VirtualMonitorStream::Listener {
  pw_stream* stream = nullptr;
  spa_hook hook{};

  static void paramChanged(void* raw, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Listener*>(raw);
    if (id != SPA_PARAM_Format || !param) return;
    std::uint8_t storage[256];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, storage, sizeof storage);
    const spa_pod* params[] = {buffersParam(b)};
    pw_stream_update_params(self->stream, params, 1);
  }

  static void process(void* raw) {
    auto* self = static_cast<Listener*>(raw);
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream)) {
      pw_stream_queue_buffer(self->stream, buffer);
    }
  }
};

Result<std::unique_ptr<VirtualMonitorStream>> VirtualMonitorStream::connect(
    PipeWireContext& context, std::uint32_t node, int width, int height) {
  std::unique_ptr<VirtualMonitorStream> stream(new VirtualMonitorStream(context));
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.param_changed = &Listener::paramChanged;
    e.process = &Listener::process;
    return e;
  }();
  PipeWireContext::Lock lock(context);
  pw_properties* properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
  stream->stream_ = pw_stream_new(context.core(), "Pavo display", properties);
  if (!stream->stream_) return PavoError{"Couldn’t connect to PipeWire."};
  stream->listener_->stream = stream->stream_;
  pw_stream_add_listener(stream->stream_, &stream->listener_->hook, &events,
                         stream->listener_.get());
  std::uint8_t storage[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, storage, sizeof storage);
  const spa_pod* params[] = {formatParam(b, width, height)};
  auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_DONT_RECONNECT);
  if (pw_stream_connect(stream->stream_, PW_DIRECTION_INPUT, node, flags, params, 1) < 0) {
    return PavoError{"Couldn’t connect to the Pavo display’s stream."};
  }
  return stream;
}

VirtualMonitorStream::VirtualMonitorStream(PipeWireContext& context)
    : context_(context), listener_(std::make_unique<Listener>()) {}

VirtualMonitorStream::~VirtualMonitorStream() {
  if (!stream_) return;
  PipeWireContext::Lock lock(context_);
  pw_stream_destroy(stream_);
}

}  // namespace pavo
