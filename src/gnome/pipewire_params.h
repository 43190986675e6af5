#pragma once

struct spa_pod;
struct spa_pod_builder;

namespace pavo {

// What the host's PipeWire consumers ask of a screencast: raw BGRx or BGRA, up to 60 frames a
// second, `width` x `height` either exactly (a virtual monitor takes its size from it) or as
// the preferred size of any.
enum class StreamSize { exact, preferred };
const spa_pod* videoFormatParam(spa_pod_builder& b, int width, int height, StreamSize size);

// Buffers in memory this process can map (a memfd or plain shared memory), never DMA-BUF,
// which needs a GPU to hand back.
const spa_pod* mappableBuffersParam(spa_pod_builder& b);

}  // namespace pavo
