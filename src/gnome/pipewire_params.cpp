/*
 * Describes to a screencast producer which formats, buffers and metadata are acceptable, and makes
 * and connects the stream that receives them. Each pod is written into the storage behind the
 * builder passed in, so it is valid only as long as that storage. A stream gets its listener when
 * it is made and is connected afterwards, so the events of connecting already reach it. Connecting
 * passes the format alone.
 */
#include "gnome/pipewire_params.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <initializer_list>

#include "gnome/pipewire_context.h"

namespace pavo {

namespace {

constexpr std::uint32_t largest = 16384;

// With `exact` the size is a single fixed value. Otherwise it is a range, written as default,
// minimum, maximum: asking for 1920 x 1080 prefers that size and accepts anything from 1 x 1 to
// 16384 x 16384. Width and height must not be negative, since the casts to unsigned would turn
// them into huge sizes.
void sizeProperty(spa_pod_builder& b, int width, int height, StreamSize size) {
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
  if (size == StreamSize::exact) {
    spa_pod_builder_rectangle(&b, std::uint32_t(width), std::uint32_t(height));
    return;
  }
  spa_pod_frame choice{};
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_rectangle(&b, std::uint32_t(width), std::uint32_t(height));
  spa_pod_builder_rectangle(&b, 1, 1);
  spa_pod_builder_rectangle(&b, largest, largest);
  spa_pod_builder_pop(&b, &choice);
}

}  // namespace

const spa_pod* videoFormatParam(spa_pod_builder& b, int width, int height, StreamSize size) {
  spa_pod_frame object{};
  spa_pod_frame choice{};
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
  spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
  spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
  spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
  // An enum's first value is its default.
  for (std::uint32_t format :
       {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA}) {
    spa_pod_builder_id(&b, format);
  }
  spa_pod_builder_pop(&b, &choice);
  sizeProperty(b, width, height, size);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
  // A rate of 0/1 is PipeWire's way to say variable; the maximum rate below sets the ceiling.
  spa_pod_builder_fraction(&b, 0, 1);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_maxFramerate, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
  // Default, minimum, maximum: 60 is preferred and 1 to 60 accepted.
  spa_pod_builder_fraction(&b, 60, 1);
  spa_pod_builder_fraction(&b, 1, 1);
  spa_pod_builder_fraction(&b, 60, 1);
  spa_pod_builder_pop(&b, &choice);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

const spa_pod* mappableBuffersParam(spa_pod_builder& b) {
  spa_pod_frame object{};
  spa_pod_frame choice{};
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
  spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Flags, 0);
  // The value is a mask with one bit for each data type, so either kind of memory is accepted.
  spa_pod_builder_int(&b, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
  spa_pod_builder_pop(&b, &choice);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

const spa_pod* cursorMetaParam(spa_pod_builder& b) {
  constexpr int sprite = 384;
  constexpr auto positionOnly = int(sizeof(spa_meta_cursor));
  // The bitmap takes 384 * 384 * 4 = 589824 bytes at four bytes a pixel, on top of the two
  // headers.
  constexpr int withSprite = positionOnly + int(sizeof(spa_meta_bitmap)) + sprite * sprite * 4;
  spa_pod_frame object{};
  spa_pod_frame choice{};
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
  spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
  spa_pod_builder_id(&b, SPA_META_Cursor);
  spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
  // Again default, minimum, maximum: room for the full sprite is preferred, the position alone is
  // the least.
  for (int size : {withSprite, positionOnly, withSprite}) spa_pod_builder_int(&b, size);
  spa_pod_builder_pop(&b, &choice);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

pw_stream* newScreencastStream(PipeWireContext& context, const char* name, spa_hook& hook,
                               const pw_stream_events& events, void* data) {
  pw_properties* properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
  pw_stream* stream = pw_stream_new(context.core(), name, properties);
  // The stream links `hook` into its listener list and keeps a pointer to `events`, so both must
  // stay in place until the listener is removed.
  if (stream) pw_stream_add_listener(stream, &hook, &events, data);
  return stream;
}

bool connectScreencast(pw_stream* stream, std::uint32_t node, int width, int height,
                       StreamSize size, BufferMapping mapping) {
  std::uint8_t storage[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, storage, sizeof storage);
  // The pod lies in `storage` on this stack, which lasts through the connect call below.
  const spa_pod* params[] = {videoFormatParam(b, width, height, size)};
  // `DONT_RECONNECT` keeps the stream from being moved to some other node when `node` goes away.
  int flags = PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_DONT_RECONNECT;
  if (mapping == BufferMapping::mapped) flags |= PW_STREAM_FLAG_MAP_BUFFERS;
  return pw_stream_connect(stream, PW_DIRECTION_INPUT, node, pw_stream_flags(flags), params, 1) >=
         0;
}

}  // namespace pavo
