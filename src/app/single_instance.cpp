/*
 * Keeps one desktop app per user by way of a local socket. claim() first plays the client: it
 * sends a request to show the window and blocks while it waits for the reply. If nobody answers it
 * becomes the server, and accept() then serves later launches from the Qt event loop. Request and
 * reply are one line each.
 */
#include "app/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QTimer>

namespace pavo {
namespace {

constexpr int answerLimitMS = 2000;
const QByteArray showRequest = "show\n";
const QByteArray shownReply = "shown\n";

// The kernel records these credentials for the connection, so the client does not state them
// itself; a failed query counts as another user.
bool fromThisUser(const QLocalSocket& socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  auto fd = static_cast<int>(socket.socketDescriptor());
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

// What a running instance said to the request; refused or missing means nobody runs.
enum class Answer { nobody, shown, silent };

Answer askToShow(const QString& path) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(answerLimitMS)) return Answer::nobody;
  socket.write(showRequest);
  // The reply may come in pieces, so it is gathered up to its newline. The limit applies to each
  // wait, and a closed connection ends the loop too.
  QByteArray reply;
  while (!reply.contains('\n') && socket.waitForReadyRead(answerLimitMS)) reply += socket.readAll();
  return reply == shownReply ? Answer::shown : Answer::silent;
}

}  // namespace

std::optional<QString> SingleInstance::socketPath() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  // Only a directory that is ours alone keeps other users from the socket.
  struct stat info {};
  // For example, mode 0700 passes, while 0750 leaves 050 after the mask and gives no path.
  if (stat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return QString::fromLocal8Bit(runtime) + "/pavo-host-" + QString::number(getuid()) + ".socket";
}

SingleInstance::Outcome SingleInstance::claim(const QString& path, std::function<void()> show,
                                              std::unique_ptr<SingleInstance>& instance) {
  switch (askToShow(path)) {
    case Answer::shown:
      return Outcome::shownElsewhere;
    case Answer::silent:
      return Outcome::unanswered;
    case Answer::nobody:
      break;
  }
  instance.reset(new SingleInstance(std::move(show)));
  if (instance->listen(path)) return Outcome::claimed;
  // Cleared so that the caller holds an instance only when the outcome is claimed.
  instance.reset();
  // Another launch took the socket over a moment before this one.
  return askToShow(path) == Answer::shown ? Outcome::shownElsewhere : Outcome::unanswered;
}

SingleInstance::SingleInstance(std::function<void()> show) : show_(std::move(show)) {
  QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { accept(); });
}

SingleInstance::~SingleInstance() {
  server_.close();
}

bool SingleInstance::listen(const QString& path) {
  // Nobody answered, so a socket file there is a crashed run's.
  QLocalServer::removeServer(path);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(path)) return false;
  chmod(path.toLocal8Bit().constData(), 0600);
  return true;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    // Connected before the user check, so that a refused socket is freed as well.
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!fromThisUser(*socket)) {
      socket->abort();
      continue;
    }
    // A client that never asks is dropped, so it holds nothing open.
    QTimer::singleShot(answerLimitMS, socket, &QLocalSocket::abort);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      // Peeking leaves a partial request in the buffer for the next readyRead: "sho" is 3 of 5
      // bytes and waits, while 5 bytes that differ from the request drop the client.
      if (!socket->peek(showRequest.size()).startsWith(showRequest)) {
        if (socket->bytesAvailable() >= showRequest.size()) socket->abort();
        return;
      }
      socket->read(showRequest.size());
      show_();
      socket->write(shownReply);
      // Lets the reply go out before the connection closes, which abort() would not.
      socket->disconnectFromServer();
    });
  }
}

}  // namespace pavo
