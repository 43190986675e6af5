#include "input/x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <future>
#include <utility>

#include "x11/x_connection.h"

namespace pavo {
namespace {

constexpr auto ownerAnswerLimit = std::chrono::seconds(1);
// A little more than the owner's limit, so the thread's own time-out answers first.
constexpr auto callerWaitLimit = std::chrono::milliseconds(1500);
// Far beyond the 4 KB the host exchanges, still one property (in 32-bit units).
constexpr long maxReadWords = 1L << 18;

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  // Rounded up, so that poll does not wake just before the deadline and spin: 0.4 ms left gives 1,
  // and a past deadline gives 0.
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long>(0, static_cast<long>(left.count())));
}

// Run by XCheckIfEvent on queued events, so it must not call Xlib itself. The argument points to
// the window and the atom, in that order, as serverTime lays them out.
Bool isStampNotice(Display*, XEvent* event, XPointer argument) {
  auto* atoms = reinterpret_cast<unsigned long*>(argument);
  return event->type == PropertyNotify && event->xproperty.window == atoms[0] &&
         event->xproperty.atom == atoms[1];
}

}  // namespace

struct X11Clipboard::PendingRead {
  std::promise<std::optional<std::string>> result;
  Clock::time_point deadline;
};

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open() {
  auto connection = openXDisplay();
  if (!connection) return connection.error();
  std::unique_ptr<X11Clipboard> clipboard(new X11Clipboard(std::move(*connection)));
  if (!clipboard->worker_) return PavoError{"Couldn’t start the clipboard."};
  return clipboard;
}

X11Clipboard::X11Clipboard(std::unique_ptr<XConnection> connection) {
  attach(std::move(connection));
  worker_ = DescriptorWorker::start("Pavo.clipboard", {
                                                          .serve = [this] { serve(); },
                                                          .nextWait = [this] { return nextWait(); },
                                                          .finish = [this] { failReads(); },
                                                      });
}

X11Clipboard::~X11Clipboard() {
  worker_.reset();
  if (connection_ && !connection_->lost()) XDestroyWindow(connection_->display(), window_);
  connection_.reset();
}

std::optional<std::string> X11Clipboard::readText() {
  auto read = std::make_shared<PendingRead>();
  auto answer = read->result.get_future();
  worker_->post([this, read] { startRead(read); });
  if (answer.wait_for(callerWaitLimit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

bool X11Clipboard::writeText(const std::string& text) {
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  worker_->post([this, done, text] {
    bool owned = own(text);
    noticeLoss();
    done->set_value(owned);
  });
  return answer.wait_for(callerWaitLimit) == std::future_status::ready && answer.get();
}

Result<void> X11Clipboard::connection() {
  if (!reachable_) return PavoError{xConnectionLost};
  return {};
}

void X11Clipboard::attach(std::unique_ptr<XConnection> connection) {
  connection_ = std::move(connection);
  Display* display = connection_->display();
  // The window is never mapped; it exists to own the selection and to receive converted data.
  window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  // Without this mask the server would send no PropertyNotify, and serverTime would always time
  // out.
  XSelectInput(display, window_, PropertyChangeMask);
  auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
  atoms_ = Atoms{atom("CLIPBOARD"),      atom("UTF8_STRING"),   atom("text/plain;charset=utf-8"),
                 atom("TARGETS"),        atom("TIMESTAMP"),     atom("INCR"),
                 atom("PAVO_CLIPBOARD"), atom("PAVO_TIMESTAMP")};
  XFlush(display);
  reachable_ = true;
}

Display* X11Clipboard::display() const {
  return connection_->display();
}

// Thread. A live connection, opened again after a loss; false while no server answers.
bool X11Clipboard::reconnect() {
  noticeLoss();
  if (connection_) return true;
  auto connection = openXDisplay();
  if (!connection) return false;
  attach(std::move(*connection));
  return true;
}

// Thread. The selection we owned and every answer we waited for went with the server; the
// flag drops before the waiting callers hear, so they find the loss when they ask.
void X11Clipboard::noticeLoss() {
  if (!connection_ || !connection_->lost()) return;
  reachable_ = false;
  connection_.reset();
  owned_ = false;
  text_.clear();
  failReads();
}

void X11Clipboard::failReads() {
  for (auto& read : waitingReads_) read->result.set_value(std::nullopt);
  waitingReads_.clear();
  // read_ is emptied before its caller is answered, so no finished read stays behind to be
  // answered twice.
  if (read_) std::exchange(read_, nullptr)->result.set_value(std::nullopt);
}

// Thread, after each turn's tasks.
void X11Clipboard::serve() {
  takeEvents();
  if (read_ && Clock::now() >= read_->deadline) finishRead(false);
  noticeLoss();
}

void X11Clipboard::takeEvents() {
  if (!connection_) return;
  // A lost connection's request buffer never drains, so nothing more is answered on it.
  Display* display = connection_->display();
  while (!connection_->lost() && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    handle(event);
  }
}

// Without a connection only the wake-up counts: a dead socket would read as ready forever.
DescriptorWorker::Wait X11Clipboard::nextWait() const {
  return {.fd = connection_ ? ConnectionNumber(connection_->display()) : -1,
          .events = POLLIN,
          .timeoutMs = read_ ? millisecondsUntil(read_->deadline) : -1};
}

void X11Clipboard::handle(XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      answerRequest(event);
      break;
    case SelectionClear:
      if (event.xselectionclear.selection == atoms_.clipboard) {
        owned_ = false;
        text_.clear();
      }
      break;
    case SelectionNotify:
      if (read_ && event.xselection.selection == atoms_.clipboard) {
        // An owner that cannot convert replies with property None, which ends the read without
        // text.
        finishRead(event.xselection.property == atoms_.transfer);
      }
      break;
    default:
      break;
  }
}

void X11Clipboard::answerRequest(XEvent& event) {
  const XSelectionRequestEvent& request = event.xselectionrequest;
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  // None tells the requestor it was refused; it stays unless a branch below has stored data.
  reply.xselection.property = None;
  // Clients older than ICCCM 2 name no property and mean the target's name.
  Atom property = request.property == None ? request.target : request.property;
  // A request stamped before we took ownership was meant for the previous owner and is refused.
  bool current = owned_ && request.selection == atoms_.clipboard &&
                 (request.time == CurrentTime || request.time >= ownedSince_);
  if (current && request.target == atoms_.targets) {
    Atom targets[] = {atoms_.targets, atoms_.timestamp, atoms_.utf8, atoms_.plainUtf8};
    XChangeProperty(display(), request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(targets), 4);
    reply.xselection.property = property;
  } else if (current && request.target == atoms_.timestamp) {
    // Xlib takes format 32 data as an array of long, even where long has 64 bits.
    long stamp = static_cast<long>(ownedSince_);
    XChangeProperty(display(), request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&stamp), 1);
    reply.xselection.property = property;
  } else if (current && (request.target == atoms_.utf8 || request.target == atoms_.plainUtf8)) {
    XChangeProperty(display(), request.requestor, property, request.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text_.data()),
                    static_cast<int>(text_.size()));
    reply.xselection.property = property;
  }
  // Sent after the property is written, because the requestor reads it on receiving this notice.
  XSendEvent(display(), request.requestor, False, NoEventMask, &reply);
  XFlush(display());
}

void X11Clipboard::startRead(std::shared_ptr<PendingRead> read) {
  if (!reconnect()) {
    read->result.set_value(std::nullopt);
    return;
  }
  // Asked of the server: another program may have taken the selection while its
  // SelectionClear still waits in our queue.
  if (owned_ && XGetSelectionOwner(display(), atoms_.clipboard) != window_) owned_ = false;
  // Our own text is answered directly, without a conversion through the server.
  if (owned_) {
    read->result.set_value(text_);
    return;
  }
  // Conversions share one transfer property, so a second one must wait or the two results would
  // mix.
  if (read_) {
    waitingReads_.push_back(std::move(read));
    return;
  }
  // The limit starts with the conversion, so time spent queued does not count against the owner.
  read->deadline = Clock::now() + ownerAnswerLimit;
  read_ = std::move(read);
  // Removes any leftover value, which could otherwise be taken for this answer.
  XDeleteProperty(display(), window_, atoms_.transfer);
  XConvertSelection(display(), atoms_.clipboard, atoms_.utf8, atoms_.transfer, window_,
                    CurrentTime);
  XFlush(display());
}

void X11Clipboard::finishRead(bool converted) {
  std::optional<std::string> text;
  if (converted) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 262144 units of 4 bytes, which is 1 MiB. Longer text leaves after above zero and
    // is rejected rather than cut short; an INCR reply fails the type check.
    if (XGetWindowProperty(display(), window_, atoms_.transfer, 0, maxReadWords, True,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data && type == atoms_.utf8 && format == 8 && after == 0) {
      text.emplace(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
  }
  read_->result.set_value(std::move(text));
  // Must be cleared before startRead, which would otherwise put the next read back in the queue.
  read_.reset();
  if (!waitingReads_.empty()) {
    auto next = std::move(waitingReads_.front());
    waitingReads_.pop_front();
    startRead(std::move(next));
  }
}

bool X11Clipboard::own(const std::string& text) {
  if (!reconnect()) return false;
  auto time = serverTime();
  if (!time) return false;
  XSetSelectionOwner(display(), atoms_.clipboard, window_, *time);
  // The request itself reports no failure, so the server is asked who owns the selection now.
  owned_ = XGetSelectionOwner(display(), atoms_.clipboard) == window_;
  if (owned_) {
    // The text and time change only once ownership is confirmed; answerRequest relies on both.
    text_ = text;
    ownedSince_ = *time;
  }
  return owned_;
}

// The server's clock, read from the notice of an empty change to our own window's property:
// ownership taken at CurrentTime could not be compared with requests. None when the server
// does not answer in time or went away, where XIfEvent would wait for ever.
std::optional<unsigned long> X11Clipboard::serverTime() {
  XChangeProperty(display(), window_, atoms_.stamp, atoms_.stamp, 8, PropModeAppend, nullptr, 0);
  XFlush(display());
  unsigned long match[2] = {window_, atoms_.stamp};
  auto deadline = Clock::now() + ownerAnswerLimit;
  XEvent notice;
  // Removes just the matching notice and leaves other events queued for takeEvents.
  while (!XCheckIfEvent(display(), &notice, isStampNotice, reinterpret_cast<XPointer>(match))) {
    if (connection_->lost() || Clock::now() >= deadline) return std::nullopt;
    pollfd fd{ConnectionNumber(display()), POLLIN, 0};
    poll(&fd, 1, millisecondsUntil(deadline));
  }
  return notice.xproperty.time;
}

}  // namespace pavo
