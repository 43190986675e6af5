/*
 * Agrees on one exact video size with a PipeWire node, then discards the frames. connect sets the
 * stream up under the context's lock; after that the Listener callbacks answer the agreed format
 * with buffer parameters and requeue each buffer unread. The Listener lives on the heap, so the
 * pointers given to PipeWire hold until the destructor destroys the stream.
 */
#include "displays/gnome/virtual_monitor_stream.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "gnome/pipewire_params.h"

namespace pavo {

struct VirtualMonitorStream::Listener {
  pw_stream* stream = nullptr;
  spa_hook hook{};

  static void paramChanged(void* raw, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Listener*>(raw);
    // A null param means the format was cleared, which leaves nothing to answer.
    if (id != SPA_PARAM_Format || !param) return;
    std::uint8_t storage[256];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, storage, sizeof storage);
    const spa_pod* params[] = {mappableBuffersParam(b)};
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
  // Declared before the lock, so a failed return releases the lock before the destructor takes it
  // again.
  std::unique_ptr<VirtualMonitorStream> stream(new VirtualMonitorStream(context));
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.param_changed = &Listener::paramChanged;
    e.process = &Listener::process;
    return e;
  }();
  PipeWireContext::Lock lock(context);
  stream->stream_ = newScreencastStream(context, "Pavo display", stream->listener_->hook, events,
                                        stream->listener_.get());
  if (!stream->stream_) return PavoError{"Couldn’t connect to PipeWire."};
  stream->listener_->stream = stream->stream_;
  if (!connectScreencast(stream->stream_, node, width, height, StreamSize::exact,
                         BufferMapping::none)) {
    return PavoError{"Couldn’t connect to the Pavo display’s stream."};
  }
  return stream;
}

VirtualMonitorStream::VirtualMonitorStream(PipeWireContext& context)
    : context_(context), listener_(std::make_unique<Listener>()) {}

VirtualMonitorStream::~VirtualMonitorStream() {
  if (!stream_) return;
  PipeWireContext::Lock lock(context_);
  // Runs before listener_ is freed, since the stream still refers to its hook.
  pw_stream_destroy(stream_);
}

}  // namespace pavo
