#pragma once

#include <cstdint>

struct pw_stream;
struct pw_stream_events;
struct spa_hook;
struct spa_pod;
struct spa_pod_builder;

namespace pavo {

class PipeWireContext;

// What the host's PipeWire consumers ask of a screencast: raw BGRx or BGRA, up to 60 frames a
// second, `width` x `height` either exactly (a virtual monitor takes its size from it) or as
// the preferred size of any.
enum class StreamSize { exact, preferred };
const spa_pod* videoFormatParam(spa_pod_builder& b, int width, int height, StreamSize size);

// Buffers in memory this process can map (a memfd or plain shared memory), never DMA-BUF,
// which needs a GPU to hand back.
const spa_pod* mappableBuffersParam(spa_pod_builder& b);

// Cursor metadata on every buffer (SPA_META_Cursor): the pointer's position in stream pixels and,
// when the sprite changed, its bitmap. Any size from the position alone up to a 384 x 384 sprite,
// so that it meets the fixed size each Mutter version offers; a size outside what the producer
// offers would leave the buffers without the metadata.
const spa_pod* cursorMetaParam(spa_pod_builder& b);

// A screencast consumer called `name` whose `events` reach `data` through `hook`; nullptr when
// PipeWire refuses it. Under the context's lock; the caller destroys the stream.
pw_stream* newScreencastStream(PipeWireContext& context, const char* name, spa_hook& hook,
                               const pw_stream_events& events, void* data);

// Whether PipeWire maps each buffer into this process for the consumer to read.
enum class BufferMapping { none, mapped };

// Connects `stream` to the screencast `node`, asking for `width` x `height` as `size`; false
// when PipeWire refuses. Under the context's lock.
bool connectScreencast(pw_stream* stream, std::uint32_t node, int width, int height,
                       StreamSize size, BufferMapping mapping);

}  // namespace pavo
