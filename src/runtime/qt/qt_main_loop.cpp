#include "runtime/qt/qt_main_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cmath>

namespace pavo {
namespace {

// Every post travels as one of these to the receiver, so posts keep their order whatever
// thread they come from.
class TaskEvent final : public QEvent {
 public:
  static QEvent::Type type() {
    static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
    return registered;
  }
  explicit TaskEvent(MainLoop::Task task) : QEvent(type()), task_(std::move(task)) {}
  void run() { task_(); }

 private:
  MainLoop::Task task_;
};

// Rounded up, so a timer never fires before the time it was given.
std::chrono::milliseconds toMilliseconds(double seconds) {
  if (!(seconds > 0)) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// The handle's side of a QTimer or QSocketNotifier owned by the loop's receiver. The object
// is deleted later, never in cancel(): cancel() may run inside the object's own task. When the
// loop has gone first, the pointer is null and cancelling does nothing.
class QtSource final : public Timer::Source {
 public:
  explicit QtSource(QObject* object) : object_(object) {}

  void cancel() override {
    QObject* object = object_.data();
    if (!object) return;
    object_.clear();
    if (auto* timer = qobject_cast<QTimer*>(object)) timer->stop();
    if (auto* notifier = qobject_cast<QSocketNotifier*>(object)) notifier->setEnabled(false);
    object->disconnect();
    object->deleteLater();
  }

 private:
  QPointer<QObject> object_;
};

}  // namespace

class QtMainLoop::Receiver final : public QObject {
 protected:
  void customEvent(QEvent* event) override {
    if (event->type() == TaskEvent::type()) static_cast<TaskEvent*>(event)->run();
  }
};

QtMainLoop::QtMainLoop() : receiver_(std::make_unique<Receiver>()) {}
QtMainLoop::~QtMainLoop() = default;

void QtMainLoop::post(Task task) {
  QCoreApplication::postEvent(receiver_.get(), new TaskEvent(std::move(task)));
}

Timer QtMainLoop::after(double seconds, Task task) {
  auto* timer = new QTimer(receiver_.get());
  timer->setTimerType(Qt::PreciseTimer);
  timer->setSingleShot(true);
  auto source = std::make_shared<QtSource>(timer);
  // A fired one-shot timer is done with; the weak reference lets the handle live on safely.
  std::weak_ptr<QtSource> weak = source;
  QObject::connect(timer, &QTimer::timeout, timer, [task = std::move(task), weak] {
    task();
    if (auto done = weak.lock()) done->cancel();
  });
  timer->start(toMilliseconds(seconds));
  return Timer(source);
}

Timer QtMainLoop::every(double seconds, Task task) {
  auto* timer = new QTimer(receiver_.get());
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, std::move(task));
  timer->start(toMilliseconds(seconds));
  return Timer(std::make_shared<QtSource>(timer));
}

Timer QtMainLoop::watchReadable(int fd, Task task) {
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, receiver_.get());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, std::move(task));
  return Timer(std::make_shared<QtSource>(notifier));
}

double QtMainLoop::uptime() const {
  return systemUptime();
}

}  // namespace pavo
