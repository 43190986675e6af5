#include "video/frame_window.h"

#include <utility>

namespace pavo {

FrameWindow::FrameWindow(const MainLoop& clock, LinkSend link)
    : clock_(clock), link_(std::move(link)) {}

void FrameWindow::send(Kind kind, Bytes payload, Completion completion) {
  if (kind != Kind::video) {
    link_(kind, std::move(payload), std::move(completion));
    return;
  }
  sent_.push_back(clock_.uptime());
  link_(kind, std::move(payload), [] {});
  if (sentCount() <= limit_ - 2) {
    if (completion) completion();
  } else {
    waiting_.push_back(std::move(completion));
  }
}

void FrameWindow::acknowledge() {
  if (sent_.empty()) return;  // stray acknowledgement
  const double now = clock_.uptime();
  const double age = now - sent_.front();
  sent_.pop_front();
  ageMS_ = static_cast<std::int64_t>(age * 1000);

  // The owner's callback may end the session and drop this window; copy it and check after.
  const std::weak_ptr<int> alive = alive_;
  const Measured measured = measured_;
  if (measured) measured(age * 1000, sentCount() + 1, now);

  // Keeps the frames whose completion went back to the encoder at most limit - 2.
  while (!alive.expired() && !waiting_.empty() && sentCount() - waitingCountInt() + 2 < limit_) {
    Completion completion = std::move(waiting_.front());
    waiting_.pop_front();
    if (completion) completion();
  }
}

}  // namespace pavo
