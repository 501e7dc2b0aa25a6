// Raw files through DOS paths: transfers, the directory operations, and the
// error texts of the calls that fail.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "testsupport/testsupport.h"

namespace {

// Drives the layer's calls through DOS paths on drive C, which the fixture points at a temporary
// folder, and looks at the same files through their host names. Failures are judged by return
// value, last_error() and text, with the fault plan supplying errors that are hard to provoke. The
// plan is process-wide, so a test that arms a rule disarms it before going on. Tests that give up
// rights or descriptors do so in a forked child, which answers through its exit status.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class FileTest : public ::testing::Test {
 protected:
  // The final 1 replaces a value already in the environment, so a drive C set up by the user is
  // not used here.
  void SetUp() override { setenv("DOSDRIVE_C", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("DOSDRIVE_C"); }

  testsupport::TempDir dir_;
};

TEST_F(FileTest, RawTransfersThroughDosNames) {
  // create_new asks for a file that does not exist yet, and the name reaches the disk as spelt
  // here, which the host name Data.Bin below relies on.
  const int fd = platform::create_new("C:\\Data.Bin");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::write(fd, bytes("0123456789")), 10);
  EXPECT_EQ(platform::length(fd), 10);
  // Four back from the end of ten bytes is position 6, so the read of eight below gets the four
  // that are left.
  EXPECT_EQ(platform::seek(fd, -4, platform::Origin::kEnd), 6);
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(platform::read(fd, buffer), 4);
  EXPECT_EQ(std::string(buffer, buffer + 4), "6789");
  // At the end of the file a read gives 0, which is no error.
  EXPECT_EQ(platform::read(fd, buffer), 0);
  EXPECT_EQ(platform::close(fd), 0);
  EXPECT_EQ(testsupport::read_file(dir_.file("Data.Bin")), "0123456789");

  // Found again in any case; appends go to the end; create_truncate empties.
  const int append = platform::open_append("C:\\DATA.BIN");
  ASSERT_GE(append, 0);
  EXPECT_EQ(platform::write(append, bytes("AB")), 2);
  EXPECT_EQ(platform::close(append), 0);
  EXPECT_EQ(testsupport::read_file(dir_.file("Data.Bin")), "0123456789AB");
  // No backslash follows the drive, yet the name leads to the same file: the length of 300 set
  // here is read back through C:\DATA.BIN below.
  platform::File truncated(platform::create_truncate("c:data.bin"));
  ASSERT_TRUE(truncated.is_open());
  EXPECT_EQ(platform::length(truncated.fd()), 0);
  // truncate_file also lengthens a file, here from 0 to 300 bytes.
  EXPECT_EQ(platform::truncate_file(truncated.fd(), 300), 0);
  EXPECT_EQ(platform::length(truncated.fd()), 300);
  EXPECT_TRUE(platform::find_first("C:\\DATA.BIN"));
  // A file open for reading only cannot be cut: the failure is returned at once.
  platform::File reader(platform::open_file("C:\\DATA.BIN", platform::Access::kRead));
  ASSERT_TRUE(reader.is_open());
  // Cleared first, so that a nonzero error afterwards can only come from the refused cut; which
  // number it is stays open.
  platform::set_last_error(0);
  EXPECT_EQ(platform::truncate_file(reader.fd(), 10), -1);
  EXPECT_NE(platform::last_error(), 0);
  EXPECT_EQ(platform::length(reader.fd()), 300);
}

TEST_F(FileTest, PositionedTransfersLeaveTheOtherBytesAndTheSeekAlone) {
  platform::File file(platform::create_new("C:\\AT.BIN"));
  ASSERT_TRUE(file.is_open());
  const int fd = file.fd();
  EXPECT_EQ(platform::write(fd, bytes("0123456789")), 10);
  EXPECT_EQ(platform::write_at(fd, 2, bytes("ab")), 2);
  // The file ends at 10, so bytes 10 and 11 become zeros and the length grows to 13.
  EXPECT_EQ(platform::write_at(fd, 12, bytes("z")), 1);  // past the end: a hole of zeros
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(platform::read_at(fd, 1, std::span(buffer, 4)), 4);
  EXPECT_EQ(std::string(buffer, buffer + 4), "1ab4");
  // From 9 up to the end at 13 there are four bytes: the 9, two zeros and the z.
  EXPECT_EQ(platform::read_at(fd, 9, buffer), 4);  // short at the end of the file
  // The explicit length is needed because the literal holds zero bytes, at which a plain string
  // would stop.
  EXPECT_EQ(std::string(buffer, buffer + 4), std::string("9\0\0z", 4));
  EXPECT_EQ(platform::read_at(fd, 13, buffer), 0);
  EXPECT_EQ(testsupport::read_file(dir_.file("AT.BIN")), std::string("01ab456789\0\0z", 13));

  // Each counts as a seek and then a read or write, and a fault of either
  // kind stops it before anything moves.
  using platform::fault::Action;
  using platform::fault::Call;
  // Cleared so that the counts below are those of the next two calls alone: two seeks, one read
  // and one write.
  platform::fault::reset_counts();
  EXPECT_EQ(platform::read_at(fd, 0, buffer), 8);
  EXPECT_EQ(platform::write_at(fd, 0, bytes("A")), 1);
  EXPECT_EQ(platform::fault::calls(Call::kSeek), 2);
  EXPECT_EQ(platform::fault::calls(Call::kRead), 1);
  EXPECT_EQ(platform::fault::calls(Call::kWrite), 1);
  const Call kinds[] = {Call::kSeek, Call::kRead, Call::kWrite};
  for (const Call kind : kinds) {
    // Each positioned call passes the seek count before that of its transfer, so a rule on kSeek
    // gives kPositionFailed, while one on the transfer gives -1.
    platform::fault::arm(kind, 1, Action::kFail, EIO);
    const long moved = kind == Call::kWrite ? platform::write_at(fd, 0, bytes("B"))
                                            : platform::read_at(fd, 0, buffer);
    // Disarming touches only the rules, so the rule's error is still there for the check of
    // last_error() below.
    platform::fault::disarm_all();
    EXPECT_EQ(moved, kind == Call::kSeek ? platform::kPositionFailed : -1)
        << static_cast<int>(kind);
    EXPECT_EQ(platform::last_error(), EIO);
  }
  // Half of six is three; the seek inside read_at counts under its own kind and does not use up
  // this rule.
  platform::fault::arm(Call::kRead, 1, Action::kShort);
  EXPECT_EQ(platform::read_at(fd, 0, std::span(buffer, 6)), 3);
  platform::fault::disarm_all();
  // The A comes from the counted write above; the refused write of B left no trace.
  EXPECT_EQ(testsupport::read_file(dir_.file("AT.BIN")).substr(0, 2), "A1");
  // failed_transfer() turns only ESPIPE into kPositionFailed, so read_at itself has to report a
  // negative offset as a failed position.
  EXPECT_EQ(platform::read_at(fd, -1, buffer), platform::kPositionFailed);
  EXPECT_EQ(platform::last_error(), EINVAL);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // A pipe has no positions, so pwrite refuses with ESPIPE, which comes back as a failed position
  // and not as a failed write.
  EXPECT_EQ(platform::write_at(pipe_ends[1], 0, bytes("x")), platform::kPositionFailed);
  EXPECT_EQ(platform::last_error(), ESPIPE);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  // A bad descriptor is an error of the transfer, not of the position, hence the plain -1.
  EXPECT_EQ(platform::read_at(-1, 0, buffer), -1);
  EXPECT_EQ(platform::last_error(), EBADF);
}

TEST_F(FileTest, NamedLengthTellsWhetherTheNameStillLeadsToAnOpenFile) {
  testsupport::write_file(dir_.file("user.idx"), "old index");
  // Kept open to the end of the test: the old file lives on through this descriptor after its name
  // is replaced, so its inode number cannot be given to the new file and the ids must differ.
  platform::File open_index(platform::open_file("C:\\USER.IDX", platform::Access::kRead));
  ASSERT_TRUE(open_index.is_open());
  platform::FileId open_id;
  ASSERT_EQ(platform::file_id(open_index.fd(), open_id), 0);
  platform::FileId named_id;
  EXPECT_EQ(platform::named_length("C:\\USER.IDX", named_id), 9);
  EXPECT_EQ(named_id, open_id);
  ASSERT_EQ(symlink("user.idx", dir_.file("link.idx").c_str()), 0);
  // The lstat made while mapping sees the link itself, so stat_named() looks again with stat;
  // length and id are those of user.idx.
  EXPECT_EQ(platform::named_length("C:\\LINK.IDX", named_id), 9);
  EXPECT_EQ(named_id, open_id);

  testsupport::write_file(dir_.file("user.ndx"), "a new, longer index");
  // The name now leads to the longer file of 19 bytes, while open_id still describes the file
  // behind the descriptor.
  EXPECT_EQ(platform::rename_file("C:\\USER.NDX", "C:\\USER.IDX"), 0);
  EXPECT_EQ(platform::named_length("C:\\USER.IDX", named_id), 19);
  EXPECT_FALSE(named_id == open_id);

  // On failure named_length() returns before it writes the id, so named_id still holds the earlier
  // value and must not be used as an answer.
  EXPECT_EQ(platform::named_length("C:\\NONE.IDX", named_id), -1);
  EXPECT_EQ(platform::last_error(), ENOENT);
  EXPECT_EQ(platform::file_id(-1, named_id), -1);
  EXPECT_EQ(platform::last_error(), EBADF);
  // The file exists, so only the rule can make this fail: named_length() asks the plan before it
  // looks at the name.
  platform::fault::arm(platform::fault::Call::kLength, 1, platform::fault::Action::kFail, EIO);
  EXPECT_EQ(platform::named_length("C:\\USER.IDX", named_id), -1);
  platform::fault::disarm_all();
  EXPECT_EQ(platform::last_error(), EIO);
}

TEST_F(FileTest, RenameReplacesTargetAndSameFileNotices) {
  testsupport::write_file(dir_.file("user.idx"), "old");
  testsupport::write_file(dir_.file("user.ndx"), "new");
  platform::File old_index(platform::open_file("C:\\USER.IDX", platform::Access::kRead));
  ASSERT_TRUE(old_index.is_open());
  EXPECT_TRUE(platform::same_file(old_index.fd(), "C:\\USER.IDX"));

  // A hard link, so USER.BAK is the same file under a second name and keeps the old contents
  // reachable after the rename below.
  EXPECT_EQ(platform::link_file("C:\\USER.IDX", "C:\\USER.BAK"), 0);
  // Unlike a rename, a link does not replace a name that exists; the difference guards an earlier
  // backup.
  EXPECT_EQ(platform::link_file("C:\\USER.IDX", "C:\\USER.BAK"), -1);
  EXPECT_EQ(platform::last_error(), EEXIST);
  EXPECT_EQ(platform::rename_file("C:\\USER.NDX", "C:\\USER.IDX"), 0);

  EXPECT_EQ(testsupport::read_file(dir_.file("user.idx")), "new");
  EXPECT_EQ(testsupport::read_file(dir_.file("USER.BAK")), "old");
  EXPECT_FALSE(testsupport::file_exists(dir_.file("user.ndx")));
  // same_file() compares device and inode, not names: the descriptor stayed with the old file,
  // which now answers only to USER.BAK.
  EXPECT_FALSE(platform::same_file(old_index.fd(), "C:\\USER.IDX"));
  EXPECT_TRUE(platform::same_file(old_index.fd(), "C:\\USER.BAK"));

  EXPECT_EQ(platform::remove_file("C:\\User.Bak"), 0);
  EXPECT_FALSE(platform::find_first("C:\\USER.BAK"));
}

TEST_F(FileTest, FindFirstSeesOrdinaryFilesOnly) {
  testsupport::write_file(dir_.file("sub/file.txt"), "x");
  ASSERT_EQ(symlink("file.txt", dir_.file("sub/tofile").c_str()), 0);
  // A link to the folder above, so following it ends at a directory.
  ASSERT_EQ(symlink("..", dir_.file("sub/todir").c_str()), 0);
  ASSERT_EQ(symlink("gone.txt", dir_.file("sub/dangling").c_str()), 0);
  struct Case {
    const char* dos;
    bool found;
  };
  // Directories and links to them fail the regular-file check, and a dangling link fails the stat
  // that follows it. The pattern finds nothing although FILE.TXT stands in the folder, so
  // wildcards are not matched.
  const Case cases[] = {
      {"C:\\SUB\\FILE.TXT", true},  // found through case variants
      {"C:\\sub\\file.txt", true},  // spelt as on disk
      {"C:\\SUB", false},
      {"C:\\sub", false},
      {"C:\\SUB\\*.TXT", false},
      {"C:\\NONE\\FILE.TXT", false},
      // A symbolic link counts as what it leads to.
      {"C:\\sub\\tofile", true},
      {"C:\\SUB\\TOFILE", true},
      {"C:\\sub\\todir", false},
      {"C:\\sub\\dangling", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dos);
    EXPECT_EQ(platform::find_first(k.dos), k.found);
  }
}

TEST_F(FileTest, FailuresGiveTheSystemErrorText) {
  testsupport::write_file(dir_.file("here.txt"), "x");
  testsupport::make_dir(dir_.file("dir"));
  using Call = std::function<long long()>;
  struct Case {
    const char* what;
    // Returns long long so that one table can hold calls with int results and the read, whose
    // result is a long.
    Call call;
    std::string_view text;
  };
  // error_text() folds ENOTDIR into the wording for ENOENT, so a file used as a directory reads
  // like a missing one here; last_path_failure() keeps the two apart.
  const Case cases[] = {
      {"missing file", [] { return platform::open_file("C:\\NONE.TXT", platform::Access::kRead); },
       "No such file or directory"},
      {"missing directory", [] { return platform::create_truncate("C:\\NODIR\\NEW.TXT"); },
       "No such file or directory"},
      {"file used as a directory",
       [] { return platform::open_file("C:\\HERE.TXT\\X", platform::Access::kRead); },
       "No such file or directory"},
      {"unmapped drive", [] { return platform::open_file("Q:\\X", platform::Access::kRead); },
       "No such file or directory"},
      {"over-long path",
       [] { return platform::open_file(std::string(2000, 'A'), platform::Access::kRead); },
       "File name too long"},
      {"create over an existing file", [] { return platform::create_new("C:\\HERE.TXT"); },
       "File exists"},
      {"directory opened for writing",
       [] { return platform::open_file("C:\\DIR", platform::Access::kWrite); }, "Is a directory"},
      {"remove of a missing file", [] { return platform::remove_file("C:\\NONE.TXT"); },
       "No such file or directory"},
      {"rename of a missing file",
       [] { return platform::rename_file("C:\\NONE.TXT", "C:\\OTHER.TXT"); },
       "No such file or directory"},
      {"close of no descriptor", [] { return platform::close(-1); }, "Bad file descriptor"},
      {"read of a closed descriptor",
       [] {
         std::uint8_t b[1];
         return platform::read(-1, b);
       },
       "Bad file descriptor"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Cleared for each row, so that an error left by the row before cannot supply the expected
    // text.
    platform::set_last_error(0);
    EXPECT_EQ(k.call(), -1);
    EXPECT_EQ(platform::error_text(), k.text);
  }
}

// open_regular opens a regular file as open_file does, and refuses the rest
// at once: a named pipe without a writer, whose open_file for reading would
// wait for ever, a device, a socket and a directory, also behind a symbolic
// link, each with its own reason.
TEST_F(FileTest, OpenRegularRefusesWhatIsNoRegularFileWithoutWaiting) {
  // Here the host names are made directly, past the DOS mapping, since the layer has no calls for
  // pipes, links or sockets.
  testsupport::write_file(dir_.file("here.txt"), "x");
  testsupport::make_dir(dir_.file("dir"));
  ASSERT_EQ(::mkfifo(dir_.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("pipe", dir_.file("to-pipe").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", dir_.file("null").c_str()), 0);
  // The link names itself, so following it ends in ELOOP.
  ASSERT_EQ(::symlink("loop", dir_.file("loop").c_str()), 0);
  testsupport::make_socket(dir_.file("sock"));

  for (const platform::Access access :
       {platform::Access::kRead, platform::Access::kWrite, platform::Access::kReadWrite}) {
    platform::File file(platform::open_regular("C:\\HERE.TXT", access));
    ASSERT_TRUE(file.is_open());
    // open_regular opens with O_NONBLOCK so as not to wait, then clears it; a flag left set would
    // show in this mask.
    EXPECT_EQ(::fcntl(file.fd(), F_GETFL) & O_NONBLOCK, 0);
  }
  struct Case {
    const char* dos_path;
    int error;
    std::string_view text;
  };
  const Case cases[] = {
      {"C:\\PIPE", platform::kErrorNamedPipe, "Is a named pipe, not a regular file"},
      {"C:\\TO-PIPE", platform::kErrorNamedPipe, "Is a named pipe, not a regular file"},
      {"C:\\NULL", platform::kErrorDevice, "Is a device, not a regular file"},
      {"C:\\SOCK", platform::kErrorSocket, "Is a socket, not a regular file"},
      {"C:\\DIR", EISDIR, "Is a directory"},
      {"C:\\LOOP", ELOOP, "Too many levels of symbolic links"},
      {"C:\\NONE", ENOENT, "No such file or directory"},
  };
  // Compared again after the loops: a refusal must leave no descriptor open, whether it came from
  // the look at the name or from the check after the open.
  const int before = testsupport::open_descriptors();
  for (const Case& k : cases) {
    // A pipe with no partner holds up a plain open for reading and one for writing alike, so each
    // access is tried; a missing refusal would show as a test that hangs.
    for (const platform::Access access :
         {platform::Access::kRead, platform::Access::kWrite, platform::Access::kReadWrite}) {
      SCOPED_TRACE(std::string(k.dos_path) + " " + std::to_string(static_cast<int>(access)));
      platform::set_last_error(0);
      EXPECT_EQ(platform::open_regular(k.dos_path, access), -1);
      EXPECT_EQ(platform::last_error(), k.error);
      EXPECT_EQ(platform::error_text(), k.text);
      EXPECT_EQ(platform::last_path_failure().dos_path, k.dos_path);
      // The kept reason equals error_text() because the errors in this table read the same in both
      // wordings.
      EXPECT_EQ(platform::last_path_failure().reason, k.text);
    }
  }
  EXPECT_EQ(testsupport::open_descriptors(), before);
}

TEST_F(FileTest, AFailedOpenIsKeptWithItsHostPathAndTheSystemsReason) {
  testsupport::write_file(dir_.file("here.txt"), "x");
  testsupport::make_dir(dir_.file("dir"));
  // Unset and empty are told apart: Q stands for a drive with no variable and E for one whose
  // variable holds nothing, each with its own reason.
  unsetenv("DOSDRIVE_Q");
  setenv("DOSDRIVE_E", "", 1);
  const std::string root = dir_.path();
  struct Case {
    const char* what;
    std::function<int()> call;
    std::string dos_path;
    std::string host_path;
    std::string reason;
  };
  // Names found on disk appear in the host path in their own case, and from the first missing one
  // on as spelt: c:\DIR\NOWHERE\LOG gives dir/NOWHERE/LOG. The reasons are the system's, so the
  // file used as a directory reads "Not a directory".
  const Case cases[] = {
      {"missing file", [] { return platform::open_file("C:\\NONE.TXT", platform::Access::kRead); },
       "C:\\NONE.TXT", root + "/NONE.TXT", "No such file or directory"},
      {"missing directory, the names as spelt",
       [] { return platform::create_truncate("C:\\NODIR\\New.Txt"); }, "C:\\NODIR\\New.Txt",
       root + "/NODIR/New.Txt", "No such file or directory"},
      {"found names in their own case",
       [] { return platform::open_append("c:\\DIR\\NOWHERE\\LOG"); }, "c:\\DIR\\NOWHERE\\LOG",
       root + "/dir/NOWHERE/LOG", "No such file or directory"},
      {"file used as a directory",
       [] { return platform::open_file("C:\\HERE.TXT\\X", platform::Access::kRead); },
       "C:\\HERE.TXT\\X", root + "/here.txt/X", "Not a directory"},
      {"unmapped drive",
       [] { return platform::open_file("q:\\Zq\\ZQ.CNF", platform::Access::kRead); },
       "q:\\Zq\\ZQ.CNF", "$DOSDRIVE_Q/Zq/ZQ.CNF", "DOSDRIVE_Q is not set"},
      {"empty drive", [] { return platform::create_new("E:\\X"); }, "E:\\X", "$DOSDRIVE_E/X",
       "DOSDRIVE_E is empty"},
      {"existing file", [] { return platform::create_new("C:\\HERE.TXT"); }, "C:\\HERE.TXT",
       root + "/here.txt", "File exists"},
      {"directory as a text stream",
       [] {
         platform::TextReader reader;
         return reader.open("C:\\DIR");
       },
       "C:\\DIR", root + "/dir", "Is a directory"},
      {"open refused by the fault plan",
       [] {
         // The plan refuses this open before the system sees it, yet the failure must still carry
         // the mapped host path.
         platform::fault::arm(platform::fault::Call::kOpen, 1, platform::fault::Action::kFail, EIO);
         const int fd = platform::open_file("C:\\HERE.TXT", platform::Access::kRead);
         platform::fault::disarm_all();
         return fd;
       },
       "C:\\HERE.TXT", root + "/here.txt", "Input/output error"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    platform::set_last_error(0);
    EXPECT_EQ(k.call(), -1);
    const int error = platform::last_error();
    // A reference to the layer's own record for this thread, which the next failing open
    // overwrites; describe_path_failure() below returns a separate copy and leaves it alone.
    const platform::PathFailure& failure = platform::last_path_failure();
    EXPECT_EQ(failure.dos_path, k.dos_path);
    EXPECT_EQ(failure.host_path, k.host_path);
    EXPECT_EQ(failure.reason, k.reason);
    // The same description made afresh, and the current error left alone.
    const platform::PathFailure again = platform::describe_path_failure(k.dos_path, error);
    EXPECT_EQ(again.host_path, k.host_path);
    EXPECT_EQ(again.reason, k.reason);
    // describe_path_failure() maps the path again, which can fail and set an error of its own, so
    // it saves the current error and puts it back.
    EXPECT_EQ(platform::last_error(), error);
  }
  // Opens that succeed leave the last failure as it was.
  platform::File opened(platform::open_file("C:\\HERE.TXT", platform::Access::kRead));
  EXPECT_TRUE(opened.is_open());
  // Still the failure of the last table row, so the row with the fault plan has to stay last or
  // these two expectations change.
  EXPECT_EQ(platform::last_path_failure().dos_path, "C:\\HERE.TXT");
  EXPECT_EQ(platform::last_path_failure().reason, "Input/output error");
  // TearDown clears only DOSDRIVE_C, so drive E must be taken back here.
  unsetenv("DOSDRIVE_E");
}

TEST_F(FileTest, UnreadableFileIsPermissionDenied) {
  testsupport::write_file(dir_.file("secret.txt"), "x");
  ASSERT_EQ(chmod(dir_.file("secret.txt").c_str(), 0), 0);
  // The folder has to stay open to other users; otherwise the child could be refused at the folder
  // and the file's own mode would go untested.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // Permissions do not stop root, so root tries as an unprivileged user.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Dropping root cannot be undone, hence the child. Status 2 marks a failed drop, apart from 1
    // for a wrong result.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    const bool ok = platform::open_file("C:\\SECRET.TXT", platform::Access::kRead) == -1 &&
                    platform::error_text() == "Permission denied";
    // _exit skips destructors and exit handlers, so the child does not run the clean-up that
    // belongs to the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FileTest, RunningOutOfDescriptorsIsTooManyOpenFiles) {
  testsupport::write_file(dir_.file("here.txt"), "x");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Both the soft and the hard limit go to 0. Descriptors already open stay usable, but no new
    // one can be had; in the test process itself this would break the tests that follow.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_NOFILE, &none);
    const bool ok = platform::open_file("C:\\HERE.TXT", platform::Access::kRead) == -1 &&
                    platform::error_text() == "Too many open files";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
