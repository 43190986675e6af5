/*
 * Receives one screencast node's buffers through PipeWire's stream events and hands on at most one
 * picture per cycle. `connect` fills the listener, then creates and connects the stream under the
 * context's lock. `paramChanged` stores the agreed size, without which `deliver` drops pictures,
 * while `process` empties the queue, reports the pointer and gives the buffers back. A picture
 * points straight into its buffer, so its pixels may be read only during the callback.
 */
#include "video/gnome/pipewire_screen_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <utility>

#include "gnome/pipewire_params.h"

namespace pavo {

// Kept on the heap, because PipeWire holds its address as callback data and links the hook inside
// it until the hook is removed.
struct PipeWireScreenStream::Listener {
  Streaming streaming;
  Picture picture;
  Failed failed;
  Cursor cursor;
  Pictureless pictureless;
  pw_stream* stream = nullptr;
  spa_hook hook{};
  int width = 0;
  int height = 0;

  static void stateChanged(void* self, pw_stream_state, pw_stream_state state, const char* error) {
    auto* listener = static_cast<Listener*>(self);
    if (state == PW_STREAM_STATE_STREAMING) {
      // The exchange empties the callback before it runs, so a stream that pauses and streams
      // again does not announce itself twice.
      if (auto streaming = std::exchange(listener->streaming, nullptr)) streaming();
    }
    if (state != PW_STREAM_STATE_ERROR) return;
    listener->failed(error ? error : "The screen capture stopped.");
  }

  static void paramChanged(void* raw, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Listener*>(raw);
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    self->width = int(info.size.width);
    self->height = int(info.size.height);
    std::uint8_t storage[512];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, storage, sizeof storage);
    // Both params are built into `storage`, and the count passed below decides whether the cursor
    // one is sent, so that one must stay last.
    const spa_pod* params[] = {mappableBuffersParam(b), cursorMetaParam(b)};
    pw_stream_update_params(self->stream, params, self->cursor ? 2 : 1);
  }

  static void process(void* raw) {
    auto* self = static_cast<Listener*>(raw);
    // Only the newest picture matters; older ones go straight back, and so do buffers without
    // one, which must not push a picture out.
    pw_buffer* newest = nullptr;
    bool pictureless = false;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream)) {
      self->followCursor(*buffer->buffer);
      if (!hasPicture(*buffer->buffer)) {
        pw_stream_queue_buffer(self->stream, buffer);
        pictureless = true;
        continue;
      }
      if (newest) pw_stream_queue_buffer(self->stream, newest);
      newest = buffer;
      pictureless = false;
    }
    // With picture A, picture B and a cursor update queued, A goes back undelivered, B stays in
    // `newest` and the flag ends true: `pictureless` runs first, then B is delivered.
    if (pictureless && self->pictureless) self->pictureless();
    if (!newest) return;
    self->deliver(*newest->buffer);
    pw_stream_queue_buffer(self->stream, newest);
  }

  // Id 0: the pointer is on another monitor, or Mutter had nothing new to say.
  void followCursor(spa_buffer& buffer) {
    if (!cursor) return;
    auto* meta = static_cast<spa_meta_cursor*>(
        spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (meta && spa_meta_cursor_is_valid(meta)) cursor(meta->position.x, meta->position.y);
  }

  static bool hasPicture(const spa_buffer& buffer) {
    // `deliver` relies on these checks and reads the first data block and its chunk without
    // testing them again.
    if (buffer.n_datas < 1) return false;
    const spa_data& data = buffer.datas[0];
    if (!data.data || !data.chunk || data.chunk->size == 0) return false;
    return (data.chunk->flags & int(SPA_CHUNK_FLAG_CORRUPTED)) == 0;
  }

  void deliver(const spa_buffer& buffer) {
    if (width <= 0 || height <= 0) return;
    const spa_data& data = buffer.datas[0];
    int stride = data.chunk->stride > 0 ? data.chunk->stride : width * 4;
    // At 1920 x 1080 with no stride given, a row is 7680 bytes and the picture 8294400; with the
    // offset added it must fit the block, or the picture is dropped.
    std::size_t end = data.chunk->offset + std::size_t(stride) * std::size_t(height);
    if (end > data.maxsize) return;
    picture({static_cast<const std::uint8_t*>(data.data) + data.chunk->offset, stride, width,
             height, std::nullopt});
  }
};

Result<std::unique_ptr<PipeWireScreenStream>> PipeWireScreenStream::connect(
    PipeWireContext& context, std::uint32_t node, int width, int height, Streaming streaming,
    Picture picture, Failed failed, Cursor cursor, Pictureless pictureless) {
  std::unique_ptr<PipeWireScreenStream> stream(new PipeWireScreenStream(
      context, std::move(streaming), std::move(picture), std::move(failed)));
  stream->listener_->cursor = std::move(cursor);
  stream->listener_->pictureless = std::move(pictureless);
  // Static because PipeWire keeps a pointer to the table for as long as the hook is attached.
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &Listener::stateChanged;
    e.param_changed = &Listener::paramChanged;
    e.process = &Listener::process;
    return e;
  }();
  // Declared after `stream`, so a failed return releases the lock before the destructor takes it
  // again.
  PipeWireContext::Lock lock(context);
  stream->stream_ = newScreencastStream(context, "Pavo screen", stream->listener_->hook, events,
                                        stream->listener_.get());
  if (!stream->stream_) return PavoError{"Couldn’t connect to PipeWire."};
  stream->listener_->stream = stream->stream_;
  if (!connectScreencast(stream->stream_, node, width, height, StreamSize::preferred,
                         BufferMapping::mapped)) {
    return PavoError{"Couldn’t connect to the screen capture’s stream."};
  }
  return stream;
}

PipeWireScreenStream::PipeWireScreenStream(PipeWireContext& context, Streaming streaming,
                                           Picture picture, Failed failed)
    : context_(context), listener_(std::make_unique<Listener>()) {
  listener_->streaming = std::move(streaming);
  listener_->picture = std::move(picture);
  listener_->failed = std::move(failed);
}

PipeWireScreenStream::~PipeWireScreenStream() {
  if (!stream_) return;
  PipeWireContext::Lock lock(context_);
  // A picture's processing PipeWire already queued runs later, on a stream that still exists.
  spa_hook_remove(&listener_->hook);
  // With the hook gone, the state change this causes reaches no callback, and `listener_` can be
  // freed before the stream is destroyed.
  pw_stream_disconnect(stream_);
  context_.destroyLater(stream_);
}

}  // namespace pavo
