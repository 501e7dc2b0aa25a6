// Mapping DOS path texts onto a real directory tree made for each test.

#include <cerrno>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "testsupport/testsupport.h"

namespace {

using platform::PathUse;

class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(dir_.file("srv/bbs/mail/private/message.ctl"), "");
    testsupport::write_file(dir_.file("c/zq/zq.cnf"), "LO C:\\LOGS\n");
    testsupport::write_file(dir_.file("c/case/Name.txt"), "");
    testsupport::write_file(dir_.file("c/case/name.txt"), "");
    testsupport::write_file(dir_.file("c/case/NAME.TXT"), "");
    testsupport::write_file(dir_.file("c/case/\xc3\xa9t\xc3\xa9.txt"), "");
    // Names of three letters or fewer, looked for in each spelling.
    testsupport::write_file(dir_.file("c/ab/zqmsgs/00042.msg"), "");
    testsupport::write_file(dir_.file("c/ab/zqmsgs/00043.mSG"), "");
    testsupport::write_file(dir_.file("c/ab/zqmsgs/00043.Msg"), "");
    testsupport::write_file(dir_.file("c/ab/zqmsgs/\xc3\xa9.msg"), "");
    setenv("DOSDRIVE_C", dir_.file("c").c_str(), 1);
    unsetenv("DOSDRIVE_Q");
  }
  void TearDown() override { unsetenv("DOSDRIVE_C"); }

  testsupport::TempDir dir_;
};

TEST_F(PathTest, MapsAsDosMatchesNames) {
  const std::string root = dir_.path();
  const std::string c = dir_.file("c");
  struct Case {
    std::string dos;
    PathUse use;
    std::string host;  // empty: the mapping fails with ENOENT
  };
  const Case cases[] = {
      // A host path whose components are matched without regard to case.
      {root + "/SRV/BBS/MAIL/PRIVATE\\MESSAGE.CTL", PathUse::kExisting,
       root + "/srv/bbs/mail/private/message.ctl"},
      {root + "\\\\SRV//BBS\\", PathUse::kExisting, root + "/srv/bbs"},
      // Drive letters, with and without a separator after the colon.
      {"C:\\ZQ\\ZQ.CNF", PathUse::kExisting, c + "/zq/zq.cnf"},
      {"C:ZQ\\ZQ.CNF", PathUse::kExisting, c + "/zq/zq.cnf"},
      {"c:/zq/Zq.Cnf", PathUse::kExisting, c + "/zq/zq.cnf"},
      {"C:", PathUse::kExisting, c},
      {"C:\\ZQ\\..\\ZQ\\.\\ZQ.CNF", PathUse::kExisting, c + "/zq/../zq/./zq.cnf"},
      {"Q:\\ZQ.CNF", PathUse::kExisting, ""},
      {"Q:\\ZQ.CNF", PathUse::kCreate, ""},
      // The exact name wins; else the first case variant in byte order.
      {"C:\\CASE\\name.txt", PathUse::kExisting, c + "/case/name.txt"},
      {"C:\\CASE\\Name.txt", PathUse::kExisting, c + "/case/Name.txt"},
      {"C:\\CASE\\nAmE.tXt", PathUse::kExisting, c + "/case/NAME.TXT"},
      // Only a to z fold: an upper-case accented letter is another name.
      {"C:\\CASE\\\xc3\xa9T\xc3\xa9.TXT", PathUse::kExisting, c + "/case/\xc3\xa9t\xc3\xa9.txt"},
      {"C:\\CASE\\\xc3\x89T\xc3\x89.TXT", PathUse::kExisting, ""},
      // Creation: an existing file in any case, else the name as spelt.
      {"C:\\ZQ\\ZQ.CNF", PathUse::kCreate, c + "/zq/zq.cnf"},
      {"C:\\ZQ\\NEW.TXT", PathUse::kCreate, c + "/zq/NEW.TXT"},
      {"C:\\ZQ\\NEW.TXT", PathUse::kExisting, ""},
      {"C:\\NOPE\\NEW.TXT", PathUse::kCreate, ""},
      // Names of few letters: the same choices, found without a directory read.
      {"C:\\AB\\ZQMSGS\\00042.MSG", PathUse::kCreate, c + "/ab/zqmsgs/00042.msg"},
      {"C:\\Ab\\zqmsgs\\00042.Msg", PathUse::kExisting, c + "/ab/zqmsgs/00042.msg"},
      {"C:\\AB\\ZQMSGS\\00043.MSG", PathUse::kExisting, c + "/ab/zqmsgs/00043.Msg"},
      {"C:\\AB\\ZQMSGS\\00043.mSG", PathUse::kExisting, c + "/ab/zqmsgs/00043.mSG"},
      {"C:\\AB\\ZQMSGS\\00044.MSG", PathUse::kCreate, c + "/ab/zqmsgs/00044.MSG"},
      {"C:\\AB\\ZQMSGS\\00044.MSG", PathUse::kExisting, ""},
      {"C:\\AB\\ZQMSGS\\\xc3\xa9.MSG", PathUse::kExisting, c + "/ab/zqmsgs/\xc3\xa9.msg"},
      {"C:\\AB\\ZQMSGS\\\xc3\x89.MSG", PathUse::kExisting, ""},
      {"C:\\AB\\NONE\\00042.MSG", PathUse::kCreate, ""},
      {"C:\\AB", PathUse::kExisting, c + "/ab"},
      {"", PathUse::kExisting, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dos);
    std::string host = "left over";
    const int result = platform::map_path(k.dos, k.use, host);
    if (k.host.empty()) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(platform::last_error(), ENOENT);
      EXPECT_EQ(platform::error_text(), "No such file or directory");
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(host, k.host);
    }
  }
}

TEST_F(PathTest, RelativePathStartsAtCurrentDirectory) {
  char* saved = getcwd(nullptr, 0);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  std::string host;
  const int result = platform::map_path("SRV\\BBS\\MAIL", PathUse::kExisting, host);
  EXPECT_EQ(chdir(saved), 0);
  free(saved);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(host, "srv/bbs/mail");
}

TEST_F(PathTest, OverlongTextIsRefused) {
  std::string host;
  // 1023 characters: "." components and an empty one pad a real path.
  std::string just_fits = "C:\\ZQ\\\\";
  for (int i = 0; i < 505; ++i)
    just_fits += ".\\";
  just_fits += "ZQ.CNF";
  ASSERT_EQ(just_fits.size(), platform::kMaxDosPath);
  EXPECT_EQ(platform::map_path(just_fits, PathUse::kExisting, host), 0);
  EXPECT_EQ(platform::map_path(just_fits + "A", PathUse::kCreate, host), -1);
  EXPECT_EQ(platform::last_error(), ENAMETOOLONG);
  EXPECT_EQ(platform::error_text(), "File name too long");
}

}  // namespace
