/*
 * Checks when standard error counts as the journal and what a written line looks like in either
 * case. StandardErrorOnFile puts a temporary file in place of standard error, name() gives the
 * value JOURNAL_STREAM must have to match that file, and text() reads back what was written.
 */
#include "control/linux/journal_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "control/control_fixture.h"
#include "support/scoped_environment.h"

namespace pavo::testing {
namespace {

// Standard error on a file for one test: the journal's stand-in, named by device and inode.
class StandardErrorOnFile {
 public:
  StandardErrorOnFile() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    // Anything still buffered belongs to the old standard error, so it is flushed before the
    // descriptor changes.
    std::fflush(stderr);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StandardErrorOnFile() {
    // Restores standard error first; dup2 also closes the descriptor that pointed at the file.
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::fclose(file_);
  }
  std::string name() const {
    struct stat info {};
    fstat(fileno(file_), &info);
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  }
  std::string text() {
    std::string all;
    // The duplicated descriptor shares its offset with this file. Reading through to the end
    // leaves the offset there, so later writes still append.
    std::rewind(file_);
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) {
      all.append(chunk, got);
    }
    return all;
  }

 private:
  std::FILE* file_;
  int saved_;
};

TEST(JournalStream, PrefixesOnlyWhenStandardErrorIsTheJournal) {
  StandardErrorOnFile file;
  struct Case {
    std::optional<std::string> journal;
    bool prefixed;
  };
  // A well-formed name of another file and the right name with a trailing character must both be
  // turned down.
  const Case cases[] = {{std::nullopt, false},
                        {file.name(), true},
                        {"1:2", false},
                        {file.name() + "x", false},
                        {"garbage", false}};
  for (const auto& c : cases) {
    ScopedEnvironment journal("JOURNAL_STREAM", c.journal);
    EXPECT_EQ(JournalStream::standardErrorIsJournal(), c.prefixed) << c.journal.value_or("unset");
  }
  ScopedEnvironment journal("JOURNAL_STREAM", file.name());
  JournalStream stream;
  stream.write(JournalPriority::error, "Notice: The port is in use.");
  stream.write(JournalPriority::warning, "Stopped listening.");
  stream.write(JournalPriority::info, "Session started: Phone (100.101.102.104)");
  // The variable still names this file, yet an explicit false leaves the prefix out.
  JournalStream(false).write(JournalPriority::info, "Status: Hosting paused");
  EXPECT_EQ(file.text(),
            "<3>Notice: The port is in use.\n<4>Stopped listening.\n"
            "<6>Session started: Phone (100.101.102.104)\nStatus: Hosting paused\n");
}

}  // namespace
}  // namespace pavo::testing
