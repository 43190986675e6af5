/*
 * Sends text to standard output straight through write(2), going on after a partial write and
 * stopping when a call returns zero or an error.
 */
#include "runtime/standard_output.h"

#include <unistd.h>

namespace pavo {

void writeStandardOutputLine(const std::string& line) {
  std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t written = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace pavo
