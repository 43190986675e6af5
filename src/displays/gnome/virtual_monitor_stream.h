#pragma once

#include <cstdint>
#include <memory>

#include "gnome/pipewire_context.h"
#include "wire/pavo_error.h"

struct pw_stream;

namespace pavo {

// The consumer that gives a RecordVirtual monitor its size: Mutter makes the monitor as large as
// the format its consumer agrees to, so this one asks for exactly one size. Its buffers are
// handed straight back; the capture records the monitor on a stream of its own.
class VirtualMonitorStream {
 public:
  // Any thread but PipeWire's.
  static Result<std::unique_ptr<VirtualMonitorStream>> connect(PipeWireContext& context,
                                                               std::uint32_t node, int width,
                                                               int height);
  ~VirtualMonitorStream();
  VirtualMonitorStream(const VirtualMonitorStream&) = delete;
  VirtualMonitorStream& operator=(const VirtualMonitorStream&) = delete;

 private:
  struct Listener;
  explicit VirtualMonitorStream(PipeWireContext& context);

  PipeWireContext& context_;
  std::unique_ptr<Listener> listener_;
  pw_stream* stream_ = nullptr;
};

}  // namespace pavo
