#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gnome/pipewire_context.h"
#include "video/linux/frame_converter.h"
#include "wire/pavo_error.h"

struct pw_stream;

namespace pavo {

// The consumer of one screencast node: BGRx or BGRA pictures in shared memory (MemFd or
// MemPtr; no DMA-BUF, which a machine without a GPU never offers) at the size the compositor
// fixes, at most 60 a second. Mutter sends a buffer only when the screen changed; buffers that
// carry no picture (a cursor update, a failed recording) are passed over. A stream recorded
// with the cursor as metadata says on every buffer, cursor updates too, where the pointer is on
// its monitor, in stream pixels; that goes to `cursor`. Callbacks run on the PipeWire thread.
class PipeWireScreenStream {
 public:
  using Picture = std::function<void(const BgraPicture& picture)>;
  using Failed = std::function<void(const std::string& message)>;
  // The format is agreed and buffers flow; once.
  using Streaming = std::function<void()>;
  using Cursor = std::function<void(int x, int y)>;
  // The newest buffers of a cycle carried no picture (a cursor update, a failed recording).
  using Pictureless = std::function<void()>;

  // Any thread but PipeWire's. `width` x `height` is the size asked for first.
  static Result<std::unique_ptr<PipeWireScreenStream>> connect(
      PipeWireContext& context, std::uint32_t node, int width, int height, Streaming streaming,
      Picture picture, Failed failed, Cursor cursor = nullptr, Pictureless pictureless = nullptr);
  // Disconnects; no callback runs once it has returned.
  ~PipeWireScreenStream();
  PipeWireScreenStream(const PipeWireScreenStream&) = delete;
  PipeWireScreenStream& operator=(const PipeWireScreenStream&) = delete;

 private:
  struct Listener;
  PipeWireScreenStream(PipeWireContext& context, Streaming streaming, Picture picture,
                       Failed failed);

  PipeWireContext& context_;
  std::unique_ptr<Listener> listener_;
  pw_stream* stream_ = nullptr;
};

}  // namespace pavo
