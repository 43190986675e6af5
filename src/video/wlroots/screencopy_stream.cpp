/*
 * Captures one output in a loop over its own Wayland connection, with a single frame object and a
 * single shared-memory buffer at a time. `begin` binds the globals and sends the first `request`;
 * the compositor answers with buffer offers, `buffersDone` picks a copy mode and starts the copy,
 * and `ready` hands the pixels over and requests again. The picture callback therefore has to
 * finish reading before it returns, as the next copy overwrites the same memory. The first failure
 * ends the loop for good.
 */
#include "video/wlroots/screencopy_stream.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <wlr-screencopy-unstable-v1-client-protocol.h>
#include "runtime/main_loop.h"
#include "runtime/unique_fd.h"
#include "video/frame_gate.h"

namespace pavo {

// Adapts the protocol's C callbacks to the stream, which `request` passes as `data` when it adds
// the listener.
struct ScreencopyStream::Events {
  static void buffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format,
                     std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
    static_cast<ScreencopyStream*>(data)->bufferOffered(format, int(width), int(height),
                                                        int(stride));
  }
  static void flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
    static_cast<ScreencopyStream*>(data)->yInverted_ =
        (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
  }
  static void ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                    std::uint32_t) {
    static_cast<ScreencopyStream*>(data)->ready();
  }
  static void failed(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<ScreencopyStream*>(data)->fail("The screen capture stopped.");
  }
  // Only the vertical extent is kept, since changes are tracked as whole rows.
  static void damage(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t y,
                     std::uint32_t, std::uint32_t height) {
    static_cast<ScreencopyStream*>(data)->damaged(int(y), int(height));
  }
  // Copies go to shared memory only, so this offer is ignored, but the handler must exist:
  // libwayland aborts on an event whose listener entry is null.
  static void dmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                     std::uint32_t) {}
  static void bufferDone(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<ScreencopyStream*>(data)->buffersDone();
  }
};

namespace {

constexpr zwlr_screencopy_frame_v1_listener frameListener = {
    .buffer = ScreencopyStream::Events::buffer,
    .flags = ScreencopyStream::Events::flags,
    .ready = ScreencopyStream::Events::ready,
    .failed = ScreencopyStream::Events::failed,
    .damage = ScreencopyStream::Events::damage,
    .linux_dmabuf = ScreencopyStream::Events::dmabuf,
    .buffer_done = ScreencopyStream::Events::bufferDone,
};

}  // namespace

Result<std::unique_ptr<ScreencopyStream>> ScreencopyStream::open(const std::string& outputName,
                                                                 bool overlayCursor,
                                                                 Picture picture, Failed failed) {
  auto connection = WaylandConnection::open("Pavo.screen");
  if (!connection) return connection.error();
  std::unique_ptr<ScreencopyStream> stream(new ScreencopyStream(
      std::move(*connection), overlayCursor, std::move(picture), std::move(failed)));
  // On failure the stream's destructor takes down whatever `begin` had already bound.
  if (!stream->begin(outputName)) return PavoError{"No active display."};
  return stream;
}

ScreencopyStream::ScreencopyStream(std::unique_ptr<WaylandConnection> connection,
                                   bool overlayCursor, Picture picture, Failed failed)
    : connection_(std::move(connection)),
      overlayCursor_(overlayCursor),
      picture_(std::move(picture)),
      failed_(std::move(failed)) {}

ScreencopyStream::~ScreencopyStream() {
  connection_->finish([this] {
    // Timed requests still queued find the stream closed.
    failedOnce_ = true;
    // The frame goes before the buffer it may still be copying into.
    endFrame();
    releaseBuffer();
    if (manager_) zwlr_screencopy_manager_v1_destroy(manager_);
    if (shm_) wl_shm_destroy(shm_);
    manager_ = nullptr;
    shm_ = nullptr;
  });
  // The outputs were built on the connection, so they go first.
  outputs_.reset();
  connection_.reset();
}

bool ScreencopyStream::begin(const std::string& outputName) {
  outputs_ = std::make_unique<WaylandOutputs>(*connection_);
  auto found = std::make_shared<bool>(false);
  bool ran = connection_->call([this, found, outputName] {
    shm_ = static_cast<wl_shm*>(connection_->bind(&wl_shm_interface, 1));
    // Version 3 brings `buffer_done`, the event that starts each copy here.
    manager_ = static_cast<zwlr_screencopy_manager_v1*>(
        connection_->bind(&zwlr_screencopy_manager_v1_interface, 3));
    output_ = outputs_->proxyNamed(outputName);
    // Set before the first request, so a connection lost during any capture is reported through
    // `fail`.
    connection_->onLost([this] { fail(waylandConnectionLost); });
    *found = shm_ && manager_ && output_;
    if (*found) request();
  });
  return ran && *found;
}

// Keeps one frame in flight and spaces requests by at least the capture interval. A request that
// comes too early queues itself again and repeats all checks when it runs, so several queued ones
// still start only one frame.
void ScreencopyStream::request() {
  if (frame_ || failedOnce_) return;
  const double now = systemUptime();
  const double due = lastRequest_ + CaptureClock::interval;
  // A negative `lastRequest_` skips the wait.
  if (lastRequest_ >= 0 && now < due) {
    connection_->postAfter(due - now, [this] { request(); });
    return;
  }
  lastRequest_ = now;
  // These describe a single frame; left over, they would mix an old offer, old rows or an old
  // orientation into the next picture.
  offer_.reset();
  damage_.reset();
  yInverted_ = false;
  frame_ = zwlr_screencopy_manager_v1_capture_output(manager_, overlayCursor_ ? 1 : 0, output_);
  zwlr_screencopy_frame_v1_add_listener(frame_, &frameListener, this);
  wl_display_flush(connection_->display());
}

void ScreencopyStream::bufferOffered(std::uint32_t format, int width, int height, int stride) {
  bool usable = format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888;
  // The first usable offer wins. Both formats lie in memory as B, G, R and a fourth byte, the
  // layout `BgraPicture` expects.
  if (usable && !offer_) offer_ = Offer{format, width, height, stride};
}

void ScreencopyStream::buffersDone() {
  if (!offer_) return fail("The screen capture offers no picture format this program reads.");
  // Must come before the copy mode is chosen, because a new buffer sets `copyWhole_`.
  if (!ensureBuffer()) return fail("The screen capture could not get its buffer.");
  // The first picture, and one after a picture the encoder could not take, are copied whole
  // and at once; the others wait for a change and carry its rows.
  withDamage_ = !copyWhole_;
  if (withDamage_) {
    zwlr_screencopy_frame_v1_copy_with_damage(frame_, wlBuffer_);
  } else {
    // Only whole copies are timed: a copy with damage also waits for the screen to change, which
    // would count as copying time.
    copyStarted_ = systemUptime();
    zwlr_screencopy_frame_v1_copy(frame_, wlBuffer_);
  }
  wl_display_flush(connection_->display());
}

bool ScreencopyStream::ensureBuffer() {
  const Offer& o = *offer_;
  if (wlBuffer_ && o.format == buffer_.format && o.width == buffer_.width &&
      o.height == buffer_.height && o.stride == buffer_.stride) {
    return true;
  }
  releaseBuffer();
  // A new size: the first picture at it is copied whole.
  copyWhole_ = true;
  // A stride of 7680 bytes and 1080 rows make 8294400 bytes.
  size_ = std::size_t(o.stride) * std::size_t(o.height);
  // The descriptor is needed only in here; the mapping and the pool keep the memory alive after it
  // closes.
  UniqueFd fd(memfd_create("pavo-screencopy", MFD_CLOEXEC));
  if (!fd || ftruncate(fd.get(), off_t(size_)) != 0) return false;
  void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (mapped == MAP_FAILED) return false;
  pixels_ = static_cast<std::uint8_t*>(mapped);
  pool_ = wl_shm_create_pool(shm_, fd.get(), std::int32_t(size_));
  wlBuffer_ = wl_shm_pool_create_buffer(pool_, 0, o.width, o.height, o.stride, o.format);
  // Recorded only once everything has worked. `ready` reads the layout from here, and the next
  // offer is compared with it.
  buffer_ = o;
  return true;
}

void ScreencopyStream::releaseBuffer() {
  if (wlBuffer_) wl_buffer_destroy(wlBuffer_);
  if (pool_) wl_shm_pool_destroy(pool_);
  if (pixels_) munmap(pixels_, size_);
  wlBuffer_ = nullptr;
  pool_ = nullptr;
  pixels_ = nullptr;
  size_ = 0;
}

void ScreencopyStream::damaged(int y, int height) {
  // The first span is united with itself, because an empty optional would stand for every row and
  // swallow it. Damage at 100 of height 20 and then at 300 of height 10 gives rows 100 to 310.
  damage_ = unite(damage_.value_or(RowSpan{y, y + height}), RowSpan{y, y + height});
}

void ScreencopyStream::endFrame() {
  if (frame_) zwlr_screencopy_frame_v1_destroy(frame_);
  frame_ = nullptr;
}

void ScreencopyStream::ready() {
  // Clears `frame_`, without which the `request` at the end would return at once and the loop
  // would stop.
  endFrame();
  if (!withDamage_) wholeCopyMS_ = (systemUptime() - copyStarted_) * 1000;
  // A copy with damage that reported no rows also ends up with none here, which means any row may
  // have changed.
  std::optional<RowSpan> rows = withDamage_ ? damage_ : std::nullopt;
  BgraPicture picture{pixels_, buffer_.stride, buffer_.width, buffer_.height, rows};
  if (yInverted_) {
    // Rare (GL renderers): the rows are turned the right way up first, all of them.
    flipped_.resize(size_);
    for (int row = 0; row < buffer_.height; ++row) {
      std::memcpy(flipped_.data() + std::size_t(row) * std::size_t(buffer_.stride),
                  pixels_ + std::size_t(buffer_.height - 1 - row) * std::size_t(buffer_.stride),
                  std::size_t(buffer_.stride));
    }
    picture.pixels = flipped_.data();
    picture.changedRows.reset();
  }
  // A refused picture makes the next copy whole: waiting for damage could leave its changes unseen
  // on a still screen.
  copyWhole_ = !picture_(picture);
  request();
}

void ScreencopyStream::fail(const std::string& message) {
  if (failedOnce_) return;
  // Set before the callback runs, so neither a queued request nor a second error gets through
  // afterwards.
  failedOnce_ = true;
  endFrame();
  if (failed_) failed_(message);
}

}  // namespace pavo
