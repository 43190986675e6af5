#pragma once

#include <QLocalServer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pavo {

// One desktop app per user: a local socket in the user's runtime directory. A later launch
// connects and asks the running one to show its window; a socket left by a crashed run is
// removed and taken over. Main (GUI) thread only.
class SingleInstance {
 public:
  enum class Outcome { claimed, shownElsewhere, unanswered };

  // The socket's path, or none without a private runtime directory (then no guard is kept).
  static std::optional<QString> socketPath();

  // Asks a running instance at `path` to show its window, else takes the socket over.
  // `claimed` leaves `instance` listening; `show` then runs for each later launch.
  static Outcome claim(const QString& path, std::function<void()> show,
                       std::unique_ptr<SingleInstance>& instance);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  explicit SingleInstance(std::function<void()> show);
  bool listen(const QString& path);
  void accept();

  std::function<void()> show_;
  QLocalServer server_;
};

}  // namespace pavo
