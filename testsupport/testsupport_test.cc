// The shared test helpers: what a child run sees and gives back, and the
// clean-up of temporary directories.

#include <sys/stat.h>

#include <string>

#include "gtest/gtest.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::run;
using testsupport::RunOptions;

TEST(RunTest, CapturesStreamsStatusAndSetting) {
  testsupport::TempDir dir;
  setenv("HELOMAT_TEST_DROP", "x", 1);
  RunOptions options;
  options.set_env = {"HELOMAT_TEST_SET=value"};
  options.unset_env = {"HELOMAT_TEST_DROP"};
  options.cwd = dir.path();
  options.input = "typed\n";
  const testsupport::RunResult r =
      run({"/bin/sh", "-c",
           "read line; echo \"$line $HELOMAT_TEST_SET ${HELOMAT_TEST_DROP-unset} $(pwd)\"; "
           "echo oops >&2; exit 3"},
          options);
  unsetenv("HELOMAT_TEST_DROP");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "typed value unset " + dir.path() + "\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(RunTest, ChildHasNoTerminalAndLargeOutputDoesNotStall) {
  EXPECT_NE(run({"/bin/sh", "-c", "echo x >/dev/tty"}).status, 0);
  const testsupport::RunResult r =
      run({"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; read x"});
  EXPECT_EQ(r.status, 1);  // read met the end of /dev/null
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST(RunTest, TimeoutKillsAndBackgroundProcessIsCollected) {
  RunOptions options;
  options.timeout_seconds = 1;
  EXPECT_EQ(run({"/bin/sleep", "30"}, options).status, 128 + 9);
  testsupport::Process background({"/bin/sh", "-c", "echo done"});
  EXPECT_EQ(background.wait().out, "done\n");
}

TEST(TempDirTest, RemovesEverythingItHolds) {
  std::string path;
  {
    testsupport::TempDir dir;
    path = dir.path();
    testsupport::write_file(dir.file("a/b/c.txt"), "x");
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

}  // namespace
