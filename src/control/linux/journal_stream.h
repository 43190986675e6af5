#pragma once

#include <string>

#include "control/host_journal.h"

namespace pavo {

// Standard error as the host's journal. Under systemd, whose JOURNAL_STREAM then names
// standard error's device and inode, each line starts with its sd-daemon priority ("<3>"), so
// `journalctl -p warning` finds the warnings; elsewhere (a terminal, a file) lines are plain.
class JournalStream {
 public:
  explicit JournalStream(bool prefixed = standardErrorIsJournal()) : prefixed_(prefixed) {}

  static bool standardErrorIsJournal();
  // The line as written, with its newline.
  static std::string format(JournalPriority priority, const std::string& line, bool prefixed);

  // One line in one write, so lines from threads never interleave.
  void write(JournalPriority priority, const std::string& line) const;
  HostJournal::Sink sink() const {
    return [this](JournalPriority priority, const std::string& line) { write(priority, line); };
  }

 private:
  bool prefixed_;
};

}  // namespace pavo
