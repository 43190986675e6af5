#include "support/x_server.h"

#include <cstdlib>

namespace pavo::testing {

XServer::XServer(int width, int height) {
  if (const char* current = std::getenv("DISPLAY")) {
    previous_ = current;
    hadPrevious_ = true;
  }
  // -displayfd makes Xvfb pick a free display number and print it once it accepts clients.
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten",
                               "tcp", "-noreset", "+extension", "RANDR", "+extension", "DAMAGE",
                               "+extension", "XFIXES", "+extension", "XTEST", "-ac"});
  // Its warnings share the pipe, so the number is the first line that is only digits.
  std::string number;
  auto numberLine = [&number](const std::string& output) {
    std::size_t begin = 0;
    for (auto end = output.find('\n'); end != std::string::npos;
         begin = end + 1, end = output.find('\n', begin)) {
      std::string line = output.substr(begin, end - begin);
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
        number = line;
        return true;
      }
    }
    return false;
  };
  if (!server_->waitUntil(numberLine, 10.0)) {
    problem_ = "Xvfb did not start: " + server_->output();
    return;
  }
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer() {
  server_.reset();
  if (hadPrevious_) {
    setenv("DISPLAY", previous_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace pavo::testing
