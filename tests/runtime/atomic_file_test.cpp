/*
 * Runs writeFileAtomically on real files in a folder of the test's own and looks at the target and
 * at anything left beside it. The function returns an error that converts to false on success, so
 * ASSERT_FALSE means the write worked.
 */
#include "runtime/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pavo {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests running in parallel apart. A folder left by an earlier
    // process with the same id is removed first, as strays() would count its files.
    folder_ = fs::temp_directory_path() /
              ("pavo-atomic-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Everything in the folder but `keep`: a temporary file left behind shows up here.
  std::size_t strays(const fs::path& keep) const {
    std::size_t count = 0;
    // Adds one for every path that differs from `keep`. Paths are compared as text, so `keep` has
    // to be built from folder_.
    for (const auto& entry : fs::directory_iterator(folder_)) count += entry.path() != keep;
    return count;
  }

  fs::path folder_;
};

TEST_F(AtomicFileTest, ReplacesTheTargetWithTheWholeTextAndItsMode) {
  const auto target = folder_ / "defaults.json";
  std::ofstream(target) << "old";
  const std::string text(3 << 20, 'x');  // several writes' worth
  ASSERT_FALSE(writeFileAtomically(target, text, 0640));
  EXPECT_EQ(contents(target), text);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // st_mode also holds the file type; the mask leaves the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(strays(target), 0u);
}

TEST_F(AtomicFileTest, ARefusedReplacementLeavesTheTargetAndNoTemporaryFile) {
  const auto target = folder_ / "entry.desktop";
  std::ofstream(target) << "kept";
  bool asked = false;
  // The callback is the last word before the target is replaced: returning false cancels the
  // write, which is reported as operation_canceled.
  const auto failed = writeFileAtomically(target, "new", 0644, [&] {
    asked = true;
    // The new text is complete on disk by now, beside the target.
    EXPECT_EQ(strays(target), 1u);
    return false;
  });
  EXPECT_TRUE(asked);
  EXPECT_EQ(failed, std::errc::operation_canceled);
  EXPECT_EQ(contents(target), "kept");
  EXPECT_EQ(strays(target), 0u);
}

TEST_F(AtomicFileTest, FailuresSayWhyAndLeaveNothing) {
  EXPECT_EQ(writeFileAtomically(folder_ / "missing" / "file", "x", 0600),
            std::errc::no_such_file_or_directory);
  // Joining an empty name leaves a path that ends in a separator and names no file.
  EXPECT_EQ(writeFileAtomically(folder_ / "", "x", 0600), std::errc::invalid_argument);
  // A folder in the target's place: the rename fails and the temporary file goes.
  fs::create_directories(folder_ / "taken");
  EXPECT_TRUE(writeFileAtomically(folder_ / "taken", "x", 0600));
  EXPECT_EQ(strays(folder_ / "taken"), 0u);
}

}  // namespace
}  // namespace pavo
