/*
 * Carries out a subcommand by talking to the running host over its control socket, and turns the
 * answers into output and an exit status. Any question to the user comes first, then the
 * connection, then one request line, and then answer lines are read until one ends the exchange.
 * Pairing has its own loop, which also watches a stop descriptor and can ask the host to hide the
 * code; the other requests share a simpler one.
 */
#include "app/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "app/headless_host.h"
#include "app/terminal_qr.h"
#include "control/linux/control_socket.h"

namespace pavo {
namespace {

// Counts anew for each wait, so a pairing code can stay up for minutes as long as the host keeps
// sending within five seconds.
constexpr int answerLimitMS = 5000;
constexpr std::size_t answerLineLimit = 4096;

// Lines from the host, each within a time limit; none once it closed, went silent or rambled.
class AnswerReader {
 public:
  explicit AnswerReader(int fd) : fd_(fd) {}

  // `stopFd` readable first sets `stopped` and returns no line.
  std::optional<std::string> next(int stopFd, bool& stopped) {
    for (;;) {
      // One read may bring several lines. With "a\nb\n" buffered, this call returns "a" and the
      // next returns "b" without waiting.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (buffer_.size() > answerLineLimit) return std::nullopt;
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
      int ready = poll(fds, stopFd >= 0 ? 2 : 1, answerLimitMS);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      // Checked before the host's data, which stays in the socket for a later call. The stop
      // descriptor is not drained here, so it stays readable.
      if (stopFd >= 0 && (fds[1].revents & POLLIN)) {
        stopped = true;
        return std::nullopt;
      }
      char chunk[4096];
      ssize_t got = read(fd_, chunk, sizeof chunk);
      // On a close or an error, an unfinished line left in the buffer is dropped.
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

bool sendLine(int fd, const std::string& line) {
  std::string data = line + "\n";
  // Without MSG_NOSIGNAL, writing to a host that has gone would raise SIGPIPE and end the program
  // before it could report anything. A partial send counts as failure.
  return send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

int fail(const ControlTerminal& terminal, const std::string& reason) {
  std::fprintf(terminal.err, "pavo-host: %s\n", reason.c_str());
  return 1;
}

const std::string silent = "Pavo Host stopped answering.";

int runOnce(int fd, const ControlTerminal& terminal) {
  AnswerReader reader(fd);
  bool stopped = false;
  // Lines with a word not handled below are skipped, and reading goes on.
  while (auto line = reader.next(-1, stopped)) {
    auto answer = parseAnswerLine(*line);
    if (answer.word == "line") std::fprintf(terminal.out, "%s\n", answer.text.c_str());
    if (answer.word == "ok") {
      return answer.text == notListening ? exitStatus::notReady : exitStatus::done;
    }
    if (answer.word == "error") return fail(terminal, answer.text);
  }
  return fail(terminal, silent);
}

bool confirmRevoke(const ControlTerminal& terminal) {
  std::fputs("Revoke access for every paired device? [y/N] ", terminal.out);
  std::fflush(terminal.out);
  char reply[16] = {};
  // End of input counts as no, and so does an empty line; only the first character decides.
  if (std::fgets(reply, sizeof reply, terminal.in) == nullptr) return false;
  return reply[0] == 'y' || reply[0] == 'Y';
}

// Draws the code, or on a terminal too small for it says how large it must be and returns
// false: a drawing that scrolls its top away cannot be scanned.
bool showCode(const ControlTerminal& terminal, const std::string& code) {
  auto qr = terminalQR(code, terminal.tty);
  // With no known size the code is drawn unmeasured; with no drawing at all, the caption and the
  // text code are still printed.
  if (qr && terminal.size) {
    auto needed = pairScreenSize(*qr, code, terminal.size->columns);
    if (needed.columns > terminal.size->columns || needed.rows > terminal.size->rows) {
      std::fprintf(terminal.err,
                   "pavo-host: The QR code needs a terminal of at least %d×%d, this one is "
                   "%d×%d: run `pavo-host pair` in a larger window, or show the code in the "
                   "Pavo Host window.\n",
                   needed.columns, needed.rows, terminal.size->columns, terminal.size->rows);
      return false;
    }
  }
  if (qr) std::fputs(qr->c_str(), terminal.out);
  std::fprintf(terminal.out, "%s\n%s\n", std::string(scanCaption).c_str(), code.c_str());
  return true;
}

void showLeft(const ControlTerminal& terminal, const std::string& seconds) {
  if (terminal.tty) {
    // Returns to the line's start and clears it, so each count overwrites the last. No newline
    // follows; pairEnded adds it.
    std::fprintf(terminal.out, "\r\x1b[K%ss left", seconds.c_str());
  } else {
    std::fprintf(terminal.out, "%ss left\n", seconds.c_str());
  }
}

// How the code ended; none while it is still shown.
std::optional<int> pairEnded(const ControlTerminal& terminal, const AnswerLine& answer,
                             bool hiding) {
  if (terminal.tty) std::fputs("\n", terminal.out);
  if (answer.word == "paired") {
    std::fprintf(terminal.out, "Paired: %s\n", answer.text.c_str());
    return 0;
  }
  if (answer.word == "expired") return fail(terminal, "The pairing code expired.");
  // The same answer means two things: after our own hide request it is the user's Ctrl-C (130),
  // otherwise the host's side hid the code (1).
  if (answer.word == "hidden" && hiding) {
    std::fputs("The pairing code is hidden.\n", terminal.out);
    return 130;
  }
  if (answer.word == "hidden") return fail(terminal, "The pairing code was hidden in Pavo Host.");
  if (answer.word == "error") return fail(terminal, answer.text);
  return std::nullopt;
}

int runPair(int fd, const ControlTerminal& terminal) {
  AnswerReader reader(fd);
  bool hiding = false;
  for (;;) {
    bool stopped = false;
    // Once hiding, the stop descriptor is left out, since it is still readable and would end every
    // call before a line was read.
    auto line = reader.next(hiding ? -1 : terminal.stopFd, stopped);
    if (stopped) {
      hiding = true;
      // Keeps reading for the host's last word, so a device that paired just before the hide still
      // gives status 0. If the send fails, the empty `line` leads to 130 below.
      if (sendLine(fd, std::string(hideLine))) continue;
    }
    if (!line) return hiding ? 130 : fail(terminal, silent);
    auto answer = parseAnswerLine(*line);
    if (answer.word == "code") {
      if (!showCode(terminal, answer.text)) {
        // The host hides the code it showed for us; we need not wait for it to say so.
        sendLine(fd, std::string(hideLine));
        return 1;
      }
    } else if (answer.word == "left") {
      showLeft(terminal, answer.text);
    } else if (auto status = pairEnded(terminal, answer, hiding)) {
      return *status;
    }
    // The countdown on a terminal has no newline, so it could sit in the output buffer without
    // this.
    std::fflush(terminal.out);
  }
}

}  // namespace

int runControl(const CommandLine& line, const std::string& path, const ControlTerminal& terminal) {
  // Asked before connecting, so a refusal or a "no" sends nothing to the host.
  if (line.request.kind == ControlRequest::Kind::revokeAll && !line.confirmed) {
    if (!terminal.interactive) return fail(terminal, "revoke-all asks first; add --yes in scripts");
    if (!confirmRevoke(terminal)) return fail(terminal, "Nothing was revoked.");
  }
  auto fd = connectControl(path);
  if (!fd) return fail(terminal, fd.error().message);
  if (!sendLine(fd->get(), requestLine(line.request))) return fail(terminal, silent);
  return line.request.kind == ControlRequest::Kind::pair ? runPair(fd->get(), terminal)
                                                         : runOnce(fd->get(), terminal);
}

int runControlCommand(const CommandLine& line) {
  auto path = controlSocketPath();
  ControlTerminal terminal;
  if (!path) return fail(terminal, path.error().message);
  terminal.tty = isatty(STDOUT_FILENO) != 0;
  if (terminal.tty) terminal.size = terminalSize(STDOUT_FILENO);
  terminal.interactive = isatty(STDIN_FILENO) != 0;
  // `stop` owns the descriptor and must outlive runControl, because `terminal` holds only its
  // number.
  UniqueFd stop = line.request.kind == ControlRequest::Kind::pair ? quitSignals() : UniqueFd();
  terminal.stopFd = stop.get();
  return runControl(line, *path, terminal);
}

}  // namespace pavo
