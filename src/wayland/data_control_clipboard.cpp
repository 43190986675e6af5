/*
 * Offers text to other clients and reads theirs through wlr data-control, with all protocol work
 * done on the connection's own thread. `open` binds the proxies and takes in the current
 * selection; from then on the `Events` callbacks keep `selection_` and `source_` up to date.
 * `readText` and `writeText` post a task to that thread and wait for its answer. Since
 * `selection_`, `source_` and `text_` are touched on that one thread, they need no lock. A
 * transfer blocks the thread while it runs, which is why each wait on a peer has a time limit.
 */
#include "wayland/data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include <wlr-data-control-unstable-v1-client-protocol.h>
#include "runtime/unique_fd.h"

namespace pavo {

namespace {

// The text types offered, and asked for in this order.
constexpr std::array<const char*, 4> textTypes = {"text/plain;charset=utf-8", "UTF8_STRING",
                                                  "text/plain", "STRING"};
// Bounds both directions of a transfer. Tasks and events of this connection wait while one runs,
// so a larger value stalls them for longer.
constexpr int ownerAnswerMS = 1000;
constexpr double callerWaitLimit = 1.5;  // the thread's own time-out answers first

// Clamped at zero because `poll` takes a negative time-out as "wait for ever": 5 ms past the
// deadline would give -5, but gives 0 here, so `poll` returns at once.
int remainingMS(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return int(std::max<long>(0, long(left.count())));
}

// Writes all of `text` to `fd` within a second, then closes it.
void sendText(const std::string& text, UniqueFd owned) {
  const int fd = owned.get();
  // A pipe whose reader has stopped would otherwise block `write`, where the deadline is never
  // looked at.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ownerAnswerMS);
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = write(fd, text.data() + sent, text.size() - sent);
    if (n > 0) {
      sent += std::size_t(n);
      continue;
    }
    // A full pipe (EAGAIN) or a signal (EINTR) leads to a wait and another try; any other error
    // ends the transfer with the rest unsent.
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    pollfd out{fd, POLLOUT, 0};
    if (poll(&out, 1, remainingMS(deadline)) <= 0) break;
  }
}

}  // namespace

// Another client's offer and the types it announced. Destroying it sends a request through its
// proxy, so it must go on the connection's thread and before the connection. The listener holds
// its plain address, which stays the same when the owning pointer moves from `pending_` to
// `selection_`.
struct DataControlClipboard::Offer {
  zwlr_data_control_offer_v1* proxy = nullptr;
  std::vector<std::string> types;
  ~Offer() {
    if (proxy) zwlr_data_control_offer_v1_destroy(proxy);
  }
};

// The C callbacks libwayland calls while dispatching. `data` is the `Offer` for `offerType` and
// the clipboard for the others, as given when each listener was added.
struct DataControlClipboard::Events {
  static void offerType(void* data, zwlr_data_control_offer_v1*, const char* type) {
    static_cast<Offer*>(data)->types.emplace_back(type);
  }
  // The compositor introduces an offer first, then lists its types, then says what it is for. The
  // listener is added here, before the type events are dispatched, or they would be lost. An
  // earlier offer still pending is destroyed by the replacement.
  static void dataOffer(void* data, zwlr_data_control_device_v1*,
                        zwlr_data_control_offer_v1* proxy) {
    static constexpr zwlr_data_control_offer_v1_listener listener = {.offer = offerType};
    auto* self = static_cast<DataControlClipboard*>(data);
    self->pending_ = std::make_unique<Offer>();
    self->pending_->proxy = proxy;
    zwlr_data_control_offer_v1_add_listener(proxy, &listener, self->pending_.get());
  }
  // A null proxy means the clipboard is empty, so the old offer is dropped and reads give none.
  // After `writeText` this may also store the offer of our own text; `readText` looks at `source_`
  // first for that reason.
  static void selection(void* data, zwlr_data_control_device_v1*,
                        zwlr_data_control_offer_v1* proxy) {
    auto* self = static_cast<DataControlClipboard*>(data);
    if (proxy && self->pending_ && self->pending_->proxy == proxy) {
      self->selection_ = std::move(self->pending_);
    } else {
      self->selection_.reset();
    }
  }
  static void primarySelection(void* data, zwlr_data_control_device_v1*,
                               zwlr_data_control_offer_v1* proxy) {
    auto* self = static_cast<DataControlClipboard*>(data);
    // Not followed: the primary selection's offer is let go at once.
    if (proxy && self->pending_ && self->pending_->proxy == proxy) self->pending_.reset();
  }
  // With `device_` null, `writeText` refuses and the destructor does not destroy the device twice.
  static void finished(void* data, zwlr_data_control_device_v1* device) {
    auto* self = static_cast<DataControlClipboard*>(data);
    zwlr_data_control_device_v1_destroy(device);
    self->device_ = nullptr;
  }
  // The requested type is ignored because the same UTF-8 bytes are sent for each type offered. The
  // descriptor is ours to close, and `UniqueFd` does so on every way out.
  static void send(void* data, zwlr_data_control_source_v1*, const char*, std::int32_t fd) {
    sendText(static_cast<DataControlClipboard*>(data)->text_, UniqueFd(fd));
  }
  // Another selection has replaced this source. `source_` is cleared only if it is the same one,
  // so a late event for an older source cannot drop the current text.
  static void cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<DataControlClipboard*>(data);
    zwlr_data_control_source_v1_destroy(source);
    if (self->source_ == source) self->source_ = nullptr;
  }
};

Result<std::unique_ptr<DataControlClipboard>> DataControlClipboard::open() {
  auto connection = WaylandConnection::open("Pavo.clipboard");
  if (!connection) return connection.error();
  // From here a failure needs no clean-up of its own: the destructor checks each proxy for null,
  // so a half-finished `setUp` is undone too.
  std::unique_ptr<DataControlClipboard> clipboard(new DataControlClipboard(std::move(*connection)));
  if (!clipboard->setUp()) return PavoError{"The compositor offers no clipboard control."};
  return clipboard;
}

DataControlClipboard::DataControlClipboard(std::unique_ptr<WaylandConnection> connection)
    : connection_(std::move(connection)) {}

DataControlClipboard::~DataControlClipboard() {
  // Proxies may only be destroyed on the connection's thread. `finish` waits for the task, so
  // `this` outlives it, and goes from the offers, source and device up to the manager and seat
  // that they came from.
  connection_->finish([this] {
    pending_.reset();
    selection_.reset();
    if (source_) zwlr_data_control_source_v1_destroy(source_);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
  });
}

bool DataControlClipboard::setUp() {
  // Shared with the task rather than kept on the stack: after a time-out `call` returns, yet the
  // task may still run and write its result.
  auto ready = std::make_shared<bool>(false);
  bool ran = connection_->call([this, ready] {
    seat_ = static_cast<wl_seat*>(connection_->bind(&wl_seat_interface, 1));
    manager_ = static_cast<zwlr_data_control_manager_v1*>(
        connection_->bind(&zwlr_data_control_manager_v1_interface, 2));
    if (!seat_ || !manager_) return;
    static constexpr zwlr_data_control_device_v1_listener listener = {
        .data_offer = Events::dataOffer,
        .selection = Events::selection,
        .finished = Events::finished,
        .primary_selection = Events::primarySelection,
    };
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    // The listener must be in place before the round trip below, which dispatches the current
    // selection, so that a read straight after `open` already finds it.
    zwlr_data_control_device_v1_add_listener(device_, &listener, this);
    *ready = connection_->roundtrip();
  });
  return ran && *ready;
}

std::optional<std::string> DataControlClipboard::readText() {
  auto answer = std::make_shared<std::optional<std::string>>();
  bool ran = connection_->call(
      [this, answer] {
        // Our own text is answered from memory. Asking the compositor for it would make this
        // thread wait on a pipe that only this thread's `send` callback could fill, and the read
        // would time out.
        if (source_) {
          *answer = text_;
        } else if (selection_) {
          *answer = receive(*selection_);
        }
      },
      callerWaitLimit);
  if (!ran) return std::nullopt;
  return *answer;
}

std::optional<std::string> DataControlClipboard::receive(const Offer& offer) {
  // The order of `textTypes` decides, not the owner's: an offer listing STRING and then
  // UTF8_STRING is read as UTF8_STRING.
  auto type =
      std::find_first_of(textTypes.begin(), textTypes.end(), offer.types.begin(), offer.types.end(),
                         [](const char* a, const std::string& b) { return b == a; });
  if (type == textTypes.end()) return std::nullopt;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);
  zwlr_data_control_offer_v1_receive(offer.proxy, *type, writeEnd.get());
  // Only the owner holds the writing end now, so its close ends the text.
  writeEnd.reset();
  // The request is only queued until flushed; without this the owner would not hear of it and the
  // loop below would wait out its deadline.
  wl_display_flush(connection_->display());
  std::string text;
  bool complete = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ownerAnswerMS);
  char chunk[8192];
  // Text over the limit is refused, not cut. Exactly 1048576 bytes still gets one more read, which
  // finds the end and completes; at 1048577 the loop stops with `complete` false.
  while (text.size() <= maxTextBytes) {
    ssize_t n = read(readEnd.get(), chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, std::size_t(n));
      continue;
    }
    if (n == 0) {
      complete = true;
      break;
    }
    if (errno != EAGAIN && errno != EINTR) break;
    pollfd in{readEnd.get(), POLLIN, 0};
    if (poll(&in, 1, remainingMS(deadline)) <= 0) break;
  }
  // A time-out or a read error also ends here, so a partial text is never returned.
  if (!complete) return std::nullopt;
  return text;
}

bool DataControlClipboard::writeText(const std::string& text) {
  auto offered = std::make_shared<bool>(false);
  // `text` is copied into the task, which may outlive the caller's wait.
  bool ran = connection_->call([this, offered, text] {
    if (!device_ || connection_->lost()) return;
    static constexpr zwlr_data_control_source_v1_listener listener = {
        .send = Events::send,
        .cancelled = Events::cancelled,
    };
    auto* source = zwlr_data_control_manager_v1_create_data_source(manager_);
    zwlr_data_control_source_v1_add_listener(source, &listener, this);
    for (const char* type : textTypes) zwlr_data_control_source_v1_offer(source, type);
    zwlr_data_control_device_v1_set_selection(device_, source);
    // The old source goes after the new one has been set as the selection, and before `source_`
    // stops naming it, so it is not leaked.
    if (source_) zwlr_data_control_source_v1_destroy(source_);
    source_ = source;
    // No `send` event can see the old text with the new source: events are dispatched on this
    // thread, at the earliest in the round trip below.
    text_ = text;
    selection_.reset();
    *offered = connection_->roundtrip();
  });
  return ran && *offered;
}

Result<void> DataControlClipboard::connection() {
  if (connection_->lost()) return PavoError{waylandConnectionLost};
  return {};
}

}  // namespace pavo
