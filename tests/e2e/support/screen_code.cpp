/*
 * Alternates screen grabs and QR scans, each a child process, until a line with the wanted prefix
 * turns up.
 */
#include "e2e/support/screen_code.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "support/child_process.h"

namespace pavo::testing {

std::optional<std::string> readScreenCode(const std::string& display,
                                          const std::filesystem::path& picture,
                                          const std::string& prefix, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The deadline is checked only between tries, so a try begun just before it still runs to its
  // end.
  while (std::chrono::steady_clock::now() < deadline) {
    // -y lets each try overwrite the picture of the one before.
    ChildProcess grab({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", display,
                       "-frames:v", "1", picture.string()});
    if (grab.wait(10) == 0) {
      ChildProcess scan({"zbarimg", "--raw", "-q", picture.string()});
      // Its warnings share the pipe, so the code is the line that starts with the prefix.
      std::istringstream lines(scan.wait(10) == 0 ? scan.output() : std::string());
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) return line;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

}  // namespace pavo::testing
