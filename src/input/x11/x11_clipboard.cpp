#include "input/x11/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "runtime/work_queue.h"
#include "x11/x_error_trap.h"

namespace pavo {
namespace {

constexpr auto ownerAnswerLimit = std::chrono::seconds(1);
// A little more than the owner's limit, so the thread's own time-out answers first.
constexpr auto callerWaitLimit = std::chrono::milliseconds(1500);
// Far beyond the 4 KB the host exchanges, still one property (in 32-bit units).
constexpr long maxReadWords = 1L << 18;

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
  tolerateXErrors();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return PavoError{"Couldn’t connect to the X display."};
  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    XCloseDisplay(display);
    return PavoError{"Couldn’t start the clipboard."};
  }
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(display, wakeFd));
}

X11Clipboard::X11Clipboard(Display* display, int wakeFd) : display_(display), wakeFd_(wakeFd) {
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display_, window_, PropertyChangeMask);
  auto atom = [this](const char* name) { return XInternAtom(display_, name, False); };
  atoms_ = Atoms{atom("CLIPBOARD"),      atom("UTF8_STRING"),   atom("text/plain;charset=utf-8"),
                 atom("TARGETS"),        atom("TIMESTAMP"),     atom("INCR"),
                 atom("PAVO_CLIPBOARD"), atom("PAVO_TIMESTAMP")};
  XFlush(display_);
  thread_ = std::thread([this] { run(); });
}

X11Clipboard::~X11Clipboard() {
  stopping_ = true;
  std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  thread_.join();
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
  ::close(wakeFd_);
}

std::optional<std::string> X11Clipboard::readText() {
  auto read = std::make_shared<PendingRead>();
  auto answer = read->result.get_future();
  post([this, read] { startRead(read); });
  if (answer.wait_for(callerWaitLimit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

bool X11Clipboard::writeText(const std::string& text) {
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  post([this, done, text] { done->set_value(own(text)); });
  return answer.wait_for(callerWaitLimit) == std::future_status::ready && answer.get();
}

void X11Clipboard::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void X11Clipboard::run() {
  nameCurrentThread("Pavo.clipboard");
  while (!stopping_) {
    runTasks();
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    if (read_ && Clock::now() >= read_->deadline) finishRead(false);
    waitForActivity();
  }
  for (auto& read : waitingReads_) read->result.set_value(std::nullopt);
  if (read_) read_->result.set_value(std::nullopt);
}

void X11Clipboard::runTasks() {
  std::deque<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

void X11Clipboard::waitForActivity() {
  int timeoutMS = -1;
  if (read_) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(read_->deadline - Clock::now());
    timeoutMS = static_cast<int>(std::max<long>(0, static_cast<long>(left.count())));
  }
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  if (poll(fds, 2, timeoutMS) > 0 && (fds[1].revents & POLLIN)) {
    std::uint64_t count = 0;
    (void)!::read(wakeFd_, &count, sizeof count);
  }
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
  reply.xselection.property = None;
  // Clients older than ICCCM 2 name no property and mean the target's name.
  Atom property = request.property == None ? request.target : request.property;
  bool current = owned_ && request.selection == atoms_.clipboard &&
                 (request.time == CurrentTime || request.time >= ownedSince_);
  if (current && request.target == atoms_.targets) {
    Atom targets[] = {atoms_.targets, atoms_.timestamp, atoms_.utf8, atoms_.plainUtf8};
    XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(targets), 4);
    reply.xselection.property = property;
  } else if (current && request.target == atoms_.timestamp) {
    long stamp = static_cast<long>(ownedSince_);
    XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&stamp), 1);
    reply.xselection.property = property;
  } else if (current && (request.target == atoms_.utf8 || request.target == atoms_.plainUtf8)) {
    XChangeProperty(display_, request.requestor, property, request.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text_.data()),
                    static_cast<int>(text_.size()));
    reply.xselection.property = property;
  }
  XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  XFlush(display_);
}

void X11Clipboard::startRead(std::shared_ptr<PendingRead> read) {
  // Asked of the server: another program may have taken the selection while its
  // SelectionClear still waits in our queue.
  if (owned_ && XGetSelectionOwner(display_, atoms_.clipboard) != window_) owned_ = false;
  if (owned_) {
    read->result.set_value(text_);
    return;
  }
  if (read_) {
    waitingReads_.push_back(std::move(read));
    return;
  }
  read->deadline = Clock::now() + ownerAnswerLimit;
  read_ = std::move(read);
  XDeleteProperty(display_, window_, atoms_.transfer);
  XConvertSelection(display_, atoms_.clipboard, atoms_.utf8, atoms_.transfer, window_, CurrentTime);
  XFlush(display_);
}

void X11Clipboard::finishRead(bool converted) {
  std::optional<std::string> text;
  if (converted) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, atoms_.transfer, 0, maxReadWords, True,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data && type == atoms_.utf8 && format == 8 && after == 0) {
      text.emplace(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
  }
  read_->result.set_value(std::move(text));
  read_.reset();
  if (!waitingReads_.empty()) {
    auto next = std::move(waitingReads_.front());
    waitingReads_.pop_front();
    startRead(std::move(next));
  }
}

bool X11Clipboard::own(const std::string& text) {
  unsigned long time = serverTime();
  XSetSelectionOwner(display_, atoms_.clipboard, window_, time);
  owned_ = XGetSelectionOwner(display_, atoms_.clipboard) == window_;
  if (owned_) {
    text_ = text;
    ownedSince_ = time;
  }
  return owned_;
}

// The server's clock, read from the notice of an empty change to our own window's property:
// ownership taken at CurrentTime could not be compared with requests.
unsigned long X11Clipboard::serverTime() {
  XChangeProperty(display_, window_, atoms_.stamp, atoms_.stamp, 8, PropModeAppend, nullptr, 0);
  unsigned long match[2] = {window_, atoms_.stamp};
  XEvent notice;
  XIfEvent(display_, &notice, isStampNotice, reinterpret_cast<XPointer>(match));
  return notice.xproperty.time;
}

}  // namespace pavo
