#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "input/pasteboard.h"
#include "runtime/descriptor_worker.h"
#include "wire/pavo_error.h"

typedef struct _XDisplay Display;
union _XEvent;

namespace pavo {

class XConnection;

// The X11 CLIPBOARD selection as UTF-8 text. This object has its own X connection and a
// hidden window, and serves the selection it owns from its own thread ("Pavo.clipboard"), so
// other programs can paste while the main thread is busy. Texts are small enough (a few KB)
// to travel in one property, never in INCR steps. A lost server fails the reads in progress
// and `connection`; the next read or write connects again.
class X11Clipboard final : public Pasteboard {
 public:
  // Connects to the display named by DISPLAY.
  static Result<std::unique_ptr<X11Clipboard>> open();
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // Any thread. Waits at most about a second for the selection's owner.
  std::optional<std::string> readText() override;
  // Any thread.
  bool writeText(const std::string& text) override;
  // Any thread.
  Result<void> connection() override;

 private:
  using Clock = std::chrono::steady_clock;
  struct PendingRead;
  struct Atoms {
    unsigned long clipboard, utf8, plainUtf8, targets, timestamp, incr, transfer, stamp;
  };

  explicit X11Clipboard(std::unique_ptr<XConnection> connection);
  void attach(std::unique_ptr<XConnection> connection);
  bool reconnect();
  void noticeLoss();
  void failReads();
  void serve();
  void takeEvents();
  Display* display() const;
  DescriptorWorker::Wait nextWait() const;
  void handle(_XEvent& event);
  void answerRequest(_XEvent& event);
  void finishRead(bool converted);
  void startRead(std::shared_ptr<PendingRead> read);
  bool own(const std::string& text);
  std::optional<unsigned long> serverTime();

  std::atomic<bool> reachable_ = false;
  // Thread state; no connection after a loss until the next read or write.
  std::unique_ptr<XConnection> connection_;
  unsigned long window_ = 0;
  Atoms atoms_{};
  std::string text_;
  bool owned_ = false;
  unsigned long ownedSince_ = 0;
  std::shared_ptr<PendingRead> read_;
  std::deque<std::shared_ptr<PendingRead>> waitingReads_;

  std::unique_ptr<DescriptorWorker> worker_;
};

}  // namespace pavo
