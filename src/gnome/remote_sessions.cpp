/*
 * Keeps the running sessions in the order they were added, so the last element is the newest and
 * answers for points outside all monitors.
 */
#include "gnome/remote_sessions.h"

#include <algorithm>
#include <utility>

namespace pavo {

std::uint64_t RemoteSessions::add(RemoteSession session) {
  session.id = next_++;
  sessions_.push_back(std::move(session));
  return sessions_.back().id;
}

void RemoteSessions::remove(std::uint64_t id) {
  std::erase_if(sessions_, [id](const RemoteSession& s) { return s.id == id; });
}

std::optional<RemoteSession> RemoteSessions::at(DisplayPoint point) const {
  // Searched from the back: where monitors overlap, the newer session wins.
  auto inside = std::find_if(sessions_.rbegin(), sessions_.rend(), [point](const auto& s) {
    const DisplayRect& r = s.bounds;
    // Right and bottom edges are exclusive: from x 0 with width 1920, 1919 is inside and 1920 is
    // not.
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
