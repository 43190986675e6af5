#pragma once

#include <string>
#include <string_view>

#include "wire/pavo_error.h"

namespace pavo {

// The control socket's protocol: the client sends one request line; the host answers with
// lines of "WORD" or "WORD TEXT" and closes. One-shot requests end on "ok" or "error TEXT",
// with "line TEXT" lines to print before. "pair" streams "code CODE" and "left SECONDS" until
// "paired NAME (ADDRESS)", "expired", "hidden" or "error TEXT"; the client may send "hide".
// "show" is a later launch's: bring the window to the front.
// "status" ends on "ok not-listening" while the host is not listening. "status json" and
// "devices json" answer with one "line" of JSON.
struct ControlRequest {
  enum class Kind { status, devices, forget, forgetEarlier, revokeAll, pair, show };
  Kind kind = Kind::status;
  std::string address;  // for `forget`
  bool json = false;    // for `status` and `devices`
};

Result<ControlRequest> parseControlRequest(std::string_view line);
std::string requestLine(const ControlRequest& request);

inline constexpr std::string_view hideLine = "hide";
inline constexpr std::string_view notListening = "not-listening";

struct AnswerLine {
  std::string word;
  std::string text;
};

// Control characters in `text` become spaces, so one answer is always one line.
std::string answerLine(std::string_view word, std::string_view text = {});
AnswerLine parseAnswerLine(std::string_view line);

}  // namespace pavo
