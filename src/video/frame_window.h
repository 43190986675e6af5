#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "runtime/main_loop.h"
#include "wire/packet.h"

namespace pavo {

// Flow control between the encoder and the session link. Every video packet is remembered with
// its send time; each videoAck from the viewer releases the oldest one and measures its age.
// While too many frames are unacknowledged the encoder's send completions are held back, which
// stops the encoder (two frames of its own in flight) from taking new frames.
//
// Main thread only; no lock. Completions still held when the window is dropped are never called.
class FrameWindow {
 public:
  using Completion = std::function<void()>;
  // How packets reach the connection; the owner binds it to its link.
  using LinkSend = std::function<void(Kind, Bytes, Completion)>;
  // (age in ms, frames in flight including the acknowledged one, uptime in seconds)
  using Measured = std::function<void(double, int, double)>;

  static constexpr int initialLimit = 6;

  // `clock` gives the system uptime and must outlive the window.
  FrameWindow(const MainLoop& clock, LinkSend link);
  FrameWindow(const FrameWindow&) = delete;
  FrameWindow& operator=(const FrameWindow&) = delete;

  // Sends one packet; video packets are counted and may have their completion held back.
  void send(Kind kind, Bytes payload, Completion completion);
  // One videoAck arrived: measures the oldest unacknowledged frame and releases completions.
  void acknowledge();

  void setMeasured(Measured measured) { measured_ = std::move(measured); }
  void setLimit(int limit) { limit_ = limit; }
  int limit() const { return limit_; }
  // Age of the most recently acknowledged frame, whole milliseconds.
  std::int64_t ageMS() const { return ageMS_; }
  // Send times of the unacknowledged video packets, oldest first.
  const std::deque<double>& sent() const { return sent_; }
  std::size_t waitingCount() const { return waiting_.size(); }

 private:
  int sentCount() const { return static_cast<int>(sent_.size()); }
  int waitingCountInt() const { return static_cast<int>(waiting_.size()); }

  const MainLoop& clock_;
  std::deque<double> sent_;
  std::int64_t ageMS_ = 0;
  int limit_ = initialLimit;
  Measured measured_ = [](double, int, double) {};
  std::deque<Completion> waiting_;
  LinkSend link_;
  // The owner may drop the window from inside a callback; this tells the caller it happened.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace pavo
