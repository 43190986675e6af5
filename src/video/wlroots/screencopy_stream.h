#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "video/linux/frame_converter.h"
#include "wayland/wayland_connection.h"
#include "wayland/wayland_outputs.h"
#include "wire/pavo_error.h"

struct wl_shm;
struct wl_shm_pool;
struct wl_buffer;
struct wl_output;
struct zwlr_screencopy_manager_v1;
struct zwlr_screencopy_frame_v1;

namespace pavo {

// Pictures of one output over wlr-screencopy, on a connection and thread of its own
// ("Pavo.screen"): the first frame is copied at once, every later one with damage, so the
// compositor answers only once something changed and says which boxes did; a picture carries
// those rows only. Frames are asked for at most 60 times a second, into one shared-memory
// buffer (XRGB8888 or ARGB8888) kept while the output's size stays. The compositor draws its
// cursor into the picture when `overlayCursor` is set, and a software cursor (no GPU) always.
class ScreencopyStream {
 public:
  // On the stream's thread. False when the picture could not be taken now (every pooled frame
  // still held downstream): the next picture is copied whole at the next turn.
  using Picture = std::function<bool(const BgraPicture& picture)>;
  using Failed = std::function<void(const std::string& message)>;

  // Any thread. Fails when the compositor does not answer or has no output `outputName`.
  static Result<std::unique_ptr<ScreencopyStream>> open(const std::string& outputName,
                                                        bool overlayCursor, Picture picture,
                                                        Failed failed);
  // No callback runs once it has returned.
  ~ScreencopyStream();
  ScreencopyStream(const ScreencopyStream&) = delete;
  ScreencopyStream& operator=(const ScreencopyStream&) = delete;

  // Milliseconds the last whole copy took, from the request to the picture; any thread.
  double wholeCopyMilliseconds() const { return wholeCopyMS_; }

  struct Events;

 private:
  ScreencopyStream(std::unique_ptr<WaylandConnection> connection, bool overlayCursor,
                   Picture picture, Failed failed);
  bool begin(const std::string& outputName);
  void request();
  void bufferOffered(std::uint32_t format, int width, int height, int stride);
  void buffersDone();
  void damaged(int y, int height);
  void ready();
  void fail(const std::string& message);
  bool ensureBuffer();
  void releaseBuffer();
  void endFrame();

  std::unique_ptr<WaylandConnection> connection_;
  std::unique_ptr<WaylandOutputs> outputs_;
  bool overlayCursor_;
  Picture picture_;
  Failed failed_;
  // Thread state.
  wl_shm* shm_ = nullptr;
  zwlr_screencopy_manager_v1* manager_ = nullptr;
  wl_output* output_ = nullptr;
  zwlr_screencopy_frame_v1* frame_ = nullptr;
  bool withDamage_ = false;  // the frame under way waits for damage
  bool yInverted_ = false;
  std::optional<RowSpan> damage_;  // of the frame under way
  bool copyWhole_ = true;          // the next frame is copied at once and taken whole
  struct Offer {
    std::uint32_t format = 0;
    int width = 0, height = 0, stride = 0;
  };
  std::optional<Offer> offer_;
  // The buffer.
  Offer buffer_{};
  wl_shm_pool* pool_ = nullptr;
  wl_buffer* wlBuffer_ = nullptr;
  std::uint8_t* pixels_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::uint8_t> flipped_;
  double lastRequest_ = -1;
  double copyStarted_ = 0;
  std::atomic<double> wholeCopyMS_ = 0;
  bool failedOnce_ = false;
};

}  // namespace pavo
