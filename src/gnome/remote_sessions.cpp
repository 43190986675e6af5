/*
 * Queues work until a session runs, then hands it to the session that fits its position. Work
 * waits only while no session runs and one is expected; once one runs, work goes there at once
 * even if another is starting.
 */
#include "gnome/remote_sessions.h"

#include <algorithm>
#include <utility>

namespace pavo {

std::uint64_t RemoteSessions::expect() {
  expected_.push_back(next_);
  return next_++;
}

void RemoteSessions::ready(std::uint64_t id, RemoteSession session) {
  // A session removed while it was still expected is dropped when it arrives late.
  if (std::erase(expected_, id) == 0) return;
  session.id = id;
  sessions_.push_back(std::move(session));
  // Emptied first, because a callback may call `use` or `remove` and change `waiting_` during the
  // loop.
  auto waiting = std::exchange(waiting_, {});
  for (Waiting& work : waiting) use(work.at, std::move(work.use));
}

void RemoteSessions::remove(std::uint64_t id) {
  std::erase_if(sessions_, [id](const RemoteSession& s) { return s.id == id; });
  std::erase(expected_, id);
  if (expected_.empty()) waiting_.clear();
}

bool RemoteSessions::use(std::optional<DisplayPoint> at, Use use) {
  if (waiting()) {
    waiting_.push_back({at, std::move(use)});
    return true;
  }
  auto session = at ? this->at(*at) : newest();
  if (!session) return false;
  use(*session);
  return true;
}

std::optional<RemoteSession> RemoteSessions::at(DisplayPoint point) const {
  // Searched newest first, so the newest wins where bounds overlap. Right and bottom edges are
  // outside: x 0 with width 1920 holds 1919 but not 1920.
  auto inside = std::find_if(sessions_.rbegin(), sessions_.rend(), [point](const auto& s) {
    const DisplayRect& r = s.bounds;
    return point.x >= r.x && point.x < r.x + r.width && point.y >= r.y && point.y < r.y + r.height;
  });
  if (inside != sessions_.rend()) return *inside;
  return newest();
}

std::optional<RemoteSession> RemoteSessions::newest() const {
  if (sessions_.empty()) return std::nullopt;
  return sessions_.back();
}

}  // namespace pavo
