#pragma once

#include <functional>
#include <memory>

#include "displays/display_server.h"
#include "runtime/main_loop.h"
#include "runtime/task.h"
#include "video/video_encoder.h"
#include "wire/control.h"
#include "wire/pavo_error.h"

namespace pavo {

// What a capture run is built for; fixed for the life of one `Desktop`.
struct DesktopSettings {
  DisplayID display = 0;
  StreamScale scale = StreamScale::high;
  StreamCodec codec = StreamCodec::h264;
  bool embeddedCursor = true;
  bool detail = false;
};

// The error a start ends with when its desktop is stopped under it.
inline const PavoError startCancelled{"Cancelled."};

// One capture run of one display feeding its own encoder. The stream size is fixed when the
// desktop is built; a new display, scale, codec, cursor mode or detail flag means a new one.
// Everything but the encoder's own calls happens on the main thread.
class Desktop {
 public:
  using StartCompletion = std::function<void(Result<void>)>;

  virtual ~Desktop() = default;

  // Stream size in pixels, even.
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual bool embeddedCursor() const = 0;
  virtual VideoEncoder& encoder() = 0;

  // Waits briefly for a display that is active but not yet listed, then starts capturing it.
  // The completion runs once on the main thread, after `start` returned, unless the task is
  // cancelled or the desktop is gone by then: an error ("No active display.", a platform error,
  // or `startCancelled`), or success once the capture runs. A start while another one is under
  // way, even a cancelled one, ends with `startCancelled`.
  // Cancelling stops the start: a capture that is starting is stopped again.
  virtual Task start(DisplayID display, StartCompletion completion) = 0;
  // Stops capturing; safe at any time and more than once. A start still under way ends with
  // `startCancelled` and captures nothing. A stopped desktop is not started again.
  virtual void stop() = 0;
};

// Builds a capture run; the program passes one bound to its desktop's, tests a fake.
using DesktopFactory = std::function<Result<std::shared_ptr<Desktop>>(
    const DesktopSettings& settings, PacketOutput output, FailureCallback failure)>;

}  // namespace pavo
