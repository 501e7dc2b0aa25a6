// The shared test helpers: what a child run sees and gives back, and the
// clean-up of temporary directories. The child is the testchild helper, so
// that the same tests hold on every system.

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::run;
using testsupport::RunOptions;

std::vector<std::string> child(std::vector<std::string> args) {
  args.insert(args.begin(), testsupport::bin_path("testchild"));
  return args;
}

TEST(RunTest, CapturesStreamsStatusAndSetting) {
  testsupport::TempDir dir;
  setenv("HELOMAT_TEST_DROP", "x", 1);
  RunOptions options;
  options.set_env = {"HELOMAT_TEST_SET=value"};
  options.unset_env = {"HELOMAT_TEST_DROP"};
  options.cwd = dir.path();
  options.input = "typed\n";
  const testsupport::RunResult r =
      run(child({"echo", "HELOMAT_TEST_SET", "HELOMAT_TEST_DROP"}), options);
  unsetenv("HELOMAT_TEST_DROP");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "typed value unset " + dir.path() + "\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(RunTest, ChildHasNoTerminalAndLargeOutputDoesNotStall) {
  EXPECT_EQ(run(child({"terminal"})).status, 1);
  const testsupport::RunResult r = run(child({"flood", "300000"}));
  EXPECT_EQ(r.status, 1);  // standard input held nothing
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST(RunTest, TimeoutKillsAndBackgroundProcessIsCollected) {
  RunOptions options;
  options.timeout_seconds = 1;
  EXPECT_EQ(run(child({"sleep", "30"}), options).status, 128 + 9);
  testsupport::Process background(child({"say", "done"}));
  EXPECT_EQ(background.wait().out, "done\n");
}

// The count that tests take around a call to see what it leaves open.
TEST(DescriptorCountTest, SeesAFileOpenedAndClosed) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("a.txt"), "x");
  const int before = testsupport::open_descriptors();
  std::FILE* file = std::fopen(dir.file("a.txt").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(testsupport::open_descriptors(), before + 1);
  std::fclose(file);
  EXPECT_EQ(testsupport::open_descriptors(), before);
}

TEST(TempDirTest, RemovesEverythingItHolds) {
  std::string path;
  {
    testsupport::TempDir dir;
    path = dir.path();
    testsupport::write_file(dir.file("a/b/c.txt"), "x");
    chmod(dir.file("a/b/c.txt").c_str(), 0);
    chmod(dir.file("a/b").c_str(), 0);
    chmod(dir.file("a").c_str(), 0);
  }
  EXPECT_FALSE(testsupport::file_exists(path));
}

TEST(TempDirTest, NoDirectoryStopsTheTestProgram) {
  EXPECT_DEATH(
      {
        setenv("TMPDIR", "/nonexistent-helomat-tmp", 1);
        testsupport::TempDir dir;
        testsupport::write_file(dir.file("stray.txt"), "x");
      },
      "mkdtemp /nonexistent-helomat-tmp/helomat-test-XXXXXX: No such file or directory");
  EXPECT_FALSE(testsupport::file_exists("/stray.txt"));
}

TEST(TempDirTest, NoDirectoryBeneathAFileStopsTheTestProgram) {
  testsupport::TempDir outer;
  testsupport::write_file(outer.file("plain"), "x");
  // No directory can be made beneath a plain file. (TMPDIR is the POSIX
  // helpers' root, HELOMAT_TEST_TMPDIR the Windows ones'.)
  const std::string root = outer.file("plain/sub");
  EXPECT_DEATH(
      {
        setenv("TMPDIR", root.c_str(), 1);
        setenv("HELOMAT_TEST_TMPDIR", root.c_str(), 1);
        testsupport::TempDir dir;
        testsupport::write_file(dir.file("stray.txt"), "x");
      },
      "plain.sub.*: ");
  EXPECT_FALSE(testsupport::file_exists("/stray.txt"));
  EXPECT_FALSE(testsupport::file_exists(outer.file("plain/sub")));
}

}  // namespace
