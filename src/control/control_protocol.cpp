/*
 * Converts control requests and answers between structs and single lines of text.
 * parseControlRequest() and requestLine() mirror each other, so a new kind of request needs a
 * change in both, and the same holds for answerLine() and parseAnswerLine().
 */
#include "control/control_protocol.h"

namespace pavo {
namespace {

constexpr std::string_view forgetWord = "forget ";
constexpr std::string_view jsonWord = " json";

}  // namespace

Result<ControlRequest> parseControlRequest(std::string_view line) {
  using Request = ControlRequest::Kind;
  // The suffix counts only for the two requests compared through `word`. The others compare the
  // whole `line`, so "pair json" is unknown and "forget X json" takes "X json" as the address.
  const bool json = line.ends_with(jsonWord);
  std::string_view word = json ? line.substr(0, line.size() - jsonWord.size()) : line;
  if (word == "status") return ControlRequest{Request::status, {}, json};
  if (word == "devices") return ControlRequest{Request::devices, {}, json};
  if (line == "forget-earlier") return ControlRequest{Request::forgetEarlier, {}};
  if (line == "revoke-all") return ControlRequest{Request::revokeAll, {}};
  if (line == "pair") return ControlRequest{Request::pair, {}};
  if (line == "show") return ControlRequest{Request::show, {}};
  if (line.starts_with(forgetWord) && line.size() > forgetWord.size()) {
    return ControlRequest{Request::forget, std::string(line.substr(forgetWord.size()))};
  }
  return PavoError{"Unknown request."};
}

std::string requestLine(const ControlRequest& request) {
  using Request = ControlRequest::Kind;
  switch (request.kind) {
    case Request::status:
      return request.json ? "status" + std::string(jsonWord) : "status";
    case Request::devices:
      return request.json ? "devices" + std::string(jsonWord) : "devices";
    case Request::forget:
      return std::string(forgetWord) + request.address;
    case Request::forgetEarlier:
      return "forget-earlier";
    case Request::revokeAll:
      return "revoke-all";
    case Request::pair:
      return "pair";
    case Request::show:
      return "show";
  }
  return {};
}

std::string answerLine(std::string_view word, std::string_view text) {
  std::string line(word);
  if (text.empty()) return line;
  line += ' ';
  // The cast keeps UTF-8 intact: where `char` is signed, bytes from 0x80 up would be negative and
  // pass the test for control characters.
  for (char c : text) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  return line;
}

AnswerLine parseAnswerLine(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos) return {std::string(line), {}};
  // Splits at the first space only, so a device name with spaces stays whole in the text.
  return {std::string(line.substr(0, space)), std::string(line.substr(space + 1))};
}

}  // namespace pavo
